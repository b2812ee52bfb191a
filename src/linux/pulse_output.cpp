#include "linux/pulse_output.hpp"

#include <glib.h>
#include <pulse/context.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "linux/user_files.hpp"

namespace sunhollow {

namespace {

constexpr char kUnreachable[] = "The sound server is not reachable";
constexpr char kNoSink[] = "There is no sound output";
constexpr char kRestoreLater[] =
    "Cannot restore the sound output now: the sound server is not reachable; it is "
    "restored when the server returns";
// The state file is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kStateFileMax = 64 * 1024;
// Retries of a lost server: soon at first, then every few seconds.
constexpr guint kFirstRetryMs = 500;
constexpr guint kLongestRetryMs = 8000;
// Volumes that differ by less than this are the same level: a server may round a
// volume it was given.
constexpr pa_volume_t kVolumeSlack = PA_VOLUME_NORM / 200;

struct Sink {
  std::string name;
  bool muted = false;
  pa_cvolume volume{};
};

// What the raise found and what it set, to put back and to tell a change by the
// user from our own.
struct Remembered {
  std::string sink;
  bool muted = false;
  pa_cvolume volume{};
  bool applied_muted = false;
  pa_cvolume applied_volume{};
};

int percent_of(const pa_cvolume& volume) {
  return static_cast<int>(
      std::lround(static_cast<double>(pa_cvolume_max(&volume)) * 100.0 / PA_VOLUME_NORM));
}

OutputState state_of(const std::optional<Sink>& sink) {
  OutputState state;
  state.reachable = true;
  if (sink) {
    state.sink = sink->name;
    state.muted = sink->muted;
    state.volume_percent = percent_of(sink->volume);
  }
  return state;
}

bool same_level(const pa_cvolume& a, const pa_cvolume& b) {
  if (a.channels != b.channels) return false;
  for (unsigned i = 0; i < a.channels; ++i) {
    const pa_volume_t x = a.values[i], y = b.values[i];
    if ((x > y ? x - y : y - x) > kVolumeSlack) return false;
  }
  return true;
}

nlohmann::json volume_json(const pa_cvolume& volume) {
  auto values = nlohmann::json::array();
  for (unsigned i = 0; i < volume.channels; ++i) values.push_back(volume.values[i]);
  return values;
}

std::optional<pa_cvolume> volume_from(const nlohmann::json& values) {
  if (!values.is_array() || values.empty() || values.size() > PA_CHANNELS_MAX) return std::nullopt;
  pa_cvolume volume{};
  volume.channels = static_cast<uint8_t>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_number_unsigned() || values[i].get<std::uint64_t>() > PA_VOLUME_MAX)
      return std::nullopt;
    volume.values[i] = static_cast<pa_volume_t>(values[i].get<std::uint64_t>());
  }
  return volume;
}

std::string remembered_text(const Remembered& r) {
  nlohmann::json j = {
      {"sink", r.sink},
      {"muted", r.muted},
      {"volume", volume_json(r.volume)},
      {"applied", {{"muted", r.applied_muted}, {"volume", volume_json(r.applied_volume)}}}};
  return j.dump(2) + "\n";
}

std::optional<Remembered> remembered_from(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto sink = j.find("sink");
  const auto muted = j.find("muted");
  const auto volume = j.find("volume");
  const auto applied = j.find("applied");
  if (sink == j.end() || !sink->is_string() || sink->get<std::string>().empty() ||
      muted == j.end() || !muted->is_boolean() || volume == j.end() || applied == j.end() ||
      !applied->is_object())
    return std::nullopt;
  const auto applied_muted = applied->find("muted");
  const auto applied_volume = applied->find("volume");
  if (applied_muted == applied->end() || !applied_muted->is_boolean() ||
      applied_volume == applied->end())
    return std::nullopt;
  auto v = volume_from(*volume);
  auto av = volume_from(*applied_volume);
  if (!v || !av) return std::nullopt;
  return Remembered{sink->get<std::string>(), muted->get<bool>(), *v, applied_muted->get<bool>(),
                    *av};
}

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json output_json(const OutputState& state) {
  return Json{{"reachable", state.reachable},
              {"sink", or_null(state.sink)},
              {"muted", or_null(state.muted)},
              {"volumePercent", or_null(state.volume_percent)}};
}

