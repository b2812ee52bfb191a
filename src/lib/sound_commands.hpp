// The sound commands: whether a ringing can be heard at all, the sound output's
// state, and the alarm level while an alarm rings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command.hpp"
#include "linux/pulse_output.hpp"

namespace sunhollow {

// Sent to the page with the output's record whenever it changes.
inline constexpr std::string_view kSoundOutputChangedEvent = "sunhollow-sound-output-changed";

// The host's link to the sound server, telling the page every change through
// `emit` (event name, JSON payload text). The remembered alarm level is kept in
// the user's data folder.
std::unique_ptr<PulseOutput> make_sound_output(
    std::function<void(std::string_view event, const std::string& payload)> emit);

// Registers has_sound_output (UI thread, a boolean) and the asynchronous
// get_sound_output, raise_output_for_alarm (`minimumPercent` 0-100) and
// restore_output, which answer the output's record.
void add_sound_commands(CommandTable& table);

}  // namespace sunhollow
