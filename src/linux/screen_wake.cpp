#include "linux/screen_wake.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux/dbus_call.hpp"
#include "linux/log.hpp"
#include "linux/process.hpp"

namespace sunhollow {

namespace {

std::int64_t xset_timeout_ms = 5'000;
// The page asks about half a minute before the ring: a service that hangs must
// leave time for the mechanisms after it.
std::int64_t wake_call_timeout_ms = 3'000;

struct Mechanism {
  const char* name;  // for the log
  // Only tried when this well-known name has an owner (null: always tried).
  const char* needs_owner;
  MethodCall call;
  // The call's arguments, made new for each call (a call consumes them); null
  // for none.
  GVariant* (*arguments)() = nullptr;
};

std::vector<Mechanism> mechanisms() {
  const int timeout = static_cast<int>(wake_call_timeout_ms);
  return {
      // ResetIdletime(); user activity for GNOME, which turns the screens on under
      // Wayland and X11 alike, where mutter takes it (mutter 43 only in its debug
      // mode).
      {"org.gnome.Mutter.IdleMonitor",
       nullptr,
       {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
        "org.gnome.Mutter.IdleMonitor", "ResetIdletime", nullptr, nullptr, timeout}},
      // The monitors' power through GNOME's display configuration: the property
      // PowerSaveMode (0 on, 3 off) that GNOME's own power handling sets. Mutter 43
      // refuses ResetIdletime above unless it runs with MUTTER_DEBUG_RESET_IDLETIME
      // set, so on a stock GNOME this is what turns the screens back on.
      // Set(in s interface_name, in s property_name, in v value);
      {"org.gnome.Mutter.DisplayConfig",
       nullptr,
       {"org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.freedesktop.DBus.Properties", "Set", nullptr, nullptr, timeout},
       [] {
         return g_variant_new("(ssv)", "org.gnome.Mutter.DisplayConfig", "PowerSaveMode",
                              g_variant_new_int32(0));
       }},
      // SimulateUserActivity(); only whether a reply (not an error) came matters.
      {"org.freedesktop.ScreenSaver",
       nullptr,
       {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", "SimulateUserActivity", nullptr, nullptr, timeout}},
      // SetActive(in b active); GNOME Shell's screen shield, lifted.
      {"org.gnome.ScreenSaver",
       "org.gnome.Shell",
       {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "SetActive",
        nullptr, nullptr, timeout},
       [] { return g_variant_new("(b)", FALSE); }},
  };
}

void log_failure(const std::string& mechanism, const std::string& reason) {
  log_line(G_LOG_LEVEL_MESSAGE, "Screen wake through " + mechanism + " failed: " + reason);
}

// One wake on its way through the mechanisms, in order.
struct Wake {
  std::function<void(Answer)> done;
  GPtr<GDBusConnection> bus;
  std::vector<Mechanism> left;
  std::size_t next = 0;

  void succeeded(const std::string& mechanism) {
    log_line(G_LOG_LEVEL_INFO, "Screen awakened through " + mechanism);
    close_private_bus(std::move(bus));
    done(Answer::value("Screen awakened"));
  }
};

void try_xset(const std::shared_ptr<Wake>& wake) {
  close_private_bus(std::move(wake->bus));
  if (std::getenv("DISPLAY") == nullptr) {
    log_failure("xset", "DISPLAY is not set");
    return wake->done(Answer::error("No screen wake mechanism available"));
  }
  run_async({"xset", "dpms", "force", "on"}, std::chrono::milliseconds(xset_timeout_ms),
            [wake](bool succeeded, std::string reason) {
              if (succeeded) return wake->succeeded("xset");
              log_failure("xset", reason);
              wake->done(Answer::error("No screen wake mechanism available"));
            });
}

void try_next(const std::shared_ptr<Wake>& wake);

void call_mechanism(const std::shared_ptr<Wake>& wake, const Mechanism& mechanism) {
  MethodCall call = mechanism.call;
  if (mechanism.arguments != nullptr) call.parameters = mechanism.arguments();
  const std::string name = mechanism.name;
  call_async(wake->bus.get(), call, [wake, name](CallReply reply) {
    if (reply.body) return wake->succeeded(name);
    log_failure(name, reply.error);
    try_next(wake);
  });
}

void try_next(const std::shared_ptr<Wake>& wake) {
  if (wake->next >= wake->left.size()) return try_xset(wake);
  const Mechanism mechanism = wake->left[wake->next++];
  if (mechanism.needs_owner == nullptr) return call_mechanism(wake, mechanism);
  // GetNameOwner(in s name, out s owner); an error when nobody owns it.
  const std::string name = mechanism.name;
  const std::string owner = mechanism.needs_owner;
  call_async(wake->bus.get(),
             {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetNameOwner", g_variant_new("(s)", mechanism.needs_owner), G_VARIANT_TYPE("(s)"),
              static_cast<int>(wake_call_timeout_ms)},
             [wake, mechanism, name, owner](CallReply reply) {
               if (reply.body) return call_mechanism(wake, mechanism);
               log_failure(name, "no " + owner + " on the session bus");
               try_next(wake);
             });
}

}  // namespace

void wake_screen(std::function<void(Answer)> done) {
  auto wake = std::make_shared<Wake>();
  wake->done = std::move(done);
  wake->left = mechanisms();
  open_private_bus_async(G_BUS_TYPE_SESSION, [wake](GPtr<GDBusConnection> bus, std::string error) {
    if (!bus) {
      log_failure("the session bus", error);
      return try_xset(wake);
    }
    wake->bus = std::move(bus);
    try_next(wake);
  });
}

void set_xset_timeout_for_testing(std::chrono::milliseconds timeout) {
  xset_timeout_ms = timeout.count();
}

void set_wake_call_timeout_for_testing(std::chrono::milliseconds timeout) {
  wake_call_timeout_ms = timeout.count();
}

}  // namespace sunhollow
