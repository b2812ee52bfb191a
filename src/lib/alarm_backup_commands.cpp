#include "alarm_backup_commands.hpp"

#include "linux/helper_presence.hpp"
#include "linux/user_files.hpp"
#include "linux/wake_files.hpp"

namespace sunhollow {

std::optional<std::filesystem::path> alarm_backup_path() {
  auto folder = user_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "alarms-backup.json";
}

std::optional<std::string> alarm_backup_refusal(std::string_view text) {
  constexpr const char* kNoList = "The alarm backup must be a JSON list";
  // Only a list is a backup worth restoring; anything else would replace a good
  // copy with one the page cannot use. The JSON reader takes a NUL for the end of
  // its input, so "[]" followed by a NUL and anything at all would pass as a list.
  if (text.find('\0') != std::string_view::npos) return kNoList;
  // What load_alarm_backup would not read back is no backup either.
  if (text.size() > kMaxBackupBytes)
    return "The alarm backup is larger than " + std::to_string(kMaxBackupBytes) + " bytes";
  const Json list = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return kNoList;
  return std::nullopt;
}

Answer save_alarm_backup(const std::optional<std::string>& text) {
  if (!text) return Answer::error("No alarm list to back up");
  if (auto refusal = alarm_backup_refusal(*text)) return Answer::error(*refusal);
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
