/*
 * Carries alarm calls between D-Bus clients and the alarm page, which does the real work. An
 * incoming method call is checked, turned into JSON and kept as a pending entry under a fresh
 * number; it goes to the page through send_ at once, or once page_ready has run. The page's reply
 * comes back through answer, which finds the entry by that number, converts the JSON to the D-Bus
 * type of the method and replies. One timer per entry limits first the wait for the page and then
 * the wait for its answer. Signals take a separate path through emit_signal and touch no pending
 * entry.
 */
#include "alarm_remote.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace sunhollow {

using Json = nlohmann::ordered_json;

namespace {

// Far beyond any real alarm field, small enough that no call can make the page
// parse megabytes.
constexpr std::size_t kMaxFields = 32;
// Counted for each string, list entries included, so a full list may still carry 32 * 4096 =
// 131072 bytes.
constexpr std::size_t kMaxTextBytes = 4096;
constexpr std::size_t kMaxListEntries = 32;
// A longer id is answered with UnknownAlarm without asking the page.
constexpr std::size_t kMaxIdBytes = 256;

// The page's error codes that keep their own name; any other refusal is Refused.
const std::set<std::string, std::less<>> kPageErrorCodes = {"UnknownAlarm", "InvalidArgs",
                                                            "NotRinging"};

// Joins prefix and code with nothing between them, so any separator has to be part of the prefix.
std::string error_name(std::string_view code) {
  return std::string(kAlarmsErrorPrefix) + std::string(code);
}

// D-Bus strings must be UTF-8; the bridge's JSON already is, this keeps it so.
std::string valid_utf8(const std::string& text) {
  // The length is passed, so a NUL inside the text also counts as invalid instead of silently
  // cutting the string short.
  if (g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  char* fixed = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// The D-Bus types a page value may become: s, as, b, u and x, in this order. typed_value does the
// mapping.
enum class FieldType { Text, TextList, Boolean, Unsigned, Signed };

using Schema = std::vector<std::pair<std::string_view, FieldType>>;

// The members of an alarm that reach D-Bus clients. A member the page sends that is not listed
// here is dropped without an error, so a new field must be added here to be seen.
const Schema& alarm_schema() {
  static const Schema schema = {
      {"id", FieldType::Text},         {"time", FieldType::Text},
      {"days", FieldType::TextList},   {"repeatType", FieldType::Text},
      {"enabled", FieldType::Boolean}, {"label", FieldType::Text},
      {"sound", FieldType::Text},      {"snooze", FieldType::Unsigned},
      {"skip", FieldType::Text},       {"next", FieldType::Text},
  };
  return schema;
}

// The same for the answer to NextAlarm; "at" is a signed 64-bit number, unlike the unsigned 32-bit
// "snooze".
const Schema& next_schema() {
  static const Schema schema = {
      {"id", FieldType::Text},   {"time", FieldType::Text}, {"label", FieldType::Text},
      {"at", FieldType::Signed}, {"when", FieldType::Text}, {"snoozed", FieldType::Boolean},
  };
  return schema;
}

// Returns a floating value for the caller's builder to take over, or nullptr when the JSON does
// not fit. Nothing is coerced: the text "5" is not accepted as a number, nor is 5.0, which JSON
// reads as floating point.
GVariant* typed_value(const Json& v, FieldType type) {
  switch (type) {
    case FieldType::Text:
      if (!v.is_string()) return nullptr;
      return g_variant_new_string(valid_utf8(v.get<std::string>()).c_str());
    case FieldType::TextList: {
      if (!v.is_array()) return nullptr;
      GVariantBuilder list;
      // Opened with the explicit type, so an empty array still ends as a valid empty "as".
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& item : v) {
        if (!item.is_string()) {
          g_variant_builder_clear(&list);
          return nullptr;
        }
        g_variant_builder_add(&list, "s", valid_utf8(item.get<std::string>()).c_str());
      }
      return g_variant_builder_end(&list);
    }
    case FieldType::Boolean:
      if (!v.is_boolean()) return nullptr;
      return g_variant_new_boolean(v.get<bool>());
    case FieldType::Unsigned:
      if (!v.is_number_integer()) return nullptr;
      // The JSON library stores parsed non-negative integers as unsigned and negative ones as
      // signed, so each kind is range-checked in its own type. 4294967295 passes, while 4294967296
      // and -1 are refused.
      if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return nullptr;
        return g_variant_new_uint32(static_cast<std::uint32_t>(n));
      } else {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return nullptr;
        return g_variant_new_uint32(static_cast<std::uint32_t>(n));
      }
    case FieldType::Signed:
      if (!v.is_number_integer()) return nullptr;
      // Only an unsigned number can exceed the signed 64-bit range; without this check the
      // conversion below would turn it negative.
      if (v.is_number_unsigned() &&
          v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<gint64>::max()))
        return nullptr;
      return g_variant_new_int64(v.get<std::int64_t>());
  }
  return nullptr;
}

