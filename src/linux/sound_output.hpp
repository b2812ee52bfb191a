// Whether anything can be heard: the web view plays into a silent sink when
// the machine has no sound server or device, and the page cannot tell.
#pragma once

namespace sunhollow {

// Asks GStreamer's automatic audio sink, the one the web view plays through,
// to open: true when it found a real sink (a sound server or a device), false
// when it found none or fell back to a sink that discards the sound.
bool has_sound_output();

}  // namespace sunhollow
