// The program as the end-to-end tests drive it. Everything is the shipped
// program's own except four seams, configured from the environment (only in
// this build):
//   KMP_E2E_CHOOSER_FILE       the folder chooser answers the path written in
//                              this file (missing or empty file: cancelled);
//                              each request is appended to <file>.log
//   KMP_E2E_LAUNCH_LOG         the opener appends each address here instead of
//                              starting a browser
//   KMP_E2E_ENCYCLOPEDIA_PORT, KMP_E2E_CA_FILE
//                              the encyclopedia look-up connects to
//                              127.0.0.1:<port> and trusts this certificate
// and automation: a WebDriver session may drive the window under the browser
// name "kelvane-music-player-e2e". The tests start the program themselves with
// WEBKIT_INSPECTOR_SERVER set (so they see its exit status) and attach
// WebKitWebDriver to it with --target; started by the driver without arguments
// it works the same.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.hpp"
#include "artist_meta/artist_meta.hpp"
#include "support/glib/glib.hpp"

namespace {

constexpr const char* kBrowserName = "kelvane-music-player-e2e";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void append_line(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

std::string read_trimmed(const std::string& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ScriptedDialogs final : public shell::Dialogs {
 public:
  explicit ScriptedDialogs(std::string answer_file) : answer_file_(std::move(answer_file)) {}

  void open(GtkWindow*, const shell::FileDialogRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    append_line(answer_file_ + ".log", "open\t" + request.title + "\tdirectory=" + (request.directory ? "1" : "0") +
                                           "\tmultiple=" + (request.multiple ? "1" : "0"));
    std::string path = answer_file_.empty() ? "" : read_trimmed(answer_file_);
    // Like the real chooser, the answer comes later on the main loop.
    kmp::glib::post_to_main([done = std::move(done), path] {
      if (path.empty()) {
        done(std::nullopt);
      } else {
        done(std::vector<std::string>{path});
      }
    });
  }

  void message(GtkWindow*, const std::string& text, std::function<void()> done) override {
    append_line(answer_file_ + ".log", "message\t" + text);
    kmp::glib::post_to_main(std::move(done));
  }

  void confirm(GtkWindow*, const std::string& text, std::function<void(bool)> done) override {
    append_line(answer_file_ + ".log", "confirm\t" + text);
    kmp::glib::post_to_main([done = std::move(done)] { done(true); });
  }

 private:
  std::string answer_file_;
};

class RecordingLauncher final : public shell::Launcher {
 public:
  explicit RecordingLauncher(std::string log) : log_(std::move(log)) {}
  kmp::Result<void> open_url(const std::string& url) override {
    append_line(log_, url);
    return {};
  }

 private:
  std::string log_;
};

}  // namespace

int main() {
  app::Seams seams;
  seams.dialogs = std::make_shared<ScriptedDialogs>(env("KMP_E2E_CHOOSER_FILE"));
  seams.launcher = std::make_shared<RecordingLauncher>(env("KMP_E2E_LAUNCH_LOG"));

  commands::Services services = app::real_services(&app::app_state);
  artist_meta::LookupOptions lookup;
  if (std::string port = env("KMP_E2E_ENCYCLOPEDIA_PORT"); !port.empty()) {
    lookup.connect_to = "::127.0.0.1:" + port;
  }
  lookup.ca_file = env("KMP_E2E_CA_FILE");
  services.spawn_command_task = artist_meta::make_spawner(&app::app_state, lookup);
  seams.services = std::move(services);

  seams.automation = kBrowserName;
  app::run(std::move(seams));
}
