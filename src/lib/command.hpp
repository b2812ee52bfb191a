// The command surface: the table of named host commands the page may call, the
// conversion of their JSON arguments, and the dispatch that turns one call into one
// answer. Nothing here knows about GTK, so the whole exchange is testable without a
// display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sunhollow {

using Json = nlohmann::ordered_json;

// What a command hands back: a JSON value (null when it has none) or an error text
// that reaches the page unchanged.
class Answer {
 public:
  static Answer value(Json v = nullptr) { return Answer(true, std::move(v), {}); }
  static Answer error(std::string text) { return Answer(false, nullptr, std::move(text)); }

  bool ok() const { return ok_; }
  const Json& json() const { return value_; }
  const std::string& error_text() const { return error_; }

 private:
  Answer(bool ok, Json v, std::string e) : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
  bool ok_;
  Json value_;
  std::string error_;
};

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
class PulseOutput;

// The handles a command may need besides the page's arguments. There is one window,
// so the calling window and the window `main` are the same object in practice; they
// are kept apart because the commands are described in those terms.
struct CommandContext {
  Window* caller = nullptr;
  Window* main = nullptr;
  RequestedVariant* variant = nullptr;
  DesktopNotification* notification = nullptr;
  PulseOutput* sound_output = nullptr;
};

using Handler = std::function<Answer(const Args&, CommandContext&)>;
// A background command gets its arguments only: it runs off the UI thread and must
// not touch the window.
using TaskHandler = std::function<Answer(const Args&)>;
// Delivers the answer of a command that finishes later; called once, on the UI thread.
using Respond = std::function<void(Answer)>;
// A command that starts on the UI thread and answers later through `respond`, also on
// the UI thread, without blocking it meanwhile (an asynchronous D-Bus call).
using AsyncHandler = std::function<void(const Args&, CommandContext&, Respond respond)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Handler handler = {};     // set for commands that run on the UI thread
  TaskHandler task = {};    // set for commands that run as background tasks
  AsyncHandler async = {};  // set for commands that answer later on the UI thread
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
std::variant<Args, std::string> convert_args(const Command& command, const Json& args);

// The outcome of one dispatch, exactly one of: the answer now; a job that yields the
// answer when run (off the UI thread) for a background command; or, for an
// asynchronous command, the start of its work, to be called on the UI thread with
// the function that delivers its answer. The start refers to `context`, which must
// outlive it.
struct Dispatched {
  std::optional<Answer> now;
  std::function<Answer()> later;
  std::function<void(Respond)> start;
};

Dispatched dispatch(const CommandTable& table, const std::string& name, const Json& args,
                    CommandContext& context);

}  // namespace sunhollow
