#include "app.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app_info.hpp"
#include "assets.hpp"
#include "command_table.hpp"
#include "linux/privileged.hpp"
#include "page_policy.hpp"
#include "requested_variant.hpp"
#include "shell/single_instance.hpp"
#include "shell/web_shell.hpp"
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

 private:
  GtkWindow* window() const { return shell_.window(); }
  shell::WebShell& shell_;
};

std::string data_folder(const char* base) {
  return std::string(base) + "/sunhollow";
}

shell::SchemeResponse serve(const std::string& path) {
  Asset asset = serve_asset(path);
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

}  // namespace

int run(const std::vector<std::string>& args) {
  RequestedVariant variant(requested_variant(args));

  // The guard runs before any window exists; a later start hands over and ends.
  shell::SingleInstance guard;
  std::function<void(const std::vector<std::string>&, const std::string&)> on_later_start;
  std::string bus_name = single_instance_bus_name();
  shell::InstanceRole role =
      guard.acquire({bus_name, single_instance_object_path(bus_name),
                     std::string(kSingleInstanceInterface), std::string(kSingleInstanceMethod)},
                    args, [&](const std::vector<std::string>& later, const std::string& cwd) {
                      if (on_later_start) on_later_start(later, cwd);
                    });
  if (role == shell::InstanceRole::kSecondary) return 0;

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s failed to run: cannot open the display\n", kProductName.data());
    return 1;
  }

  const CommandTable table = build_command_table();
  auto icon = embedded::window_icon_rgba();
  const char* automation = std::getenv("SUNHOLLOW_AUTOMATION");
  shell::ShellConfig config{
      std::string(kProductName),
      std::string(kVersion),
      kBaseWidth,
      kBaseHeight,
      std::vector<unsigned char>(icon.begin(), icon.end()),
      32,
      std::string(kScheme),
      std::string(kEntryUri),
      data_folder(g_get_user_data_dir()),
      data_folder(g_get_user_cache_dir()),
      "SunhollowHost",
      automation != nullptr && std::string(automation) == "1",
  };

  std::unique_ptr<MainWindow> main_window;
  CommandContext context;
  context.variant = &variant;
  shell::WebShell shell(std::move(config), serve,
                        [&](const std::string& name, const std::string& args_json,
                            std::shared_ptr<shell::Reply> reply) {
                          Json parsed = Json::parse(args_json, nullptr, false);
                          Dispatched d = dispatch(table, name, parsed, context);
                          if (d.now) return answer(*d.now, *reply);
                          auto result = std::make_shared<std::optional<Answer>>();
                          shell::WebShell::run_in_background(
                              [job = std::move(d.later), result] {
                                // An exception would end the worker thread, and the
                                // program with it.
                                try {
                                  *result = job();
                                } catch (const std::exception& e) {
                                  *result =
                                      Answer::error(std::string("Internal error: ") + e.what());
                                }
                              },
                              [reply, result] { answer(**result, *reply); });
                        });
  shell.create_window();
  main_window = std::make_unique<MainWindow>(shell);
  context.caller = main_window.get();
  context.main = main_window.get();

  on_later_start = [&](const std::vector<std::string>& later, const std::string&) {
    handle_second_instance(
        later, variant, [&] { shell.emit(std::string(kVariantRequestedEvent), "null"); },
        [&] { show_main_window(main_window.get()); });
  };

  // Start-up step: show unless asked to start hidden.
  if (!has_hidden_flag(args)) show_main_window(main_window.get());
  shell.run();
  // A pkexec still waiting for its dialog has no one left to read its answer,
  // and its staged helper files must not stay behind.
  end_privileged_run(std::chrono::seconds(2));
  return 0;
}

}  // namespace sunhollow
