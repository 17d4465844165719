// The opener's address check with a recording launcher, and the dialog
// plugin through a scripted chooser.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace {

// Stands in for the launcher: records each URL it is handed, or fails every call with `failure`
// when that is set, recording nothing.
class RecordingLauncher final : public shell::Launcher {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  kmp::Result<void> open_url(const std::string& url) override {
    if (failure) return kmp::make_error(*failure);
    opened.push_back(url);
    return {};
  }
};

// Stands in for the dialogs and answers at once. open replies with `answer` (nullopt acting as a
// cancelled chooser), confirm always says yes, and each request or text is recorded for the test
// to inspect.
class ScriptedDialogs final : public shell::Dialogs {
 public:
  std::optional<std::vector<std::string>> answer;
  std::vector<shell::FileDialogRequest> requests;
  std::vector<std::string> texts;
  void open(GtkWindow*, const shell::FileDialogRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    requests.push_back(request);
    done(answer);
  }
  void message(GtkWindow*, const std::string& text, std::function<void()> done) override {
    texts.push_back(text);
    done();
  }
  void confirm(GtkWindow*, const std::string& text, std::function<void(bool)> done) override {
    texts.push_back(text);
    done(true);
  }
};

shell::Reply call(const shell::Plugin& plugin, const std::string& command, const std::string& args) {
  std::optional<shell::Reply> reply;
  int answers = 0;
  plugin.handle(shell::PluginCall{command, args, nullptr, [&](shell::Reply r) {
                                    ++answers;
                                    reply = std::move(r);
                                  }});
  EXPECT_EQ(answers, 1) << command << " " << args;
  return reply.value_or(shell::Reply{false, "no answer"});
}

TEST(Opener, OpensOnlyTheFourKindsOfAddress) {
  auto launcher = std::make_shared<RecordingLauncher>();
  shell::Plugin opener = shell::opener_plugin(launcher);
  EXPECT_EQ(opener.name, "opener");
  EXPECT_EQ(opener.page_script, shell::opener_page_script());
  const std::vector<std::string> opens = {"mailto:someone@example.org", "tel:+15551234", "http://example.org/",
                                          "https://en.wikipedia.org/wiki/Nina_Simone"};
  const std::vector<std::string> refused = {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/",
                                            "",                   "https:",              "HTTPS://example.org/",
                                            "mailto",             " https://example.org", "data:text/html,x"};
  for (const auto& url : opens) {
    // The URL is pasted into the JSON unescaped, which holds only because none of these contain
    // quotes or backslashes.
    auto reply = call(opener, "open_url", R"({"url":")" + url + R"("})");
    EXPECT_TRUE(reply.ok) << url << ": " << reply.text;
    EXPECT_EQ(reply.text, "null");
  }
  for (const auto& url : refused) {
    auto reply = call(opener, "open_url", R"({"url":")" + url + R"("})");
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.text, "Not allowed to open url " + url);
  }
  // The launcher saw the allowed URLs in the order sent and none of the refused ones.
  EXPECT_EQ(launcher->opened, opens);
}

// Arguments that are not an object with a string `url` fail before the launcher is reached. A
// launcher error's message becomes the reply text unchanged, and nothing is recorded.
TEST(Opener, BadArgumentsAndLauncherFailures) {
  auto launcher = std::make_shared<RecordingLauncher>();
  shell::Plugin opener = shell::opener_plugin(launcher);
  for (const char* args : {"{}", R"({"url":5})", R"({"url":null})", "[]", "not json"}) {
    EXPECT_FALSE(call(opener, "open_url", args).ok) << args;
  }
  EXPECT_EQ(call(opener, "open_url", "{}").text, "invalid args `url` for command `open_url`: missing required key");
  launcher->failure = "No application is registered as handling this file";
  auto reply = call(opener, "open_url", R"({"url":"https://example.org/"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "No application is registered as handling this file");
  EXPECT_TRUE(launcher->opened.empty());
}

// The request carries the title, directory and multiple options. A single pick comes back as a
// JSON string, with its quotes escaped and its bytes beyond ASCII left as they are.
TEST(DialogPlugin, FolderChooserThroughTheSeam) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  shell::Plugin dialog = shell::dialog_plugin(dialogs);
  const std::string args = R"({"options":{"directory":true,"multiple":false,"title":"Select Music Folder"}})";

  dialogs->answer = std::vector<std::string>{"/home/me/Music \"live\"/\xC3\xA9t\xC3\xA9"};
  auto chosen = call(dialog, "open", args);
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.text, "\"/home/me/Music \\\"live\\\"/\xC3\xA9t\xC3\xA9\"");
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].title, "Select Music Folder");
  EXPECT_TRUE(dialogs->requests[0].directory);
  EXPECT_FALSE(dialogs->requests[0].multiple);

  dialogs->answer = std::nullopt;  // cancelled
  // A cancelled chooser replies with JSON null rather than failing.
  EXPECT_EQ(call(dialog, "open", args).text, "null");

  dialogs->answer = std::vector<std::string>{"/a", "/b"};
  // With multiple set, the paths come back as a JSON array; directory is false when the options
  // leave it out.
  EXPECT_EQ(call(dialog, "open", R"({"options":{"multiple":true}})").text, R"(["/a","/b"])");
  EXPECT_FALSE(dialogs->requests.back().directory);

  // A directory option of the wrong type is rejected rather than read as true.
  EXPECT_FALSE(call(dialog, "open", R"({"options":{"directory":"yes"}})").ok);
}

// message replies null and confirm relays the scripted yes as true; both pass their text to the
// dialogs, and a missing message fails.
TEST(DialogPlugin, MessageAndConfirm) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  shell::Plugin dialog = shell::dialog_plugin(dialogs);
  EXPECT_EQ(call(dialog, "message", R"({"message":"hello"})").text, "null");
  EXPECT_EQ(call(dialog, "confirm", R"({"message":"sure?"})").text, "true");
  EXPECT_EQ(dialogs->texts, (std::vector<std::string>{"hello", "sure?"}));
  EXPECT_FALSE(call(dialog, "message", "{}").ok);
}

// The fs plugin is registered under its name with no page script, yet reading any path is refused.
TEST(FsPlugin, RegisteredButReachesNoFile) {
  shell::Plugin fs = shell::fs_plugin();
  EXPECT_EQ(fs.name, "fs");
  EXPECT_TRUE(fs.page_script.empty());
  EXPECT_FALSE(call(fs, "read_file", R"({"path":"/etc/passwd"})").ok);
}

}  // namespace