struct PulseOutput::Impl {
  // One request to the server in flight. libpulse drops the callbacks of requests
  // whose connection fails, so the continuation is kept here and called with
  // `ok` false when the connection goes first.
  struct Request {
    Impl* impl;
    std::function<void(bool ok, Request&)> done;
    std::optional<Sink> sink;
    std::optional<std::string> default_sink;
  };

  enum class Link { kDown, kConnecting, kReady };

  Config config;
  Changed changed;
  pa_glib_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  Link link = Link::kDown;
  guint retry_source = 0;
  guint lost_source = 0;
  guint retry_ms = kFirstRetryMs;
  std::set<Request*> requests;
  std::vector<std::function<void(bool ready)>> waiting_for_link;
  std::optional<OutputState> told;  // what `changed` heard last
  bool refreshing = false;
  bool refresh_again = false;
  std::deque<std::function<void(std::function<void()> finished)>> jobs;
  bool job_running = false;
  std::optional<Remembered> remembered;
  // A remembered level waits to be put back as soon as the server answers: one a
  // killed program left, or one whose restore found no server.
  bool restore_when_linked = false;
  // Set while the object goes: nothing new is started and nobody is told.
  bool closing = false;

  Impl(Config c, Changed ch) : config(std::move(c)), changed(std::move(ch)) {
    loop = pa_glib_mainloop_new(nullptr);
    if (config.state_file) {
      if (auto text = read_regular_file(*config.state_file, kStateFileMax)) {
        remembered = remembered_from(*text);
        if (remembered)
          restore_when_linked = true;
        else
          forget_state_file();  // unreadable: nothing can be put back from it
      }
    }
    connect();
  }

  ~Impl() {
    closing = true;
    if (retry_source != 0) g_source_remove(retry_source);
    if (lost_source != 0) g_source_remove(lost_source);
    drop_context();
    waiting_for_link.clear();
    if (loop != nullptr) pa_glib_mainloop_free(loop);
  }

  // --- the connection ----------------------------------------------------------

