// The sound output commands through the real dispatch and table, against a real
// PulseAudio server started by each test with one null sink "rec"; pactl plays the
// user who mutes and turns the sound up and down.
#include <glib.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "lib/sound_commands.hpp"
#include "test_bus.hpp"

namespace sunhollow {
namespace {

using testing::Child;
using testing::ScopedEnv;

// Runs the default main context, where libpulse answers, until `condition` holds.
bool spin_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // Each check first handles everything that is pending. FALSE keeps an iteration from blocking,
  // so the inner loop ends when nothing is ready and the timeout can still take effect.
  return testing::wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return condition();
      },
      timeout);
}

std::filesystem::path make_temp_dir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "sunhollow-sound-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
  // buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Runs pactl against the test's server; answers its output, nothing when it failed.
std::optional<std::string> pactl(const std::vector<std::string>& args) {
  // The pointers borrow the strings in args, which outlive the call. The list must end in a null
  // pointer.
  std::vector<char*> argv{const_cast<char*>("pactl")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  // Blocks until pactl exits without running the main context, so events caused by the change are
  // seen only once a test spins.
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, &out, nullptr, &status, nullptr);
  std::string text = out != nullptr ? out : "";
  g_free(out);
  // Both checks are needed: the program may fail to start, or start and exit with an error.
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

// The server's own word on the sink: its mute and each channel's raw volume.
struct SinkReading {
  bool muted = false;
  // Raw values in channel order. Comparing these shows differences that whole percentages hide:
  // 7000 and 7209 both read as 11%.
  std::vector<unsigned long> volume;
};

SinkReading read_sink(const std::string& sink = "rec") {
  SinkReading r;
  const auto mute = pactl({"get-sink-mute", sink});
  const auto volume = pactl({"get-sink-volume", sink});
  if (!mute || !volume) throw std::runtime_error("pactl cannot read the sink");
  r.muted = mute->find("yes") != std::string::npos;
  // "Volume: front-left: 6554 /  10% / -60.00 dB,   front-right: 6554 / ...": each
  // channel's raw value stands between a colon and a slash.
  const std::string line = volume->substr(0, volume->find('\n'));
  // The colon after "Volume" is followed by a name, not digits, and is skipped. The one after
  // "front-left" leads to 6554 and a slash, so 6554 is kept.
  for (std::size_t colon = line.find(':'); colon != std::string::npos;
       colon = line.find(':', colon + 1)) {
    std::size_t i = line.find_first_not_of(' ', colon + 1);
    const std::size_t digits = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == digits || i == std::string::npos) continue;
    const std::size_t slash = line.find_first_not_of(' ', i);
    if (slash != std::string::npos && line[slash] == '/')
      r.volume.push_back(std::stoul(line.substr(digits, i - digits)));
  }
  return r;
}

// Runs a private sound server in its own directory and points this process, and the pactl children
// it starts, at that server's socket.
class PulseServer {
 public:
  // Members are set up in declaration order, so the environment is in place before the body calls
  // start(), whose pactl calls depend on it.
  explicit PulseServer(const std::filesystem::path& dir)
      : dir_(dir),
        socket_(dir / "native"),
        home_("HOME", (dir / "home").string()),
        runtime_("XDG_RUNTIME_DIR", (dir / "runtime").string()),
        pulse_runtime_("PULSE_RUNTIME_PATH", (dir / "runtime").string()),
        server_("PULSE_SERVER", "unix:" + socket_.string()) {
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "runtime");
    // Mode 0700 whatever the umask left; PulseAudio expects its runtime directory to belong to its
    // user alone.
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    start();
  }

  // Also used after stop(): the socket path stays the same, so clients find the new server where
  // the old one was.
  void start() {
    gchar* program = g_find_program_in_path("pulseaudio");
    if (program == nullptr) throw std::runtime_error("pulseaudio is not installed");
    const std::string path = program;
    g_free(program);
    daemon_.emplace(
        std::vector<std::string>{
            path, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
            "--disable-shm=yes", "-n", "--log-target=stderr",
            "--load=module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
            "--load=module-null-sink sink_name=rec rate=48000"},
        dir_ / "pulseaudio.log");
    // A running process is not yet a listening one, so readiness means that pactl gets an answer.
    if (!testing::wait_until([] { return pactl({"info"}).has_value(); }, std::chrono::seconds(20)))
      throw std::runtime_error("the sound server did not start");
    pactl({"set-default-sink", "rec"});
  }

  void stop() { daemon_.reset(); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  ScopedEnv home_, runtime_, pulse_runtime_, server_;
  // Declared last and so destroyed first, while the paths and the environment still stand.
  std::optional<Child> daemon_;
};

