/*
 * Lets the page read and steer the sound output and import a sound of the user's own, and opens
 * the imported copies by request path. The output commands that take a Respond hand it to
 * context.sound_output, which may be null. An import goes from the chooser's callback on the UI
 * thread to a GTask worker that copies the file, and back to the UI thread for the answer. Output
 * changes travel the other way, as events sent through the emit function given to
 * make_sound_output.
 */
#include "sound_commands.hpp"

#include <gio/gio.h>

#include <exception>
#include <memory>
#include <utility>

#include "app_info.hpp"
#include "linux/glib_ptr.hpp"
#include "linux/sound_output.hpp"
#include "linux/user_files.hpp"

namespace sunhollow {

namespace {

// The title the chooser has when the page sends none.
constexpr const char* kDefaultTitle = "Choose an alarm sound";
constexpr const char* kDefaultFilter = "Audio files";
constexpr std::size_t kMaxTitleChars = 200;

// Shared by both threads without a lock: the UI thread fills it before the worker starts, the
// worker alone writes answer, and the UI thread reads that after the task has returned.
struct CopyJob {
  std::string source;
  std::filesystem::path folder;
  Respond respond;
  std::optional<Answer> answer;
};

// Copying up to 50 MB and hashing it takes a moment: it runs on a worker thread,
// and the answer comes back on the UI thread.
void copy_off_ui_thread(std::string source, std::filesystem::path folder, Respond respond) {
  auto* job = new CopyJob{std::move(source), std::move(folder), std::move(respond), std::nullopt};
  // Must be reached on the UI thread: GTask runs its callback in the main context that was the
  // thread default when the task was created.
  GPtr<GTask> task = adopt(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* done = static_cast<CopyJob*>(g_task_get_task_data(G_TASK(result)));
        done->respond(done->answer ? *done->answer : Answer::error("Internal error"));
      },
      nullptr));
  // The task owns the job from here and deletes it with its last reference. The run below takes
  // its own reference, so the task outlives the local GPtr.
  g_task_set_task_data(task.get(), job, [](gpointer p) { delete static_cast<CopyJob*>(p); });
  g_task_run_in_thread(task.get(), [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<CopyJob*>(data);
    // An exception must not leave this function, since GLib calls it from C on a worker thread;
    // the failure becomes the answer's text.
    try {
      work->answer = import_sound_file(work->source, work->folder);
    } catch (const std::exception& e) {
      work->answer = Answer::error(std::string("Internal error: ") + e.what());
    }
    g_task_return_boolean(t, TRUE);
  });
}

constexpr char kUnavailable[] = "The sound output is not available";

}  // namespace

bool is_sound_path(std::string_view request_path) {
  // substr stops at the end of a shorter path, so "/sou" simply compares unequal. The bare prefix
  // "/sounds/" does count as a sound path.
  return request_path.substr(0, kSoundPathPrefix.size()) == kSoundPathPrefix;
}

std::optional<OpenSoundFile> open_sound_path(std::string_view request_path,
                                             const std::filesystem::path& folder) {
  if (!is_sound_path(request_path)) return std::nullopt;
  // The rest must be a copy's name as it is: no folder, no "..", no escapes.
  return open_sound_file(folder, request_path.substr(kSoundPathPrefix.size()));
}

std::unique_ptr<PulseOutput> make_sound_output(
    std::function<void(std::string_view event, const std::string& payload)> emit) {
  PulseOutput::Config config{std::string(kProductName), std::string(kApplicationId),
                             std::string(kApplicationId), std::nullopt};
  // Without a data folder state_file stays unset and the output is still created.
  if (auto folder = user_data_folder()) config.state_file = *folder / "sound-output.json";
  return std::make_unique<PulseOutput>(std::move(config),
                                       [emit = std::move(emit)](const OutputState& state) {
                                         emit(kSoundOutputChangedEvent, output_json(state).dump());
                                       });
}

void add_sound_commands(CommandTable& table) {
  table.add({"has_sound_output", {}, on_ui([](const Args&, CommandContext&) {
               return Answer::value(has_sound_output());
             })});
  table.add(
      {"get_sound_output", {}, async([](const Args&, CommandContext& context, Respond respond) {
         if (context.sound_output == nullptr) return respond(Answer::error(kUnavailable));
         context.sound_output->get_state(std::move(respond));
       })});
  table.add({"raise_output_for_alarm",
             {{"minimumPercent", ArgType::U8}},
             async([](const Args& args, CommandContext& context, Respond respond) {
               const auto minimum = args.integer("minimumPercent");
               // The type alone would let values up to 255 through, so 101 is refused here and 100
               // is the highest that passes.
               if (minimum > 100)
                 return respond(Answer::error("The minimum level must be 0 to 100 percent"));
               if (context.sound_output == nullptr) return respond(Answer::error(kUnavailable));
               context.sound_output->raise_for_alarm(static_cast<int>(minimum), std::move(respond));
             })});
  table.add({"restore_output", {}, async([](const Args&, CommandContext& context, Respond respond) {
               if (context.sound_output == nullptr) return respond(Answer::error(kUnavailable));
               context.sound_output->restore(std::move(respond));
             })});
  table.add({"choose_sound_file",
             {{"title", ArgType::TextOrNull, kMaxTitleChars},
              {"filter", ArgType::TextOrNull, kMaxTitleChars}},
             async([](const Args& args, CommandContext& context, Respond respond) {
               if (context.chooser == nullptr) {
                 respond(Answer::error("No file chooser is available"));
                 return;
               }
               // Looked up before the chooser opens, so the user is not asked for a file that has
               // nowhere to go.
               auto folder = user_sounds_folder();
               if (!folder) {
                 respond(Answer::error("No data directory"));
                 return;
               }
               const auto& title = args.text("title");
               const auto& filter = args.text("filter");
               context.chooser->choose(
                   title && !title->empty() ? *title : kDefaultTitle,
                   filter && !filter->empty() ? *filter : kDefaultFilter,
                   [folder = *folder, respond](std::optional<std::string> path) {
                     if (!path) {
                       respond(Answer::value());
                       return;
                     }
                     // respond is copied, not moved, since the captures of a non-mutable lambda
                     // are const.
                     copy_off_ui_thread(std::move(*path), folder, respond);
                   });
             })});
}

}  // namespace sunhollow