// An a{sv} of the schema's members found in `object`; nullptr when one has the
// wrong type. Null members count as absent.
GVariant* typed_dict(const Json& object, const Schema& schema) {
  if (!object.is_object()) return nullptr;
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
  // Walks the schema rather than the object, so the entries come out in schema order and absent
  // members are simply left out.
  for (const auto& [key, type] : schema) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) continue;
    GVariant* value = typed_value(*it, type);
    if (value == nullptr) {
      // Frees the entries collected so far; an unfinished builder would leak them.
      g_variant_builder_clear(&dict);
      return nullptr;
    }
    g_variant_builder_add(&dict, "{sv}", std::string(key).c_str(), value);
  }
  return g_variant_builder_end(&dict);
}

// Copies the string to `out` and returns nothing, or returns the refusal text and leaves `out`
// alone. 4096 bytes pass, 4097 do not.
std::optional<std::string> checked_text(GVariant* v, const std::string& what, std::string* out) {
  gsize length = 0;
  const char* text = g_variant_get_string(v, &length);
  if (length > kMaxTextBytes)
    return what + " is longer than " + std::to_string(kMaxTextBytes) + " bytes";
  *out = std::string(text, length);
  return std::nullopt;
}

}  // namespace

// Turns the caller's a{sv} into a JSON object, or gives the text of the first problem found. Names
// are not compared with the alarm schema here; only sizes, duplicates and value types are checked.
std::variant<Json, std::string> fields_to_json(GVariant* fields) {
  Json out = Json::object();
  const gsize count = g_variant_n_children(fields);
  if (count > kMaxFields)
    return "An alarm has at most " + std::to_string(kMaxFields) + " fields, not " +
           std::to_string(count);
  for (gsize i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(fields, i);
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(entry, "{&sv}", &key, &value);
    // The key is borrowed from the entry, so it is copied before the entry is released. The value
    // is a reference of its own and must be released on every way out, which `done` does for the
    // error returns.
    std::string name = key;
    g_variant_unref(entry);
    auto done = [&](std::string error) {
      g_variant_unref(value);
      return std::variant<Json, std::string>(std::move(error));
    };
    // The D-Bus type a{sv} does not itself keep a key from appearing twice, and a plain assignment
    // would let the later value win unnoticed.
    if (out.contains(name)) return done("Field \"" + name + "\" is given twice");
    const GVariantType* type = g_variant_get_type(value);
    const std::string what = "Field \"" + name + "\"";
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
      std::string text;
      if (auto e = checked_text(value, what, &text)) return done(*e);
      out[name] = text;
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) {
      out[name] = g_variant_get_boolean(value) != FALSE;
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTE)) {
      out[name] = g_variant_get_byte(value);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_INT16)) {
      out[name] = g_variant_get_int16(value);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT16)) {
      out[name] = g_variant_get_uint16(value);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) {
      out[name] = g_variant_get_int32(value);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32)) {
      out[name] = g_variant_get_uint32(value);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64)) {
      out[name] = g_variant_get_int64(value);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64)) {
      out[name] = g_variant_get_uint64(value);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE)) {
      const double d = g_variant_get_double(value);
      // JSON has no form for infinity or NaN; the library would write them as null.
      if (!std::isfinite(d)) return done(what + " is not a finite number");
      out[name] = d;
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) {
      const gsize n = g_variant_n_children(value);
      if (n > kMaxListEntries)
        return done(what + " holds more than " + std::to_string(kMaxListEntries) + " entries");
      Json list = Json::array();
      for (gsize j = 0; j < n; ++j) {
        GVariant* item = g_variant_get_child_value(value, j);
        std::string text;
        auto e = checked_text(item, what, &text);
        // Released before the error is looked at, so both outcomes free the item.
        g_variant_unref(item);
        if (e) return done(*e);
        list.push_back(text);
      }
      out[name] = list;
    } else {
      return done(what + " has the D-Bus type \"" + std::string(g_variant_get_type_string(value)) +
                  "\", which no alarm field takes");
    }
    g_variant_unref(value);
  }
  return out;
}