// Returns void because ASSERT macros need that; a failure leaves this helper only.
void set_sink(bool muted, const std::string& volume) {
  ASSERT_TRUE(pactl({"set-sink-mute", "rec", muted ? "1" : "0"}));
  ASSERT_TRUE(pactl({"set-sink-volume", "rec", volume}));
}

// Takes muted and volume as Json so that either could be null, as they are in kUnreachable.
Json record(std::optional<std::string> sink, Json muted, Json volume) {
  return Json{{"reachable", true},
              {"sink", sink ? Json(*sink) : Json(nullptr)},
              {"muted", muted},
              {"volumePercent", volume}};
}

const Json kUnreachable{
    {"reachable", false}, {"sink", nullptr}, {"muted", nullptr}, {"volumePercent", nullptr}};

// Gives each test its own directory, data home, sound server and output, and collects the change
// events the output sends.
class SoundOutputCommandsTest : public ::testing::Test {
 protected:
  // The order matters: the data home must be set before the output looks for its state file there,
  // and the server must be up before the output starts.
  void SetUp() override {
    dir = make_temp_dir();
    data_home.emplace("XDG_DATA_HOME", (dir / "data").string());
    server.emplace(dir / "pulse");
    add_sound_commands(table);
    start_output();
  }

  // The output goes first, while its server still runs. The error_code form of remove_all does not
  // throw if cleaning up fails.
  void TearDown() override {
    output.reset();
    server.reset();
    data_home.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void start_output() {
    output = make_sound_output([this](std::string_view event, const std::string& payload) {
      ASSERT_EQ(event, kSoundOutputChangedEvent);
      events.push_back(Json::parse(payload));
    });
    // The context holds a bare pointer, so after output.reset() this function must run before the
    // next command.
    context.sound_output = output.get();
  }

  // One command, answered once the server has.
  Answer run(const std::string& name, const Json& args = Json::object()) {
    Dispatched d = dispatch(table, name, args, context);
    // Dispatch yields either a finished answer or a start function for a later one; both end up as
    // a plain Answer here.
    if (auto* now = std::get_if<Answer>(&d)) return *now;
    auto* start = std::get_if<AsyncStart>(&d);
    EXPECT_TRUE(start != nullptr) << name << " is not asynchronous";
    if (start == nullptr) return Answer::error("not asynchronous");
    std::optional<Answer> answer;
    // The answer may come during start() or later from the main context; the optional covers both.
    start->start([&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); })) << name << " got no answer";
    return answer.value_or(Answer::error("no answer"));
  }

  Json state() {
    Answer a = run("get_sound_output");
    EXPECT_TRUE(a.ok()) << a.error_text();
    return a.json();
  }

  std::filesystem::path state_file() const {
    return dir / "data" / "sunhollow" / "sound-output.json";
  }

  // Searches all events instead of the last, since other states may be reported around the wanted
  // one.
  bool event_seen(const Json& wanted) {
    for (const auto& e : events)
      if (e == wanted) return true;
    return false;
  }

  std::filesystem::path dir;
  // Optional because its value needs the directory, which exists only once SetUp has run.
  std::optional<ScopedEnv> data_home;
  std::optional<PulseServer> server;
  CommandTable table;
  CommandContext context;
  std::unique_ptr<PulseOutput> output;
  std::vector<Json> events;
};

TEST_F(SoundOutputCommandsTest, StateReadsTheDefaultSinksMuteAndVolume) {
  struct Case {
    bool muted;
    std::string volume;
    Json expected;
  };
  const std::vector<Case> cases{
      {false, "100%", record("rec", false, 100)},
      {true, "100%", record("rec", true, 100)},
      {false, "10%", record("rec", false, 10)},
      {true, "35%", record("rec", true, 35)},
  };
  for (const auto& c : cases) {
    set_sink(c.muted, c.volume);
    EXPECT_EQ(state(), c.expected) << "muted " << c.muted << " at " << c.volume;
  }
  // A louder left channel: the level is the loudest channel's.
  ASSERT_TRUE(pactl({"set-sink-volume", "rec", "60%", "20%"}));
  // Left 60%, right 20%: 60 is expected, not the average of 40.
  EXPECT_EQ(state()["volumePercent"], 60);
}

