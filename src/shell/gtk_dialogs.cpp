// Native dialogs through GTK, shown without blocking the main loop.

#include <gtk/gtk.h>

#include "shell/shell.hpp"
#include "support/glib/glib.hpp"

namespace shell {

namespace {

// Runs a dialog's answer inside a GTK signal, which nothing may unwind
// through; an answer that throws leaves its request to its reply guard.
template <typename Fn>
void run_guarded(Fn&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

// Carries a completion callback through GTK as the signal's user data. It is allocated with new
// when a dialog opens, and the response handler adopts it into a unique_ptr, so it is freed when
// that handler runs.
template <typename Done>
struct Pending {
  Done done;
};

// Copies every selected name, each passed through make_valid_utf8; the list and its strings belong
// to the caller, so all of them are freed once copied.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    paths.push_back(kmp::glib::make_valid_utf8(static_cast<const char*>(it->data)));
  }
  g_slist_free_full(files, g_free);
  return paths;
}

class GtkDialogs final : public Dialogs {
 public:
  void open(GtkWindow* parent, const FileDialogRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    // Ownership of the chooser passes to the response handler, which unrefs it; nothing here keeps
    // or frees it.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parent,
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
    auto* pending = new Pending<Done>{std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
                       std::optional<std::vector<std::string>> chosen;
                       // Any response other than accept, such as cancel or closing the dialog,
                       // leaves chosen empty, so done can tell a cancel apart from a selection.
                       if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
                       // The paths are read before this unref, since the unref may free the
                       // chooser.
                       g_object_unref(dialog);
                       // done runs after the dialog is released, so it may open another dialog
                       // straight away.
                       run_guarded([&] { pending->done(std::move(chosen)); });
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void message(GtkWindow* parent, const std::string& text, std::function<void()> done) override {
    show(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text, [done = std::move(done)](gint) { done(); });
  }

  void confirm(GtkWindow* parent, const std::string& text, std::function<void(bool)> done) override {
    show(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, text,
         [done = std::move(done)](gint response) { done(response == GTK_RESPONSE_OK); });
  }

 private:
  using ResponseFn = std::function<void(gint)>;

  static void show(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& text,
                   ResponseFn done) {
    // The "%s" format keeps the text from being read as a printf format, so a percent sign in it
    // is shown as it stands.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               buttons, "%s", text.c_str());
    auto* pending = new Pending<ResponseFn>{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                       std::unique_ptr<Pending<ResponseFn>> pending(static_cast<Pending<ResponseFn>*>(data));
                       // The dialog is destroyed before done runs, so an exception in done cannot
                       // leave it on screen.
                       gtk_widget_destroy(GTK_WIDGET(self));
                       run_guarded([&] { pending->done(response); });
                     }),
                     pending);
    gtk_widget_show(dialog);
  }
};

class DefaultLauncher final : public Launcher {
 public:
  kmp::Result<void> open_url(const std::string& url) override {
    GError* raw = nullptr;
    // When launching fails, the GError's message is returned; the fallback text names the URL if
    // no error was set.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
      kmp::glib::ErrorPtr error(raw);
      return kmp::make_error(error ? error->message : "cannot open " + url);
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }
std::shared_ptr<Launcher> make_default_launcher() { return std::make_shared<DefaultLauncher>(); }

}  // namespace shell
