#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app.hpp"

int main(int argc, char** argv) {
  // The DMA-BUF renderer fails on many GPU/driver mixes; an explicit choice stays.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  // The web process plays the alarm through the sound server and inherits this:
  // the stream then says it is an alarm, so desktops that route or duck by role
  // treat it as one. Properties the user set themselves come last and win.
  std::string props =
      "media.role=alarm application.name=Sunhollow application.icon_name=org.sunhollow.Sunhollow";
  if (const char* own = std::getenv("PULSE_PROP"); own != nullptr && own[0] != '\0')
    props += std::string(" ") + own;
  setenv("PULSE_PROP", props.c_str(), /*overwrite=*/1);
  return sunhollow::run(std::vector<std::string>(argv, argv + argc));
}