TEST_F(SoundOutputCommandsTest, NoServerIsUnreachable) {
  server->stop();
  // A missing server is a state with null fields, not a failed command: state() also expects ok.
  EXPECT_EQ(state(), kUnreachable);
  // The emptiness test must come first, as back() needs at least one event.
  EXPECT_TRUE(spin_until([&] { return !events.empty() && events.back() == kUnreachable; }));
}

TEST_F(SoundOutputCommandsTest, TheEventFollowsMuteVolumeAndTheServerGoingAndComing) {
  state();
  ASSERT_TRUE(pactl({"set-sink-mute", "rec", "1"}));
  EXPECT_TRUE(spin_until([&] { return event_seen(record("rec", true, 100)); }));
  ASSERT_TRUE(pactl({"set-sink-volume", "rec", "30%"}));
  EXPECT_TRUE(spin_until([&] { return event_seen(record("rec", true, 30)); }));
  // The same state again is told once only.
  const auto told = events.size();
  ASSERT_TRUE(pactl({"set-sink-volume", "rec", "30%"}));
  // The round trip runs the main context, giving a wrongly repeated event the chance to arrive
  // before the count.
  state();
  EXPECT_EQ(events.size(), told);

  server->stop();
  EXPECT_TRUE(spin_until([&] { return events.back() == kUnreachable; }));
  // A fresh server: back by itself, without anyone asking.
  server->start();
  // The old sink was muted at 30%. The new server loads only the socket and a fresh null sink, so
  // unmuted at 100% proves a new reading.
  EXPECT_TRUE(spin_until([&] { return events.back() == record("rec", false, 100); },
                         std::chrono::seconds(20)));
}

TEST_F(SoundOutputCommandsTest, RaiseThenRestoreBringsBackMuteAndVolumeExactly) {
  ASSERT_TRUE(pactl({"set-sink-mute", "rec", "1"}));
  // Raw 65536 is 100%, so these are about 10% and 10.7%. Unequal channels show whether the balance
  // survives.
  ASSERT_TRUE(pactl({"set-sink-volume", "rec", "6554", "7000"}));
  const SinkReading before = read_sink();

  Answer raised = run("raise_output_for_alarm", {{"minimumPercent", 50}});
  ASSERT_TRUE(raised.ok()) << raised.error_text();
  EXPECT_EQ(raised.json(), record("rec", false, 50));
  const SinkReading during = read_sink();
  EXPECT_FALSE(during.muted);
  ASSERT_EQ(during.volume.size(), 2u);
  // The balance between the channels stays.
  EXPECT_EQ(during.volume[1], 32768u);
  // The louder channel goes to 50%, raw 32768, and the other is scaled by the same factor: 32768 *
  // 6554 / 7000 is about 30680. The tolerance allows for rounding.
  EXPECT_NEAR(static_cast<double>(during.volume[0]), 32768.0 * 6554 / 7000, 2);
  EXPECT_TRUE(std::filesystem::exists(state_file()));

  Answer restored = run("restore_output");
  ASSERT_TRUE(restored.ok()) << restored.error_text();
  // The louder channel, 7000 of 65536, is 10.68% and is reported as 11.
  EXPECT_EQ(restored.json(), record("rec", true, 11));
  const SinkReading after = read_sink();
  EXPECT_TRUE(after.muted);
  EXPECT_EQ(after.volume, before.volume);
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  // Nothing left to put back: a second restore changes nothing.
  EXPECT_TRUE(run("restore_output").ok());
  EXPECT_EQ(read_sink().volume, before.volume);
}

TEST_F(SoundOutputCommandsTest, RaiseNeverLowersAndKeepsTheFirstRememberedLevel) {
  set_sink(true, "80%");
  const SinkReading before = read_sink();
  Answer raised = run("raise_output_for_alarm", {{"minimumPercent", 50}});
  // 80% is already above the minimum of 50, so only the mute is lifted.
  EXPECT_EQ(raised.json(), record("rec", false, 80));
  // A snooze ring raises again before any restore: the level before the first stays.
  raised = run("raise_output_for_alarm", {{"minimumPercent", 90}});
  EXPECT_EQ(raised.json(), record("rec", false, 90));
  EXPECT_TRUE(run("restore_output").ok());
  const SinkReading after = read_sink();
  // Back to muted at 80%, not to the unmuted 80% that the second raise found.
  EXPECT_TRUE(after.muted);
  EXPECT_EQ(after.volume, before.volume);
}

