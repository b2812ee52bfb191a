// Start at login against a temporary config folder: the entry each command writes,
// checked with the desktop's own validator and started the way a session starts it
// (GLib's desktop app launcher), the read-back state, and the failures.
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/autostart_commands.hpp"
#include "lib/command.hpp"
#include "lib/command_table.hpp"
#include "lib/requested_variant.hpp"
#include "linux/autostart.hpp"
#include "test_files.hpp"

namespace sunhollow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Runs the real desktop-file-validate; answers its output, empty when it accepts.
std::optional<std::string> validator_complaints(const fs::path& file) {
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  const gchar* argv[] = {"desktop-file-validate", file.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, &out, &err, &status, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return "cannot run desktop-file-validate: " + message;
  }
  std::string text = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  if (!g_spawn_check_wait_status(status, nullptr) || !text.empty()) return text;
  return std::nullopt;
}

// Starts the entry as a session starts it and answers the argument list the started
// program saw, one line each. The program is a script that records its arguments.
std::vector<std::string> launched_argv(const fs::path& entry, const fs::path& record) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return {"<GLib refused the entry>"};
  GPid pid = 0;
  GError* error = nullptr;
  gboolean started = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid,
      &error);
  g_object_unref(info);
  if (!started) {
    std::string message = error->message;
    g_error_free(error);
    return {"<launch failed: " + message + ">"};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::istringstream in(read_text(record));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Fixture {
  TempDir tmp;
  ScopedEnv env;
  fs::path config = tmp.path() / "config";
  fs::path entry = config / "autostart" / "org.sunhollow.Sunhollow.desktop";
  Fixture() {
    env.set("XDG_CONFIG_HOME", config.string());
    // Launching announces itself on the session bus: never the machine's own.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string());
  }
};

TEST(Autostart, EntryStartsTheProgramHiddenWhateverItsPath) {
  // Each directory name holds characters the Exec rules treat specially.
  const std::vector<std::string> folders = {
      "plain",      "with space", "it's",     "say \"hi\"", "$HOME",   "back\\slash",
      "tick`tock`", "a;b&c|d",    "<in>~out", "#(x)?*",     "Grüße ☀", "equals=sign",
  };
  for (std::string folder : folders) {
    Fixture f;
    const fs::path dir = f.tmp.path() / folder;
    fs::create_directories(dir);
    const fs::path record = f.tmp.path() / "argv.txt";
    const fs::path program = dir / "sunhollow";
    write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    Answer a = set_autostart(true, program);
    ASSERT_TRUE(a.ok()) << folder << ": " << a.error_text();
    EXPECT_EQ(a.json(), true) << folder;
    ASSERT_TRUE(fs::exists(f.entry)) << folder;
    EXPECT_EQ(validator_complaints(f.entry), std::nullopt) << folder << "\n" << read_text(f.entry);
    EXPECT_EQ(launched_argv(f.entry, record),
              (std::vector<std::string>{program.string(), "--hidden"}))
        << folder << "\n"
        << read_text(f.entry);
    EXPECT_TRUE(autostart_enabled()) << folder;
    // Nothing but the entry is left in the folder: the temporary file was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.entry.parent_path()), {}), 1) << folder;
  }
}

TEST(Autostart, TheEntryIsExactlyWhatTheSessionNeeds) {
  Fixture f;
  ASSERT_TRUE(set_autostart(true, "/usr/bin/sunhollow").ok());
  EXPECT_EQ(read_text(f.entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Sunhollow\n"
            "Comment=Alarm clock for Linux with weekly schedules\n"
            "Exec=/usr/bin/sunhollow --hidden\n"
            "Icon=org.sunhollow.Sunhollow\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(fs::status(f.entry).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(Autostart, CommandsWriteTheRunningExecutableAndReadBack) {
  Fixture f;
  CommandTable table = build_command_table();
  RequestedVariant variant;
  CommandContext ctx{nullptr, nullptr, &variant};
  auto call = [&](const std::string& name, const Json& args) {
    return std::get<Answer>(dispatch(table, name, args, ctx));
  };
  EXPECT_EQ(call("get_autostart", Json::object()).json(), false);
  Answer on = call("set_autostart", {{"enabled", true}});
  ASSERT_TRUE(on.ok()) << on.error_text();
  EXPECT_EQ(on.json(), true);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(read_text(f.entry).find("\nExec=" + self + " --hidden\n"), std::string::npos)
      << read_text(f.entry);
  EXPECT_EQ(call("get_autostart", Json::object()).json(), true);
  // Asking twice is no error either way.
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}).json(), true);
  EXPECT_EQ(call("set_autostart", {{"enabled", false}}).json(), false);
  EXPECT_FALSE(fs::exists(f.entry));
  EXPECT_EQ(call("set_autostart", {{"enabled", false}}).json(), false);
  EXPECT_EQ(call("get_autostart", Json::object()).json(), false);
}

