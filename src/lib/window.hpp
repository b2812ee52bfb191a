// The calling window as the commands see it. The shell implements it over GTK; tests
// implement it with a recording fake.
#pragma once

#include <optional>
#include <string>

namespace sunhollow {

class Window {
 public:
  virtual ~Window() = default;

  // Each request may fail; failures are answered as the shell's description, or
  // dropped where the command says so.
  virtual std::optional<std::string> show() = 0;
  virtual std::optional<std::string> unminimize() = 0;
  virtual std::optional<std::string> focus() = 0;
  virtual std::optional<std::string> hide() = 0;
  // Empty when the question could not be answered.
  virtual std::optional<bool> is_visible() = 0;
  virtual std::optional<std::string> set_zoom(double level) = 0;
  // Inner size in logical pixels.
  virtual std::optional<std::string> set_inner_size(double width, double height) = 0;
  // Draws the whole window afresh, leaving none of the pixels it shows now.
  virtual std::optional<std::string> redraw() = 0;
};

}  // namespace sunhollow
