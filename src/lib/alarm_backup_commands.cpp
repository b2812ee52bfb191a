#include "alarm_backup_commands.hpp"

#include "linux/helper_presence.hpp"
#include "linux/user_files.hpp"
#include "linux/wake_files.hpp"

namespace sunhollow {

namespace {

// Far more than thousands of alarms take; the bridge refuses larger calls anyway.
constexpr std::size_t kMaxBackupBytes = 4 * 1024 * 1024;

}  // namespace

std::optional<std::filesystem::path> alarm_backup_path() {
  auto folder = user_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "alarms-backup.json";
}

Answer save_alarm_backup(const std::optional<std::string>& text) {
  if (!text) return Answer::error("No alarm list to back up");
  // Only a list is a backup worth restoring; anything else would replace a good
  // copy with one the page cannot use.
  const Json list = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return Answer::error("The alarm backup must be a JSON list");
  auto path = alarm_backup_path();
  if (!path) return Answer::error("No data directory");
  if (auto error = replace_file_durably(*path, *text))
    return Answer::error("Cannot write alarm backup: " + os_error_text(*error));
  return Answer::value();
}

Answer load_alarm_backup() {
  auto path = alarm_backup_path();
  if (!path) return Answer::value();
  auto text = read_regular_file(*path, kMaxBackupBytes);
  if (!text || !is_valid_utf8(*text)) return Answer::value();
  return Answer::value(*text);
}

void add_alarm_backup_commands(CommandTable& table) {
  table.add({"save_alarm_backup",
             {{"text", ArgType::TextOrNull}},
             on_ui([](const Args& args, CommandContext&) {
               return save_alarm_backup(args.text("text"));
             })});
  table.add({"load_alarm_backup", {}, on_ui([](const Args&, CommandContext&) {
               return load_alarm_backup();
             })});
}

}  // namespace sunhollow
