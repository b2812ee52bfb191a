// Reading back the RTC wake: the wakealarm file's possible contents, read in a fixed
// time zone, and the command through the real dispatch.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/command_table.hpp"
#include "lib/rtc_commands.hpp"

namespace sunhollow {
namespace {

namespace fs = std::filesystem;

class RtcWake : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sunhollow-rtc-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    paths_ = WakePaths::under(root_);
    fs::create_directories(paths_.rtc_wakealarm.parent_path());
    const char* old = std::getenv("TZ");
    if (old) old_tz_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    fs::remove_all(root_);
  }
  void write(const std::string& content) {
    std::ofstream(paths_.rtc_wakealarm, std::ios::binary | std::ios::trunc) << content;
  }
  Json answer() {
    Answer a = rtc_wake(paths_);
    EXPECT_TRUE(a.ok());
    return a.json();
  }

  fs::path root_;
  WakePaths paths_;
  std::optional<std::string> old_tz_;
};

TEST_F(RtcWake, ContentsOfTheWakealarmFile) {
  struct Case {
    const char* content;
    Json expected;
  };
  const Case cases[] = {
      {"", nullptr},                            // no wake set
      {"\n", nullptr},                          //
      {"0\n", nullptr},                         // cleared
      {"1798696740\n", "2026-12-31T06:59:00"},  // winter time, as the kernel writes it
      {"1798696740", "2026-12-31T06:59:00"},    // without the newline
      {"1782709140\n", "2026-06-29T06:59:00"},  // summer time
      {"garbage\n", nullptr},                   //
      {"17986967x0\n", nullptr},                //
      {" 1798696740\n", nullptr},               // only digits count
      {"-1798696740\n", nullptr},               //
      {"+1798696740\n", nullptr},               //
      {"1798696740\n\n", nullptr},              // one final newline only
      {"99999999999999999999\n", nullptr},      // beyond 64 bits
      {"253402300800\n", nullptr},              // year 10000
      {"1798696740                              \n", nullptr},  // longer than any wake
  };
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_EQ(answer(), c.expected) << '"' << c.content << '"';
  }
}

TEST_F(RtcWake, NothingToReadIsNoWake) {
  EXPECT_EQ(answer(), nullptr) << "missing file";

  fs::create_directory(paths_.rtc_wakealarm);
  EXPECT_EQ(answer(), nullptr) << "a directory";
  fs::remove(paths_.rtc_wakealarm);

  // A FIFO in the file's place must not hold the UI thread.
  ASSERT_EQ(mkfifo(paths_.rtc_wakealarm.c_str(), 0600), 0);
  EXPECT_EQ(answer(), nullptr) << "a FIFO";
  fs::remove(paths_.rtc_wakealarm);

  // A link in its place is not the kernel's file, whatever it points to.
  const fs::path elsewhere = paths_.rtc_wakealarm.string() + ".elsewhere";
  std::ofstream(elsewhere) << "1741066200\n";
  fs::create_symlink(elsewhere, paths_.rtc_wakealarm);
  EXPECT_EQ(answer(), nullptr) << "a link";
}

TEST_F(RtcWake, ThroughTheDispatch) {
  CommandTable table;
  add_rtc_commands(table, paths_);
  CommandContext context;
  write("1798696740\n");
  for (const Json& args : {Json::object(), Json(nullptr), Json{{"extra", 1}}}) {
    Dispatched d = dispatch(table, "get_rtc_wake", args, context);
    const Answer* now = std::get_if<Answer>(&d);
    ASSERT_TRUE(now != nullptr);
    EXPECT_TRUE(now->ok());
    EXPECT_EQ(now->json(), "2026-12-31T06:59:00") << args.dump();
  }
  EXPECT_NE(build_command_table().find("get_rtc_wake"), nullptr);
}

}  // namespace
}  // namespace sunhollow
