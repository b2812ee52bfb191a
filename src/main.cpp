#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app.hpp"

int main(int argc, char** argv) {
  // The DMA-BUF renderer fails on many GPU/driver mixes; an explicit choice stays.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  // The web process plays the alarm through the sound server and inherits these:
  // the connection says whose it is and what it plays (the stream's own role is set
  // by the web process extension). Properties the user set themselves come last and
  // win.
  std::string props =
      "media.role=alarm application.name=Sunhollow application.icon_name=org.sunhollow.Sunhollow";
  if (const char* own = std::getenv("PULSE_PROP"); own != nullptr && own[0] != '\0')
    props += std::string(" ") + own;
  setenv("PULSE_PROP", props.c_str(), /*overwrite=*/1);
  // The engine names its sound server connection after the application identifier,
  // which a volume mixer would show; the product's name replaces it.
  setenv("PULSE_PROP_OVERRIDE", "application.name=Sunhollow", /*overwrite=*/0);
  return sunhollow::run(std::vector<std::string>(argv, argv + argc));
}
