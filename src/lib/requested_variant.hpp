// Colour-variant requests from the command line: the host keeps the requested name
// until the page fetches it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sunhollow {

class RequestedVariant {
 public:
  explicit RequestedVariant(std::optional<std::string> initial = std::nullopt)
      : requested_(std::move(initial)) {}

  // Replaces whatever is held; an unfetched earlier name is dropped.
  void store(std::string name);
  // Takes the name out, leaving the state empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> requested_;
};

// What a later start asks of the running instance, its arguments read by the same
// parser as at start: store a named variant and tell the page (after the lock is
// released), then bring the window forward unless the later start said "--hidden".
void handle_second_instance(const std::vector<std::string>& args, RequestedVariant& state,
                            const std::function<void()>& emit_variant_requested,
                            const std::function<void()>& show_main_window);

}  // namespace sunhollow
