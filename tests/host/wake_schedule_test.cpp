// The wake schedule's text form and reading it back, and the text helpers the
// status report relies on (log tail, UTF-8).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/wake_schedule.hpp"
#include "linux/helper_presence.hpp"

namespace sunhollow {
namespace {

// Unwraps the variant that wake_schedule_json returns. If it holds something other than a string,
// the check here records a failure and the caller gets an empty string, so its own comparisons
// still run. EXPECT is needed because gtest's ASSERT macros only work in functions returning void.
std::string document(const std::optional<std::string>& next_wake,
                     const std::optional<std::string>& alarm_time,
                     const std::optional<std::string>& label) {
  auto result = wake_schedule_json(next_wake, alarm_time, label);
  EXPECT_TRUE(std::holds_alternative<std::string>(result));
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

TEST(WakeScheduleJson, ExactBytes) {
  struct Case {
    const char* name;
    std::optional<std::string> next_wake, alarm_time, label;
    std::string expected;
  };
  // The expected "enabled" follows next_wake alone: the third row has a time and a label but no
  // wake, and still expects false. Absent values are written as null, so all four members appear
  // in the same order in every row. The control character row passes a length of 7 for a, newline,
  // b, tab, c, 0x01 and 0x1f. The invalid UTF-8 literals are split before "b" because b is a hex
  // digit and would otherwise be read as part of the \x escape.
  const Case cases[] = {
      {"pending", "2025-03-04T06:30:00", "06:30", "Work",
       "{\n  \"nextWake\": \"2025-03-04T06:30:00\",\n  \"enabled\": true,\n"
       "  \"alarmTime\": \"06:30\",\n  \"label\": \"Work\"\n}"},
      {"none", std::nullopt, std::nullopt, std::nullopt,
       "{\n  \"nextWake\": null,\n  \"enabled\": false,\n  \"alarmTime\": null,\n"
       "  \"label\": null\n}"},
      {"no wake but time and label", std::nullopt, "07:00", "x",
       "{\n  \"nextWake\": null,\n  \"enabled\": false,\n  \"alarmTime\": \"07:00\",\n"
       "  \"label\": \"x\"\n}"},
      {"quotes and backslash", "2025-03-04T06:30:00", "06:30", "say \"hi\" \\ \"nextWake\"",
       "{\n  \"nextWake\": \"2025-03-04T06:30:00\",\n  \"enabled\": true,\n"
       "  \"alarmTime\": \"06:30\",\n  \"label\": \"say \\\"hi\\\" \\\\ \\\"nextWake\\\"\"\n}"},
      {"newline, tab and control characters", "2025-03-04T06:30:00", "06:30",
       std::string("a\nb\tc\x01\x1f", 7),
       "{\n  \"nextWake\": \"2025-03-04T06:30:00\",\n  \"enabled\": true,\n"
       "  \"alarmTime\": \"06:30\",\n  \"label\": \"a\\nb\\tc\\u0001\\u001f\"\n}"},
      {"non-ASCII stays UTF-8", "2025-03-04T06:30:00", "06:30",
       "Fr\xC3\xBCh \xE2\x8F\xB0 \xF0\x9F\x98\x80",
       "{\n  \"nextWake\": \"2025-03-04T06:30:00\",\n  \"enabled\": true,\n"
       "  \"alarmTime\": \"06:30\",\n  \"label\": \"Fr\xC3\xBCh \xE2\x8F\xB0 "
       "\xF0\x9F\x98\x80\"\n}"},
      // Not UTF-8: the bad byte becomes U+FFFD rather than costing the wake.
      {"invalid UTF-8 replaced", "2025-03-04T06:30:00", "06:30",
       "a\xFF"
       "b",
       "{\n  \"nextWake\": \"2025-03-04T06:30:00\",\n  \"enabled\": true,\n"
       "  \"alarmTime\": \"06:30\",\n  \"label\": \"a\xEF\xBF\xBD"
       "b\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(document(c.next_wake, c.alarm_time, c.label), c.expected);
  }
}

TEST(WakeScheduleJson, LongLabelKeepsWakeMembersOnLinesTwoAndThree) {
  const std::string label(10 * 1024, 'L');
  // The label ends in a quote, a newline and a brace, the same bytes that close a real document,
  // so an unescaped copy would end the string and the object early.
  const std::string text = document("2025-03-04T06:30:00", "06:30", label + "\"\n}");
  const std::string head =
      "{\n  \"nextWake\": \"2025-03-04T06:30:00\",\n  \"enabled\": true,\n  \"alarmTime\": ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // find returns npos when the text is absent, which is also not below 4096, so this fails for a
  // missing member as well as for a late one.
  EXPECT_LT(text.find("\"enabled\": true"), 4096u);
  // The label's own quote and newline stay escaped on line 5.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  // As bytes this is backslash, quote, backslash, n, brace for the escaped end of the label, then
  // the real closing quote, newline and brace.
  const std::string tail = "\\\"\\n}\"\n}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ParseWakeSchedule, AcceptsWhatTheHostAndInstallerWrite) {
  auto pending = parse_wake_schedule(document("2025-03-04T06:30:00", "06:30", "Work"));
  // ASSERT leaves the test here when parsing fails, so the optional is not dereferenced while
  // empty.
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->enabled);
  EXPECT_EQ(pending->next_wake, "2025-03-04T06:30:00");
  EXPECT_EQ(pending->alarm_time, "06:30");
  EXPECT_EQ(pending->label, "Work");

  // The added newline shows that whitespace after the closing brace is accepted, unlike the
  // trailing word rejected in MemberRules.
  auto initial = parse_wake_schedule(document(std::nullopt, std::nullopt, std::nullopt) + "\n");
  ASSERT_TRUE(initial);
  EXPECT_FALSE(initial->enabled);
  EXPECT_FALSE(initial->next_wake);
}

TEST(ParseWakeSchedule, MemberRules) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // "enabled" must be present and a real boolean; neither "true" in quotes nor 1 is converted. The
  // three texts may be missing or null, but another type rejects the whole document. Unknown
  // members such as "extra" are ignored. The top level must be one complete object with nothing
  // but whitespace after it.
  const Case cases[] = {
      {R"({"enabled": true})", true},  // the texts may be missing
      {R"({"enabled": false, "nextWake": null, "label": null, "extra": [1]})", true},
      {R"({"nextWake": "2025-03-04T06:30:00"})", false},  // enabled missing
      {R"({"enabled": "true"})", false},
      {R"({"enabled": 1})", false},
      {R"({"enabled": true, "nextWake": 5})", false},
      {R"({"enabled": true, "label": {}})", false},
      {R"({"enabled": true, "alarmTime": false})", false},
      {R"([{"enabled": true}])", false},
      {"", false},
      {R"({"enabled": true)", false},
      {R"({"enabled": true} trailing)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_wake_schedule(c.text).has_value(), c.accepted);
  }
}

TEST(LastLines, SplitsKeepsAndJoins) {
  std::string five_hundred;
  for (int i = 1; i <= 500; ++i) five_hundred += "line " + std::to_string(i) + "\n";
  std::string expected_tail;
  for (int i = 491; i <= 500; ++i)
    expected_tail += (i > 491 ? "\n" : "") + std::string("line ") + std::to_string(i);

  struct Case {
    const char* name;
    std::string text, expected;
  };
  // A newline ends a line rather than starting another, so "a\nb\nc\n" is three lines and the last
  // newline is dropped on joining. A CR is removed only directly before a newline. Blank lines use
  // up the limit like others.
  const Case cases[] = {
      {"empty", "", ""},
      {"three lines", "a\nb\nc\n", "a\nb\nc"},
      {"500 lines keep 491 to 500", five_hundred, expected_tail},
      {"CRLF", "a\r\nb\r\n", "a\nb"},
      {"last line without newline", "a\nb", "a\nb"},
      {"blank lines count", "a\n\n\nb\n", "a\n\n\nb"},
      {"lone CR inside a line stays", "a\rb\n", "a\rb"},
      {"one newline is one empty line", "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last_lines(c.text, 10), c.expected);
  }
}

TEST(Utf8, ValidationAndLossyDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Lossy decoding writes one U+FFFD for each longest run of bytes that could still begin a valid
  // character. E2 8F is a good start of a three-byte character, so the pair yields one mark. A0
  // can't follow ED, nor 90 follow F4, so there each byte yields its own, giving three and four.
  // The byte that breaks a sequence is kept if it is valid itself, as with the z after F0 9F 98.
  const Case cases[] = {
      {"ASCII with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"multi-byte", "\xC3\xBC\xE2\x8F\xB0\xF0\x9F\x98\x80", true,
       "\xC3\xBC\xE2\x8F\xB0\xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80z", false, "a" + fffd + "z"},
      {"overlong slash", "\xC0\xAF", false, fffd + fffd},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"truncated at end is one unit", "x\xE2\x8F", false, "x" + fffd},
      {"truncated before ASCII", "\xF0\x9F\x98z", false, fffd + "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace sunhollow
