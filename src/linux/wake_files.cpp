#include "linux/wake_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "linux/user_files.hpp"

namespace sunhollow {

namespace {

// Opens `path` with `flags`, writes the text and closes it; answers 0 or an errno.
// A failed close counts: on some file systems it is where a write error shows.
int write_file(const std::filesystem::path& path, int flags, std::string_view text) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = write_all(fd, text);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

std::optional<std::string> write_schedule(const WakePaths& paths, std::string_view text) {
  const auto file = paths.schedule_file();
  struct stat info {};
  // Following links on purpose: any failure here, a dangling link included, means
  // the installer never ran (or was undone).
  if (::stat(file.c_str(), &info) != 0) return "Wake Helper is not installed";
  // No O_CREAT: should the file vanish after the check, the write fails rather than
  // creating a file the apply script would not trust anyway.
  if (int error = write_file(file, O_TRUNC, text); error != 0)
    return "Cannot write schedule: " + os_error_text(error);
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