TEST(Autostart, ReadBackFollowsWhatTheSessionWouldDo) {
  struct Case {
    std::string text;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"[Desktop Entry]\nType=Application\nName=S\nExec=s\n", true},
      {"[Desktop Entry]\nType=Application\nName=S\nExec=s\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nType=Application\nName=S\nExec=s\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"[Desktop Entry]\nType=Application\nName=S\nExec=s\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nName=S\nExec=s\nHidden=false\n", true},
      {"not a desktop entry at all\n", false},
      {"[Something Else]\nExec=s\n", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    fs::create_directories(f.entry.parent_path());
    write_text(f.entry, c.text);
    EXPECT_EQ(autostart_enabled(), c.enabled) << c.text;
  }
  Fixture f;
  fs::create_directories(f.entry);  // a folder in place of the entry
  EXPECT_FALSE(autostart_enabled());
  fs::remove(f.entry);
  // A FIFO in its place reads as no entry, at once.
  ASSERT_EQ(::mkfifo(f.entry.c_str(), 0600), 0);
  EXPECT_FALSE(autostart_enabled());
  fs::remove(f.entry);
  // A link is not followed: switching on then writes a real entry in its place.
  const fs::path elsewhere = f.entry.parent_path() / "elsewhere.desktop";
  write_text(elsewhere, cases[0].text);
  fs::create_symlink(elsewhere, f.entry);
  EXPECT_FALSE(autostart_enabled());
}

TEST(Autostart, FailuresAnswerTheReasonAndLoseNothing) {
  {
    // The config folder's "autostart" is a file: nothing can be created inside.
    Fixture f;
    fs::create_directories(f.config);
    write_text(f.config / "autostart", "x");
    Answer a = set_autostart(true, "/usr/bin/sunhollow");
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.error_text(),
              "Cannot create " + (f.config / "autostart").string() + ": Not a directory");
    EXPECT_EQ(read_text(f.config / "autostart"), "x");
  }
  {
    // A path that would break the entry's lines is refused; the old entry stays.
    Fixture f;
    ASSERT_TRUE(set_autostart(true, "/usr/bin/sunhollow").ok());
    const std::string before = read_text(f.entry);
    for (const std::string bad :
         {"/opt/new\nline/sunhollow", "/opt/tab\there/sunhollow", "/opt/\xff\xfe/sunhollow",
          "/opt/100%/sunhollow", "/opt/%u/sunhollow"}) {
      Answer a = set_autostart(true, bad);
      EXPECT_FALSE(a.ok()) << bad;
      EXPECT_EQ(a.error_text(), "Cannot start at login from " + bad +
                                    ": the path cannot be written into a desktop entry");
      EXPECT_EQ(read_text(f.entry), before);
    }
  }
  {
    // Removing fails when something that is not a file sits in the entry's place.
    Fixture f;
    fs::create_directories(f.entry / "inside");
    Answer a = set_autostart(false, "/usr/bin/sunhollow");
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.error_text(), "Cannot remove " + f.entry.string() + ": Is a directory");
  }
  {
    // Without any config folder there is nowhere to write; a relative
    // XDG_CONFIG_HOME does not count, as for the other user files.
    TempDir tmp;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "relative/config");
    env.unset("HOME");
    Answer a = set_autostart(true, "/usr/bin/sunhollow");
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.error_text(), "No config directory");
    EXPECT_FALSE(autostart_enabled());
    env.set("HOME", tmp.path().string());
    ASSERT_TRUE(set_autostart(true, "/usr/bin/sunhollow").ok());
    EXPECT_TRUE(fs::exists(tmp.path() / ".config/autostart/org.sunhollow.Sunhollow.desktop"));
  }
}

}  // namespace
}  // namespace sunhollow
