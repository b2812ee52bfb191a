#include "linux/wake_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "linux/unique_fd.hpp"
#include "linux/user_files.hpp"

namespace sunhollow {

std::string os_error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

std::optional<std::string> write_schedule(const WakePaths& paths, std::string_view text) {
  const auto file = paths.schedule_file();
  constexpr const char* kNotInstalled = "Wake Helper is not installed";
  constexpr const char* kNotRegular = "Cannot write schedule: Not a regular file";
  // The file itself, not what a link points to: the apply script takes a link for
  // no schedule at all, and the host must not write through one either. Missing,
  // or a link, means the installer never ran (or was undone).
  struct stat seen {};
  if (::lstat(file.c_str(), &seen) != 0 || S_ISLNK(seen.st_mode)) return kNotInstalled;
  if (S_ISDIR(seen.st_mode)) return "Cannot write schedule: " + os_error_text(EISDIR);
  // A FIFO or a device is never opened: opening one may wait, or do more than open.
  if (!S_ISREG(seen.st_mode)) return kNotRegular;
  // No O_CREAT: should the file vanish after the check, the write fails rather than
  // creating a file the apply script would not trust anyway. No O_TRUNC either: the
  // file is emptied only once it is known to be the regular file looked at.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP) return kNotInstalled;
    return "Cannot write schedule: " + os_error_text(errno);
  }
  constexpr int kReplaced = -1;
  struct stat opened {};
  int error = 0;
  if (::fstat(fd.get(), &opened) != 0)
    error = errno;
  else if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    error = kReplaced;  // something else took its place between the look and the open
  else if (::ftruncate(fd.get(), 0) != 0)
    error = errno;
  else
    error = write_all(fd.get(), text);
  // A failed close counts: on some file systems it is where a write error shows.
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error == kReplaced) return kNotRegular;
  if (error != 0) return "Cannot write schedule: " + os_error_text(error);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  // An empty HOME would put the file relative to whatever the working directory is.
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

std::optional<std::string> write_user_status(std::string_view text) {
  auto config = user_config_dir();
  if (!config) return "No config directory";
  const auto dir = *config / "sunhollow";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories answers success for an existing non-directory on some
  // library versions; the write below would then fail with a less telling text.
  if (!ec && !std::filesystem::is_directory(dir, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return "Cannot create " + dir.string() + ": " + os_error_text(ec.value());

  if (auto error = replace_file_durably(dir / "next-alarm.json", text, 0644))
    return "Cannot write status: " + os_error_text(*error);
  return std::nullopt;
}

}  // namespace sunhollow
