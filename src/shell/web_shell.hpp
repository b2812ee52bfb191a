// A thin web-view shell over GTK 3 and WebKitGTK: one undecorated transparent
// window holding one web view, assets served from memory under a private scheme,
// a promise-based bridge from the page to the host, host-to-page events, and
// background tasks whose answers come back on the UI thread. It knows nothing
// about what the page does.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct ShellConfig {
  std::string title;
  std::string version;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> icon_rgba;  // square, 8-bit RGBA
  int icon_size = 0;
  std::string scheme;     // e.g. "app" for app://host/...
  std::string entry_uri;  // the page loaded at start; navigation stays under its origin
  std::string data_dir;   // local storage and other website data, kept between runs
  std::string cache_dir;
  std::string bridge_name;  // global object injected into the page
  bool automation = false;  // let WebDriver drive the window
  // The page's console messages of every level go to the log, not only its
  // warnings and errors.
  bool log_all_console_levels = false;
  // Run the page's web processes in WebKit's bubblewrap sandbox, where they see
  // the system's read-only folders and these folders, read-only, besides.
  bool sandbox = false;
  std::vector<std::string> sandbox_read_only_paths;
  // Where WebKit finds the web process's extensions; empty for none.
  std::string web_extensions_dir;
};

struct SchemeResponse {
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 200;
  // When 0 or more: the body is read from this descriptor instead (`body_size`
  // bytes), which the shell then owns and closes.
  int body_fd = -1;
  std::uint64_t body_size = 0;
};
using SchemeHandler = std::function<SchemeResponse(const std::string& path)>;

// One page call, answered exactly once: with JSON text, or with an error text.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const std::string& json) = 0;
  virtual void reject(const std::string& text) = 0;
};
// The arguments arrive parsed, as the page sent them (an object, or whatever else
// it sent: the handler judges).
using InvokeHandler = std::function<void(const std::string& command, const nlohmann::json& args,
                                         std::shared_ptr<Reply> reply)>;

class WebShell {
 public:
  WebShell(ShellConfig config, SchemeHandler scheme, InvokeHandler invoke);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // Creates the window, hidden and centred, with its web view loading the entry page.
  void create_window();
  GtkWindow* window() const;
  WebKitWebView* web_view() const;

  // Sends a named event with a JSON payload to every listener of the page.
  void emit(const std::string& event, const std::string& payload_json);

  // Runs `job` on a worker thread, then `done` on the UI thread.
  static void run_in_background(std::function<void()> job, std::function<void()> done);

  // Gives the window this inner size, which the user cannot change by dragging.
  void set_fixed_size(int width, int height);

  // Makes the view draw its whole area afresh, into new pixels.
  void redraw_afresh();

  // Runs the event loop until the window is closed.
  void run();
  void close();
  // Begins moving the window with the pointer, from the last button press.
  void start_dragging();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
