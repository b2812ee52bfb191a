// The alarms on the session bus: the object org.sunhollow.Sunhollow.Alarms at
// /org/sunhollow/Sunhollow. The page owns the alarms, so the host keeps none: each
// call becomes a request event to the page, and the page's answer (a host command
// carrying the request's id) becomes the call's reply or error. Signals are sent
// when the page reports a ring or a change. Needs GIO only, not GTK.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sunhollow {

inline constexpr std::string_view kAlarmsInterface = "org.sunhollow.Sunhollow.Alarms";
inline constexpr std::string_view kAlarmsObjectPath = "/org/sunhollow/Sunhollow";
inline constexpr std::string_view kAlarmsErrorPrefix = "org.sunhollow.Sunhollow.Alarms.Error.";
// The host event that carries one request to the page: { requestId, method, args }.
inline constexpr std::string_view kRemoteRequestEvent = "sunhollow-remote-request";

// The introspection data shipped in data/, compiled in.
std::string_view alarms_interface_xml();

struct RemoteLimits {
  // How long a call waits for a page that is not ready yet (starting, reloading).
  std::chrono::milliseconds ready_wait{30000};
  // How long the page has to answer a request it was given.
  std::chrono::milliseconds answer_wait{15000};
  // Calls waiting or with the page at once; more are refused, not queued.
  std::size_t max_pending = 16;
};

class AlarmRemote {
 public:
  // Hands one request (JSON text) to the page.
  using SendToPage = std::function<void(const std::string& request_json)>;

  explicit AlarmRemote(RemoteLimits limits = {});
  ~AlarmRemote();
  AlarmRemote(const AlarmRemote&) = delete;
  AlarmRemote& operator=(const AlarmRemote&) = delete;

  // Publishes the object on `connection` (method calls are then handled in the
  // thread-default main context of the caller); false when it cannot be.
  bool publish(GDBusConnection* connection);
  // Takes the object off the bus; waiting calls are answered with an error.
  void unpublish();

  void set_sender(SendToPage send) { send_ = std::move(send); }

  // The page listens for requests now. Requests given to an earlier page (one that
  // has since reloaded) fail; those still waiting go to the page.
  void page_ready();
  bool is_page_ready() const { return ready_; }

  // The page's answer to a request: a JSON text result, or an error text with a
  // code (UnknownAlarm, InvalidArgs, NotRinging; anything else counts as Refused).
  // Answers an error text when the answer itself cannot be taken.
  std::optional<std::string> answer(std::uint64_t request_id,
                                    const std::optional<std::string>& result_json,
                                    const std::optional<std::string>& error,
                                    const std::optional<std::string>& error_code);

  // A signal the page asks for: Ringing (alarmId, time, label), RingEnded
  // (alarmId, how) or AlarmsChanged. Answers an error text for anything else.
  std::optional<std::string> emit_signal(const std::string& name,
                                         const std::optional<std::string>& alarm_id,
                                         const std::optional<std::string>& time,
                                         const std::optional<std::string>& label,
                                         const std::optional<std::string>& how);

  std::size_t pending_count() const { return pending_.size(); }

  struct Pending;

 private:
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static gboolean on_deadline(gpointer data);

  void handle_call(const std::string& method, GVariant* parameters,
                   GDBusMethodInvocation* invocation);
  void forward(Pending& pending);
  void arm(Pending& pending, std::chrono::milliseconds wait);
  // Ends a call with an error of ours and forgets it.
  void fail(std::uint64_t id, std::string_view code, const std::string& text);
  void fail_all(std::string_view code, const std::string& text);

  RemoteLimits limits_;
  SendToPage send_;
  bool ready_ = false;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Pending*> pending_;
};

// The fields of an a{sv} as a JSON object, for the page to check. Only types that
// have a JSON form are taken (strings, booleans, integers, doubles, string arrays);
// answers the refusal text otherwise.
std::variant<nlohmann::ordered_json, std::string> fields_to_json(GVariant* fields);

// One alarm as List answers it, from the page's JSON; nullptr when a member has
// the wrong type. Members outside the interface are left out.
GVariant* alarm_to_variant(const nlohmann::ordered_json& alarm);

}  // namespace sunhollow
