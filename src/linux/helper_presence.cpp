#include "linux/helper_presence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "linux/process.hpp"

namespace sunhollow {

namespace {

bool exists_following_links(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Scans the UTF-8 sequence starting at `s[i]`. Answers its length and whether it is
// well formed; for an ill-formed one the length is that of its maximal valid prefix
// (at least 1), the unit that gets one replacement character. Overlong forms,
// surrogates and values above U+10FFFF are ill formed.
std::pair<std::size_t, bool> scan_utf8(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, true};
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return {k, false};
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return {k, false};
  }
  return {length, true};
}

}  // namespace

bool helper_installed(const WakePaths& paths) {
  return exists_following_links(paths.apply_script()) && exists_following_links(paths.path_unit());
}

bool helper_active() {
  // systemctl asks the service manager over D-Bus; a hung bus must not freeze the window.
  return run_succeeds({"systemctl", "is-active", "--quiet", "sunhollow-wake.path"},
                      std::chrono::seconds(10));
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto [length, ok] = scan_utf8(text, i);
    if (!ok) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [length, ok] = scan_utf8(bytes, i);
    if (ok)
      out.append(bytes.substr(i, length));
    else
      out += "\xEF\xBF\xBD";  // U+FFFD
    i += length;
  }
  return out;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed || !is_valid_utf8(content)) return std::nullopt;
  return content;
}

std::string last_lines(std::string_view text, std::size_t count) {
  std::deque<std::string_view> kept;
  while (!text.empty() && count > 0) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    kept.push_back(line);
    if (kept.size() > count) kept.pop_front();
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  return out;
}

std::optional<std::string> read_log_tail(const WakePaths& paths) {
  auto log = read_utf8_file(paths.helper_log());
  if (!log) return std::nullopt;
  return last_lines(*log, 10);
}

}  // namespace sunhollow
