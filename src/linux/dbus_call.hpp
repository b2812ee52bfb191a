// Asynchronous D-Bus calls on private connections, answered on the main context of
// the calling thread. No system service, hung or gone, can hold the thread that
// asks: every step (connecting, calling, closing) returns at once and reports later.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <functional>
#include <string>

#include "linux/glib_ptr.hpp"

namespace sunhollow {

// A new private connection to the bus of `type` (DBUS_SESSION_BUS_ADDRESS and
// DBUS_SYSTEM_BUS_ADDRESS first), shared with nothing else in the process; null and
// the reason when none could be made.
using BusReady = std::function<void(GPtr<GDBusConnection> connection, std::string error)>;
void open_private_bus_async(GBusType type, BusReady ready);

// Closes a private connection once what was sent on it has left; returns at once.
void close_private_bus(GPtr<GDBusConnection> connection);

// The reply's body, or null and the error text. `fds` holds the descriptors that
// came with the reply, when any did.
struct CallReply {
  GVariantPtr body;
  GPtr<GUnixFDList> fds;
  std::string error;
};
using CallDone = std::function<void(CallReply reply)>;

struct MethodCall {
  const char* destination;
  const char* path;
  const char* interface;
  const char* method;
  GVariant* parameters = nullptr;            // floating is fine; consumed
  const GVariantType* reply_type = nullptr;  // null: any reply is accepted
  int timeout_ms = -1;                       // -1: the bus library's default (25 s)
  // A service is never started only to answer us: the desktop's own services are
  // either running or not there.
  GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START;
};

void call_async(GDBusConnection* connection, const MethodCall& call, CallDone done);

}  // namespace sunhollow