// Yields nullptr when the alarm is not an object or a listed member has the wrong type.
GVariant* alarm_to_variant(const Json& alarm) {
  return typed_dict(alarm, alarm_schema());
}

// One D-Bus call that has not been answered yet. It is allocated on the heap because its timer
// holds its address. Whoever removes it from pending_ must also cancel the timer, reply exactly
// once and delete it.
struct AlarmRemote::Pending {
  AlarmRemote* owner = nullptr;
  std::uint64_t id = 0;
  std::string method;
  Json args;
  GDBusMethodInvocation* invocation = nullptr;  // taken by the reply
  // False while the call waits for the page to be ready, true once it was handed over; this
  // decides which deadline applies and whether answer accepts a reply.
  bool sent = false;
  guint timer = 0;
};

AlarmRemote::AlarmRemote(RemoteLimits limits) : limits_(limits) {}

// unpublish comes first: it cancels the timers and unregisters the object, both of which hold
// pointers into this object.
AlarmRemote::~AlarmRemote() {
  unpublish();
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
}

// Registers the object once; a null connection or a second call while registered gives false. On
// any failure no connection is kept, so publishing can be tried again, and the parsed interface
// description is reused.
bool AlarmRemote::publish(GDBusConnection* connection) {
  if (connection == nullptr || registration_ != 0) return false;
  if (node_ == nullptr) {
    const std::string xml(alarms_interface_xml());
    node_ = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    if (node_ == nullptr) return false;
  }
  // Borrowed from node_, not owned here.
  GDBusInterfaceInfo* info =
      g_dbus_node_info_lookup_interface(node_, std::string(kAlarmsInterface).c_str());
  if (info == nullptr) return false;
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(
      connection, std::string(kAlarmsObjectPath).c_str(), info, &vtable, this, nullptr, nullptr);
  if (registration_ == 0) return false;
  connection_ = connection;
  // Balanced by the unref in unpublish.
  g_object_ref(connection_);
  return true;
}

// Waiting callers are answered while the connection is still held, and only then is the object
// taken off the bus. Calling it again is harmless, since the registration and connection are
// reset.
void AlarmRemote::unpublish() {
  fail_all("NotReady", "The program is ending");
  if (connection_ != nullptr) {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(connection_);
  }
  registration_ = 0;
  connection_ = nullptr;
}

// GDBus needs a plain function, so the object comes back through the user data given at
// registration.
void AlarmRemote::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                 const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<AlarmRemote*>(self)->handle_call(method, parameters, invocation);
}

// Each call ends in one of two ways: refused here, which uses up the invocation, or stored as
// pending, which passes the invocation on.
void AlarmRemote::handle_call(const std::string& method, GVariant* parameters,
                              GDBusMethodInvocation* invocation) {
  auto refuse = [&](std::string_view code, const std::string& text) {
    g_dbus_method_invocation_return_dbus_error(invocation, error_name(code).c_str(), text.c_str());
  };
  // Counts sent and unsent calls together, so a page that never answers cannot make the queue grow
  // without limit.
  if (pending_.size() >= limits_.max_pending)
    return refuse("Busy", "Too many calls are waiting for the alarms; try again later");

  // GDBus has checked the arguments against the interface already; what is left
  // is what the signature cannot say.
  Json args = Json::object();
  std::string id;
  // These methods carry the alarm's id as their first argument.
  if (method == "Update" || method == "Remove" || method == "SetEnabled" || method == "SkipNext") {
    GVariant* first = g_variant_get_child_value(parameters, 0);
    gsize length = 0;
    const char* text = g_variant_get_string(first, &length);
    id.assign(text, length);
    g_variant_unref(first);
    if (id.size() > kMaxIdBytes) return refuse("UnknownAlarm", "No alarm has this id");
    args["id"] = id;
  }
  if (method == "Add" || method == "Update") {
    // Add has the fields as its only argument read here; Update has the id before them.
    GVariant* fields = g_variant_get_child_value(parameters, method == "Add" ? 0 : 1);
    auto converted = fields_to_json(fields);
    g_variant_unref(fields);
    if (auto* error = std::get_if<std::string>(&converted)) return refuse("InvalidArgs", *error);
    args["fields"] = std::get<Json>(std::move(converted));
  }
  if (method == "SetEnabled") {
    gboolean enabled = FALSE;
    g_variant_get_child(parameters, 1, "b", &enabled);
    args["enabled"] = enabled != FALSE;
  }

  // The handler owns the invocation until it replies; the pending call keeps it.
  auto* pending = new Pending{this, next_id_++, method, std::move(args), invocation, false, 0};
  // Stored before it is forwarded, so an answer that arrives during the sending already finds its
  // entry.
  pending_[pending->id] = pending;
  if (ready_ && send_)
    forward(*pending);
  else
    arm(*pending, limits_.ready_wait);
}

