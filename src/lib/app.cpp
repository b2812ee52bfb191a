#include "app.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>

#include "alarm_remote.hpp"
#include "app_info.hpp"
#include "assets.hpp"
#include "command_line.hpp"
#include "command_table.hpp"
#include "font_lists.hpp"
#include "linux/font_families.hpp"
#include "linux/glib_ptr.hpp"
#include "linux/log.hpp"
#include "linux/privileged.hpp"
#include "linux/process.hpp"
#include "linux/web_sandbox.hpp"
#include "linux/worker_pool.hpp"
#include "notification_commands.hpp"
#include "page_policy.hpp"
#include "requested_variant.hpp"
#include "shell/file_chooser.hpp"
#include "shell/single_instance.hpp"
#include "shell/web_shell.hpp"
#include "sound_commands.hpp"
#include "window.hpp"
#include "window_commands.hpp"

namespace sunhollow {

namespace {

// The window `main` and its web view, as the commands see them.
class MainWindow final : public Window {
 public:
  explicit MainWindow(shell::WebShell& shell) : shell_(shell) {}

  std::optional<std::string> show() override {
    if (!window()) return "The window is gone";
    gtk_widget_show(GTK_WIDGET(window()));
    return std::nullopt;
  }
  std::optional<std::string> unminimize() override {
    if (!window()) return "The window is gone";
    gtk_window_deiconify(window());
    return std::nullopt;
  }
  std::optional<std::string> focus() override {
    if (!window()) return "The window is gone";
    gtk_window_present(window());
    return std::nullopt;
  }
  std::optional<std::string> hide() override {
    if (!window()) return "The window is gone";
    gtk_widget_hide(GTK_WIDGET(window()));
    return std::nullopt;
  }
  std::optional<bool> is_visible() override {
    if (!window()) return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(window())) != FALSE;
  }
  std::optional<std::string> set_zoom(double level) override {
    if (!shell_.web_view()) return "The web view is gone";
    webkit_web_view_set_zoom_level(shell_.web_view(), level);
    return std::nullopt;
  }
  std::optional<std::string> set_inner_size(double width, double height) override {
    if (!window() || !shell_.web_view()) return "The window is gone";
    int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
    // The window is not resizable, so it follows its content's requested size.
    shell_.set_fixed_size(w, h);
    return std::nullopt;
  }
  std::optional<std::string> redraw() override {
    if (!window() || !shell_.web_view()) return "The window is gone";
    shell_.redraw_afresh();
    return std::nullopt;
  }

 private:
  GtkWindow* window() const { return shell_.window(); }
  shell::WebShell& shell_;
};

// The desktop's native file chooser over the main window, one at a time. Under
// automation a test may name the file the chooser answers with
// (SUNHOLLOW_TEST_SOUND_FILE), so the copy that follows is the real one without a
// dialog to click through; nothing else changes.
class NativeAudioFileChooser final : public AudioFileChooser {
 public:
  NativeAudioFileChooser(shell::WebShell& shell, bool automation)
      : shell_(shell), automation_(automation) {}

  void choose(const std::string& title, const std::string& filter_name,
              std::function<void(std::optional<std::string>)> done) override {
    if (open_) {
      // The dialog already open answers its own call.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* call = static_cast<std::function<void(std::optional<std::string>)>*>(data);
            (*call)(std::nullopt);
            return G_SOURCE_REMOVE;
          },
          new std::function<void(std::optional<std::string>)>(std::move(done)),
          [](gpointer data) {
            delete static_cast<std::function<void(std::optional<std::string>)>*>(data);
          });
      return;
    }
    const char* test_file = automation_ ? std::getenv("SUNHOLLOW_TEST_SOUND_FILE") : nullptr;
    open_ = true;
    auto finish = [this, done = std::move(done)](std::optional<std::string> path) {
      open_ = false;
      done(std::move(path));
    };
    if (test_file != nullptr && test_file[0] != '\0') {
      finish(std::string(test_file));
      return;
    }
    shell::choose_file_to_open(shell_.window(), {title, filter_name, {"audio/*"}},
                               std::move(finish));
  }

 private:
  shell::WebShell& shell_;
  bool automation_;
  bool open_ = false;
};

// The window icon's pixels as 8-bit RGBA rows, decoded from the embedded PNG;
// empty when the image cannot be read, and the window then goes without one.
std::vector<unsigned char> window_icon_pixels(int size) {
  auto png = embedded::window_icon_png();
  GPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  std::vector<unsigned char> pixels;
  bool read = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (image != nullptr && gdk_pixbuf_get_width(image) == size &&
      gdk_pixbuf_get_height(image) == size && gdk_pixbuf_get_has_alpha(image) &&
      gdk_pixbuf_get_n_channels(image) == 4 && gdk_pixbuf_get_bits_per_sample(image) == 8) {
    const guchar* data = gdk_pixbuf_read_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    for (int row = 0; row < size; ++row)
      pixels.insert(pixels.end(), data + row * stride, data + row * stride + size * 4);
  }
  if (!read) gdk_pixbuf_loader_close(loader.get(), nullptr);
  return pixels;
}

