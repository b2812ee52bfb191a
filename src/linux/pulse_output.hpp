// The sound server's default output, through libpulse on the GLib main context:
// its state (reachable, sink, mute, volume) with a notice on every change, and the
// alarm level: unmuted and raised while an alarm rings, put back afterwards. It
// speaks to PulseAudio and to PipeWire's pulse server alike, and never blocks: every
// request is answered later, on the main context.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "linux/answer.hpp"

namespace sunhollow {

// The default sink as the page sees it. Unreachable: no server answered, and the
// rest is empty. A server without any sink is reachable with the rest empty.
struct OutputState {
  bool reachable = false;
  std::optional<std::string> sink;
  std::optional<bool> muted;
  std::optional<int> volume_percent;  // the loudest channel, 100 at the sink's full level

  bool operator==(const OutputState&) const = default;
};

// The record as the page reads it: {reachable, sink, muted, volumePercent}, the last
// three null when unknown.
Json output_json(const OutputState& state);

class PulseOutput {
 public:
  struct Config {
    // How this program appears to the sound server.
    std::string app_name;
    std::string app_id;
    std::string icon_name;
    // Where the level to put back is kept while an alarm rings, so a program killed
    // meanwhile puts it back at its next start; nothing to keep it only in memory.
    std::optional<std::filesystem::path> state_file;
  };
  using Changed = std::function<void(const OutputState&)>;
  // The state's record after the request, or the error text for the page.
  using Done = std::function<void(Answer)>;

  // Connects at once and again whenever the server goes away and comes back.
  // `changed` hears every change of the default sink, its mute or its volume, and
  // the server going or coming, once per change.
  PulseOutput(Config config, Changed changed);
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // The default sink's state as the server tells it now; never an error.
  void get_state(Done done);

  // Unmutes the default sink and raises its volume to at least `minimum_percent`,
  // never lowering it; what it was is remembered (in memory and in the state file)
  // until restore. A second raise before the restore keeps the first remembered
  // state. Errors when no server or no sink answers.
  void raise_for_alarm(int minimum_percent, Done done);

  // Puts back the remembered mute and volume, unless the sink's mute or volume was
  // changed by anyone else since the raise: that change stands. Nothing remembered:
  // nothing to do, answers the state. A server that cannot be reached keeps the
  // remembered state for when it comes back, and the answer is an error.
  void restore(Done done);

  // At exit: restores a raised level, waiting at most `limit` on the main context.
  // Whatever is not restored stays in the state file for the next start.
  void restore_before_exit(std::chrono::milliseconds limit);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sunhollow
