// The engine's floor for the benchmarks: one frameless, transparent 700x650 GTK
// window holding a WebKitGTK web view that loads a local page, and nothing else.
// It sets the same engine options as the program where they change the figures
// (the DMA-BUF renderer off, hidden-page timer throttling off), so the comparison
// shows what the program itself adds.
//
//   bare_window [--hidden] PAGE_FILE_OR_URI
//
// SIGUSR1 hides the window, SIGUSR2 shows it, SIGTERM and SIGINT end the loop.
// With BARE_AUTOMATION=1 in the environment WebKitWebDriver may drive the view
// (through WEBKIT_INSPECTOR_SERVER), as the program allows with its own switch.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lives on main's stack; the signal handlers and the automation callback get its address. The
// window's destroy handler sets both pointers back to null.
struct Bare {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Runs from the main loop and stays installed, so the window can be hidden and shown again any
// number of times. After the window is destroyed it does nothing.
gboolean on_hide(gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (bare->window != nullptr) gtk_widget_hide(bare->window);
  return G_SOURCE_CONTINUE;
}

gboolean on_show(gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (bare->window != nullptr) gtk_widget_show(bare->window);
  return G_SOURCE_CONTINUE;
}

// Only leaves the loop; main destroys the window afterwards. The source removes itself after one
// signal.
gboolean on_quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Hands the driver the one view main has already built instead of making a second one, so the
// session measures the same window.
WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Bare*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), data);
}

// Text holding "://" passes through as it is; anything else is a file name, made absolute against
// the working directory first, because a file URI cannot be made from a relative path. An empty
// result means the conversion failed, and main stops on it.
std::string to_uri(const char* arg) {
  if (strstr(arg, "://") != nullptr) return arg;
  char* absolute = g_canonicalize_filename(arg, nullptr);
  char* uri = g_filename_to_uri(absolute, nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  g_free(absolute);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a value already present in the environment, so a run can still
  // choose its own setting.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  bool hidden = false;
  const char* page = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--hidden") == 0)
      hidden = true;
    else
      page = argv[i];
  }
  if (page == nullptr) {
    fprintf(stderr, "usage: %s [--hidden] PAGE_FILE_OR_URI\n", argv[0]);
    return 2;
  }
  const std::string uri = to_uri(page);
  if (uri.empty()) {
    fprintf(stderr, "bare_window: cannot make a URI of %s\n", page);
    return 2;
  }
  gtk_init(&argc, &argv);

  Bare bare;
  const bool automation = g_strcmp0(g_getenv("BARE_AUTOMATION"), "1") == 0;
  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &bare);
  }

  WebKitSettings* settings = webkit_settings_new();
  // The throttling switch has no property of its own here, so it is found by its identifier in the
  // engine's feature list. If the identifier is not in the list, nothing changes and no error is
  // raised.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);

  // The context and the automation flag can only be given while the view is constructed, hence
  // g_object_new with properties and a context prepared beforehand.
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                           settings, "is-controlled-by-automation",
                                           automation ? TRUE : FALSE, nullptr));
  // The view holds its own references by now, so main's can go.
  g_object_unref(settings);
  g_object_unref(context);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(bare.view, &clear);
  g_signal_connect_swapped(bare.view, "close", G_CALLBACK(gtk_widget_destroy), nullptr);

  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(bare.window);
  gtk_window_set_title(window, "bare_window");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window, 700, 650);
  gtk_window_set_resizable(window, FALSE);
  // Transparency needs three things together: the view's clear background, a window GTK does not
  // paint, and a visual with an alpha channel. The visual must be set before the window is
  // realized.
  gtk_widget_set_app_paintable(bare.window, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(bare.window)))
    gtk_widget_set_visual(bare.window, rgba);
  // A window that cannot be resized takes its size from what its child requests, so the view asks
  // for the full 700x650 itself.
  gtk_widget_set_size_request(GTK_WIDGET(bare.view), 700, 650);
  gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
  g_signal_connect(bare.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* b = static_cast<Bare*>(data);
                     b->window = nullptr;
                     b->view = nullptr;
                     gtk_main_quit();
                   }),
                   &bare);

  // GLib runs these handlers from the main loop, not in signal context, which is why they may call
  // GTK.
  g_unix_signal_add(SIGUSR1, on_hide, &bare);
  g_unix_signal_add(SIGUSR2, on_show, &bare);
  g_unix_signal_add(SIGTERM, on_quit, nullptr);
  g_unix_signal_add(SIGINT, on_quit, nullptr);

  // Showing the window does not show its child, so the view is shown on its own. With --hidden the
  // page still loads, and SIGUSR2 brings up the window later.
  gtk_widget_show(GTK_WIDGET(bare.view));
  webkit_web_view_load_uri(bare.view, uri.c_str());
  if (!hidden) gtk_widget_show(bare.window);
  gtk_main();
  // Still set when a signal ended the loop; null when the window's own destruction did, so it is
  // not destroyed twice.
  if (bare.window != nullptr) gtk_widget_destroy(bare.window);
  return 0;
}
