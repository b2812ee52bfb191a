#include "linux/web_sandbox.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "linux/process.hpp"

namespace sunhollow {

namespace {

// Where WebKit looks for them: it does not search PATH.
constexpr const char* kBwrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// WebKit refuses these as sandbox paths.
bool acceptable_sandbox_path(const std::filesystem::path& path) {
  if (!path.is_absolute() || path == "/" || path == "/home") return false;
  for (const char* system : {"/sys", "/proc", "/dev"}) {
    const std::string prefix(system);
    const std::string text = path.string();
    if (text == prefix || text.rfind(prefix + "/", 0) == 0) return false;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && path == std::filesystem::path(home)) return false;
  return true;
}

}  // namespace

std::optional<std::string> web_sandbox_unavailable() {
  for (const char* program : {kBwrap, kDbusProxy})
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
  // The namespaces WebKit asks for; a machine that refuses them fails here in
  // milliseconds instead of failing every web process the page would get.
  if (!run_succeeds({kBwrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--dev",
                     "/dev", "--proc", "/proc", "--", "/bin/true"},
                    std::chrono::seconds(5)))
    return "bubblewrap cannot make a sandbox on this machine";
  return std::nullopt;
}

std::vector<std::string> web_sandbox_read_only_paths() {
  std::vector<std::string> paths;
  const char* locpath = std::getenv("LOCPATH");
  if (locpath == nullptr) return paths;
  std::stringstream folders(locpath);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::error_code ec;
    const std::filesystem::path path(folder);
    if (acceptable_sandbox_path(path) && std::filesystem::is_directory(path, ec))
      paths.push_back(path.lexically_normal().string());
  }
  return paths;
}

}  // namespace sunhollow
