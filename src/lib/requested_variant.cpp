/*
 * Hands a variant name from a later start to the page: handle_second_instance stores it and
 * signals, and take() empties the slot under the same mutex.
 */
#include "requested_variant.hpp"

#include "command_line.hpp"

namespace sunhollow {

void RequestedVariant::store(std::string name) {
  std::lock_guard lock(mutex_);
  requested_ = std::move(name);
}

std::optional<std::string> RequestedVariant::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> out;
  // Swapping leaves requested_ empty, whereas a moved-from optional would still count as holding a
  // value.
  out.swap(requested_);
  return out;
}

void handle_second_instance(const std::vector<std::string>& args, RequestedVariant& state,
                            const std::function<void()>& emit_variant_requested,
                            const std::function<void()>& show_main_window) {
  CommandLine line = parse_command_line(args);
  if (line.variant) {
    state.store(std::move(*line.variant));
    emit_variant_requested();
  }
  if (!line.hidden) show_main_window();
}

}  // namespace sunhollow
