/*
 * Fakes the program's dialogs and URL launcher so tests can script them and read back what they
 * were asked, and drives the GTK main loop from test code. loop_until turns the default main
 * context until a predicate holds or time runs out. page_eval builds on it to wait for the result
 * of an asynchronous script, and page_invoke builds on page_eval to post one bridge message and
 * unwrap its reply. RunningApp points XDG_DATA_HOME at its own temporary folder, starts the
 * program in-process, and waits with loop_until until the page has finished loading.
 */
#include "window_driver.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <stdexcept>

namespace kmp::testing {

void ScriptedDialogs::open(GtkWindow*, const shell::FileDialogRequest& request,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
  // The request is recorded before the failure check, so a test that sets fail_open still sees
  // every attempt in requests.
  requests.push_back(request);
  if (fail_open) throw std::runtime_error("the chooser broke");
  std::optional<std::vector<std::string>> answer;
  // When the script has run out of answers, done gets an empty optional, the same as a cancelled
  // chooser; erasing the front keeps the answers in the order they were queued.
  if (!answers.empty()) {
    answer = answers.front();
    answers.erase(answers.begin());
  }
  done(std::move(answer));
}

void ScriptedDialogs::message(GtkWindow*, const std::string& text, std::function<void()> done) {
  messages.push_back(text);
  done();
}

void ScriptedDialogs::confirm(GtkWindow*, const std::string& text, std::function<void(bool)> done) {
  // confirm writes to the same messages list as message, so a test sees alert and confirm texts
  // interleaved in call order.
  messages.push_back(text);
  done(confirm_answer);
}

kmp::Result<void> RecordingLauncher::open_url(const std::string& url) {
  // The mutex guards opened_, so opened() can copy the list while open_url is being called on
  // another thread.
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

std::vector<std::string> RecordingLauncher::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The deadline is checked only between iterations, so a done() that blocks, or one long
    // dispatch, can run past timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    // A non-blocking iteration plus a 1 ms sleep when nothing is pending keeps the wait from
    // spinning the CPU, while done() is still polled about once a millisecond.
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

std::string page_eval(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout) {
  struct Outcome {
    bool done = false;
    std::string text;
  };
  auto* outcome = new Outcome;  // leaked on time-out: the callback may still come
  // body becomes the body of an async function; the callback is dispatched from the main loop,
  // which loop_until below keeps turning.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          // A failed call is reported as "throw:" followed by the error text, or by "?" when no
          // GError came back.
          out->text = std::string("throw:") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // A null JSON text, as jsc_value_to_json gives for an undefined result, becomes the word
          // undefined.
          out->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        out->done = true;
      },
      outcome);
  if (!loop_until([&] { return outcome->done; }, timeout)) return "timeout";
  std::string text = outcome->text;
  delete outcome;
  return text;
}

std::string page_invoke(WebKitWebView* view, const std::string& cmd, const std::string& args_json) {
  // args_json is spliced in as a script expression rather than parsed, so callers may write bare
  // keys such as {artistId: null}.
  std::string body = "return await window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: " +
                     std::string("\"") + cmd + "\", args: " + args_json + "}));";
  std::string json = page_eval(view, body);
  // The reply is a JSON text carried as a string; unwrap the outer quotes.
  if (json.size() >= 2 && json.front() == '"') {
    // A fresh JSC context parses the quoted JSON string back into its contents, so a result of
    // "{\"ok\":[]}" comes out as {"ok":[]}; any other result, such as "timeout" or a throw: text,
    // is returned as it is.
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    char* text = jsc_value_to_string(value);
    std::string out = text;
    g_free(text);
    g_object_unref(value);
    g_object_unref(context);
    return out;
  }
  return json;
}

RunningApp::RunningApp(app::Seams seams, const std::function<void(const std::filesystem::path&)>& prepare) {
  // XDG_DATA_HOME is set before prepare and start, so both the prepared files and the program's
  // own data folder end up under data_.
  setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  if (prepare) prepare(data_.path());
  auto started = app::start(std::move(seams));
  if (!started) {
    // After a failed start, shell_ stays null and only a non-fatal failure is recorded, so shell()
    // and view() must not be called on this object.
    ADD_FAILURE() << started.error();
    return;
  }
  shell_ = *started;
  // The page counts as loaded once the view exists, the app state is set, loading has stopped and
  // a URI is present; the wait is bounded at two minutes.
  bool loaded = loop_until([&] {
    WebKitWebView* v = shell_->web_view();
    return v != nullptr && app::app_state() != nullptr && !webkit_web_view_is_loading(v) &&
           webkit_web_view_get_uri(v) != nullptr;
  }, std::chrono::seconds(120));
  EXPECT_TRUE(loaded) << "the page did not load";
}

}  // namespace kmp::testing