// The web process's extensions: beside the executable in the build tree, under
// lib/ of its prefix when installed; none when neither is there.
std::string web_extensions_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path dir = exe.parent_path();
  for (const auto& candidate :
       {dir / "web-extensions", dir.parent_path() / "lib" / "sunhollow" / "web-extensions"}) {
    if (std::filesystem::is_directory(candidate, ec)) return candidate.string();
  }
  return {};
}

std::string data_folder(const char* base) {
  return std::string(base) + "/sunhollow";
}

// The main sheet, and its custom property holding the body text's font families.
constexpr std::string_view kMainSheet = "/styles.css";
constexpr std::string_view kBodyFontProperty = "--font-body";

// The main sheet with the body families this machine lacks left out: the engine
// would look each of them up once per text style before the first frame, and
// draw the same text without them.
std::string main_sheet_for_this_machine() {
  std::string css = decompress_asset(kMainSheet).value_or("");
  try {
    auto drawable = drawable_font_families(system_families_of(css, kBodyFontProperty));
    if (!drawable) return css;
    return narrow_font_list(css, kBodyFontProperty,
                            [&](const std::string& family) { return drawable->count(family) > 0; });
  } catch (const std::exception&) {
    return css;  // every family kept: only slower
  }
}

// A copy of an own sound, streamed from the sounds folder; 404 for anything else
// under its path, never the page.
shell::SchemeResponse serve_sound(const std::string& path) {
  shell::SchemeResponse response{"text/plain", "", {}};
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  auto folder = user_sounds_folder();
  auto file = folder ? open_sound_path(path, *folder) : std::nullopt;
  if (!file) {
    response.status = 404;
    return response;
  }
  response.content_type = file->content_type;
  response.body_size = file->size;
  response.body_fd = file->fd.release();
  return response;
}

shell::SchemeResponse serve(const std::string& path, const std::shared_future<std::string>& sheet) {
  if (is_sound_path(path)) return serve_sound(path);
  // Fontconfig building its caches on a first run can take seconds; the page is
  // not held up for it, the sheet then keeps every family.
  Asset asset = resolve_asset_path(path) == kMainSheet &&
                        sheet.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready
                    ? Asset{std::string(kMainSheet), content_type_for(kMainSheet), sheet.get()}
                    : serve_asset(path);
  shell::SchemeResponse response{asset.content_type, std::move(asset.bytes), {}};
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (asset.path == "/index.html")
    response.headers.emplace_back("Content-Security-Policy",
                                  content_security_policy(response.body));
  return response;
}

std::string to_json_text(const Json& value) {
  // Replace rather than throw on text that is not valid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(const Answer& a, shell::Reply& reply) {
  if (a.ok())
    reply.resolve(to_json_text(a.json()));
  else
    reply.reject(a.error_text());
}

