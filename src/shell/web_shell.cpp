#include "web_shell.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <cmath>
#include <exception>

#include "bridge_message.hpp"
#include "bridge_script.hpp"
#include "echo.hpp"
#include "linux/glib_ptr.hpp"
#include "linux/log.hpp"

namespace shell {

namespace {

template <typename T>
using Owned = sunhollow::GPtr<T>;

// Answers one page call through WebKit's reply object, on the UI thread.
class ScriptReply final : public Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(sunhollow::retain(context)) {}
  ~ScriptReply() override { webkit_script_message_reply_unref(reply_); }
  void resolve(const std::string& json) override {
    if (answered_) return;
    answered_ = true;
    Owned<JSCValue> value(jsc_value_new_string(context_.get(), json.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }
  void reject(const std::string& text) override {
    if (answered_) return;
    answered_ = true;
    // The reply takes a C string: a NUL would end the text early.
    webkit_script_message_reply_return_error_message(reply_, without_nul(text).c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  Owned<JSCContext> context_;
  bool answered_ = false;
};

constexpr const char* kChannel = "hostBridge";

// One console message of the page as a log line: the page's text and where it
// came from, as journal fields and in the line itself for standard error.
void log_console(const BridgeConsole& message, bool all_levels) {
  const bool error = message.level == "error";
  if (!error && message.level != "warn" && !all_levels) return;
  GLogLevelFlags level = G_LOG_LEVEL_WARNING;
  if (message.level == "debug")
    level = G_LOG_LEVEL_DEBUG;
  else if (message.level == "info" || message.level == "log")
    level = G_LOG_LEVEL_INFO;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"SUNHOLLOW_PAGE_LEVEL", message.level}};
  // Errors keep the journal's "err" priority; GLib's own error level would abort.
  if (error) fields.emplace_back("PRIORITY", "3");
  std::string where = message.source;
  // "scheme://host/path.js:LINE:COLUMN": the file and line for the journal, the
  // file's name and line for the text.
  const auto column = where.rfind(':');
  const auto line = column == std::string::npos ? column : where.rfind(':', column - 1);
  std::string short_where;
  if (line != std::string::npos && line > 0) {
    const std::string file = where.substr(0, line);
    fields.emplace_back("CODE_FILE", file);
    fields.emplace_back("CODE_LINE", where.substr(line + 1, column - line - 1));
    const auto slash = file.rfind('/');
    short_where = (slash == std::string::npos ? file : file.substr(slash + 1)) + ":" +
                  where.substr(line + 1, column - line - 1);
  }
  // The page's text on one line: a line break in it must not pass for a line of
  // the program's own on standard error.
  std::string text = message.text;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
  sunhollow::log_line(level, "Page" + (short_where.empty() ? "" : " " + short_where) + ": " + text,
                      fields);
}
constexpr const char* kEventFunction = "__hostBridgeEvent";

}  // namespace

struct WebShell::Impl {
  ShellConfig config;
  SchemeHandler scheme;
  InvokeHandler invoke;
  std::string origin;  // "scheme://host/"
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Owned<WebKitWebContext> context_owner;
  Owned<WebKitUserContentManager> content_owner;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GMainLoop* loop = nullptr;
  // The last button press on the page, which a drag starts from.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;

  void begin_drag() {
    if (window != nullptr && press_button != 0)
      gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press_button), press_x,
                                 press_y, press_time);
  }

  bool is_own_page(const char* uri) const {
    return uri != nullptr && g_str_has_prefix(uri, origin.c_str());
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void handle_message(JSCValue* value, const std::shared_ptr<Reply>& answer);
  // Closes the window from the main loop, which then ends: the one way out for
  // the page's close, window.close() and the end of an automation session.
  void request_close();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static void set_view_base(WebKitWebView* view);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
};

WebShell::WebShell(ShellConfig config, SchemeHandler scheme, InvokeHandler invoke)
    : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->scheme = std::move(scheme);
  impl_->invoke = std::move(invoke);
  // The page's origin: everything up to the first "/" after "scheme://".
  const std::string& entry = impl_->config.entry_uri;
  size_t host_start = entry.find("://");
  size_t path_start =
      host_start == std::string::npos ? std::string::npos : entry.find('/', host_start + 3);
  impl_->origin = path_start == std::string::npos ? entry + "/" : entry.substr(0, path_start + 1);
  impl_->loop = g_main_loop_new(nullptr, FALSE);
}

