#pragma once
// Drives the real window from a test: starts the program in-process on a
// temporary data folder, runs the GTK loop until conditions hold, and
// evaluates scripts in the page.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/testing.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace kmp::testing {

// A folder chooser that answers from a script, and records what it was asked.
class ScriptedDialogs final : public shell::Dialogs {
 public:
  std::vector<std::optional<std::vector<std::string>>> answers;  // consumed front to back
  std::vector<shell::FileDialogRequest> requests;
  std::vector<std::string> messages;
  bool confirm_answer = true;
  bool fail_open = false;  // open() throws instead of answering

  void open(GtkWindow*, const shell::FileDialogRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void message(GtkWindow*, const std::string& text, std::function<void()> done) override;
  void confirm(GtkWindow*, const std::string& text, std::function<void(bool)> done) override;
};

// Records the addresses it is asked to open; opens nothing.
class RecordingLauncher final : public shell::Launcher {
 public:
  kmp::Result<void> open_url(const std::string& url) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Runs the main loop until `done` holds or `timeout` passes; false on timeout.
bool loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs `body` as an async function in the page and yields the JSON of its
// result, or "throw:<text>" when it throws.
std::string page_eval(WebKitWebView* view, const std::string& body,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Sends one invoke through the bridge, as the page does; yields the reply
// envelope's JSON text.
std::string page_invoke(WebKitWebView* view, const std::string& cmd, const std::string& args_json);

// The program started in this process with its data under a fresh
// XDG_DATA_HOME; the page is loaded when the constructor returns.
class RunningApp {
 public:
  // `prepare` may fill the data folder before the program starts.
  explicit RunningApp(app::Seams seams = {},
                      const std::function<void(const std::filesystem::path&)>& prepare = nullptr);
  shell::Shell& shell() { return *shell_; }
  WebKitWebView* view() { return shell_->web_view(); }
  const std::filesystem::path& data_home() const { return data_.path(); }

 private:
  TempDir data_;
  shell::Shell* shell_ = nullptr;
};

}  // namespace kmp::testing