  void connect() {
    if (closing) return;
    if (retry_source != 0) g_source_remove(retry_source);
    retry_source = 0;
    drop_context();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, config.app_name.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, config.app_id.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, config.icon_name.c_str());
    context = pa_context_new_with_proplist(pa_glib_mainloop_get_api(loop), config.app_name.c_str(),
                                           props);
    pa_proplist_free(props);
    if (context == nullptr) return lost();
    link = Link::kConnecting;
    pa_context_set_state_callback(context, &Impl::on_state, this);
    pa_context_set_subscribe_callback(context, &Impl::on_event, this);
    // Never start a server of our own: the user's session decides whether there is one.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
        link == Link::kConnecting)
      lost();
  }

  void drop_context() {
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    link = Link::kDown;
    fail_requests();
  }

  static void on_state(pa_context* c, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (c != self->context) return;
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        self->linked();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->lost();
        break;
      default:
        break;
    }
  }

  void linked() {
    link = Link::kReady;
    retry_ms = kFirstRetryMs;
    pa_operation* op =
        pa_context_subscribe(context,
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                             nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
    settle(true);
    refresh();
    if (restore_when_linked && remembered) {
      enqueue(
          [this](std::function<void()> finished) { put_back([finished](bool) { finished(); }); });
    }
  }

  // The connection failed or ended. The context is dropped from the main loop
  // rather than inside its own callback.
  void lost() {
    if (link == Link::kDown && context == nullptr) {
      after_loss();
      return;
    }
    link = Link::kDown;
    if (lost_source == 0)
      lost_source = g_idle_add(
          [](gpointer data) {
            auto* self = static_cast<Impl*>(data);
            self->lost_source = 0;
            self->drop_context();
            self->after_loss();
            return G_SOURCE_REMOVE;
          },
          this);
  }

  void after_loss() {
    settle(false);
    tell(OutputState{});
    if (retry_source == 0 && link == Link::kDown && context == nullptr) {
      retry_source = g_timeout_add(
          retry_ms,
          [](gpointer data) {
            auto* self = static_cast<Impl*>(data);
            self->retry_source = 0;
            self->connect();
            return G_SOURCE_REMOVE;
          },
          this);
      retry_ms = std::min(retry_ms * 2, kLongestRetryMs);
    }
  }

  void settle(bool ready) {
    auto waiting = std::move(waiting_for_link);
    waiting_for_link.clear();
    for (auto& w : waiting) w(ready);
  }

  // Runs `then` with a ready connection, or with false when none could be made: a
  // lost server is tried again at once rather than at the next retry.
  void with_link(std::function<void(bool ready)> then) {
    if (link == Link::kReady) return then(true);
    if (closing) return then(false);
    waiting_for_link.push_back(std::move(then));
    if (link == Link::kDown && lost_source == 0) connect();
  }

  // --- requests ---------------------------------------------------------------

  Request* begin(std::function<void(bool ok, Request&)> done) {
    auto* r = new Request{this, std::move(done), {}, {}};
    requests.insert(r);
    return r;
  }

  static void finish(Request* r, bool ok) {
    Impl* self = r->impl;
    if (self->requests.erase(r) == 0) return;
    std::unique_ptr<Request> owned(r);
    owned->done(ok, *owned);
  }

  void fail_requests() {
    while (!requests.empty()) finish(*requests.begin(), false);
  }

  // Starts `op`, or fails the request at once when there is no ready connection.
  void started(Request* r, pa_operation* op) {
    if (op == nullptr) return finish(r, false);
    pa_operation_unref(op);
  }

  bool ready() const { return link == Link::kReady && context != nullptr; }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* r = static_cast<Request*>(data);
    if (info != nullptr && !r->sink) r->sink = Sink{info->name, info->mute != 0, info->volume};
    // eol < 0: no such sink, which is an answer too.
    if (eol != 0) finish(r, true);
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* data) {
    auto* r = static_cast<Request*>(data);
    if (info != nullptr && info->default_sink_name != nullptr)
      r->default_sink = info->default_sink_name;
    finish(r, true);
  }

  static void on_success(pa_context*, int success, void* data) {
    finish(static_cast<Request*>(data), success != 0);
  }

  // The sink `name`: nothing when the server has none by that name; `ok` false
  // when the server could not be asked.
  void sink_named(const std::string& name, std::function<void(bool ok, std::optional<Sink>)> done) {
    Request* r = begin([done](bool ok, Request& req) { done(ok, ok ? req.sink : std::nullopt); });
    if (!ready()) return finish(r, false);
    started(r, pa_context_get_sink_info_by_name(context, name.c_str(), &Impl::on_sink_info, r));
  }

  void default_sink(std::function<void(bool ok, std::optional<Sink>)> done) {
    Request* r = begin([this, done](bool ok, Request& req) {
      if (!ok) return done(false, std::nullopt);
      if (!req.default_sink || req.default_sink->empty()) return done(true, std::nullopt);
      sink_named(*req.default_sink, done);
    });
    if (!ready()) return finish(r, false);
    started(r, pa_context_get_server_info(context, &Impl::on_server_info, r));
  }

  void set_mute(const std::string& sink, bool muted, std::function<void(bool ok)> done) {
    Request* r = begin([done](bool ok, Request&) { done(ok); });
    if (!ready()) return finish(r, false);
    started(r, pa_context_set_sink_mute_by_name(context, sink.c_str(), muted ? 1 : 0,
                                                &Impl::on_success, r));
  }

  void set_volume(const std::string& sink, const pa_cvolume& volume,
                  std::function<void(bool ok)> done) {
    Request* r = begin([done](bool ok, Request&) { done(ok); });
    if (!ready()) return finish(r, false);
    started(r, pa_context_set_sink_volume_by_name(context, sink.c_str(), &volume, &Impl::on_success,
                                                  r));
  }

  // --- what the page hears -------------------------------------------------------

  void tell(const OutputState& state) {
    if (closing) return;
    if (told && *told == state) return;
    told = state;
    if (changed) changed(state);
  }

  static void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
    // Any sink or server change may touch the default sink: ask again, and tell
    // only what differs.
    static_cast<Impl*>(data)->refresh();
  }

  void refresh() {
    if (refreshing) {
      refresh_again = true;
      return;
    }
    refreshing = true;
    default_sink([this](bool ok, std::optional<Sink> sink) {
      refreshing = false;
      // A lost connection is told by its own path.
      if (ok) tell(state_of(sink));
      if (refresh_again && ready()) {
        refresh_again = false;
        refresh();
      }
    });
  }

  void current(std::function<void(OutputState)> done) {
    with_link([this, done](bool linked) {
      if (!linked) return done(OutputState{});
      default_sink([this, done](bool ok, std::optional<Sink> sink) {
        if (!ok) return done(OutputState{});
        OutputState state = state_of(sink);
        tell(state);
        done(state);
      });
    });
  }

  // --- the alarm level -----------------------------------------------------------

  // Changes of the level run one after another, in the order they were asked for.
  void enqueue(std::function<void(std::function<void()> finished)> job) {
    jobs.push_back(std::move(job));
    if (!job_running) next_job();
  }

  void next_job() {
    if (jobs.empty()) {
      job_running = false;
      return;
    }
    job_running = true;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job([this] { next_job(); });
  }

  void keep_state_file() {
    if (config.state_file && remembered)
      replace_file_durably(*config.state_file, remembered_text(*remembered));
  }

  void forget_state_file() {
    if (!config.state_file) return;
    std::error_code ec;
    std::filesystem::remove(*config.state_file, ec);
  }

  void forget() {
    remembered.reset();
    restore_when_linked = false;
    forget_state_file();
  }

  // Puts the remembered level back, unless someone changed the sink since the
  // raise. `done(false)` when the server could not be reached: the remembered
  // level then waits for it.
  void put_back(std::function<void(bool ok)> done) {
    if (!remembered) return done(true);
    const Remembered r = *remembered;
    sink_named(r.sink, [this, r, done](bool ok, std::optional<Sink> sink) {
      if (!ok) {
        restore_when_linked = true;
        return done(false);
      }
      // The sink went away: there is nothing left to put back.
      if (!sink) {
        forget();
        return done(true);
      }
      const bool changed_by_user =
          sink->muted != r.applied_muted || !same_level(sink->volume, r.applied_volume);
      if (changed_by_user) {
        forget();
        return done(true);
      }
      pa_cvolume volume = r.volume;
      if (volume.channels != sink->volume.channels)
        pa_cvolume_set(&volume, sink->volume.channels, pa_cvolume_max(&r.volume));
      set_volume(r.sink, volume, [this, r, done](bool volume_ok) {
        set_mute(r.sink, r.muted, [this, volume_ok, done](bool mute_ok) {
          if (!volume_ok || !mute_ok) {
            restore_when_linked = true;
            return done(false);
          }
          forget();
          done(true);
        });
      });
    });
  }

  void answer_state(Done done) {
    default_sink([this, done](bool ok, std::optional<Sink> sink) {
      if (!ok) return done(Answer::error(kUnreachable));
      OutputState state = state_of(sink);
      tell(state);
      done(Answer::value(output_json(state)));
    });
  }

  void raise(int minimum_percent, Done done, std::function<void()> finished) {
    with_link([this, minimum_percent, done, finished](bool linked) {
      if (!linked) {
        done(Answer::error(kUnreachable));
        return finished();
      }
      default_sink([this, minimum_percent, done, finished](bool ok, std::optional<Sink> sink) {
        if (!ok || !sink) {
          done(Answer::error(ok ? kNoSink : kUnreachable));
          return finished();
        }
        auto go_on = [this, minimum_percent, done, finished, s = *sink](bool) {
          if (!ready()) {
            done(Answer::error(kUnreachable));
            return finished();
          }
          raise_sink(s, minimum_percent, done, finished);
        };
        // A level remembered for another sink (the default changed) goes back first.
        if (remembered && remembered->sink != sink->name) return put_back(go_on);
        go_on(true);
      });
    });
  }

  void raise_sink(const Sink& sink, int minimum_percent, Done done,
                  std::function<void()> finished) {
    if (!remembered) remembered = Remembered{sink.name, sink.muted, sink.volume, false, {}};
    // This ring restores it; the one left from before is the same level.
    restore_when_linked = false;
    pa_cvolume volume = sink.volume;
    const auto target = static_cast<pa_volume_t>(
        std::lround(static_cast<double>(minimum_percent) * PA_VOLUME_NORM / 100.0));
    if (pa_cvolume_max(&volume) < target) pa_cvolume_scale(&volume, target);
    remembered->applied_muted = false;
    remembered->applied_volume = volume;
    // Kept before anything changes: a kill after the change still finds it.
    keep_state_file();
    set_volume(sink.name, volume, [this, name = sink.name, done, finished](bool volume_ok) {
      set_mute(name, false, [this, volume_ok, done, finished](bool mute_ok) {
        if (!volume_ok || !mute_ok) {
          done(Answer::error(ready() ? "Cannot raise the sound output" : kUnreachable));
          return finished();
        }
        answer_state([done, finished](Answer a) {
          done(std::move(a));
          finished();
        });
      });
    });
  }

  void restore(Done done, std::function<void()> finished) {
    if (!remembered) {
      current([done, finished](OutputState state) {
        done(Answer::value(output_json(state)));
        finished();
      });
      return;
    }
    with_link([this, done, finished](bool linked) {
      if (!linked) {
        restore_when_linked = true;
        done(Answer::error(kRestoreLater));
        return finished();
      }
      put_back([this, done, finished](bool ok) {
        if (!ok) {
          done(Answer::error(kRestoreLater));
          return finished();
        }
        answer_state([done, finished](Answer a) {
          done(std::move(a));
          finished();
        });
      });
    });
  }
};

