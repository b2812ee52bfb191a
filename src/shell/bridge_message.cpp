#include "bridge_message.hpp"

#include "echo.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace shell {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at `text[at]`, or -1.
long hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
  g_autofree char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return fixed;
}

BridgeRejected malformed(const char* why = nullptr) {
  return {why == nullptr ? "Malformed bridge message"
                         : std::string("Malformed bridge message: ") + why};
}

}  // namespace

std::string repair_json_text(std::string_view raw) {
  const std::string text = valid_utf8(raw);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const long unit = hex4(text, i + 2);
    if (unit < 0xD800 || unit > 0xDFFF) {  // not a surrogate, or not an escape the parser takes
      out.append(text, i, 2);
      ++i;
      continue;
    }
    if (unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const long low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {  // a well-formed pair
        out.append(text, i, 12);
        i += 11;
        continue;
      }
    }
    out += "\\ufffd";
    i += 5;
  }
  return out;
}

std::size_t json_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

BridgeMessage read_bridge_message(std::string_view text) {
  // JSON has no raw NUL, and the JSON reader would take one for the end of the
  // text: what follows it would be dropped, and the part before it run.
  if (text.find('\0') != std::string_view::npos) return malformed("it holds a NUL character");
  // Both bounds come before anything that recurses over the message.
  if (text.size() > kBridgeMaxBytes)
    return BridgeRejected{"Bridge message larger than " + std::to_string(kBridgeMaxBytes) +
                          " bytes"};
  if (json_depth(text, kBridgeMaxDepth) > kBridgeMaxDepth)
    return BridgeRejected{"Bridge message nested deeper than " + std::to_string(kBridgeMaxDepth) +
                          " levels"};
  nlohmann::json message = nlohmann::json::parse(repair_json_text(text), nullptr, false);
  if (!message.is_object()) return malformed();
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return malformed();
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "invoke") {
    auto command = message.find("command");
    if (command == message.end() || !command->is_string())
      return malformed("command is not a string");
    auto args = message.find("args");
    // Handed on as parsed: writing it out and reading it again would cost a second
    // pass over up to a megabyte on the UI thread, for nothing.
    nlohmann::json parsed_args =
        args == message.end() ? nlohmann::json::object() : std::move(*args);
    return BridgeInvoke{command->get<std::string>(), std::move(parsed_args)};
  }
  if (name == "console") {
    auto level = message.find("level");
    auto text = message.find("text");
    auto source = message.find("source");
    if (level == message.end() || !level->is_string() || text == message.end() ||
        !text->is_string())
      return malformed("a console message needs a level and a text");
    const std::string& l = level->get_ref<const std::string&>();
    if (l != "error" && l != "warn" && l != "info" && l != "log" && l != "debug")
      return malformed("unknown console level");
    std::string line = text->get<std::string>();
    if (line.size() > kBridgeMaxConsoleBytes) {
      // Cut at a character's start, and say that it was cut.
      std::size_t end = kBridgeMaxConsoleBytes;
      while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
      line.resize(end);
      line += "…";
    }
    std::string where = source != message.end() && source->is_string()
                            ? source->get<std::string>().substr(0, 512)
                            : std::string();
    return BridgeConsole{l, std::move(line), std::move(where)};
  }
  if (name == "close") return BridgeClose{};
  if (name == "drag") return BridgeDrag{};
  return BridgeRejected{"Unknown bridge request " + echo_input(name)};
}

}  // namespace shell
