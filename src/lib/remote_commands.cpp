/*
 * Registers three handlers through which the page drives context.remote, the host's alarm object
 * on the session bus. Each handler first tests that pointer, since the host can run without it,
 * and then forwards its arguments. What answer and emit_signal hand back goes through answered,
 * which turns it into the command's own answer.
 */
#include "remote_commands.hpp"

#include "alarm_remote.hpp"

namespace sunhollow {

namespace {

// The command's answer when the host runs without the bus object (no session bus).
constexpr char kUnavailable[] = "The alarms are not on the session bus";

// The page's result texts are its own JSON: a whole alarm list fits easily.
constexpr std::size_t kMaxResultChars = 1 << 20;
constexpr std::size_t kMaxErrorChars = 1000;
constexpr std::size_t kMaxSignalTextChars = 1000;

// An empty optional means the remote took the call, so the page gets a plain success; otherwise
// the text becomes the error it sees.
Answer answered(const std::optional<std::string>& error) {
  return error ? Answer::error(*error) : Answer::value();
}

}  // namespace

void add_remote_commands(CommandTable& table) {
  table.add({"remote_ready", {}, on_ui([](const Args&, CommandContext& context) {
               if (context.remote == nullptr) return Answer::error(kUnavailable);
               context.remote->page_ready();
               return Answer::value();
             })});
  table.add({"remote_answer",
             {{"requestId", ArgType::U32},
              {"result", ArgType::TextOrNull, kMaxResultChars},
              {"error", ArgType::TextOrNull, kMaxErrorChars},
              {"errorCode", ArgType::TextOrNull, 40}},
             on_ui([](const Args& args, CommandContext& context) {
               if (context.remote == nullptr) return Answer::error(kUnavailable);
               // The id pairs the reply with its request; result, error and errorCode may each be
               // null and are passed on as they came.
               return answered(context.remote->answer(args.integer("requestId"),
                                                      args.text("result"), args.text("error"),
                                                      args.text("errorCode")));
             })});
  table.add({"remote_signal",
             {{"signal", ArgType::Text, 40},
              {"alarmId", ArgType::TextOrNull, kMaxSignalTextChars},
              {"time", ArgType::TextOrNull, kMaxSignalTextChars},
              {"label", ArgType::TextOrNull, kMaxSignalTextChars},
              {"how", ArgType::TextOrNull, 40}},
             on_ui([](const Args& args, CommandContext& context) {
               if (context.remote == nullptr) return Answer::error(kUnavailable);
               // Dereferencing signal needs no test because it is declared Text, not TextOrNull;
               // the other four are passed as optionals.
               return answered(context.remote->emit_signal(*args.text("signal"),
                                                           args.text("alarmId"), args.text("time"),
                                                           args.text("label"), args.text("how")));
             })});
}

}  // namespace sunhollow