WebShell::~WebShell() {
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  g_main_loop_unref(impl_->loop);
}

GtkWindow* WebShell::window() const {
  return GTK_WINDOW(impl_->window);
}
WebKitWebView* WebShell::web_view() const {
  return impl_->view;
}

void WebShell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  SchemeResponse response = self->scheme(path ? path : "");
  Owned<GInputStream> stream;
  gint64 size = 0;
  if (response.body_fd >= 0) {
    // A file is streamed as WebKit reads it, not held in memory twice.
    stream = sunhollow::adopt(g_unix_input_stream_new(response.body_fd, TRUE));
    size = static_cast<gint64>(response.body_size);
  } else {
    size = static_cast<gint64>(response.body.size());
    // The stream owns a copy of the body for as long as WebKit reads it.
    gpointer bytes = g_memdup2(response.body.data(), response.body.size());
    stream = sunhollow::adopt(g_memory_input_stream_new_from_data(bytes, size, g_free));
  }
  Owned<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  // Once headers are set, WebKit takes the content type from them only.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

gboolean WebShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  // No exception may leave a GLib callback: it would end the program, and every
  // alarm with it. Whatever went wrong, the call gets an answer.
  try {
    self->handle_message(value, answer);
  } catch (const std::exception& e) {
    answer->reject(std::string("Internal error: ") + e.what());
  } catch (...) {
    answer->reject("Internal error");
  }
  return TRUE;
}

void WebShell::Impl::handle_message(JSCValue* value, const std::shared_ptr<Reply>& answer) {
  // Only the app's own pages may talk to the host.
  if (!is_own_page(webkit_web_view_get_uri(view))) {
    answer->reject("The host answers only the application's own pages");
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer->reject("Malformed bridge message");
    return;
  }
  // As bytes with their length: a C string would end at a NUL inside the message,
  // and the part before it would be taken for the whole.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data =
      bytes == nullptr ? nullptr : static_cast<const char*>(g_bytes_get_data(bytes, &size));
  BridgeMessage message =
      read_bridge_message(data == nullptr ? std::string_view() : std::string_view(data, size));
  if (bytes != nullptr) g_bytes_unref(bytes);
  if (auto* call = std::get_if<BridgeInvoke>(&message)) {
    invoke(call->command, call->args, answer);
  } else if (auto* line = std::get_if<BridgeConsole>(&message)) {
    log_console(*line, config.log_all_console_levels);
    answer->resolve("null");
  } else if (std::holds_alternative<BridgeClose>(message)) {
    answer->resolve("null");
    request_close();
  } else if (std::holds_alternative<BridgeDrag>(message)) {
    begin_drag();
    answer->resolve("null");
  } else {
    answer->reject(std::get<BridgeRejected>(message).text);
  }
}

void WebShell::Impl::request_close() {
  if (window == nullptr) return;
  // Let a pending answer leave before the window goes.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

gboolean WebShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The view never leaves the app's own pages.
      if (self->is_own_page(uri) || g_strcmp0(uri, "about:blank") == 0)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean WebShell::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                         WebKitHitTestResult* hit, gpointer) {
  // No browser menu (Back, Reload, Inspect); text fields keep their editing menu.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

gboolean WebShell::Impl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->press_button = event->button;
  self->press_x = static_cast<gint>(event->x_root);
  self->press_y = static_cast<gint>(event->y_root);
  self->press_time = event->time;
  return FALSE;
}

