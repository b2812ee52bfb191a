// The second copy of the alarm list, outside the web view: the page hands the
// list over after every save and reads it back when its own storage has lost or
// broken it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace sunhollow {

// <user data folder>/alarms-backup.json; nothing without a data folder.
std::optional<std::filesystem::path> alarm_backup_path();

// Far more than thousands of alarms take; the bridge refuses larger calls anyway.
constexpr std::size_t kMaxBackupBytes = 4 * 1024 * 1024;

// Why `text` cannot be the backup, or nothing: it must be one JSON array, with no
// NUL and nothing after it, and no larger than a load reads back.
std::optional<std::string> alarm_backup_refusal(std::string_view text);

// Stores `text` (see alarm_backup_refusal) as the backup; null on success.
Answer save_alarm_backup(const std::optional<std::string>& text);

// The stored backup text, or null when there is none, it is a link or not a
// regular file, or it is not UTF-8. Never fails.
Answer load_alarm_backup();

// Registers save_alarm_backup (argument `text`) and load_alarm_backup, both on
// the UI thread: a save must be on the disk when its answer leaves.
void add_alarm_backup_commands(CommandTable& table);

}  // namespace sunhollow
