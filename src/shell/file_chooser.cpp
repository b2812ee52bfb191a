#include "file_chooser.hpp"

#include "linux/glib_ptr.hpp"

namespace shell {

namespace {

struct PendingChoice {
  GtkFileChooserNative* dialog;
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    sunhollow::GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name) path = std::string(name.get());
  }
  auto done = std::move(pending->done);
  // The dialog holds the last reference the program keeps; it goes with the answer.
  g_object_unref(pending->dialog);
  delete pending;
  done(std::move(path));
}

}  // namespace

void choose_file_to_open(GtkWindow* parent, const FileChoice& choice,
                         std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      choice.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  // Only files on this machine can be copied; a remote location has no path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  if (!choice.mime_types.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(filter, choice.filter_name.c_str());
    for (const auto& type : choice.mime_types) gtk_file_filter_add_mime_type(filter, type.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingChoice{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell
