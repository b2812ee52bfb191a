// The sound commands: whether a ringing can be heard at all, the sound output's
// state and the alarm level while an alarm rings, and the user's own sound chosen
// with the desktop's file chooser and copied into the data folder; and the page's
// path under the private scheme that plays those copies.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "linux/pulse_output.hpp"
#include "linux/sound_files.hpp"

namespace sunhollow {

// The desktop's file chooser as the commands see it; the shell implements it with
// GTK's native chooser, tests with a fake.
class AudioFileChooser {
 public:
  virtual ~AudioFileChooser() = default;
  // Opens the chooser for audio files and returns at once; `done` runs on the UI
  // thread when it closes, with the chosen file's path or nothing (cancelled).
  virtual void choose(const std::string& title, const std::string& filter_name,
                      std::function<void(std::optional<std::string>)> done) = 0;
};

// Every request path under this prefix is a sound copy or nothing: it never falls
// back to the page.
inline constexpr std::string_view kSoundPathPrefix = "/sounds/";

bool is_sound_path(std::string_view request_path);

// The copy a request path names, opened from `folder` (open_sound_file's rules);
// nothing for any other path, a name not of the copy form, a link or no regular
// file.
std::optional<OpenSoundFile> open_sound_path(std::string_view request_path,
                                             const std::filesystem::path& folder);

// Sent to the page with the output's record whenever it changes.
inline constexpr std::string_view kSoundOutputChangedEvent = "sunhollow-sound-output-changed";

// The host's link to the sound server, telling the page every change through
// `emit` (event name, JSON payload text). The remembered alarm level is kept in
// the user's data folder.
std::unique_ptr<PulseOutput> make_sound_output(
    std::function<void(std::string_view event, const std::string& payload)> emit);

// Registers has_sound_output (UI thread, a boolean), the asynchronous
// get_sound_output, raise_output_for_alarm (`minimumPercent` 0-100) and
// restore_output, which answer the output's record, and choose_sound_file (title,
// filter: texts or null; asynchronous: answers when the chooser closes, with null
// when cancelled, else the copy as import_sound_file answers it, the copy made off
// the UI thread).
void add_sound_commands(CommandTable& table);

}  // namespace sunhollow
