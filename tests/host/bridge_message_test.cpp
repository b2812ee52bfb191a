// Raw bridge messages of every shape: each is read into a call, a window request
// or the error text the page gets, within the depth and size bounds, and the
// error texts repeat only a short, whole piece of what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_message.hpp"
#include "shell/echo.hpp"

namespace shell {
namespace {

// One line per outcome, so a table can say what each message must become.
std::string outcome(const BridgeMessage& message) {
  if (auto* call = std::get_if<BridgeInvoke>(&message))
    return "invoke " + call->command + " " +
           call->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto* line = std::get_if<BridgeConsole>(&message))
    return "console " + line->level + " [" + line->source + "] " + line->text;
  if (std::holds_alternative<BridgeClose>(message)) return "close";
  if (std::holds_alternative<BridgeDrag>(message)) return "drag";
  return "rejected: " + std::get<BridgeRejected>(message).text;
}

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(BridgeMessage, EveryShapeGetsACallOrAnErrorText) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"invoke","command":"prevent_sleep","args":{"minutes":5}})",
       R"(invoke prevent_sleep {"minutes":5})"},
      {R"({"kind":"invoke","command":"allow_sleep"})", "invoke allow_sleep {}"},
      {R"({"kind":"invoke","command":"x","args":null})", "invoke x null"},
      {R"({"kind":"close"})", "close"},
      {R"({"kind":"drag","extra":[1,2]})", "drag"},
      {R"({"kind":"invoke","command":5})",
       "rejected: Malformed bridge message: command is not a string"},
      {R"({"kind":"invoke","command":null})",
       "rejected: Malformed bridge message: command is not a string"},
      {R"({"kind":"invoke","command":["a"]})",
       "rejected: Malformed bridge message: command is not a string"},
      {R"({"kind":"invoke"})", "rejected: Malformed bridge message: command is not a string"},
      {R"({"kind":5})", "rejected: Malformed bridge message"},
      {R"({"command":"x"})", "rejected: Malformed bridge message"},
      {R"(["invoke"])", "rejected: Malformed bridge message"},
      {R"("invoke")", "rejected: Malformed bridge message"},
      {"", "rejected: Malformed bridge message"},
      {R"({"kind":"invoke",)", "rejected: Malformed bridge message"},
      {R"({"kind":"fly"})", "rejected: Unknown bridge request fly"},
      {R"({"kind":"console","level":"warn","text":"Could not save: x","source":"app://a/b.js:3:4"})",
       "console warn [app://a/b.js:3:4] Could not save: x"},
      {R"({"kind":"console","level":"error","text":"no source"})", "console error [] no source"},
      {R"({"kind":"console","level":"debug","text":"t","source":7})", "console debug [] t"},
      {R"({"kind":"console","level":"fatal","text":"t"})",
       "rejected: Malformed bridge message: unknown console level"},
      {R"({"kind":"console","level":"warn","text":{"toString":0}})",
       "rejected: Malformed bridge message: a console message needs a level and a text"},
      {R"({"kind":"console","text":"t"})",
       "rejected: Malformed bridge message: a console message needs a level and a text"},
      {R"({"kind":"a\u0000b"})",
       "rejected: Unknown bridge request a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_bridge_message(c.text)), c.expected) << c.text;
}

// A raw NUL anywhere refuses the whole message: the JSON reader would stop there
// and run the call before it. An escaped one inside a string is just a character.
TEST(BridgeMessage, ARawNulRefusesTheWholeMessage) {
  const std::string call = R"({"kind":"invoke","command":"allow_sleep"})";
  for (const std::string& text :
       {call + std::string(1, '\0') + "garbage", call + std::string(1, '\0'),
        std::string(1, '\0') + call, std::string(R"({"kind":"close")") + '\0' + "}"})
    EXPECT_EQ(outcome(read_bridge_message(text)),
              "rejected: Malformed bridge message: it holds a NUL character");
  EXPECT_EQ(outcome(read_bridge_message(R"({"kind":"invoke","command":"a\u0000b"})")),
            std::string("invoke a\0b {}", 13));
}

