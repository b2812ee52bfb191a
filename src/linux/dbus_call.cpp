/*
 * Turns GIO's connect and call operations into ones that end in a std::function. A GIO callback
 * carries a single pointer, so the continuation is moved into a heap-allocated Pending, which the
 * callback takes back, runs once and frees. Replies and connections are handed on as owning
 * pointers.
 */
#include "linux/dbus_call.hpp"

#include <utility>

namespace sunhollow {

namespace {

template <typename F>
struct Pending {
  F then;
};

}  // namespace

void open_private_bus_async(GBusType type, BusReady ready) {
  GErrorPtr error;
  // Reads the environment, or names the well-known socket: no I/O.
  GCharPtr address(g_dbus_address_get_for_bus_sync(type, nullptr, error.out()));
  // Here the continuation runs before this function returns, so a caller must be ready for an
  // immediate answer as well as a later one.
  if (!address) return ready(nullptr, error.message());
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<BusReady>> pending(static_cast<Pending<BusReady>*>(data));
        GErrorPtr failure;
        GPtr<GDBusConnection> connection =
            adopt(g_dbus_connection_new_for_address_finish(result, failure.out()));
        // With exit-on-close set, GIO would end the process when the bus goes away; losing the bus
        // may only cost this connection.
        if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        pending->then(std::move(connection), failure.message());
      },
      new Pending<BusReady>{std::move(ready)});
}

void close_private_bus(GPtr<GDBusConnection> connection) {
  if (!connection) return;
  // The operation keeps its own reference until the queued messages have left.
  g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
}

void call_async(GDBusConnection* connection, const MethodCall& call, CallDone done) {
  // GIO builds the message before returning, so the strings in the call need not outlive it. No
  // descriptors are sent, only received.
  g_dbus_connection_call_with_unix_fd_list(
      connection, call.destination, call.path, call.interface, call.method, call.parameters,
      call.reply_type, call.flags, call.timeout_ms, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<CallDone>> pending(static_cast<Pending<CallDone>*>(data));
        CallReply reply;
        GErrorPtr failure;
        GUnixFDList* fds = nullptr;
        reply.body.reset(g_dbus_connection_call_with_unix_fd_list_finish(
            G_DBUS_CONNECTION(source), &fds, result, failure.out()));
        // Owning the list closes every descriptor it carries, wanted or not.
        reply.fds = adopt(fds);
        // A method without results still answers with an empty tuple, so a null body means the
        // call failed.
        if (!reply.body) reply.error = failure ? failure.message() : "no reply";
        pending->then(std::move(reply));
      },
      new Pending<CallDone>{std::move(done)});
}

}  // namespace sunhollow
