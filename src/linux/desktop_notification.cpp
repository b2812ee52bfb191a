#include "linux/desktop_notification.hpp"

#include <gio/gio.h>

#include <deque>
#include <utility>

#include "linux/glib_ptr.hpp"

namespace sunhollow {

namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr guchar kUrgencyCritical = 2;
// The notification stays until it is closed: a ringing alarm must not slip away.
constexpr gint32 kNeverExpires = 0;

std::string error_text(const GErrorPtr& error) {
  if (!error) return "unknown error";
  // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: ..." reads better without
  // the remote error's name in front.
  if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
  return error.message();
}

GDBusConnectionFlags bus_flags() {
  return static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
}

// What a finished call hands to its continuation: the reply, or the error text.
struct CallResult {
  GVariantPtr body;
  std::string sender;  // the unique name that answered
  std::string error;   // set when the call failed
};
using CallDone = std::function<void(CallResult)>;

}  // namespace

struct DesktopNotification::State : std::enable_shared_from_this<State> {
  NotificationSender identity;
  ActionHandler on_action;
  // One connection for as long as we may have a notification shown: the service's
  // signals about it arrive on the connection that made it.
  GPtr<GDBusConnection> bus;
  guint subscription = 0;
  // The unique name of the service that showed our notification, and its id there.
  std::string owner;
  std::uint32_t id = 0;
  // Calls run one at a time, so a replacement always knows the id it replaces.
  std::deque<std::function<void()>> queue;
  bool busy = false;
  bool alive = true;

  void enqueue(std::function<void()> op) {
    queue.push_back(std::move(op));
    next();
  }
  void next() {
    if (busy || queue.empty() || !alive) return;
    busy = true;
    auto op = std::move(queue.front());
    queue.pop_front();
    op();
  }
  void finish() {
    busy = false;
    next();
  }

  void drop_bus() {
    if (bus && subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    subscription = 0;
    bus.reset();
    owner.clear();
    id = 0;
  }

  void with_bus(std::function<void(std::optional<std::string>)> then);
  void subscribe();
  void on_signal(const gchar* sender, const gchar* member, GVariant* parameters);
  void call(GDBusMessage* message, CallDone done);
  void show(NotificationContent content, Done done);
  void close(Done done);
};

namespace {

GDBusMessage* method_call(const char* method, GVariant* parameters) {
  GDBusMessage* message = g_dbus_message_new_method_call(kName, kPath, kInterface, method);
  g_dbus_message_set_body(message, parameters);
  return message;
}

}  // namespace

void DesktopNotification::State::with_bus(std::function<void(std::optional<std::string>)> then) {
  if (bus && !g_dbus_connection_is_closed(bus.get())) return then(std::nullopt);
  // A closed connection went with its bus, and the service with it.
  drop_bus();
  GErrorPtr error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return then(error_text(error));
  struct Pending {
    std::weak_ptr<State> state;
    std::function<void(std::optional<std::string>)> then;
  };
  g_dbus_connection_new_for_address(
      address.get(), bus_flags(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GErrorPtr error;
        GPtr<GDBusConnection> connection =
            adopt(g_dbus_connection_new_for_address_finish(result, error.out()));
        auto self = pending->state.lock();
        if (!self || !self->alive) return;
        if (!connection) return pending->then(error_text(error));
        self->bus = std::move(connection);
        self->subscribe();
        pending->then(std::nullopt);
      },
      new Pending{weak_from_this(), std::move(then)});
}

void DesktopNotification::State::subscribe() {
  // Any sender is heard here and checked against the service that showed our
  // notification: a match on the well-known name alone would take a signal from any
  // program that claims to speak for the service.
  subscription = g_dbus_connection_signal_subscribe(
      bus.get(), nullptr, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
         GVariant* parameters, gpointer data) {
        if (auto self = static_cast<std::weak_ptr<State>*>(data)->lock())
          self->on_signal(sender, member, parameters);
      },
      new std::weak_ptr<State>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

void DesktopNotification::State::on_signal(const gchar* sender, const gchar* member,
                                           GVariant* parameters) {
  if (!alive || id == 0 || owner.empty() || g_strcmp0(sender, owner.c_str()) != 0) return;
  if (g_strcmp0(member, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    // ActionInvoked(u id, s action_key);
    guint32 signal_id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &signal_id, &key);
    if (signal_id != id) return;
    std::string action(key);
    if (on_action) on_action(action);
  } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    // NotificationClosed(u id, u reason);
    guint32 signal_id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &signal_id, &reason);
    if (signal_id == id) id = 0;
  }
}