// The view's base under the page. Under a compositor it is transparent, so the
// window is as round as the page draws it; without one the X server shows a
// transparent pixel as black, so the base is an opaque dark grey then.
void WebShell::Impl::set_view_base(WebKitWebView* view) {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(view)));
  GdkRGBA base =
      composited ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0, 1};
  webkit_web_view_set_background_color(view, &base);
}

WebKitWebView* WebShell::Impl::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Impl*>(data)->view;
}

void WebShell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer data) {
  auto* self = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config.title.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  sscanf(self->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

void WebShell::create_window() {
  Impl& s = *impl_;
  Owned<WebKitWebsiteDataManager> data(
      webkit_website_data_manager_new("base-data-directory", s.config.data_dir.c_str(),
                                      "base-cache-directory", s.config.cache_dir.c_str(), nullptr));
  s.context_owner = sunhollow::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  s.context = s.context_owner.get();
  // Before any web process exists: a page script then cannot read the user's
  // files, nor reach anything the sandbox does not hold.
  if (s.config.sandbox) {
    webkit_web_context_set_sandbox_enabled(s.context, TRUE);
    for (const auto& path : s.config.sandbox_read_only_paths)
      webkit_web_context_add_path_to_sandbox(s.context, path.c_str(), TRUE);
    // The sandbox shows the system's folders only: an extension beside a build
    // tree's executable would otherwise never load.
    if (!s.config.web_extensions_dir.empty())
      webkit_web_context_add_path_to_sandbox(s.context, s.config.web_extensions_dir.c_str(), TRUE);
  }
  webkit_web_context_register_uri_scheme(s.context, s.config.scheme.c_str(),
                                         Impl::on_scheme_request, &s, nullptr);
  if (!s.config.web_extensions_dir.empty()) {
    g_signal_connect(s.context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       webkit_web_context_set_web_extensions_directory(
                           context, self->config.web_extensions_dir.c_str());
                     }),
                     &s);
  }
  if (s.config.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(Impl::on_automation_started), &s);
  }

  s.content_owner = sunhollow::adopt(webkit_user_content_manager_new());
  s.content = s.content_owner.get();
  const char* allow[] = {nullptr, nullptr};
  std::string pattern = s.origin + "*";
  allow[0] = pattern.c_str();
  std::string object = s.config.bridge_name;
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(object, kChannel, kEventFunction, s.config.log_all_console_levels).c_str(),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
      nullptr);
  webkit_user_content_manager_add_script(s.content, script);
  webkit_user_script_unref(script);
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect(s.content, signal.c_str(), G_CALLBACK(Impl::on_message), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content, kChannel,
                                                                         nullptr);

  Owned<WebKitSettings> settings_owner = sunhollow::adopt(webkit_settings_new());
  WebKitSettings* settings = settings_owner.get();
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // An alarm must not ring late because the window is hidden: keep hidden timers at
  // their interval instead of the engine's halved rate.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
  // Sound from a timer needs the autoplay policy, not only the gesture setting.
  Owned<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  s.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                   s.content, "settings", settings, "website-policies", policies.get(),
                   "is-controlled-by-automation", s.config.automation ? TRUE : FALSE, nullptr));
  Impl::set_view_base(s.view);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), &s);
  g_signal_connect(s.view, "context-menu", G_CALLBACK(Impl::on_context_menu), &s);
  g_signal_connect(s.view, "button-press-event", G_CALLBACK(Impl::on_button_press), &s);
  // The page is what rings: when its process ends (it crashed, or its own bus
  // went away with the session bus), load it anew rather than show a dead view.
  g_signal_connect(
      s.view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        webkit_web_view_load_uri(view, self->config.entry_uri.c_str());
      }),
      &s);
  // window.close() from script, or the end of an automation session.
  g_signal_connect(s.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<Impl*>(data)->request_close();
                   }),
                   &s);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, s.config.title.c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(window, TRUE);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_widget_set_app_paintable(s.window, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(s.window)))
    gtk_widget_set_visual(s.window, rgba);
  // A compositor that starts or ends changes what the view's base must be.
  g_signal_connect_object(gtk_widget_get_screen(s.window), "composited-changed",
                          G_CALLBACK(Impl::set_view_base), s.view, G_CONNECT_SWAPPED);
  if (s.config.icon_size > 0 &&
      s.config.icon_rgba.size() ==
          static_cast<size_t>(s.config.icon_size * s.config.icon_size * 4)) {
    Owned<GdkPixbuf> icon(gdk_pixbuf_new_from_data(s.config.icon_rgba.data(), GDK_COLORSPACE_RGB,
                                                   TRUE, 8, s.config.icon_size, s.config.icon_size,
                                                   s.config.icon_size * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
  }
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  set_fixed_size(s.config.width, s.config.height);
  // The view is the window's whole content: when the window goes, so does the loop.
  g_signal_connect_swapped(s.window, "destroy", G_CALLBACK(g_main_loop_quit), s.loop);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->window = nullptr;
                     self->view = nullptr;
                   }),
                   &s);
  gtk_widget_show(GTK_WIDGET(s.view));
  webkit_web_view_load_uri(s.view, s.config.entry_uri.c_str());
}

