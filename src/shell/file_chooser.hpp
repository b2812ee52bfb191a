// Choosing one file to open with the desktop's own chooser: GtkFileChooserNative,
// which goes through the file-chooser portal where the desktop has one (a
// sandbox, or a desktop that prefers its own dialog) and shows GTK's dialog
// otherwise.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct FileChoice {
  std::string title;
  std::string filter_name;              // e.g. "Audio files"
  std::vector<std::string> mime_types;  // what the filter shows, e.g. "audio/*"
};

// Opens the chooser over `parent` (may be null) and returns at once; `done` runs
// on the UI thread once the dialog closes, with the chosen local path, or nothing
// when the user cancelled or chose nothing local.
void choose_file_to_open(GtkWindow* parent, const FileChoice& choice,
                         std::function<void(std::optional<std::string>)> done);

}  // namespace shell
