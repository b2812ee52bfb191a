#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app.hpp"

int main(int argc, char** argv) {
  // The DMA-BUF renderer fails on many GPU/driver mixes; an explicit choice stays.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  return sunhollow::run(std::vector<std::string>(argv, argv + argc));
}
