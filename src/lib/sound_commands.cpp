#include "sound_commands.hpp"

#include "linux/sound_output.hpp"

namespace sunhollow {

void add_sound_commands(CommandTable& table) {
  table.add({"has_sound_output", {}, on_ui([](const Args&, CommandContext&) {
               return Answer::value(has_sound_output());
             })});
}

}  // namespace sunhollow