void WebShell::emit(const std::string& event, const std::string& payload_json) {
  if (impl_->view == nullptr) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
  // The function body is fixed; the event and its payload travel as data.
  std::string body = std::string("window.") + kEventFunction + "(name, payload);";
  webkit_web_view_call_async_javascript_function(impl_->view, body.c_str(), -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

namespace {
struct BackgroundJob {
  std::function<void()> job;
  std::function<void()> done;
};
}  // namespace

void WebShell::run_in_background(std::function<void()> job, std::function<void()> done) {
  auto* data = new BackgroundJob{std::move(job), std::move(done)};
  Owned<GTask> task = sunhollow::adopt(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* d = static_cast<BackgroundJob*>(g_task_get_task_data(G_TASK(result)));
        d->done();
      },
      nullptr));
  g_task_set_task_data(task.get(), data, [](gpointer p) { delete static_cast<BackgroundJob*>(p); });
  g_task_run_in_thread(task.get(), [](GTask* t, gpointer, gpointer task_data, GCancellable*) {
    auto* d = static_cast<BackgroundJob*>(task_data);
    d->job();
    g_task_return_boolean(t, TRUE);
  });
}

// Where the page is transparent, the engine's renderer without DMA-BUF blends
// what it repaints over the pixels it kept from before, so a layer that went
// away (the editor, the settings panel) stays on screen; only new backing
// pixels start clear, and the engine makes new ones when the view's size
// changes. One pixel less and back, in one go: the page lays out twice and
// draws once, at its own size.
void WebShell::redraw_afresh() {
  if (impl_->view == nullptr) return;
  GtkWidget* view = GTK_WIDGET(impl_->view);
  if (!gtk_widget_get_realized(view)) return;
  GtkAllocation whole;
  gtk_widget_get_allocation(view, &whole);
  if (whole.height < 2) return;
  GtkAllocation shorter = whole;
  shorter.height -= 1;
  gtk_widget_size_allocate(view, &shorter);
  gtk_widget_size_allocate(view, &whole);
}

void WebShell::set_fixed_size(int width, int height) {
  if (impl_->window == nullptr) return;
  // A non-resizable GTK window never shrinks below the view's natural size, which
  // follows the largest size it has had; equal minimum and maximum hints keep the
  // user from resizing while the program still can.
  GdkGeometry hints = {};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl_->window), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(GTK_WINDOW(impl_->window), width, height);
}

void WebShell::run() {
  if (impl_->window != nullptr) g_main_loop_run(impl_->loop);
}

void WebShell::close() {
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

void WebShell::start_dragging() {
  impl_->begin_drag();
}

}  // namespace shell
