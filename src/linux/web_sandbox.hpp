// Whether WebKit can put its web processes in a bubblewrap sandbox on this
// machine, and what from outside the sandbox the page's process needs to see.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sunhollow {

// Nothing when the sandbox can work here; otherwise why not, as a short text for
// the log. WebKit runs these two programs from fixed places; without them, or
// where bubblewrap cannot make its namespaces (a container that forbids them),
// a sandboxed web process could never start and the page would never show.
std::optional<std::string> web_sandbox_unavailable();

// Folders the sandboxed web process must read besides the system's own: the
// locale folders named by LOCPATH, whose compiled locale decides the page's
// preferred languages. Only absolute paths of existing folders that WebKit takes.
std::vector<std::string> web_sandbox_read_only_paths();

}  // namespace sunhollow
