/*
 * Runs private D-Bus session and system daemons for a test, with mock services on them, and lets
 * the test see what those mocks received. Building the harness starts both daemons, points the two
 * bus address variables at them and opens one harness connection to each bus. Mocks started
 * afterwards inherit those variables, and so find the private buses. Questions go out as blocking
 * calls on the harness connections, except that screensaver calls are read back from a log file.
 * Teardown runs the other way: mocks, connections, daemons, environment, then the directory that
 * holds the sockets and logs.
 */
#include "test_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn, so a child sees the bus addresses in force at the moment it is started.
extern char** environ;

namespace sunhollow::testing {

namespace {

// A full path is needed because posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr char kPython[] = "/usr/bin/python3";

// Waits for `pid` to end, at most `timeout`. True when it has ended (not yet reaped).
bool wait_for_end(pid_t pid, std::chrono::milliseconds timeout) {
  // A pidfd polls readable once the process has ended, and polling it leaves the zombie in place
  // for waitpid. If none can be opened the answer is false, which makes stop() go on to SIGKILL.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  pollfd entry{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  return ready > 0;
}

}  // namespace

// Alternates between draining the main context and testing the condition, about every 10 ms. The
// condition runs at least once, even with a zero timeout, and may itself make blocking bus calls.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The code under test answers on this thread's main context: let it run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (condition()) return true;
    // One last check, so a condition that came true right at the deadline still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts the request and pumps the main context until its callback has stored an answer. A
// callback that fires inside start() works too, since the first check then finds the value.
Answer await_answer(const std::function<void(std::function<void(Answer)>)>& start,
                    std::chrono::milliseconds timeout) {
  // Shared with the callback, so an answer arriving after the timeout still has somewhere to be
  // written once this function has returned.
  auto answer = std::make_shared<std::optional<Answer>>();
  start([answer](Answer a) { *answer = std::move(a); });
  if (!wait_until([&] { return answer->has_value(); }, timeout))
    return Answer::error("never answered");
  return **answer;
}

// Spawns argv[0] with stdout and stderr appended to log_file, if one is given. With capture_fd,
// whatever the child writes to that descriptor number can be read through read_line().
Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
             std::optional<int> capture_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int write_end = -1;
  if (capture_fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pipe_ = fds[0];
    // Kept clear of the target number, so the dup2 in the child really happens and
    // drops close-on-exec.
    write_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    posix_spawn_file_actions_adddup2(&actions, write_end, *capture_fd);
  }
  if (!log_file.empty()) {
    // File actions run in the child in the order they were added: stdout is opened first, then
    // copied to stderr, so both share one open file.
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawn returns the error number instead of setting errno, hence the test on rc. The args
  // pointers borrow from argv, which outlives the call.
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or read_line() would not see end of file when
  // the child exits and would wait out its whole timeout.
  if (write_end >= 0) ::close(write_end);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

// Returns one line without its newline. Timeout, end of file and a child without a pipe all give
// an empty string, and a partly read line is dropped.
std::string Child::read_line(std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pipe_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{pipe_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // again.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    // Reading one byte at a time leaves anything after the newline in the pipe for the next call.
    if (::read(pipe_, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// Asks the child to end, forces it after five seconds, then reaps it. Calling it again does
// nothing, because pipe_ and pid_ are reset to -1.
void Child::stop() {
  if (pipe_ >= 0) {
    ::close(pipe_);
    pipe_ = -1;
  }
  // Also keeps kill() away from 0 and -1, which would signal a whole process group or every
  // process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The child has not been reaped yet, so its pid cannot have been reused and the second signal
  // still reaches the same process.
  if (!wait_for_end(pid_, std::chrono::seconds(5))) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Sets the variable, or unsets it when value is empty of a string. The old value is copied first,
// since setenv may invalidate the pointer from getenv.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Puts back what the constructor found, including "not set at all". Nested scopes on one variable
// must therefore end in reverse order.
ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

TestBuses::TestBuses() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sunhollow-dbus-XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself, so pattern holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  screensaver_log_ = dir_ / "screensaver-calls.jsonl";

  const std::string config = std::string(SUNHOLLOW_DBUS_TEST_DIR) + "/bus.conf";
  auto start_daemon = [&](const char* name, std::optional<Child>& daemon) {
    // Descriptor 3 appears twice and must match: --print-address=3 tells the daemon where to
    // write, and the last argument makes the child's descriptor 3 the captured pipe.
    daemon.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config,
                                            "--address=unix:path=" + (dir_ / name).string(),
                                            "--print-address=3", "--nofork"},
                   dir_ / (std::string(name) + "-daemon.log"), 3);
    // The address is printed once the bus listens.
    std::string address = daemon->read_line();
    // Empty means the daemon exited or stayed silent until the timeout; its log lies in the same
    // directory.
    if (address.empty()) throw std::runtime_error(std::string("no address from the ") + name);
    return address;
  };
  session_address_ = start_daemon("session", session_daemon_);
  system_address_ = start_daemon("system", system_daemon_);
  // Set before any mock starts, because the mocks learn their bus from the inherited environment.
  session_env_.emplace("DBUS_SESSION_BUS_ADDRESS", session_address_);
  system_env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", system_address_);

  // Opens a connection of the harness's own instead of the shared one g_bus_get would return, so
  // it is separate from those of the code under test. The message-bus flag makes GLib say Hello
  // and obtain a unique name.
  auto connect = [](const std::string& address) {
    GErrorPtr error;
    auto bus = adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus) throw std::runtime_error("cannot connect to " + address + ": " + error.message());
    return bus;
  };
  session_ = connect(session_address_);
  system_ = connect(system_address_);
}

// Mocks go while their daemons still run, and the harness connections close before the daemons
// stop. Restoring the environment brings back an enclosing harness's addresses when two are
// nested.
TestBuses::~TestBuses() {
  notifications_.reset();
  screensaver_.reset();
  logind_.reset();
  for (auto* bus : {&session_, &system_}) {
    if (*bus) g_dbus_connection_close_sync(bus->get(), nullptr, nullptr);
    bus->reset();
  }
  session_daemon_.reset();
  system_daemon_.reset();
  system_env_.reset();
  session_env_.reset();
  std::error_code ignored;
  // The error_code overload is used so that a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

// Makes one blocking call with a ten-second limit and throws on any error, including a reply that
// does not match reply_type. A floating args is consumed; null args means no arguments, and a null
// reply_type accepts any reply.
GVariantPtr TestBuses::call(GDBusConnection* bus, const char* destination, const char* path,
                            const char* interface, const char* method, GVariant* args,
                            const char* reply_type) {
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_sync(bus, destination, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
                                                error.out()));
  if (!reply) throw std::runtime_error(std::string(method) + " failed: " + error.message());
  return reply;
}

// A spawned mock needs time to claim its name, and calls made before that would fail, so the start
// methods wait here.
void TestBuses::wait_for_name(bool system_bus, const char* name) {
  const bool owned = wait_until([&] { return name_has_owner(system_bus, name); });
  if (!owned) throw std::runtime_error(std::string(name) + " never appeared on the bus");
}

// Takes unique names such as ":1.5" as well as well-known ones, so it can also tell whether a
// particular client is still connected.
bool TestBuses::name_has_owner(bool system_bus, const std::string& name) {
  // NameHasOwner(in s name, out b has_owner);
  auto reply = call(system_bus ? system_.get() : session_.get(), "org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name.c_str()), "(b)");
  gboolean has = FALSE;
  g_variant_get(reply.get(), "(b)", &has);
  return has == TRUE;
}

// Counts unique names, which begin with ':' and of which a connection has exactly one. Well-known
// names are skipped, so the harness plus one mock owning a service name gives 2.
std::size_t TestBuses::connection_count(bool system_bus) {
  // ListNames(out as names);
  auto reply = call(system_bus ? system_.get() : session_.get(), "org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  std::size_t count = 0;
  const gchar* name;
  while (g_variant_iter_loop(iter, "&s", &name))
    if (name[0] == ':') ++count;
  g_variant_iter_free(iter);
  return count;
}

void TestBuses::start_logind() {
  logind_.emplace(
      std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "logind", "--system"},
      dir_ / "logind.log");
  wait_for_name(true, "org.freedesktop.login1");
}

void TestBuses::stop_logind() {
  logind_.reset();
}

// Replaces the mock's Inhibit with the given Python code and reply signature. The "ssss" input is
// what, who, why and mode.
void TestBuses::override_logind_inhibit(const std::string& out_sig, const std::string& code) {
  // AddMethod(in s interface, in s name, in s in_sig, in s out_sig, in s code);
  call(system_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
       "org.freedesktop.DBus.Mock", "AddMethod",
       g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "Inhibit", "ssss",
                     out_sig.c_str(), code.c_str()),
       nullptr);
}

// Returns what, who, why and mode for each lock; uid and pid are read but left out. The "&s"
// strings point into the reply and are copied before it is freed.
std::vector<std::vector<std::string>> TestBuses::logind_inhibitors() {
  // ListInhibitors(out a(ssssuu) inhibitors);
  auto reply = call(system_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                    "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, "(a(ssssuu))");
  std::vector<std::vector<std::string>> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(ssssuu))", &iter);
  const gchar *what, *who, *why, *mode;
  guint32 uid, pid;
  while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
    out.push_back({what, who, why, mode});
  g_variant_iter_free(iter);
  return out;
}

// Counts recorded Inhibit calls, not locks now held: child 0 of the reply is the array of calls.
std::size_t TestBuses::logind_inhibit_calls() {
  // GetMethodCalls(in s method, out a(tav) calls);
  auto reply = call(system_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                    "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Inhibit"),
                    "(a(tav))");
  GVariantPtr calls(g_variant_get_child_value(reply.get(), 0));
  return g_variant_n_children(calls.get());
}

void TestBuses::start_screensaver(bool refuse_inhibit) {
  std::vector<std::string> argv{kPython,
                                std::string(SUNHOLLOW_DBUS_TEST_DIR) + "/screensaver_mock.py",
                                screensaver_log_.string()};
  if (refuse_inhibit) argv.push_back("--refuse-inhibit");
  screensaver_.emplace(argv, dir_ / "screensaver.log");
  wait_for_name(false, "org.freedesktop.ScreenSaver");
}

// Starts the same mock script under several short names, in the slot start_screensaver() uses, so
// stop_screensaver() ends either. Names {"mutter", "display"} become "--names=mutter,display".
void TestBuses::start_screen_services(const std::vector<std::string>& names,
                                      const std::vector<std::string>& fail, bool hang) {
  static const std::map<std::string, std::string> kBusNames = {
      {"freedesktop", "org.freedesktop.ScreenSaver"},
      {"mutter", "org.gnome.Mutter.IdleMonitor"},
      {"display", "org.gnome.Mutter.DisplayConfig"},
      {"gnome", "org.gnome.ScreenSaver"},
      {"shell", "org.gnome.Shell"}};
  std::vector<std::string> argv{kPython,
                                std::string(SUNHOLLOW_DBUS_TEST_DIR) + "/screensaver_mock.py",
                                screensaver_log_.string()};
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  argv.push_back("--names=" + joined);
  for (const auto& f : fail) argv.push_back("--fail=" + f);
  if (hang) argv.push_back("--hang");
  screensaver_.emplace(argv, dir_ / "screensaver.log");
  // Waits for the first name alone; a first name missing from the map makes at() throw.
  if (!names.empty()) wait_for_name(false, kBusNames.at(names.front()).c_str());
}

void TestBuses::stop_screensaver() {
  screensaver_.reset();
}

void TestBuses::set_screensaver_refuses_inhibit(bool refuse) {
  call(session_.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
       "org.sunhollow.TestControl", "SetRefuseInhibit", g_variant_new("(b)", refuse), nullptr);
}

// Reads the log afresh, one JSON object per line, so polling it picks up new calls. A log that
// does not exist yet gives an empty list.
std::vector<ScreenSaverCall> TestBuses::screensaver_calls() const {
  std::vector<ScreenSaverCall> out;
  std::ifstream in(screensaver_log_);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const Json entry = Json::parse(line);
    out.push_back({entry.at("method").get<std::string>(), entry.at("args"),
                   entry.at("sender").get<std::string>(), entry.at("ms").get<double>()});
  }
  return out;
}

std::vector<ScreenSaverCall> TestBuses::screensaver_calls(const std::string& method) const {
  std::vector<ScreenSaverCall> out;
  for (auto& c : screensaver_calls())
    if (c.method == method) out.push_back(std::move(c));
  return out;
}

namespace {
constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
}  // namespace

void TestBuses::start_notifications(const std::optional<std::string>& capabilities) {
  std::vector<std::string> argv{kPython, "-m", "dbusmock", "--template", "notification_daemon"};
  if (capabilities) {
    argv.push_back("--parameters");
    // Passed to the template as JSON, for example {"capabilities":"body"}. Without a value the
    // template's own defaults apply.
    argv.push_back(Json{{"capabilities", *capabilities}}.dump());
  }
  notifications_.emplace(argv, dir_ / "notifications.log");
  wait_for_name(false, kNotifications);
}

void TestBuses::stop_notifications() {
  notifications_.reset();
}

// Gives each recorded call's arguments as one tuple, so a test can unpack them with an ordinary
// tuple format. Child 1 of an entry is the argument list; child 0 is the timestamp.
std::vector<GVariantPtr> TestBuses::notification_calls(const std::string& method) {
  // GetMethodCalls(in s method, out a(tav) calls);
  auto reply = call(session_.get(), kNotifications, kNotificationsPath, "org.freedesktop.DBus.Mock",
                    "GetMethodCalls", g_variant_new("(s)", method.c_str()), "(a(tav))");
  GVariantPtr calls(g_variant_get_child_value(reply.get(), 0));
  std::vector<GVariantPtr> out;
  for (gsize i = 0; i < g_variant_n_children(calls.get()); ++i) {
    GVariantPtr entry(g_variant_get_child_value(calls.get(), i));
    GVariantPtr boxed(g_variant_get_child_value(entry.get(), 1));
    // Each argument arrives boxed in a variant; unboxed into one tuple.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
    for (gsize k = 0; k < g_variant_n_children(boxed.get()); ++k) {
      GVariantPtr arg(g_variant_get_child_value(boxed.get(), k));
      GVariantPtr value(g_variant_get_variant(arg.get()));
      g_variant_builder_add_value(&args, value.get());
    }
    // g_variant_builder_end returns a floating value; sinking it gives the pointer a reference of
    // its own to release.
    out.emplace_back(g_variant_ref_sink(g_variant_builder_end(&args)));
  }
  return out;
}

// Has the mock emit the signal, so it carries the notification service as its sender. args must be
// a tuple and is consumed if floating.
void TestBuses::emit_from_notifications(const std::string& member, GVariant* args) {
  GVariantPtr owned(g_variant_ref_sink(args));
  // EmitSignal(in s interface, in s name, in s signature, in av args);
  GVariantBuilder boxed;
  g_variant_builder_init(&boxed, G_VARIANT_TYPE("av"));
  for (gsize k = 0; k < g_variant_n_children(owned.get()); ++k) {
    GVariantPtr value(g_variant_get_child_value(owned.get(), k));
    g_variant_builder_add(&boxed, "v", value.get());
  }
  std::string signature(g_variant_get_type_string(owned.get()));
  // An empty tuple "()" gives an empty signature.
  signature = signature.substr(1, signature.size() - 2);  // "(us)" -> "us"
  call(
      session_.get(), kNotifications, kNotificationsPath, "org.freedesktop.DBus.Mock", "EmitSignal",
      g_variant_new("(sssav)", kNotifications, member.c_str(), signature.c_str(), &boxed), nullptr);
}

// Sends the same path, interface and member from the harness's connection, so only the sender
// differs from a signal of the real service.
void TestBuses::emit_from_other_program(const std::string& member, GVariant* args) {
  GErrorPtr error;
  if (!g_dbus_connection_emit_signal(session_.get(), nullptr, kNotificationsPath, kNotifications,
                                     member.c_str(), args, error.out()))
    throw std::runtime_error("cannot emit " + member + ": " + error.message());
  // Emitting only queues the message; the flush makes sure it is written out before returning.
  g_dbus_connection_flush_sync(session_.get(), nullptr, nullptr);
}

}  // namespace sunhollow::testing
