/*
 * Writes and reads small files whole, handing failures back as errno values or an empty optional.
 * A replacement goes through a temporary file that takes the target's name only after its content
 * is written, flushed and closed, so an earlier failure leaves the old file untouched. Reading
 * checks the opened descriptor rather than the path.
 */
#include "linux/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "linux/unique_fd.hpp"

namespace sunhollow {

// A write may take only part of the text: if 4 of 10 bytes go out, the loop continues with the
// other 6. Empty text answers 0 without a write.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::optional<std::filesystem::path> user_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME would put the file wherever the program was started.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "sunhollow";
  const char* home = std::getenv("HOME");
  // An empty HOME would give the relative path .local/share/sunhollow.
  if (home != nullptr && home[0] != '\0')
    return std::filesystem::path(home) / ".local" / "share" / "sunhollow";
  return std::nullopt;
}

std::optional<int> replace_file_durably(const std::filesystem::path& path, std::string_view text,
                                        mode_t mode) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.value();

  // The temporary file sits in the target's folder because rename cannot cross file systems.
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file new (O_EXCL): nothing planted under the name is used.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno;
  const std::string temp(name.data());
  // The errno is passed by value before unlink runs, so unlink cannot overwrite it.
  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return std::optional<int>(error);
  };
  if (int error = write_all(fd.get(), text); error != 0) return fail(error);
  // mkostemp already creates the file as 0600; fchmod ignores the umask, so 0644 arrives exactly.
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (int error = fd.close(); error != 0) return fail(error);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk only with the folder.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return std::nullopt;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
  // O_NONBLOCK: a FIFO in its place must not hang the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<unsigned long long>(info.st_size) > max_bytes) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Checked again because the file may grow after fstat; exactly max_bytes is still accepted.
    if (content.size() > max_bytes) return std::nullopt;
  }
  return content;
}

}  // namespace sunhollow
