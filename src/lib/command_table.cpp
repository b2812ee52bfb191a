/*
 * Builds the complete command table by letting each command group register its own entries.
 */
#include "command_table.hpp"

#include "alarm_backup_commands.hpp"
#include "autostart_commands.hpp"
#include "notification_commands.hpp"
#include "power_commands.hpp"
#include "remote_commands.hpp"
#include "rtc_commands.hpp"
#include "sound_commands.hpp"
#include "wake_commands.hpp"
#include "window_commands.hpp"

namespace sunhollow {

CommandTable build_command_table() {
  CommandTable table;
  // Names must be unique across all groups: CommandTable::add throws on a duplicate, so a clash
  // shows as soon as the table is built.
  add_power_commands(table);
  add_window_commands(table);
  add_wake_commands(table);
  add_rtc_commands(table);
  add_notification_commands(table);
  add_autostart_commands(table);
  add_sound_commands(table);
  add_alarm_backup_commands(table);
  add_remote_commands(table);
  return table;
}

}  // namespace sunhollow
