// The fixed application description.
#pragma once

#include <string>
#include <string_view>

namespace sunhollow {

inline constexpr std::string_view kProductName = "Sunhollow";
inline constexpr std::string_view kExecutableName = "sunhollow";
inline constexpr std::string_view kVersion = "1.0.6";
inline constexpr std::string_view kDescription = "Alarm clock for Linux with weekly schedules";
// Also used as a C string through data() for the program name and window class, so it must stay a
// null-terminated literal.
inline constexpr std::string_view kApplicationId = "org.sunhollow.Sunhollow";
inline constexpr std::string_view kScheme = "sunhollow";
// Must begin with kScheme, which the shell is given separately.
inline constexpr std::string_view kEntryUri = "sunhollow://app/index.html";
// The size the window is created with; the page can change it later through set_inner_size.
inline constexpr int kBaseWidth = 700;
inline constexpr int kBaseHeight = 650;

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";
// Emitted to the page with the payload "null" from a callback handed to handle_second_instance.
inline constexpr std::string_view kVariantRequestedEvent = "sunhollow-variant-requested";

// The application identifier followed by ".SingleInstance".
std::string single_instance_bus_name(std::string_view application_id = kApplicationId);
// "/" followed by the bus name with "." replaced by "/" and "-" by "_".
std::string single_instance_object_path(std::string_view bus_name);

}  // namespace sunhollow
