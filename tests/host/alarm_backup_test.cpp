// The alarm list's second copy: where it lives, that a save replaces it whole and
// durably without following a link, and that reading it back never fails.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "lib/alarm_backup_commands.hpp"
#include "lib/command.hpp"
#include "linux/user_files.hpp"
#include "test_files.hpp"

namespace sunhollow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Each test gets its own temporary root with HOME and XDG_DATA_HOME pointing into it, so the
// commands work on a fresh folder and leave the user's real backup alone.
class AlarmBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a mutable string, and root is taken
    // from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "sunhollow-backup-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(name);
      // Copied before setenv, which may invalidate the pointer from getenv. An empty optional
      // marks a variable that was unset, as distinct from one set to an empty text.
      saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    file = root / "data" / "sunhollow" / "alarms-backup.json";
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(root);
  }

  // Goes through dispatch, so argument conversion is tested along with the command. A result that
  // holds no immediate Answer fails the test, and an error stands in for it because a function
  // returning a value cannot use ASSERT.
  Answer call(const std::string& name, const Json& args = Json::object()) {
    CommandTable table;
    add_alarm_backup_commands(table);
    CommandContext context;
    Dispatched d = dispatch(table, name, args, context);
    const Answer* now = std::get_if<Answer>(&d);
    EXPECT_TRUE(now != nullptr) << name << " must answer on the UI thread";
    return now ? *now : Answer::error("no answer");
  }

  // Errors come out as plain text and successes as JSON, so a plain success reads null and a
  // loaded text keeps its JSON quotes.
  static std::string text_of(const Answer& a) { return a.ok() ? a.json().dump() : a.error_text(); }

  fs::path root, file;
  std::map<std::string, std::optional<std::string>> saved;
};

TEST_F(AlarmBackupTest, FolderChoice) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<fs::path> expected;
  };
  // An absolute XDG_DATA_HOME wins. A relative, empty or unset one falls back to .local/share
  // under HOME, so "relative/data" with HOME at root/h gives root/h/.local/share/sunhollow. An
  // empty HOME counts as unset, which leaves no folder.
  const Case cases[] = {
      {root.string() + "/x", root.string() + "/h", root / "x" / "sunhollow"},
      {"relative/data", root.string() + "/h", root / "h" / ".local" / "share" / "sunhollow"},
      {"", root.string() + "/h", root / "h" / ".local" / "share" / "sunhollow"},
      {std::nullopt, root.string() + "/h", root / "h" / ".local" / "share" / "sunhollow"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
    EXPECT_EQ(user_data_folder(), c.expected);
  }
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  // With no folder to use, a save reports the error while a load still answers null.
  EXPECT_EQ(text_of(call("save_alarm_backup", {{"text", "[]"}})), "No data directory");
  EXPECT_EQ(text_of(call("load_alarm_backup")), "null");
}

TEST_F(AlarmBackupTest, SaveReplacesTheWholeFileAndLoadReadsItBack) {
  EXPECT_EQ(text_of(call("load_alarm_backup")), "null");
  const std::string first = R"([{"id":"a","time":"07:00","label":"Fr\u00fch"}])";
  const std::string second = R"([{"id":"b","time":"08:15"}])";
  // Each text is shorter than the one before, so a save that failed to cut off the old content
  // would leave its tail behind.
  for (const std::string& text : {first, second, std::string("[]")}) {
    EXPECT_EQ(text_of(call("save_alarm_backup", {{"text", text}})), "null");
    EXPECT_EQ(read_text(file), text);
    // A load answers the stored text as one JSON string, not as the parsed list, hence the
    // wrapping in Json(text).
    EXPECT_EQ(text_of(call("load_alarm_backup")), Json(text).dump());
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the backup.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file stays beside it.
  std::size_t entries = 0;
  for (auto it = fs::directory_iterator(file.parent_path()); it != fs::directory_iterator(); ++it)
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(AlarmBackupTest, RefusesWhatIsNoListAndKeepsTheLastGoodCopy) {
  // Stored first so that each refused save below can be seen to leave it untouched.
  ASSERT_EQ(text_of(call("save_alarm_backup", {{"text", "[1]"}})), "null");
  struct Case {
    Json args;
    std::string expected;
  };
  // The texts with a NUL are built with an explicit length, since otherwise the string would end
  // at the NUL and be a valid list. The large one is 1 + 4194303 + 1 = 4194305 bytes, one over the
  // limit, and is otherwise a valid list, so only its size can refuse it. The number 5 fails in
  // argument conversion.
  const Case cases[] = {
      {Json::object(), "No alarm list to back up"},
      {{{"text", nullptr}}, "No alarm list to back up"},
      {{{"text", "not json"}}, "The alarm backup must be a JSON list"},
      {{{"text", R"({"id":"a"})"}}, "The alarm backup must be a JSON list"},
      {{{"text", "[1"}}, "The alarm backup must be a JSON list"},
      // The JSON reader stops at a NUL: the text is one list only if nothing follows.
      {{{"text", std::string("[]\0garbage", 10)}}, "The alarm backup must be a JSON list"},
      {{{"text", std::string("[1]\0", 4)}}, "The alarm backup must be a JSON list"},
      {{{"text", "[1] [2]"}}, "The alarm backup must be a JSON list"},
      // A list larger than a load reads back would be a backup never restored.
      {{{"text", "[" + std::string(kMaxBackupBytes - 1, ' ') + "]"}},
       "The alarm backup is larger than 4194304 bytes"},
      {{{"text", 5}},
       "invalid args `text` for command `save_alarm_backup`: invalid type: integer `5`, expected a "
       "string or null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(call("save_alarm_backup", c.args)), c.expected) << c.args.dump();
    EXPECT_EQ(read_text(file), "[1]");
  }
}

TEST_F(AlarmBackupTest, ALinkInPlaceOfTheFileIsNeitherFollowedNorRead) {
  const fs::path target = root / "elsewhere.json";
  // The target holds a valid list, so the null from the load comes from refusing the link and not
  // from the content.
  write_text(target, "[\"someone else's\"]");
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);
  EXPECT_EQ(text_of(call("load_alarm_backup")), "null");
  EXPECT_EQ(text_of(call("save_alarm_backup", {{"text", "[2]"}})), "null");
  // The save put a regular file where the link was, and the target keeps its text.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_text(file), "[2]");
  EXPECT_EQ(read_text(target), "[\"someone else's\"]");
}

TEST_F(AlarmBackupTest, WhatCannotBeReadLoadsAsNull) {
  // No save runs first here, so the test must make the folder itself.
  fs::create_directories(file.parent_path());
  // Not UTF-8.
  write_text(file, "[\"\xFF\"]");
  EXPECT_EQ(text_of(call("load_alarm_backup")), "null");
  // A FIFO must not hang the window.
  fs::remove(file);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a load that waited would never return.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(text_of(call("load_alarm_backup")), "null");
  // A folder.
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(text_of(call("load_alarm_backup")), "null");
  // Unlike a link, a folder at this path cannot be replaced by a file, so the save fails with the
  // system's own error text.
  EXPECT_EQ(text_of(call("save_alarm_backup", {{"text", "[]"}})),
            "Cannot write alarm backup: Is a directory");
}

}  // namespace
}  // namespace sunhollow
