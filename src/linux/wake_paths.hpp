// Where the Wake Helper lives on disk. The defaults are the system's fixed places;
// tests point the record at a temporary tree. These are not user settings.
#pragma once

#include <filesystem>

namespace sunhollow {

struct WakePaths {
  std::filesystem::path lib_dir = "/usr/local/lib/sunhollow";
  std::filesystem::path unit_dir = "/etc/systemd/system";
  std::filesystem::path shared_dir = "/var/lib/sunhollow";
  // The kernel's view of the programmed RTC alarm: seconds since the epoch, or
  // nothing when none is set. Readable without root.
  std::filesystem::path rtc_wakealarm = "/sys/class/rtc/rtc0/wakealarm";

  std::filesystem::path apply_script() const { return lib_dir / "sunhollow-wake-apply"; }
  std::filesystem::path path_unit() const { return unit_dir / "sunhollow-wake.path"; }
  std::filesystem::path schedule_file() const { return shared_dir / "schedule.json"; }
  std::filesystem::path helper_log() const { return shared_dir / "helper.log"; }

  // The same layout below `root`, e.g. root/usr/local/lib/sunhollow.
  static WakePaths under(const std::filesystem::path& root) {
    WakePaths defaults;
    return WakePaths{
        root / defaults.lib_dir.relative_path(), root / defaults.unit_dir.relative_path(),
        root / defaults.shared_dir.relative_path(), root / defaults.rtc_wakealarm.relative_path()};
  }
};

}  // namespace sunhollow
