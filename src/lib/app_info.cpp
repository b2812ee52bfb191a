/*
 * Derives the single-instance guard's D-Bus name and object path, so org.sunhollow.Sunhollow leads
 * to /org/sunhollow/Sunhollow/SingleInstance.
 */
#include "app_info.hpp"

namespace sunhollow {

std::string single_instance_bus_name(std::string_view application_id) {
  return std::string(application_id) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
  std::string path = "/";
  // D-Bus object paths allow no "-", hence the second replacement.
  for (char c : bus_name) path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return path;
}

}  // namespace sunhollow
