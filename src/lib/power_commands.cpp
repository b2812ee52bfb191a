#include "power_commands.hpp"

#include <cstdint>

#include "linux/screen_wake.hpp"
#include "linux/sleep_inhibitor.hpp"

namespace sunhollow {

void add_power_commands(CommandTable& table) {
  // Both ask system services that may hang: they answer when the services do, and
  // the window goes on meanwhile.
  table.add({"prevent_sleep",
             {{"minutes", ArgType::U32}},
             async([](const Args& args, CommandContext&, Respond respond) {
               // The conversion has already limited the value to 32 bits.
               prevent_sleep(static_cast<std::uint32_t>(args.integer("minutes")),
                             std::move(respond));
             })});
  table.add({"wake_screen", {}, async([](const Args&, CommandContext&, Respond respond) {
               wake_screen(std::move(respond));
             })});
  // Nothing to wait for: the release is sent without waiting for its reply.
  table.add({"allow_sleep", {}, on_ui([](const Args&, CommandContext&) {
               allow_sleep();
               return Answer::value();
             })});
  table.add({"check_sleep_permission", {}, on_ui([](const Args&, CommandContext&) {
               return Answer::value(check_sleep_permission());
             })});
}

}  // namespace sunhollow
