// Any text on the bridge's channel, through the whole of its handling short of
// running a command: reading the message, then the command lookup and argument
// conversion of the real command table. Beyond the sanitizers' own checks, the
// shell's promises are checked: a call's arguments are parsed JSON, and error texts
// hold no NUL and stay short whatever was sent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "lib/command_table.hpp"
#include "shell/bridge_message.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The longest error text a message may produce: the fixed words around one
// echoed input of at most 64 characters of up to 4 bytes.
constexpr std::size_t kMaxErrorBytes = 512;

void check_error_text(const std::string& text) {
  check(!text.empty());
  check(text.find('\0') == std::string::npos);
  check(text.size() <= kMaxErrorBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sunhollow::CommandTable table = sunhollow::build_command_table();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const shell::BridgeMessage message = shell::read_bridge_message(text);
  if (auto* rejected = std::get_if<shell::BridgeRejected>(&message)) {
    check_error_text(rejected->text);
    return 0;
  }
  auto* call = std::get_if<shell::BridgeInvoke>(&message);
  if (call == nullptr) return 0;
  const sunhollow::ArgsJson& args = call->args;
  check(!args.is_discarded());
  const sunhollow::Command* command = table.find(call->command);
  if (command == nullptr) {
    // Safe to dispatch: a name not in the table runs nothing.
    sunhollow::CommandContext context;
    const sunhollow::Dispatched d = sunhollow::dispatch(table, call->command, args, context);
    const auto* now = std::get_if<sunhollow::Answer>(&d);
    check(now != nullptr && !now->ok());
    check_error_text(now->error_text());
    return 0;
  }
  auto converted = sunhollow::convert_args(*command, args);
  if (auto* reason = std::get_if<std::string>(&converted)) check_error_text(*reason);
  return 0;
}
