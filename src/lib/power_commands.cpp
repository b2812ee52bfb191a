#include "power_commands.hpp"

#include <cstdint>

#include "linux/screen_wake.hpp"
#include "linux/sleep_inhibitor.hpp"

namespace sunhollow {

void add_power_commands(CommandTable& table) {
  table.add(
      {"prevent_sleep", {{"minutes", ArgType::U32}}, on_ui([](const Args& args, CommandContext&) {
         // The conversion has already limited the value to 32 bits.
         return prevent_sleep(static_cast<std::uint32_t>(args.integer("minutes")));
       })});
  table.add({"allow_sleep", {}, on_ui([](const Args&, CommandContext&) {
               allow_sleep();
               return Answer::value();
             })});
  table.add({"check_sleep_permission", {}, on_ui([](const Args&, CommandContext&) {
               return Answer::value(check_sleep_permission());
             })});
  table.add({"wake_screen", {}, on_ui([](const Args&, CommandContext&) { return wake_screen(); })});
}

}  // namespace sunhollow
