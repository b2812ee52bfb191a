// A private D-Bus world for one test: two dbus-daemon instances (a session bus and a
// stand-in system bus, both pointed at through the environment), and the mock
// services on them, each a child process ended by its PID.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/command.hpp"
#include "linux/glib_ptr.hpp"

namespace sunhollow::testing {

// Polls `condition` until it holds or `timeout` passes, running this thread's
// default main context meanwhile (where the asynchronous code under test answers);
// answers the condition's last value.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Calls `start` with a function that keeps the answer, then runs the main context
// until the answer came; "never answered" as an error after `timeout`.
Answer await_answer(const std::function<void(std::function<void(Answer)>)>& start,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// One child process started with the current environment. Output goes to `log_file`
// when given; with `capture_fd` the child's descriptor of that number is a pipe whose
// first line read_line() returns.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
        std::optional<int> capture_fd = std::nullopt);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  // The first line the child writes to the captured descriptor, without the newline;
  // empty when nothing came within the time allowed.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // SIGTERM, a bounded wait, SIGKILL if needed; reaps the child.
  void stop();

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
};

// A set-or-unset environment variable, restored when dropped.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// One ScreenSaver call as the mock logged it.
struct ScreenSaverCall {
  std::string method;
  Json args;
  std::string sender;
  double monotonic_ms;
};

class TestBuses {
 public:
  TestBuses();
  TestBuses(const TestBuses&) = delete;
  TestBuses& operator=(const TestBuses&) = delete;
  ~TestBuses();

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& session_address() const { return session_address_; }
  const std::string& system_address() const { return system_address_; }

  // python3-dbusmock's logind template on the system bus.
  // Whether a unique or well-known name has an owner on the session or system bus.
  bool name_has_owner(bool system_bus, const std::string& name);
  // How many connections the bus has now (its unique names), this harness's own included.
  std::size_t connection_count(bool system_bus);

  void start_logind();
  void stop_logind();
  // Replaces logind's Inhibit with `code` (dbusmock's AddMethod) returning `out_sig`.
  void override_logind_inhibit(const std::string& out_sig, const std::string& code);
  // The locks logind holds now: (what, who, why, mode) each.
  std::vector<std::vector<std::string>> logind_inhibitors();
  // How often logind's Inhibit was called.
  std::size_t logind_inhibit_calls();

  void start_screensaver(bool refuse_inhibit = false);
  // The screen services' stand-in owning `names` (any of "freedesktop", "mutter",
  // "display", "gnome", "shell"; the first is waited for), with `fail` methods answering errors
  // and, with `hang`, every call left unanswered. Calls land in screensaver_calls().
  void start_screen_services(const std::vector<std::string>& names,
                             const std::vector<std::string>& fail = {}, bool hang = false);
  void stop_screensaver();
  void set_screensaver_refuses_inhibit(bool refuse);
  std::vector<ScreenSaverCall> screensaver_calls() const;
  std::vector<ScreenSaverCall> screensaver_calls(const std::string& method) const;

  // python3-dbusmock's notification_daemon template on the session bus, offering
  // `capabilities` (space separated) when given, else the template's own.
  void start_notifications(const std::optional<std::string>& capabilities = std::nullopt);
  void stop_notifications();
  // The arguments of each call of `method` the notification mock received, in order.
  std::vector<GVariantPtr> notification_calls(const std::string& method);
  // Emits the signal `member` with `args` (a tuple) from the notification mock itself.
  void emit_from_notifications(const std::string& member, GVariant* args);
  // Emits the same signal from this harness's own connection: a program that is not
  // the notification service.
  void emit_from_other_program(const std::string& member, GVariant* args);

 private:
  GVariantPtr call(GDBusConnection* bus, const char* destination, const char* path,
                   const char* interface, const char* method, GVariant* args,
                   const char* reply_type);
  void wait_for_name(bool system_bus, const char* name);

  std::filesystem::path dir_;
  std::optional<Child> session_daemon_;
  std::optional<Child> system_daemon_;
  std::string session_address_;
  std::string system_address_;
  std::optional<ScopedEnv> session_env_;
  std::optional<ScopedEnv> system_env_;
  GPtr<GDBusConnection> session_;
  GPtr<GDBusConnection> system_;
  std::optional<Child> logind_;
  std::optional<Child> screensaver_;
  std::filesystem::path screensaver_log_;
  std::optional<Child> notifications_;
};

}  // namespace sunhollow::testing
