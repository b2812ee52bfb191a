// The command surface: the table of named host commands the page may call, the
// conversion of their JSON arguments, and the dispatch that turns one call into one
// answer. Nothing here knows about GTK, so the whole exchange is testable without a
// display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "linux/answer.hpp"

namespace sunhollow {

// The arguments as the page sent them, already parsed by the shell. Members are
// looked up, never written out again, so their order does not matter; a sorted map
// also keeps a hostile object of many members from costing quadratic time.
using ArgsJson = nlohmann::json;

// Text is a required string; TextOrNull reads a missing member as null.
enum class ArgType { U8, U32, F64, Bool, Text, TextOrNull };

struct ArgSpec {
  std::string key;
  ArgType type;
  // For text: the most characters (Unicode code points) accepted; 0 for no bound.
  std::size_t max_chars = 0;
};

// Arguments after conversion, looked up by their key. Asking for a key the command
// did not declare, or with the wrong accessor, is a programming error and throws.
class Args {
 public:
  using Value = std::variant<std::uint64_t, double, bool, std::optional<std::string>>;

  void set(const std::string& key, Value v) { values_[key] = std::move(v); }
  std::uint64_t integer(const std::string& key) const;
  double number(const std::string& key) const;
  bool flag(const std::string& key) const;
  // For Text and TextOrNull arguments; a Text argument always holds a value.
  const std::optional<std::string>& text(const std::string& key) const;

 private:
  std::map<std::string, Value> values_;
};

class Window;
class RequestedVariant;
class DesktopNotification;
class AudioFileChooser;
class PulseOutput;
class AlarmRemote;

// The handles a command may need besides the page's arguments. There is one window,
// so the calling window and the window `main` are the same object in practice; they
// are kept apart because the commands are described in those terms.
struct CommandContext {
  Window* caller = nullptr;
  Window* main = nullptr;
  RequestedVariant* variant = nullptr;
  DesktopNotification* notification = nullptr;
  AudioFileChooser* chooser = nullptr;
  PulseOutput* sound_output = nullptr;
  AlarmRemote* remote = nullptr;
};

// Delivers the answer of a command that finishes later; called once, on the UI thread.
using Respond = std::function<void(Answer)>;

// A command's kind is its type: which thread it runs on, and what it may touch, is
// fixed by the factory that made it, and a table entry holds exactly one.
//
// Runs to completion on the UI thread, inside the dispatch.
struct OnUi {
  std::function<Answer(const Args&, CommandContext&)> run;
};
// Which workers a background command waits for. Status queries have a small pool
// of their own: however many the page sends, and however long each waits for
// systemctl, nothing a ringing alarm needs is queued behind them.
enum class WorkQueue { kGeneral, kStatus };

// Runs on a worker thread and answers there; it gets its arguments only, so it
// cannot reach the window.
struct InBackground {
  std::function<Answer(const Args&)> run;
  WorkQueue queue = WorkQueue::kGeneral;
};
// Starts on the UI thread and answers later through `respond`, also on the UI
// thread, without blocking it meanwhile (an asynchronous D-Bus call, a child
// process watched from the main loop).
struct Async {
  std::function<void(const Args&, CommandContext&, Respond respond)> run;
};
using CommandKind = std::variant<OnUi, InBackground, Async>;

template <typename F>
OnUi on_ui(F run) {
  static_assert(std::is_invocable_r_v<Answer, F&, const Args&, CommandContext&>,
                "an on_ui command is Answer(const Args&, CommandContext&)");
  return OnUi{std::move(run)};
}

template <typename F>
InBackground in_background(F run) {
  static_assert(std::is_invocable_r_v<Answer, F&, const Args&>,
                "an in_background command is Answer(const Args&): no context off the UI thread");
  return InBackground{std::move(run)};
}

// A background command that only reads the state of things, on the status queue.
template <typename F>
InBackground status_query(F run) {
  static_assert(std::is_invocable_r_v<Answer, F&, const Args&>,
                "a status query is Answer(const Args&): no context off the UI thread");
  return InBackground{std::move(run), WorkQueue::kStatus};
}

template <typename F>
Async async(F run) {
  static_assert(std::is_invocable_r_v<void, F&, const Args&, CommandContext&, Respond>,
                "an async command is void(const Args&, CommandContext&, Respond)");
  return Async{std::move(run)};
}

struct Command {
  Command(std::string name, std::vector<ArgSpec> args, CommandKind kind)
      : name(std::move(name)), args(std::move(args)), kind(std::move(kind)) {}
  std::string name;
  std::vector<ArgSpec> args;
  CommandKind kind;
};

class CommandTable {
 public:
  void add(Command command);
  // Exact match: letter case and white space count.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// Converts `args` (a JSON object; anything else counts as an empty one) for
// `command`, in the order of its declared arguments. Answers the converted
// arguments or the complete rejection text.
std::variant<Args, std::string> convert_args(const Command& command, const ArgsJson& args);

// The outcome of one dispatch, one of: the answer now (a UI command, or a
// rejection); a job that yields the answer when run off the UI thread; or the start
// of an asynchronous command, to be called on the UI thread with the function that
// delivers its answer. Jobs and starts own their arguments; a start refers to the
// dispatch's `context`, which must outlive it.
struct BackgroundJob {
  std::function<Answer()> run;
  WorkQueue queue = WorkQueue::kGeneral;
};
struct AsyncStart {
  std::function<void(Respond)> start;
};
using Dispatched = std::variant<Answer, BackgroundJob, AsyncStart>;

Dispatched dispatch(const CommandTable& table, const std::string& name, const ArgsJson& args,
                    CommandContext& context);

}  // namespace sunhollow