TEST_F(SoundOutputCommandsTest, AChangeByTheUserDuringTheRingStands) {
  struct Case {
    std::vector<std::string> change;
    bool muted;
    int percent;
  };
  // The raise leaves the sink unmuted at 50%. After a user's change, restore keeps that change and
  // the other raised value too, so neither case returns to muted at 10%.
  const std::vector<Case> cases{
      {{"set-sink-volume", "rec", "30%"}, false, 30},
      {{"set-sink-mute", "rec", "1"}, true, 50},
  };
  for (const auto& c : cases) {
    // Needed in every round, because the one before leaves the user's change on the sink.
    set_sink(true, "10%");
    ASSERT_TRUE(run("raise_output_for_alarm", {{"minimumPercent", 50}}).ok());
    ASSERT_TRUE(pactl(c.change));
    Answer restored = run("restore_output");
    ASSERT_TRUE(restored.ok()) << restored.error_text();
    EXPECT_EQ(restored.json(), record("rec", c.muted, c.percent)) << c.change[0];
    // The remembered level goes even when it is not applied, so a later start cannot bring it
    // back.
    EXPECT_FALSE(std::filesystem::exists(state_file()));
  }
}

TEST_F(SoundOutputCommandsTest, ALevelLeftByAKilledRingIsRestoredAtTheNextStart) {
  set_sink(true, "10%");
  const SinkReading before = read_sink();
  ASSERT_TRUE(run("raise_output_for_alarm", {{"minimumPercent", 50}}).ok());
  // Gone without a restore, as a killed program is: the file is all that is left.
  output.reset();
  // Destroying the output does not restore by itself: the sink stays raised and the file stays for
  // the next start.
  ASSERT_FALSE(read_sink().muted);
  ASSERT_TRUE(std::filesystem::exists(state_file()));

  start_output();
  // No command is sent here; starting is enough. The file's removal serves as the sign that the
  // sink is back, which the reading below relies on.
  EXPECT_TRUE(spin_until([&] { return !std::filesystem::exists(state_file()); }));
  const SinkReading after = read_sink();
  EXPECT_TRUE(after.muted);
  EXPECT_EQ(after.volume, before.volume);
  EXPECT_EQ(state(), record("rec", true, 10));
}

TEST_F(SoundOutputCommandsTest, ABrokenStateFileIsDroppedAndChangesNothing) {
  // The file is read when an output starts, so the running one must go before a broken file is
  // written.
  output.reset();
  set_sink(false, "40%");
  std::filesystem::create_directories(state_file().parent_path());
  for (const char* text : {"not json", R"({"sink":"rec","muted":true,"volume":[99999999]})",
                           R"({"sink":"rec","muted":"yes","volume":[6554],"applied":{}})"}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // output starts.
    std::ofstream(state_file()) << text;
    start_output();
    // Checked without spinning: a broken file is dropped while the output is being made, not after
    // the server answers.
    EXPECT_FALSE(std::filesystem::exists(state_file())) << text;
    EXPECT_EQ(state(), record("rec", false, 40)) << text;
    output.reset();
  }
}

TEST_F(SoundOutputCommandsTest, RaiseWithoutServerOrWithABadLevelIsRefused) {
  // One above and one below the range, then no level at all: each must be refused.
  Answer bad = run("raise_output_for_alarm", {{"minimumPercent", 101}});
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error_text(), "The minimum level must be 0 to 100 percent");
  EXPECT_FALSE(run("raise_output_for_alarm", {{"minimumPercent", -1}}).ok());
  EXPECT_FALSE(run("raise_output_for_alarm", Json::object()).ok());
  EXPECT_FALSE(read_sink().muted);

  server->stop();
  Answer raised = run("raise_output_for_alarm", {{"minimumPercent", 50}});
  EXPECT_FALSE(raised.ok());
  EXPECT_EQ(raised.error_text(), "The sound server is not reachable");
  // A refused raise must leave no file, or a later start would find a level to restore though
  // nothing was raised.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

}  // namespace
}  // namespace sunhollow
