/*
 * Decides at start-up whether this process serves later starts or passes its arguments on and
 * ends. acquire() exports the receiving method first and requests the bus name second, so a caller
 * that sees the name owned can already reach the method. The bus's reply then picks the role: the
 * owner keeps the object registered and on_method_call feeds its handler, while a later start
 * withdraws its object and goes through hand_over(). Failures on the way lead to running unguarded
 * instead of stopping the program.
 */
#include "single_instance.hpp"

#include <unistd.h>

#include <memory>

namespace shell {

using sunhollow::adopt;
using sunhollow::GCharPtr;
using sunhollow::GPtr;
using sunhollow::GVariantPtr;

namespace {

// RequestName flag and replies (org.freedesktop.DBus).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;

// Empty when the directory is unknown or not UTF-8, since it travels as a D-Bus string; the
// receiver must take "" as "no directory known".
std::string working_directory() {
  g_autofree char* cwd = g_get_current_dir();
  if (cwd == nullptr || !g_utf8_validate(cwd, -1, nullptr)) return "";
  return cwd;
}

// Builds the "(ass)" tuple that on_method_call unpacks, so both formats and the XML in acquire()
// must change together. The result is floating, and the D-Bus call that receives it takes it over.
GVariant* arguments_variant(const std::vector<std::string>& args) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  // D-Bus strings must be UTF-8; an argument that is not cannot be handed over as is.
  for (const auto& a : args) {
    if (g_utf8_validate(a.c_str(), static_cast<gssize>(a.size()), nullptr)) {
      g_variant_builder_add(&list, "s", a.c_str());
    } else {
      g_autofree char* fixed = g_utf8_make_valid(a.c_str(), static_cast<gssize>(a.size()));
      g_variant_builder_add(&list, "s", fixed);
    }
  }
  return g_variant_new("(ass)", &list, working_directory().c_str());
}

// Uses a private connection, which can be closed here; the one g_bus_get_sync returns is shared by
// the whole process and must stay open. An early return leaves the arguments undelivered, and
// acquire() still answers kSecondary.
void hand_over(const InstanceName& name, const std::vector<std::string>& args) {
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return;
  GPtr<GDBusConnection> connection = adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!connection) return;
  // ExecuteCallback(in as args, in s cwd); the reply carries nothing and is dropped.
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), name.bus_name.c_str(), name.object_path.c_str(), name.interface.c_str(),
      name.method.c_str(), arguments_variant(args), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr));
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* handler = static_cast<InstanceHandler*>(data);
  // Only the array is allocated: "^a&s" and "&s" borrow their strings from `parameters`. They are
  // copied into `args` and `dir` before the reply, which gives up the invocation that keeps
  // `parameters` alive.
  g_autofree const char** list = nullptr;
  const char* cwd = nullptr;
  g_variant_get(parameters, "(^a&s&s)", &list, &cwd);
  std::vector<std::string> args;
  for (const char** a = list; a != nullptr && *a != nullptr; ++a) args.emplace_back(*a);
  std::string dir = cwd ? cwd : "";
  // Answer first: the later start is waiting to exit.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  (*handler)(args, dir);
}

// RequestName(in s name, in u flags, out u reply): no replacing, no being replaced.
// Answers the bus's reply, 0 when the call failed.
guint32 request_name(GDBusConnection* connection, const std::string& name) {
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  // The bus's own replies start at 1, so 0 is free to mean failure.
  if (!reply) return 0;
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  return result;
}

}  // namespace

// Needs the object still registered, so it is false after a hand-over, where registration_ is back
// to 0.
bool SingleInstance::also_own(const std::string& name) {
  if (!connection_ || registration_ == 0) return false;
  guint32 result = request_name(connection_.get(), name);
  return result == kPrimaryOwner || result == kAlreadyOwner;
}

// The registration holds a pointer to handler_, so it must go before that member does.
SingleInstance::~SingleInstance() {
  if (connection_ && registration_ != 0)
    g_dbus_connection_unregister_object(connection_.get(), registration_);
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
}

InstanceRole SingleInstance::acquire(const InstanceName& name, const std::vector<std::string>& args,
                                     InstanceHandler handler,
                                     const std::function<void(GDBusConnection*)>& publish) {
  handler_ = std::move(handler);
  connection_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!connection_) return InstanceRole::kUnguarded;
  // GDBus ends the process with SIGTERM when the session bus goes away; an alarm
  // clock must keep running through a bus restart, without the guard.
  g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);

  // The names enter the XML unescaped and must hold no markup characters; if parsing fails, node_
  // stays null and registration_ 0.
  std::string xml = "<node><interface name='" + name.interface + "'><method name='" + name.method +
                    "'><arg type='as' name='args' direction='in'/>"
                    "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
  node_ = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  if (node_ != nullptr)
    registration_ = g_dbus_connection_register_object(connection_.get(), name.object_path.c_str(),
                                                      node_->interfaces[0], &vtable, &handler_,
                                                      nullptr, nullptr);
  if (registration_ == 0) return InstanceRole::kUnguarded;
  if (publish) publish(connection_.get());

  guint32 result = request_name(connection_.get(), name.bus_name);
  if (result == 0) return InstanceRole::kUnguarded;
  if (result == kPrimaryOwner || result == kAlreadyOwner) return InstanceRole::kPrimary;
  // With kDoNotQueue the bus answers 3 for a name already held, not 2 for a place in the queue.
  if (result != kExists) return InstanceRole::kUnguarded;

  g_dbus_connection_unregister_object(connection_.get(), registration_);
  // Zero keeps the destructor from unregistering the same id again.
  registration_ = 0;
  hand_over(name, args);
  return InstanceRole::kSecondary;
}

}  // namespace shell
