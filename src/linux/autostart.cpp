#include "linux/autostart.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <system_error>

#include "linux/glib_ptr.hpp"
#include "linux/user_files.hpp"
#include "linux/wake_files.hpp"

namespace sunhollow {

namespace {

// The characters that force an argument into double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Inside double quotes these keep a backslash in front.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// Control characters cannot be carried (a newline would start a key of its own), and
// neither can "%": the format writes it "%%", but GLib, which starts autostart
// entries on many desktops, looks for the program under the undoubled text and
// drops the whole entry.
bool has_uncarried_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == '%') return true;
  return false;
}

std::optional<std::string> quote_argument(std::string_view arg) {
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr) ||
      has_uncarried_character(arg))
    return std::nullopt;
  const bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quoted) out.push_back('"');
  for (char c : arg) {
    if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  if (quoted) out.push_back('"');
  return out;
}

// A key file unescapes string values before the Exec rules apply, so every backslash
// of the quoted form is written twice.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct KeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};

}  // namespace

std::optional<std::filesystem::path> autostart_dir() {
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  return *config / "autostart";
}

std::optional<std::string> desktop_exec_value(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    auto quoted = quote_argument(arg);
    if (!quoted) return std::nullopt;
    if (!line.empty()) line.push_back(' ');
    line += *quoted;
  }
  return escape_string_value(line);
}

std::string autostart_entry_text(const AutostartEntry& entry) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         entry.name + "\nComment=" + entry.comment + "\nExec=" + entry.exec +
         "\nIcon=" + entry.icon +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> write_autostart_file(const std::filesystem::path& file,
                                                std::string_view text) {
  const auto dir = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && !std::filesystem::is_directory(dir, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return "Cannot create " + dir.string() + ": " + os_error_text(ec.value());

  // The entry is what brings the clock back after a reboot: it reaches the disk
  // before it replaces the old one, and a half-written one is never seen.
  if (auto error = replace_file_durably(file, text, 0644))
    return "Cannot write " + file.string() + ": " + os_error_text(*error);
  return std::nullopt;
}

std::optional<std::string> remove_autostart_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return "Cannot remove " + file.string() + ": " + os_error_text(errno);
  return std::nullopt;
}

bool autostart_file_enabled(const std::filesystem::path& file) {
  // Read as a regular file only, without waiting: a FIFO put there must not hold
  // the UI thread. An entry is a few hundred bytes.
  constexpr std::size_t kMaxEntryBytes = 64 * 1024;
  auto text = read_regular_file(file, kMaxEntryBytes);
  if (!text) return false;
  std::unique_ptr<GKeyFile, KeyFileDeleter> keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
    return false;
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  if (!g_key_file_has_group(keys.get(), group)) return false;
  // Missing keys read as false, which is what both defaults are.
  if (g_key_file_get_boolean(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr))
    return false;
  GErrorPtr error;
  gboolean enabled =
      g_key_file_get_boolean(keys.get(), group, "X-GNOME-Autostart-enabled", error.out());
  // Absent or unreadable, the key does not stop the session from starting the entry.
  return error || enabled != FALSE;
}

std::variant<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "Cannot find the program's own path: " + os_error_text(ec.value());
  // After a package upgrade replaced the file, the link names the old one with this
  // mark; the new file at the same path is the one to start next time.
  constexpr std::string_view deleted = " (deleted)";
  std::string text = exe.string();
  if (text.ends_with(deleted)) {
    std::filesystem::path current = text.substr(0, text.size() - deleted.size());
    if (std::filesystem::exists(current, ec)) return current;
  }
  return exe;
}

}  // namespace sunhollow
