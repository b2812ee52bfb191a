#include "linux/helper_presence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "linux/process.hpp"
#include "linux/unique_fd.hpp"
#include "linux/user_files.hpp"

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

std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
  auto content = read_regular_file(path, max_bytes);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return content;
}

std::optional<FileTail> read_regular_tail(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
  // O_NOFOLLOW and O_NONBLOCK: a link is not the file, and a FIFO in its place must
  // not hang the caller; only a regular file is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::optional<FileTail> out;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<unsigned long long>(info.st_size);
    const off_t start = size > max_bytes ? static_cast<off_t>(size - max_bytes) : 0;
    FileTail tail{std::string(), start > 0};
    tail.bytes.resize(max_bytes);
    std::size_t got = 0;
    bool failed = false;
    // A file that grows meanwhile gives no more than the bound.
    while (got < max_bytes) {
      const ssize_t n = ::pread(fd.get(), tail.bytes.data() + got, max_bytes - got,
                                start + static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    tail.bytes.resize(got);
    if (!failed) out = std::move(tail);
  }
  return out;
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

std::optional<std::string> log_tail_from(const FileTail& tail) {
  std::string_view text = tail.bytes;
  if (tail.cut) {
    // The window began inside a line: that line is not whole, so it is left out.
    // A window without any newline is all one line's end, shown from the first
    // whole character on.
    const std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos) {
      text.remove_prefix(newline + 1);
    } else {
      while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80)
        text.remove_prefix(1);
    }
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return last_lines(text, 10);
}

std::optional<std::string> read_log_tail(const WakePaths& paths) {
  auto tail = read_regular_tail(paths.helper_log(), kLogTailMaxBytes);
  if (!tail) return std::nullopt;
  return log_tail_from(*tail);
}

}  // namespace sunhollow
