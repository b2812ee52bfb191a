#include "power_commands.hpp"

#include <cstdint>

#include "linux/screen_wake.hpp"
#include "linux/sleep_inhibitor.hpp"

namespace sunhollow {

namespace {

Answer to_answer(PowerOutcome outcome) {
  return outcome.ok ? Answer::value(std::move(outcome.text))
                    : Answer::error(std::move(outcome.text));
}

}  // namespace

void add_power_commands(CommandTable& table) {
  table.add({"prevent_sleep",
             {{"minutes", ArgType::U32}},
             [](const Args& args, CommandContext&) {
               // The conversion has already limited the value to 32 bits.
               return to_answer(prevent_sleep(static_cast<std::uint32_t>(args.integer("minutes"))));
             },
             {}});
  table.add({"allow_sleep",
             {},
             [](const Args&, CommandContext&) {
               allow_sleep();
               return Answer::value();
             },
             {}});
  table.add({"check_sleep_permission",
             {},
             [](const Args&, CommandContext&) { return Answer::value(check_sleep_permission()); },
             {}});
  table.add({"wake_screen",
             {},
             [](const Args&, CommandContext&) { return to_answer(wake_screen()); },
             {}});
}

}  // namespace sunhollow
