#include "requested_variant.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace sunhollow {

namespace {
constexpr std::array<std::string_view, 6> kVariants = {"nebel",  "graphit", "holz",
                                                       "silber", "petrol",  "winter"};
}

std::optional<std::string> requested_variant(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--variant") continue;
    const std::string& value = args[i + 1];
    if (std::find(kVariants.begin(), kVariants.end(), value) != kVariants.end()) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

bool has_hidden_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

void RequestedVariant::store(std::string name) {
  std::lock_guard lock(mutex_);
  requested_ = std::move(name);
}

std::optional<std::string> RequestedVariant::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> out;
  out.swap(requested_);
  return out;
}

void handle_second_instance(const std::vector<std::string>& args, RequestedVariant& state,
                            const std::function<void()>& emit_variant_requested,
                            const std::function<void()>& show_main_window) {
  if (auto name = requested_variant(args)) {
    state.store(std::move(*name));
    emit_variant_requested();
  }
  if (!has_hidden_flag(args)) show_main_window();
}

}  // namespace sunhollow