// Gives the entry a fresh deadline and cancels the old one, so the time spent waiting for the page
// does not shorten the time the page has to answer.
void AlarmRemote::arm(Pending& pending, std::chrono::milliseconds wait) {
  if (pending.timer != 0) g_source_remove(pending.timer);
  pending.timer = g_timeout_add(static_cast<guint>(wait.count()), on_deadline, &pending);
}

gboolean AlarmRemote::on_deadline(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // The source ends with this callback's return value. Clearing the number keeps fail from
  // removing it a second time.
  pending->timer = 0;
  const auto seconds = [](std::chrono::milliseconds ms) {
    // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 1000 ms gives 1.
    const auto n = (ms.count() + 999) / 1000;
    return n == 1 ? std::string("1 second") : std::to_string(n) + " seconds";
  };
  // Read before fail deletes the entry.
  AlarmRemote* owner = pending->owner;
  if (pending->sent)
    owner->fail(pending->id, "NoAnswer",
                "The alarm page did not answer within " + seconds(owner->limits_.answer_wait));
  else
    owner->fail(pending->id, "NotReady",
                "The alarm page was not ready within " + seconds(owner->limits_.ready_wait));
  return G_SOURCE_REMOVE;
}

void AlarmRemote::forward(Pending& pending) {
  // Marked as sent and given its deadline before send_ runs, because answer turns away requests
  // that were not sent, and the entry may already be gone when send_ returns.
  pending.sent = true;
  arm(pending, limits_.answer_wait);
  Json request = {{"requestId", pending.id}, {"method", pending.method}, {"args", pending.args}};
  // Compact text; bytes that are not valid UTF-8 are replaced instead of making dump throw.
  send_(request.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Ends one call with a D-Bus error. An id no longer in the table is ignored, so a call cannot be
// answered twice.
void AlarmRemote::fail(std::uint64_t id, std::string_view code, const std::string& text) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending* pending = it->second;
  pending_.erase(it);
  if (pending->timer != 0) g_source_remove(pending->timer);
  g_dbus_method_invocation_return_dbus_error(pending->invocation, error_name(code).c_str(),
                                             text.c_str());
  delete pending;
}

void AlarmRemote::fail_all(std::string_view code, const std::string& text) {
  // fail erases from pending_, so the ids are collected first instead of erasing under the loop.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, pending] : pending_) ids.push_back(id);
  for (auto id : ids) fail(id, code, text);
}

// Runs on each load of the page. Calls sent earlier went to a page that has since lost them, so
// they fail at once instead of waiting for their deadline; calls never sent go out now.
void AlarmRemote::page_ready() {
  std::vector<std::uint64_t> lost, waiting;
  for (const auto& [id, pending] : pending_) (pending->sent ? lost : waiting).push_back(id);
  for (auto id : lost) fail(id, "NoAnswer", "The alarm page reloaded before it answered");
  ready_ = true;
  if (!send_) return;
  for (auto id : waiting) {
    // Looked up again by id, because sending an earlier call may have removed this one.
    auto it = pending_.find(id);
    if (it != pending_.end()) forward(*it->second);
  }
}

// The returned text tells the page why its answer was not accepted; nothing means it was. A page
// error is an accepted answer: the D-Bus caller gets the error and the page gets nothing back.
std::optional<std::string> AlarmRemote::answer(std::uint64_t request_id,
                                               const std::optional<std::string>& result_json,
                                               const std::optional<std::string>& error,
                                               const std::optional<std::string>& error_code) {
  auto it = pending_.find(request_id);
  if (it == pending_.end() || !it->second->sent)
    return "No call is waiting for request " + std::to_string(request_id);
  Pending* pending = it->second;

  if (error) {
    // A code outside the known set is not passed on, so callers see only a fixed set of error
    // names. The page's text is kept in either case.
    const std::string code =
        error_code && kPageErrorCodes.count(*error_code) > 0 ? *error_code : "Refused";
    pending_.erase(it);
    if (pending->timer != 0) g_source_remove(pending->timer);
    g_dbus_method_invocation_return_dbus_error(pending->invocation, error_name(code).c_str(),
                                               valid_utf8(*error).c_str());
    delete pending;
    return std::nullopt;
  }

  // Stays null when the page gives no result, which suits the methods that return nothing and
  // means "no next alarm" for NextAlarm.
  Json result = nullptr;
  if (result_json) {
    result = Json::parse(*result_json, nullptr, false);
    if (result.is_discarded()) {
      fail(request_id, "Failed", "The alarm page gave an answer that is not JSON");
      return "The result is not JSON text";
    }
  }

  GVariant* reply = nullptr;
  const std::string& method = pending->method;
  if (method == "List") {
    if (result.is_array()) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("aa{sv}"));
      // One alarm that does not fit spoils the whole list; leaving it out would give the caller an
      // incomplete list that looks complete.
      bool good = true;
      for (const auto& alarm : result) {
        GVariant* entry = alarm_to_variant(alarm);
        if (entry == nullptr) {
          good = false;
          break;
        }
        g_variant_builder_add_value(&list, entry);
      }
      if (good)
        reply = g_variant_new("(aa{sv})", &list);
      else
        g_variant_builder_clear(&list);
    }
  } else if (method == "Add") {
    if (result.is_string())
      reply = g_variant_new("(s)", valid_utf8(result.get<std::string>()).c_str());
  } else if (method == "NextAlarm") {
    // No next alarm becomes an empty dictionary, since D-Bus has no null and typed_dict refuses
    // anything but an object.
    GVariant* next = result.is_null() ? typed_dict(Json::object(), next_schema())
                                      : typed_dict(result, next_schema());
    if (next != nullptr) reply = g_variant_new_tuple(&next, 1);
  } else {
    // The remaining methods reply with no values, and whatever result the page sent is not looked
    // at.
    reply = g_variant_new("()");
  }
  if (reply == nullptr) {
    fail(request_id, "Failed", "The alarm page gave an answer of the wrong form to " + method);
    return "The result does not fit " + method;
  }
  pending_.erase(it);
  if (pending->timer != 0) g_source_remove(pending->timer);
  g_dbus_method_invocation_return_value(pending->invocation, reply);
  delete pending;
  return std::nullopt;
}

