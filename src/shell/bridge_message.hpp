// Reading one raw message from the page's bridge channel. Whatever the page (or a
// script that reached the channel) sends, this answers either a message the shell
// can act on or the error text the call is rejected with; it never throws and
// never recurses into the message before its bounds are checked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace shell {

// More nesting than any command's arguments need, and far less than would
// exhaust the stack of the recursive JSON code that handles the message later.
constexpr std::size_t kBridgeMaxDepth = 64;
// The largest message text in bytes; an alarm list of thousands of alarms fits.
constexpr std::size_t kBridgeMaxBytes = 1024 * 1024;
struct BridgeInvoke {
  std::string command;
  nlohmann::json args;  // as parsed; an empty object when the page sent none
};
// A console message of the page, for the program's log.
struct BridgeConsole {
  std::string level;   // "error", "warn", "info", "log" or "debug"
  std::string text;    // at most kBridgeMaxConsoleBytes
  std::string source;  // where the page logged it ("sunhollow://app/a.js:12:5"), or empty
};
// A console line longer than this is cut: a page looping over a huge value must
// not fill the journal.
constexpr std::size_t kBridgeMaxConsoleBytes = 4096;
struct BridgeClose {};
struct BridgeDrag {};
struct BridgeRejected {
  std::string text;
};
using BridgeMessage =
    std::variant<BridgeInvoke, BridgeConsole, BridgeClose, BridgeDrag, BridgeRejected>;

// Reads the JSON text of one bridge message.
BridgeMessage read_bridge_message(std::string_view text);

// The JSON text with each lone UTF-16 surrogate escape ("\ud800" without its
// partner) replaced by "\ufffd" and each ill-formed UTF-8 sequence by U+FFFD, so
// that a label cut in the middle of a character still reads as text.
std::string repair_json_text(std::string_view text);

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing; stops counting once `limit` is passed.
std::size_t json_depth(std::string_view text, std::size_t limit);

}  // namespace shell