// The running program as the command line reaches it: by the guard's name, which
// decides which process is the program; started from this very executable.
RemoteClient remote_client() {
  RemoteClient client;
  client.bus_name = single_instance_bus_name();
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  if (self != nullptr) client.program = self;
  return client;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // Answered before the guard and the display: these work over SSH, and must not
  // wake a running instance.
  const CommandLine command_line = parse_command_line(args);
  switch (command_line.action) {
    case CommandLineAction::kHelp:
      std::fputs(help_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineAction::kVersion:
      std::fputs(version_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineAction::kUsageError:
      std::fputs(usage_error_text(command_line).c_str(), stderr);
      return 2;
    case CommandLineAction::kRemote:
      return run_remote(*command_line.remote, remote_client(), user_language());
    case CommandLineAction::kRun:
      break;
  }

  enable_debug_logging_if_asked();
  RequestedVariant variant(command_line.variant);

  // The alarms' bus object goes up with the guard's name, so whoever sees the name
  // finds it; calls wait in it until the page is ready.
  AlarmRemote remote;
  // The guard runs before any window exists; a later start hands over and ends.
  shell::SingleInstance guard;
  std::function<void(const std::vector<std::string>&, const std::string&)> on_later_start;
  std::string bus_name = single_instance_bus_name();
  shell::InstanceRole role = guard.acquire(
      {bus_name, single_instance_object_path(bus_name), std::string(kSingleInstanceInterface),
       std::string(kSingleInstanceMethod)},
      args,
      [&](const std::vector<std::string>& later, const std::string& cwd) {
        if (on_later_start) on_later_start(later, cwd);
      },
      [&](GDBusConnection* connection) { remote.publish(connection); });
  if (role == shell::InstanceRole::kSecondary) return 0;
  // The application identifier is the name desktop tools look for; the guard's
  // name stays the one that decides which process is the program.
  if (role == shell::InstanceRole::kPrimary) guard.also_own(std::string(kApplicationId));

  // Looked up while GTK and the web view start; the page asks for the sheet later.
  std::shared_future<std::string> main_sheet =
      std::async(std::launch::async, main_sheet_for_this_machine).share();
  // Whether the web process can be sandboxed, found out meanwhile too.
  std::future<std::optional<std::string>> sandbox_refusal =
      std::async(std::launch::async, web_sandbox_unavailable);

  // The window's WM class, the desktop entry's StartupWMClass and its Icon all read
  // the application identifier, so task bars put the window with its launcher.
  g_set_prgname(kApplicationId.data());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s failed to run: cannot open the display\n", kProductName.data());
    return 1;
  }
  // GTK would capitalise the first letter for the class half; keep the identifier.
  gdk_set_program_class(kApplicationId.data());

  const CommandTable table = build_command_table();
  constexpr int kIconSize = 32;
  const char* automation = std::getenv("SUNHOLLOW_AUTOMATION");
  const bool automated = automation != nullptr && std::string(automation) == "1";
  shell::ShellConfig config{
      std::string(kProductName),
      std::string(kVersion),
      kBaseWidth,
      kBaseHeight,
      window_icon_pixels(kIconSize),
      kIconSize,
      std::string(kScheme),
      std::string(kEntryUri),
      data_folder(g_get_user_data_dir()),
      data_folder(g_get_user_cache_dir()),
      "SunhollowHost",
      automated,
      debug_logging(),
      false,  // sandbox: decided below
      {},
      web_extensions_folder(),
  };
  if (auto why = sandbox_refusal.get()) {
    // The page still works without it; only what a hostile page script could
    // reach differs, so the user's log says so.
    log_line(G_LOG_LEVEL_WARNING, "web content sandbox off: " + *why);
  } else {
    config.sandbox = true;
    config.sandbox_read_only_paths = web_sandbox_read_only_paths();
  }

  std::unique_ptr<MainWindow> main_window;
  CommandContext context;
  context.variant = &variant;
  // Two threads: a status query waits at most 10 s for systemctl, and the page
  // asks for the status only now and then.
  WorkerPool status_queries(2);
  shell::WebShell shell(
      std::move(config), [main_sheet](const std::string& path) { return serve(path, main_sheet); },
      [&](const std::string& name, const ArgsJson& args, std::shared_ptr<shell::Reply> reply) {
        struct Run {
          std::shared_ptr<shell::Reply>& reply;
          WorkerPool& status_queries;
          void operator()(const Answer& now) const { answer(now, *reply); }
          void operator()(AsyncStart& async) const {
            async.start([reply = reply](Answer a) { answer(a, *reply); });
          }
          void operator()(BackgroundJob& job) const {
            auto result = std::make_shared<std::optional<Answer>>();
            auto work = [run = std::move(job.run), result] {
              // An exception would end the worker thread, and the program with it.
              try {
                *result = run();
              } catch (const std::exception& e) {
                *result = Answer::error(std::string("Internal error: ") + e.what());
              }
            };
            auto done = [reply = reply, result] { answer(**result, *reply); };
            if (job.queue == WorkQueue::kStatus)
              status_queries.run(std::move(work), std::move(done));
            else
              shell::WebShell::run_in_background(std::move(work), std::move(done));
          }
        };
        Dispatched d = dispatch(table, name, args, context);
        std::visit(Run{reply, status_queries}, d);
      });
  shell.create_window();
  main_window = std::make_unique<MainWindow>(shell);
  NativeAudioFileChooser chooser(shell, automated);
  context.chooser = &chooser;
  context.caller = main_window.get();
  context.main = main_window.get();
  // Dropped before the shell, so a notification still shown is closed at exit.
  std::unique_ptr<DesktopNotification> notification =
      make_alarm_notification([&](std::string_view event, const std::string& payload) {
        shell.emit(std::string(event), payload);
      });
  context.notification = notification.get();
  // Dropped before the shell too: the server's last answers still reach the page.
  std::unique_ptr<PulseOutput> sound_output =
      make_sound_output([&](std::string_view event, const std::string& payload) {
        shell.emit(std::string(event), payload);
      });
  context.sound_output = sound_output.get();
  remote.set_sender(
      [&](const std::string& request) { shell.emit(std::string(kRemoteRequestEvent), request); });
  context.remote = &remote;

  on_later_start = [&](const std::vector<std::string>& later, const std::string&) {
    handle_second_instance(
        later, variant, [&] { shell.emit(std::string(kVariantRequestedEvent), "null"); },
        [&] { show_main_window(main_window.get()); });
  };

  // Start-up step: show unless asked to start hidden.
  if (!command_line.hidden) show_main_window(main_window.get());
  shell.run();
  // Calls still waiting get their answer now, not a timeout from a vanished program.
  remote.set_sender({});
  remote.unpublish();
  // Quitting during a ring: the page's own restore may not have reached the
  // server before the window went.
  sound_output->restore_before_exit(std::chrono::milliseconds(1500));
  // A pkexec still waiting for its dialog has no one left to read its answer,
  // and its staged helper files must not stay behind.
  end_privileged_run(std::chrono::seconds(2));
  // Nor may a systemctl that a status query still waits for.
  end_running_children();
  return 0;
}

}  // namespace sunhollow
