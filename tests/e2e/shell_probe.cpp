// Drives the web-view shell with a fixture page: which scripts the policy lets run,
// and what page calls and host events look like from inside the page. Prints one
// JSON object for the test to check.
#include <cstdio>
#include <string>

#include "lib/page_policy.hpp"
#include "shell/web_shell.hpp"

namespace {

// The first inline script is the page's own and is hashed into the policy; the
// second has other text and must be refused.
const char* kPage =
    "<!DOCTYPE html><html><head><script>window.__ownInline = 1;</script>"
    "<script>window.__otherInline = 1;</script></head><body>"
    "<button id=b onclick=\"window.__handler = 1\">x</button>"
    "<script src=\"/probe.js\"></script></body></html>";

// Loaded from the script tag after the button, so the element already exists when click() runs.
// The click fires the inline onclick, which sets window.__handler only if the policy lets inline
// handlers run.
const char* kProbeScript = "window.__external = 1; document.getElementById('b').click();";

// Runs in the page once it has loaded; its promise's value is what we print.
const char* kChecks = R"JS(
  const out = {
    ownInline: window.__ownInline === 1,
    otherInline: window.__otherInline === 1,
    external: window.__external === 1,
    inlineHandler: window.__handler === 1,
    bridge: typeof window.Probe,
  };
  let evalRuns = false;
  try { eval('1'); evalRuns = true; } catch (e) {}
  out.evalRuns = evalRuns;
  out.answer = await window.Probe.invoke('echo', { text: '"); window.__pwned = 1; ("' });
  try { await window.Probe.invoke('fail'); } catch (e) { out.error = e; }
  out.pwned = window.__pwned === 1;
  out.event = await new Promise((resolve) => {
    window.Probe.event.listen('probe-event', (e) => resolve(e)).then(() => window.Probe.invoke('emit'));
  });
  return JSON.stringify(out);
)JS";

// Handed as a raw pointer to the load handler and on to the completion callback. The status starts
// at 1 and turns 0 only once a result is printed, so ending without one exits as a failure.
struct Probe {
  shell::WebShell* shell = nullptr;
  int status = 1;
};

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string folder = g_get_tmp_dir();
  // Declared before the shell so that it is destroyed after it, which keeps the pointer given to
  // the signal handler valid for the shell's whole life.
  Probe probe;
  // Filled by position, so the values must stay in the order ShellConfig expects.
  shell::ShellConfig config{"Probe",
                            "1.0.0",
                            300,
                            200,
                            {},
                            0,
                            "probe",
                            "probe://app/index.html",
                            folder + "/probe-data",
                            folder + "/probe-cache",
                            "Probe",
                            false,
                            false,
                            false,
                            {},
                            {}};
  // The command handler captures the shell by reference while it is still being constructed, so it
  // must not run before the constructor has returned.
  shell::WebShell shell(
      config,
      [](const std::string& path) {
        shell::SchemeResponse r;
        // Every path other than /probe.js answers with the page, index.html included.
        if (path == "/probe.js") {
          r.content_type = "text/javascript";
          r.body = kProbeScript;
        } else {
          r.content_type = "text/html";
          r.body = kPage;
          // The policy is computed from the same text that is served as the body, so an edit to
          // kPage cannot leave the two out of step.
          r.headers.emplace_back("Content-Security-Policy",
                                 sunhollow::content_security_policy(kPage));
        }
        return r;
      },
      [&shell](const std::string& command, const nlohmann::json& args,
               std::shared_ptr<shell::Reply> reply) {
        // With the replace handler, dump() turns invalid UTF-8 into U+FFFD instead of throwing.
        if (command == "echo") {
          // Hand back the argument object unchanged: whatever it holds is data.
          reply->resolve(args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else if (command == "emit") {
          // The page invokes this command only after listen() has resolved, so its listener is in
          // place before the event goes out.
          reply->resolve("null");
          shell.emit("probe-event", R"({"text":"'); window.__pwned = 1; ('"})");
        } else {
          // Reached by the page's 'fail' call. Both kinds of quote are in the text, so the error
          // the page catches shows whether they survive the way there.
          reply->reject("It failed: \"quoted\" and 'single'");
        }
      });
  probe.shell = &shell;
  shell.create_window();
  gtk_widget_show(GTK_WIDGET(shell.window()));
  // Connected before run(): a load that had already finished would go unseen, and nothing would be
  // printed or closed.
  g_signal_connect(shell.web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     // The text runs as the body of an async function, so it may use await and
                     // return, and the callback waits for its promise. Length -1 means
                     // NUL-terminated, and the null world name selects the page's own script
                     // world, where the flags set by its scripts are visible.
                     webkit_web_view_call_async_javascript_function(
                         view, kChecks, -1, nullptr, nullptr, nullptr, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer data) {
                           auto* p = static_cast<Probe*>(data);
                           GError* error = nullptr;
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), result, &error);
                           // A null value means that the script threw or its promise was rejected;
                           // then error is set and the status stays 1.
                           if (value != nullptr) {
                             char* text = jsc_value_to_string(value);
                             std::printf("%s\n", text);
                             g_free(text);
                             g_object_unref(value);
                             p->status = 0;
                           } else {
                             std::fprintf(stderr, "probe failed: %s\n", error->message);
                             g_error_free(error);
                           }
                           // Closes after success and failure alike, so that run() can return in
                           // both cases.
                           p->shell->close();
                         },
                         data);
                   }),
                   &probe);
  shell.run();
  return probe.status;
}
