#include "linux/rtc_alarm.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "linux/unique_fd.hpp"

namespace sunhollow {

std::optional<std::int64_t> read_rtc_wakealarm(const std::filesystem::path& path) {
  // O_NONBLOCK so that a FIFO put in the file's place cannot hold the UI thread,
  // O_NOFOLLOW so that a link there is not taken for the kernel's file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The kernel writes at most 20 digits and a newline; anything longer is not a wake.
  char buffer[32];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  fd.reset();
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;

  std::string_view text(buffer, static_cast<std::size_t>(n));
  if (text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds == 0) return std::nullopt;
  return seconds;
}

}  // namespace sunhollow
