// One running instance per session bus: the first start owns a well-known name and
// publishes one method; a later start calls that method with its argument list and
// working directory, then ends.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "linux/glib_ptr.hpp"

namespace shell {

struct InstanceName {
  std::string bus_name;
  std::string object_path;
  std::string interface;
  std::string method;
};

enum class InstanceRole {
  kPrimary,    // this process owns the name and receives later starts
  kSecondary,  // another instance owns it; this one handed over its arguments
  kUnguarded,  // no bus, or the name could not be requested: carry on alone
};

using InstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Asks for the name, refusing to take it over and refusing to let it be taken
  // later. When another instance holds it, hands `args` and the working
  // directory to it (once; its failure is dropped) and answers kSecondary.
  // `publish` puts further objects on the connection before the name is asked for,
  // so whoever sees the name finds them; it does not run without a bus.
  InstanceRole acquire(const InstanceName& name, const std::vector<std::string>& args,
                       InstanceHandler handler,
                       const std::function<void(GDBusConnection*)>& publish = {});

  // Asks for one more well-known name on the primary's connection, neither queued
  // nor taken over; false when someone else holds it or there is no connection.
  bool also_own(const std::string& name);

 private:
  sunhollow::GPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  GDBusNodeInfo* node_ = nullptr;
  InstanceHandler handler_;
};

}  // namespace shell
