// Reading the command line: which arguments start the program, which answer at once
// and which are refused.
#include <gtest/gtest.h>

#include "lib/command_line.hpp"

namespace sunhollow {
namespace {

TEST(CommandLine, DecidesByTheFirstOptionThatAnswersAtOnce) {
  using A = CommandLineAction;
  struct Case {
    std::vector<std::string> args;
    A action;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {{"sunhollow"}, A::kRun, ""},
      {{"/usr/bin/sunhollow", "--hidden"}, A::kRun, ""},
      {{"sunhollow", "--variant", "holz", "--hidden"}, A::kRun, ""},
      // An unknown name is the option's value, not an option.
      {{"sunhollow", "--variant", "plaid"}, A::kRun, ""},
      {{"sunhollow", "--variant"}, A::kRun, ""},
      // "--hidden" after --variant is still the flag, as it always was.
      {{"sunhollow", "--variant", "--hidden"}, A::kRun, ""},
      {{"sunhollow", "--variant", "--bogus"}, A::kUsageError, "--bogus"},
      {{"sunhollow", "some-word", "-"}, A::kRun, ""},
      {{"sunhollow", "--", "--bogus"}, A::kRun, ""},
      {{"sunhollow", "--help"}, A::kHelp, ""},
      {{"sunhollow", "--hidden", "--version"}, A::kVersion, ""},
      {{"sunhollow", "--version", "--help"}, A::kVersion, ""},
      {{"sunhollow", "--help", "--bogus"}, A::kHelp, ""},
      {{"sunhollow", "--bogus", "--help"}, A::kUsageError, "--bogus"},
      // Near misses of real options are refused, not read as them.
      {{"sunhollow", "--Hidden"}, A::kUsageError, "--Hidden"},
      {{"sunhollow", "--hidden=1"}, A::kUsageError, "--hidden=1"},
      {{"sunhollow", "--variant=holz"}, A::kUsageError, "--variant=holz"},
      {{"sunhollow", "-h"}, A::kUsageError, "-h"},
      // The program path itself is never an option.
      {{"--help"}, A::kRun, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.refused, c.refused) << shown;
  }
}

// One walk answers everything a start (or a hand-over) needs.
TEST(CommandLine, ReadsTheFlagAndTheVariantInTheSameWalk) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
    std::optional<std::string> variant;
  };
  const std::vector<Case> cases = {
      {{"sunhollow", "--variant", "holz", "--hidden"}, true, "holz"},
      {{"sunhollow", "--hidden", "--variant", "winter"}, true, "winter"},
      {{"sunhollow", "--variant", "--hidden"}, true, std::nullopt},
      {{"sunhollow", "--variant", "silber"}, false, "silber"},
      {{"sunhollow"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.action, CommandLineAction::kRun);
    EXPECT_EQ(line.hidden, c.hidden);
    EXPECT_EQ(line.variant, c.variant);
  }
  // The help names every variant the parser takes, from the same list.
  const std::string help = help_text();
  for (auto name : kVariantNames) {
    EXPECT_NE(help.find(std::string(name)), std::string::npos) << name;
    EXPECT_EQ(parse_command_line({"sunhollow", "--variant", std::string(name)}).variant,
              std::string(name));
  }
  EXPECT_NE(help.find("SUNHOLLOW_DEBUG=1"), std::string::npos);
}

}  // namespace
}  // namespace sunhollow