PulseOutput::PulseOutput(Config config, Changed changed)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(changed))) {}

PulseOutput::~PulseOutput() = default;

void PulseOutput::get_state(Done done) {
  impl_->current(
      [done = std::move(done)](OutputState state) { done(Answer::value(output_json(state))); });
}

void PulseOutput::raise_for_alarm(int minimum_percent, Done done) {
  minimum_percent = std::clamp(minimum_percent, 0, 100);
  Impl* impl = impl_.get();
  impl->enqueue([impl, minimum_percent, done = std::move(done)](std::function<void()> finished) {
    impl->raise(minimum_percent, done, std::move(finished));
  });
}

void PulseOutput::restore(Done done) {
  Impl* impl = impl_.get();
  impl->enqueue([impl, done = std::move(done)](std::function<void()> finished) {
    impl->restore(done, std::move(finished));
  });
}

void PulseOutput::restore_before_exit(std::chrono::milliseconds limit) {
  if (!impl_->remembered || !impl_->ready()) return;
  // Shared with the callbacks, which may outlive this wait.
  auto done = std::make_shared<bool>(false);
  auto late = std::make_shared<bool>(false);
  restore([done](Answer) { *done = true; });
  // A timeout of our own wakes the loop at the deadline if the server stays quiet.
  auto* flag = new std::shared_ptr<bool>(late);
  guint wake = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      [](gpointer data) {
        **static_cast<std::shared_ptr<bool>*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      flag, [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  while (!*done && !*late) g_main_context_iteration(nullptr, TRUE);
  if (!*late) g_source_remove(wake);
}

}  // namespace sunhollow
