/*
 * Keeps the desktop entry that starts the program at login and offers this to the page as two
 * commands. Both commands derive the same file path from the application id, so what one writes
 * the other reads.
 */
#include "autostart_commands.hpp"

#include <optional>
#include <string>

#include "app_info.hpp"
#include "linux/autostart.hpp"

namespace sunhollow {

namespace {

// Empty when there is no autostart directory; set_autostart turns that into an error,
// autostart_enabled into false.
std::optional<std::filesystem::path> entry_path() {
  auto dir = autostart_dir();
  if (!dir) return std::nullopt;
  return *dir / (std::string(kApplicationId) + ".desktop");
}

}  // namespace

Answer set_autostart(bool enabled, const std::filesystem::path& executable) {
  auto file = entry_path();
  if (!file) return Answer::error("No config directory");
  if (!enabled) {
    if (auto error = remove_autostart_file(*file)) return Answer::error(*error);
    return Answer::value(autostart_file_enabled(*file));
  }
  // Disabling has already returned above, so a path that cannot be expressed in a desktop entry
  // blocks only enabling.
  auto exec = desktop_exec_value({executable.string(), "--hidden"});
  if (!exec)
    return Answer::error("Cannot start at login from " + executable.string() +
                         ": the path cannot be written into a desktop entry");
  AutostartEntry entry{std::string(kProductName), std::string(kDescription),
                       std::string(kApplicationId), *exec};
  if (auto error = write_autostart_file(*file, autostart_entry_text(entry)))
    return Answer::error(*error);
  return Answer::value(autostart_file_enabled(*file));
}

bool autostart_enabled() {
  auto file = entry_path();
  return file && autostart_file_enabled(*file);
}

void add_autostart_commands(CommandTable& table) {
  table.add(
      {"set_autostart", {{"enabled", ArgType::Bool}}, on_ui([](const Args& args, CommandContext&) {
         // The executable is resolved before the flag is looked at, so a failure here is answered
         // for switching off as well.
         auto exe = running_executable();
         if (auto* error = std::get_if<std::string>(&exe)) return Answer::error(*error);
         return set_autostart(args.flag("enabled"), std::get<std::filesystem::path>(exe));
       })});
  table.add({"get_autostart", {}, on_ui([](const Args&, CommandContext&) {
               return Answer::value(autostart_enabled());
             })});
}

}  // namespace sunhollow