// A page that logs a huge value leaves one bounded line, cut at a character.
TEST(BridgeMessage, ConsoleTextIsBounded) {
  const std::string long_text = "ä" + std::string(kBridgeMaxConsoleBytes, 'x');
  const BridgeMessage message =
      read_bridge_message(R"({"kind":"console","level":"error","text":")" + long_text + "\"}");
  const auto* line = std::get_if<BridgeConsole>(&message);
  ASSERT_NE(line, nullptr);
  EXPECT_LE(line->text.size(), kBridgeMaxConsoleBytes + 3);
  EXPECT_EQ(line->text.rfind("ä" + std::string(kBridgeMaxConsoleBytes - 2, 'x') + "…", 0), 0u);
}

TEST(BridgeMessage, DepthAndSizeAreBoundedBeforeParsing) {
  auto invoke_with = [](const std::string& args) {
    return R"({"kind":"invoke","command":"c","args":)" + args + "}";
  };
  // The message object is the first level.
  EXPECT_EQ(outcome(read_bridge_message(invoke_with(nested(63)))), "invoke c " + nested(63));
  EXPECT_EQ(outcome(read_bridge_message(invoke_with(nested(64)))),
            "rejected: Bridge message nested deeper than 64 levels");
  // Far beyond what the stack would take if anything recursed over it first.
  EXPECT_EQ(outcome(read_bridge_message(invoke_with(std::string(1100000, '[')))),
            "rejected: Bridge message larger than 1048576 bytes");
  EXPECT_EQ(outcome(read_bridge_message(invoke_with(std::string(500000, '[')))),
            "rejected: Bridge message nested deeper than 64 levels");
  // Brackets inside strings are text, not nesting.
  const std::string label = std::string(100, '[');
  EXPECT_EQ(outcome(read_bridge_message(invoke_with(R"({"label":")" + label + R"(\"["})"))),
            R"(invoke c {"label":")" + label + R"(\"["})");

  const std::string big_label(kBridgeMaxBytes, 'x');
  EXPECT_EQ(outcome(read_bridge_message(invoke_with(R"({"label":")" + big_label + "\"}"))),
            "rejected: Bridge message larger than 1048576 bytes");
  const std::string fits(kBridgeMaxBytes - invoke_with(R"({"label":""})").size(), 'x');
  EXPECT_EQ(outcome(read_bridge_message(invoke_with(R"({"label":")" + fits + "\"}"))),
            R"(invoke c {"label":")" + fits + "\"}");
}

TEST(BridgeMessage, LoneSurrogatesAndBadBytesBecomeReplacementCharacters) {
  struct Case {
    std::string label_json, expected;
  };
  const std::vector<Case> cases = {
      {R"("\ud800")", "\"\xEF\xBF\xBD\""},
      {R"("a\udc00b")",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {R"("\ud800\ud800\udc00")", "\"\xEF\xBF\xBD\xF0\x90\x80\x80\""},
      {R"("\uD83D\uDE00 ok")", "\"\xF0\x9F\x98\x80 ok\""},
      {R"("\ud800\u0041")",
       "\"\xEF\xBF\xBD"
       "A\""},
      {R"("end\ud800")", "\"end\xEF\xBF\xBD\""},
      // An escaped backslash before "ud800" is plain text.
      {R"("\\ud800")", R"("\\ud800")"},
      {"\"W\xC3\xB6rk\"", "\"W\xC3\xB6rk\""},
      {"\"bad \xFF byte\"", "\"bad \xEF\xBF\xBD byte\""},
      // GLib's repair: one replacement character per stray byte.
      {"\"cut \xE2\x82\"", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    const std::string text =
        R"({"kind":"invoke","command":"update_wake_schedule","args":{"label":)" + c.label_json +
        "}}";
    EXPECT_EQ(outcome(read_bridge_message(text)),
              R"(invoke update_wake_schedule {"label":)" + c.expected + "}")
        << c.label_json;
  }
  // A broken escape is still refused, not guessed at.
  EXPECT_EQ(outcome(read_bridge_message(R"({"kind":"invoke","command":"c","args":"\ud8"})")),
            "rejected: Malformed bridge message");
}

TEST(EchoInput, KeepsShortInputWholeAndCutsLongInputOnACharacter) {
  EXPECT_EQ(echo_input("prevent_sleep"), "prevent_sleep");
  EXPECT_EQ(echo_input(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(echo_input(std::string(1000000, 'a')), std::string(64, 'a') + "…");
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "\xC3\xB6";
  std::string first64;
  for (int i = 0; i < 64; ++i) first64 += "\xC3\xB6";
  EXPECT_EQ(echo_input(umlauts), first64 + "…");
  EXPECT_EQ(echo_input(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(without_nul(std::string("x\0", 2)), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace shell
