#include "linux/sound_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "linux/user_files.hpp"
#include "linux/wake_files.hpp"

namespace sunhollow {

namespace {

constexpr std::size_t kHashDigits = 64;
constexpr std::size_t kMaxExtension = 5;
// The extension of a copy whose source had none the page could use.
constexpr std::string_view kPlainExtension = "sound";
// Enough of a name to recognise the file by; longer ones are cut.
constexpr std::size_t kMaxDisplayName = 255;

bool is_extension(std::string_view ext) {
  return !ext.empty() && ext.size() <= kMaxExtension &&
         std::all_of(ext.begin(), ext.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The source's extension in lower case, or kPlainExtension when it has none of
// the copy-name form.
std::string extension_of(const std::filesystem::path& source) {
  std::string ext = source.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return is_extension(ext) ? ext : std::string(kPlainExtension);
}

// The file name as the user knows it: valid UTF-8 whatever the file system's
// encoding, cut to whole characters.
std::string display_name_of(const std::filesystem::path& source) {
  std::unique_ptr<char, decltype(&g_free)> name(g_filename_display_basename(source.c_str()),
                                                g_free);
  std::string text = name ? name.get() : "";
  if (g_utf8_strlen(text.c_str(), -1) > static_cast<glong>(kMaxDisplayName)) {
    const char* end = g_utf8_offset_to_pointer(text.c_str(), kMaxDisplayName);
    text.resize(static_cast<std::size_t>(end - text.c_str()));
  }
  return text;
}

std::string content_type_of(std::string_view name) {
  const std::string_view ext = name.substr(name.rfind('.') + 1);
  if (ext == "ogg" || ext == "oga") return "audio/ogg";
  if (ext == "opus") return "audio/ogg; codecs=opus";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "flac") return "audio/flac";
  if (ext == "m4a" || ext == "aac" || ext == "mp4") return "audio/mp4";
  if (ext == "webm" || ext == "weba") return "audio/webm";
  return "application/octet-stream";
}

}  // namespace

std::optional<std::filesystem::path> user_sounds_folder() {
  auto folder = user_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "sounds";
}

bool is_sound_file_name(std::string_view name) {
  if (name.size() < kHashDigits + 2 || name[kHashDigits] != '.') return false;
  for (std::size_t i = 0; i < kHashDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return is_extension(name.substr(kHashDigits + 1));
}

Answer import_sound_file(const std::filesystem::path& source, const std::filesystem::path& folder) {
  // O_NOFOLLOW: a link is refused rather than followed to wherever it points;
  // O_NONBLOCK: a FIFO in its place must not hang the copy.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) {
    if (errno == ELOOP) return Answer::error("The sound file is a link; choose the file itself");
    return Answer::error("Cannot read the sound file: " + os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0)
    return Answer::error("Cannot read the sound file: " + os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return Answer::error("The chosen item is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSoundBytes)
    return Answer::error(std::string(kSoundTooLargeText));
  // Reads from here on block as usual: a regular file has nothing to wait for.
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Answer::error("Cannot copy the sound file: " + os_error_text(ec.value()));
  // The sounds are served from this folder only when it is no link; a copy put
  // wherever a link points would never ring.
  struct stat place {};
  if (::lstat(folder.c_str(), &place) != 0 || !S_ISDIR(place.st_mode))
    return Answer::error("Cannot copy the sound file: the sounds folder is no folder of its own");

  // The copy is written under a temporary name and hashed on the way; its final
  // name is known only at the end.
  std::string pattern = (folder / ".incoming.XXXXXX").string();
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  UniqueFd out(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (!out.valid()) return Answer::error("Cannot copy the sound file: " + os_error_text(errno));
  const std::string temp(temp_name.data());
  auto fail = [&](const std::string& text) {
    ::unlink(temp.c_str());
    return Answer::error(text);
  };

  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  std::uint64_t total = 0;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot read the sound file: " + os_error_text(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The file may have grown since it was measured.
    if (total > kMaxSoundBytes) return fail(std::string(kSoundTooLargeText));
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(buffer.data()), n);
    if (int error =
            write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        error != 0)
      return fail("Cannot copy the sound file: " + os_error_text(error));
  }
  if (total == 0) return fail("The sound file is empty");

  const std::string name =
      std::string(g_checksum_get_string(sum.get())) + "." + extension_of(source);
  const std::filesystem::path target = folder / name;
  Json answer = {{"file", name}, {"name", display_name_of(source)}};

  // The same content chosen before: its copy serves, whatever the file was called.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      static_cast<std::uint64_t>(existing.st_size) == total) {
    ::unlink(temp.c_str());
    return Answer::value(std::move(answer));
  }
  if (::fsync(out.get()) != 0) return fail("Cannot copy the sound file: " + os_error_text(errno));
  if (int error = out.close(); error != 0)
    return fail("Cannot copy the sound file: " + os_error_text(error));
  // A rename replaces a link or a damaged file left under the name; it never
  // follows the link.
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail("Cannot copy the sound file: " + os_error_text(errno));
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return Answer::value(std::move(answer));
}

std::optional<OpenSoundFile> open_sound_file(const std::filesystem::path& folder,
                                             std::string_view name) {
  if (!is_sound_file_name(name)) return std::nullopt;
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return std::nullopt;
  const std::string file(name);
  UniqueFd fd(::openat(dir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSoundBytes) return std::nullopt;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  OpenSoundFile open;
  open.fd = std::move(fd);
  open.size = static_cast<std::uint64_t>(info.st_size);
  open.content_type = content_type_of(name);
  return open;
}

}  // namespace sunhollow