void DesktopNotification::State::call(GDBusMessage* message, CallDone done) {
  GPtr<GDBusMessage> owned = adopt(message);
  struct Pending {
    std::weak_ptr<State> state;
    CallDone done;
  };
  // Sent as a message rather than through g_dbus_connection_call, so the reply tells
  // which connection answered.
  g_dbus_connection_send_message_with_reply(
      bus.get(), owned.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GErrorPtr error;
        GPtr<GDBusMessage> reply = adopt(g_dbus_connection_send_message_with_reply_finish(
            G_DBUS_CONNECTION(source), result, error.out()));
        auto self = pending->state.lock();
        if (!self || !self->alive) return;
        CallResult out;
        if (reply && g_dbus_message_to_gerror(reply.get(), error.out())) reply.reset();
        if (!reply) {
          out.error = error_text(error);
        } else {
          if (GVariant* body = g_dbus_message_get_body(reply.get())) {
            out.body = GVariantPtr(g_variant_ref(body));
          }
          if (const gchar* sender = g_dbus_message_get_sender(reply.get())) out.sender = sender;
        }
        pending->done(std::move(out));
      },
      new Pending{weak_from_this(), std::move(done)});
}

void DesktopNotification::State::show(NotificationContent content, Done done) {
  auto fail = [self = shared_from_this(), done](const std::string& error) {
    done(Answer::error("Cannot show notification: " + error));
    self->finish();
  };
  with_bus([self = shared_from_this(), content = std::move(content), done,
            fail](std::optional<std::string> error) mutable {
    if (error) return fail(*error);
    // GetCapabilities(out as capabilities);
    self->call(method_call("GetCapabilities", nullptr), [self, content = std::move(content), done,
                                                         fail](CallResult caps) {
      if (!caps.error.empty()) return fail(caps.error);
      bool markup = false;
      if (caps.body && g_variant_is_of_type(caps.body.get(), G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iter = nullptr;
        g_variant_get(caps.body.get(), "(as)", &iter);
        const gchar* cap = nullptr;
        while (g_variant_iter_loop(iter, "&s", &cap))
          if (g_strcmp0(cap, "body-markup") == 0) markup = true;
        g_variant_iter_free(iter);
      }
      // An alarm's label is the user's text: "<" or "&" in it must show as
      // written, not be read as markup.
      GCharPtr body(markup ? g_markup_escape_text(content.body.c_str(), -1)
                           : g_strdup(content.body.c_str()));

      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      for (const auto& action : content.actions) {
        g_variant_builder_add(&actions, "s", action.key.c_str());
        g_variant_builder_add(&actions, "s", action.label.c_str());
      }
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kUrgencyCritical));
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(self->identity.desktop_entry.c_str()));
      // Notify(in s app_name, in u replaces_id, in s app_icon, in s summary,
      //        in s body, in as actions, in a{sv} hints, in i expire_timeout,
      //        out u id);
      GVariant* parameters = g_variant_new(
          "(susssasa{sv}i)", self->identity.app_name.c_str(), self->id, self->identity.icon.c_str(),
          content.title.c_str(), body.get(), &actions, &hints, kNeverExpires);
      self->call(method_call("Notify", parameters), [self, done, fail](CallResult shown) {
        if (!shown.error.empty()) return fail(shown.error);
        if (!shown.body || !g_variant_is_of_type(shown.body.get(), G_VARIANT_TYPE("(u)")))
          return fail("the service answered Notify with an unexpected reply");
        guint32 id = 0;
        g_variant_get(shown.body.get(), "(u)", &id);
        self->id = id;
        self->owner = shown.sender;
        done(Answer::value());
        self->finish();
      });
    });
  });
}

void DesktopNotification::State::close(Done done) {
  if (id == 0 || !bus || g_dbus_connection_is_closed(bus.get())) {
    done(Answer::value());
    return finish();
  }
  const std::uint32_t closing = id;
  // CloseNotification(in u id);
  call(method_call("CloseNotification", g_variant_new("(u)", closing)),
       [self = shared_from_this(), done, closing](CallResult result) {
         if (!result.error.empty()) {
           // Kept: the next notification then replaces the one that may still show.
           done(Answer::error("Cannot close notification: " + result.error));
         } else {
           if (self->id == closing) self->id = 0;
           done(Answer::value());
         }
         self->finish();
       });
}

DesktopNotification::DesktopNotification(NotificationSender sender, ActionHandler on_action)
    : state_(std::make_shared<State>()) {
  state_->identity = std::move(sender);
  state_->on_action = std::move(on_action);
}

DesktopNotification::~DesktopNotification() {
  State& s = *state_;
  s.alive = false;
  s.queue.clear();
  if (s.id != 0 && s.bus && !g_dbus_connection_is_closed(s.bus.get())) {
    GPtr<GDBusMessage> message =
        adopt(method_call("CloseNotification", g_variant_new("(u)", s.id)));
    g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    // Sent and flushed, not awaited: the process may be on its way out.
    g_dbus_connection_send_message(s.bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                   nullptr, nullptr);
    g_dbus_connection_flush_sync(s.bus.get(), nullptr, nullptr);
  }
  if (s.bus) g_dbus_connection_close_sync(s.bus.get(), nullptr, nullptr);
  s.drop_bus();
}

void DesktopNotification::show(NotificationContent content, Done done) {
  state_->enqueue([state = state_, content = std::move(content), done = std::move(done)]() mutable {
    state->show(std::move(content), std::move(done));
  });
}

void DesktopNotification::close(Done done) {
  state_->enqueue(
      [state = state_, done = std::move(done)]() mutable { state->close(std::move(done)); });
}

std::uint32_t DesktopNotification::shown_id() const {
  return state_->id;
}

}  // namespace sunhollow
