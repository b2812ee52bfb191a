#include "sound_commands.hpp"

#include <utility>

#include "app_info.hpp"
#include "linux/sound_output.hpp"
#include "linux/user_files.hpp"

namespace sunhollow {

namespace {

constexpr char kUnavailable[] = "The sound output is not available";

}  // namespace

std::unique_ptr<PulseOutput> make_sound_output(
    std::function<void(std::string_view event, const std::string& payload)> emit) {
  PulseOutput::Config config{std::string(kProductName), std::string(kApplicationId),
                             std::string(kApplicationId), std::nullopt};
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
               if (minimum > 100)
                 return respond(Answer::error("The minimum level must be 0 to 100 percent"));
               if (context.sound_output == nullptr) return respond(Answer::error(kUnavailable));
               context.sound_output->raise_for_alarm(static_cast<int>(minimum), std::move(respond));
             })});
  table.add({"restore_output", {}, async([](const Args&, CommandContext& context, Respond respond) {
               if (context.sound_output == nullptr) return respond(Answer::error(kUnavailable));
               context.sound_output->restore(std::move(respond));
             })});
}

}  // namespace sunhollow