// Checks the arguments a signal needs before building it and returns the reason when one is
// missing or unknown. Without a connection a valid signal is dropped and still counts as success.
std::optional<std::string> AlarmRemote::emit_signal(const std::string& name,
                                                    const std::optional<std::string>& alarm_id,
                                                    const std::optional<std::string>& time,
                                                    const std::optional<std::string>& label,
                                                    const std::optional<std::string>& how) {
  static const std::set<std::string, std::less<>> kHow = {"stop", "snooze", "missed", "quit"};
  GVariant* args = nullptr;
  if (name == "Ringing") {
    if (!alarm_id || !time) return "Ringing needs alarmId and time";
    args = g_variant_new("(sss)", valid_utf8(*alarm_id).c_str(), valid_utf8(*time).c_str(),
                         valid_utf8(label.value_or("")).c_str());
  } else if (name == "RingEnded") {
    if (!alarm_id || !how) return "RingEnded needs alarmId and how";
    if (kHow.count(*how) == 0) return "Unknown way for a ring to end: " + *how;
    args = g_variant_new("(ss)", valid_utf8(*alarm_id).c_str(), how->c_str());
  } else if (name == "AlarmsChanged") {
    args = g_variant_new("()");
  } else {
    return "Unknown signal " + name;
  }
  // Emitting would take over a floating value, but without a connection nobody would. Holding a
  // reference of our own makes the unref below right in both cases.
  g_variant_ref_sink(args);
  if (connection_ != nullptr)
    g_dbus_connection_emit_signal(connection_, nullptr, std::string(kAlarmsObjectPath).c_str(),
                                  std::string(kAlarmsInterface).c_str(), name.c_str(), args,
                                  nullptr);
  g_variant_unref(args);
  return std::nullopt;
}

}  // namespace sunhollow
