/*
 * Turns a named call with JSON arguments into an answer, a background job or an asynchronous
 * start. The name is looked up in the table, the arguments are converted against the command's
 * declared list, and the command's kind then decides what is handed back. A failed lookup or
 * conversion comes back as an error answer, while mistakes in the program itself, such as a
 * duplicate name or a wrong accessor, throw. Conversion stores the variant alternative that the
 * matching accessor asks for, so a handler can read its declared arguments without checking their
 * types again.
 */
#include "command.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "shell/echo.hpp"

namespace sunhollow {

std::uint64_t Args::integer(const std::string& key) const {
  return std::get<std::uint64_t>(values_.at(key));
}

double Args::number(const std::string& key) const {
  return std::get<double>(values_.at(key));
}

bool Args::flag(const std::string& key) const {
  return std::get<bool>(values_.at(key));
}

const std::optional<std::string>& Args::text(const std::string& key) const {
  return std::get<std::optional<std::string>>(values_.at(key));
}

void CommandTable::add(Command command) {
  // Names must be unique because find returns the first match, so a second entry could never be
  // reached. Both checks come before the push, so a throw leaves the table as it was.
  if (find(command.name) != nullptr) throw std::logic_error("duplicate command " + command.name);
  // The kind is fixed by the type; only an empty function (a null pointer handed to a
  // factory) is left to catch here.
  const bool empty = std::visit([](const auto& kind) { return !kind.run; }, command.kind);
  if (empty) throw std::logic_error("command " + command.name + " has no function");
  commands_.push_back(std::move(command));
}

// The result points into the vector, so a later add may reallocate and leave it dangling; register
// everything before keeping such a pointer.
const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

namespace {

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::U8:
      return "u8";
    case ArgType::U32:
      return "u32";
    case ArgType::F64:
      return "f64";
    case ArgType::Bool:
      return "a boolean";
    case ArgType::Text:
      return "a string";
    case ArgType::TextOrNull:
      return "a string or null";
  }
  return "?";
}

// Describes a JSON value the way a reader reports what it found instead of the
// expected type.
std::string describe(const ArgsJson& v) {
  switch (v.type()) {
    case ArgsJson::value_t::null:
      return "null";
    case ArgsJson::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case ArgsJson::value_t::number_integer:
    case ArgsJson::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case ArgsJson::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case ArgsJson::value_t::string:
      // The replace handler keeps dump from throwing on a string that is not valid UTF-8, which
      // would lose the rejection text being built.
      return "string " +
             shell::echo_input(v.dump(-1, ' ', false, ArgsJson::error_handler_t::replace));
    case ArgsJson::value_t::array:
      return "sequence";
    case ArgsJson::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const ArgsJson& v, ArgType t) {
  return "invalid type: " + describe(v) + ", expected " + type_name(t);
}

std::string invalid_value(const ArgsJson& v, ArgType t) {
  return "invalid value: " + describe(v) + ", expected " + type_name(t);
}

// The number of Unicode code points in well-formed UTF-8 text.
std::size_t char_count(const std::string& text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: the two bytes C3 A9 count as
  // one character.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// Converts one present member; answers the value or the reason for refusing it.
std::variant<Args::Value, std::string> convert_one(const ArgsJson& v, ArgType t,
                                                   std::size_t max_chars) {
  switch (t) {
    case ArgType::U8:
    case ArgType::U32: {
      // Both widths are stored as std::uint64_t, so Args::integer reads either. For U8, 255
      // passes, 256 and -1 are invalid values, and 1.0 is an invalid type because it parses as
      // floating point.
      const std::uint64_t max = t == ArgType::U8 ? 255u : 4294967295u;
      // A parsed non-negative integer is unsigned; one built in code may be signed.
      if (v.is_number_integer() && (v.is_number_unsigned() || v.get<std::int64_t>() >= 0)) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return invalid_value(v, t);
        return Args::Value(n);
      }
      if (v.is_number_integer()) return invalid_value(v, t);  // negative
      return invalid_type(v, t);
    }
    case ArgType::F64:
      // Integers are accepted too, so 3 arrives as 3.0.
      if (v.is_number()) return Args::Value(v.get<double>());
      return invalid_type(v, t);
    case ArgType::Bool:
      // Only true and false: 0, 1 and "true" are a caller's mistake, not a choice.
      if (v.is_boolean()) return Args::Value(std::in_place_type<bool>, v.get<bool>());
      return invalid_type(v, t);
    case ArgType::Text:
    case ArgType::TextOrNull:
      // For Text, null falls through to the string check and is refused as an invalid type.
      if (t == ArgType::TextOrNull && v.is_null()) return Args::Value(std::optional<std::string>());
      if (!v.is_string()) return invalid_type(v, t);
      // A declared bound holds for every text argument, required or not.
      if (max_chars > 0) {
        const std::size_t length = char_count(v.get_ref<const std::string&>());
        if (length > max_chars)
          return "invalid length " + std::to_string(length) + ", expected at most " +
                 std::to_string(max_chars) + " characters";
      }
      return Args::Value(std::optional<std::string>(v.get<std::string>()));
  }
  return std::string("unknown argument type");
}

}  // namespace

std::variant<Args, std::string> convert_args(const Command& command, const ArgsJson& args) {
  static const ArgsJson empty = ArgsJson::object();
  // With anything but an object every member counts as missing, so a command without required
  // arguments still runs when given null.
  const ArgsJson& object = args.is_object() ? args : empty;
  Args out;
  // The walk follows the declared list: the first bad argument ends it, and members the command
  // did not declare are ignored.
  for (const auto& declared : command.args) {
    auto reject = [&](const std::string& reason) {
      return "invalid args `" + declared.key + "` for command `" + command.name + "`: " + reason;
    };
    auto it = object.find(declared.key);
    if (it == object.end()) {
      if (declared.type == ArgType::TextOrNull) {
        out.set(declared.key, std::optional<std::string>());
        continue;
      }
      return reject("command " + command.name + " missing required key " + declared.key);
    }
    auto converted = convert_one(*it, declared.type, declared.max_chars);
    if (auto* reason = std::get_if<std::string>(&converted)) return reject(*reason);
    out.set(declared.key, std::get<Args::Value>(std::move(converted)));
  }
  return out;
}

Dispatched dispatch(const CommandTable& table, const std::string& name, const ArgsJson& args,
                    CommandContext& context) {
  const Command* command = table.find(name);
  if (command == nullptr) return Answer::error("Command " + shell::echo_input(name) + " not found");
  auto converted = convert_args(*command, args);
  if (auto* reason = std::get_if<std::string>(&converted)) return Answer::error(*reason);
  auto& parsed = std::get<Args>(converted);
  struct Visitor {
    Args& parsed;
    CommandContext& context;
    Dispatched operator()(const OnUi& kind) const { return kind.run(parsed, context); }
    // The job and the start own their arguments: they outlive this call.
    Dispatched operator()(const InBackground& kind) const {
      // The function is copied out of the table entry and the arguments are moved into the
      // closure, so the job depends on neither the table nor this call's locals.
      return BackgroundJob{[run = kind.run, parsed = std::move(parsed)] { return run(parsed); },
                           kind.queue};
    }
    Dispatched operator()(const Async& kind) const {
      // The command gets a reference to the arguments held in this closure. If it finishes after
      // the AsyncStart is gone, it must have copied what it still needs.
      return AsyncStart{[run = kind.run, parsed = std::move(parsed), &ctx = context](
                            Respond respond) { run(parsed, ctx, std::move(respond)); }};
    }
  };
  return std::visit(Visitor{parsed, context}, command->kind);
}

}  // namespace sunhollow
