// The real window under a display: start-up, the page, the bridge, the
// plugins, and the end of the process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "db/db.hpp"
#include "support/base64/base64.hpp"
#include "window_driver.hpp"

namespace {

using kmp::testing::loop_until;
using kmp::testing::page_eval;
using kmp::testing::page_invoke;
using kmp::testing::RecordingLauncher;
using kmp::testing::RunningApp;
using kmp::testing::ScriptedDialogs;

// With default seams on an empty data folder, this checks where the database is created, the
// window's size, limits and icon, and the reply envelopes for a good call, a badly typed argument
// and an unknown command.
TEST(Window, StartsOnAFreshDataFolderAndAnswersCommands) {
  RunningApp app;
  auto folder = app.data_home() / "com.kelvanemusicplayer";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "music_library.db"));
  // db_path in the app state must be the database file inside the newly created folder.
  EXPECT_EQ(app::app_state()->db_path, (folder / "music_library.db").string());

  WebKitWebView* view = app.view();
  // The page is served through the app scheme, not from a file: URI.
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  EXPECT_EQ(page_eval(view, "return document.title;"), "\"Kelvane Music Player\"");
  GtkWindow* window = app.shell().window();
  EXPECT_STREQ(gtk_window_get_title(window), "Kelvane Music Player");
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(1280, 800));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(std::make_pair(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon)), std::make_pair(32, 32));
  // Made smaller than its minimum, the window stops at 900 by 600.
  gtk_window_resize(window, 300, 200);
  // A resize is applied asynchronously, so the loop runs until the width leaves 1280; the 900 by
  // 600 expected afterwards is the minimum the window enforces.
  loop_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width != 1280;
  }, std::chrono::seconds(2));
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(900, 600));
  // The built page's module script runs (it renders into #root); the
  // placeholder page has none.
  EXPECT_TRUE(loop_until([&] {
    return page_eval(view, "const s = document.querySelector('script[type=module]');"
                           "return !s || document.getElementById('root').childElementCount > 0;") == "true";
  }, std::chrono::seconds(15)));

  // Successful replies are {"ok":...} envelopes; an albumId given as a string is refused with an
  // err envelope that names both the argument and the command.
  EXPECT_EQ(page_invoke(view, "get_albums", "{artistId: null}"), R"({"ok":[]})");
  EXPECT_EQ(page_invoke(view, "get_watched_folders", "{}"), R"({"ok":[]})");
  std::string bad = page_invoke(view, "get_album_tracks", R"({albumId: "7"})");
  EXPECT_NE(bad.find("\"err\""), std::string::npos) << bad;
  EXPECT_NE(bad.find("albumId"), std::string::npos) << bad;
  EXPECT_NE(bad.find("get_album_tracks"), std::string::npos) << bad;
  EXPECT_EQ(page_invoke(view, "no_such_command", "{}"), R"({"err":"command no_such_command not found"})");
}

// LANGUAGE, LC_ALL and LC_MESSAGES are cleared so that only LANG decides the locale the page sees,
// shown here by both navigator.language and number grouping.
TEST(Window, ThePageSpeaksTheProcessLocale) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", "de_DE.UTF-8", 1);
  RunningApp app;
  EXPECT_EQ(page_eval(app.view(), "return [navigator.language, (1234567).toLocaleString()];"),
            R"(["de-DE","1.234.567"])");
}

// Under the C locale, the page falls back to en-US with comma grouping.
TEST(Window, TheCLocaleGivesThePageEnglish) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", "C.UTF-8", 1);
  RunningApp app;
  EXPECT_EQ(page_eval(app.view(), "return [navigator.language, (1234567).toLocaleString()];"),
            R"(["en-US","1,234,567"])");
}

// / and an unknown path both serve the same document as /index.html, typed text/html and sent
// without a content-security-policy header.
TEST(Window, ServesThePageFilesAndFallsBackToTheDocument) {
  RunningApp app;
  std::string body = R"(
    const a = await fetch("/");
    const b = await fetch("/no/such/page");
    const c = await fetch("/index.html");
    return [a.status, a.headers.get("content-type"), a.headers.get("content-security-policy"),
            (await a.text()) === (await c.text()),
            (await b.text()).includes("<title>Kelvane Music Player</title>")];)";
  EXPECT_EQ(page_eval(app.view(), body), R"([200,"text/html",null,true,true])");

  // The path reaches the request rules still percent-encoded, and is decoded
  // exactly once.
  std::string types = R"(
    const type = async (path) => (await fetch(path)).headers.get("content-type");
    const script = document.querySelector("script[type=module]");
    return [await type("/kelvane-logo.svg/"), await type("/kelvane-logo%2Esvg"), await type("/kelvane-logo%252Esvg"),
            script ? await type(script.getAttribute("src")) : "text/javascript"];)";
  // %2E decodes once to a dot and finds the SVG, while %252E decodes once to %2E, which matches no
  // file, so the document fallback answers as text/html; a trailing slash still resolves to the
  // file.
  EXPECT_EQ(page_eval(app.view(), types), R"(["image/svg+xml","image/svg+xml","text/html","text/javascript"])");
}

// An 8 by 6 PNG is stored as a data URL labelled JPEG, and the reply is expected as image/png, so
// the served type does not follow that label; the image must also decode at its true size.
TEST(Window, ServesCoverPicturesFromTheLibrary) {
  kmp::testing::TempDir temp;
  ASSERT_TRUE(kmp::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=8x6", "-frames:v", "1",
                                    (temp / "cover.png").string()}));
  std::string png = kmp::testing::read_file(temp / "cover.png");
  RunningApp app;
  // A second connection to the running app's database adds the albums directly, without going
  // through the bridge.
  auto conn = db::open_connection(app::app_state()->db_path);
  ASSERT_TRUE(conn) << conn.error();
  auto with_cover = db::get_or_create_album(*conn, "Red", std::nullopt, std::nullopt,
                                            "data:image/jpeg;base64," + kmp::base64::encode(png));
  auto without_cover = db::get_or_create_album(*conn, "Plain", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(with_cover && without_cover);
  std::string body = R"(
    const url = "app://localhost/cover/)" + std::to_string(*with_cover) + R"(";
    const reply = await fetch(url);
    const bytes = (await reply.arrayBuffer()).byteLength;
    const image = new Image();
    image.src = url;
    await image.decode();
    const missing = async (path) => { try { return (await fetch(path)).ok; } catch { return "refused"; } };
    return [reply.status, reply.headers.get("content-type"), bytes, image.naturalWidth, image.naturalHeight,
            await missing("/cover/)" + std::to_string(*without_cover) + R"("), await missing("/cover/999999"),
            await missing("/cover/abc")];)";
  // An album without a cover, an unknown id and a non-numeric id all make fetch reject, which
  // missing reports as "refused" instead of a status.
  EXPECT_EQ(page_eval(app.view(), body),
            "[200,\"image/png\"," + std::to_string(png.size()) + ",8,6,\"refused\",\"refused\",\"refused\"]");
}

// The fixtures are made once into a shared folder; the MP3's name holds a space, so playback is
// also checked through a percent-encoded file URL.
TEST(Window, PlaysAndSeeksLocalAudioFiles) {
  auto fixtures = kmp::testing::shared_fixture_dir("window-audio", 1, [](const std::filesystem::path& dir) {
    kmp::testing::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=12", "-ac", "2", (dir / "tone.wav").string()});
    kmp::testing::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=12", "-ac", "2", "-b:a", "128k",
                          (dir / "tone one.mp3").string()});
  });
  RunningApp app;
  for (const char* name : {"tone.wav", "tone one.mp3"}) {
    std::string path = (fixtures / name).string();
    // The path is split on slashes and each segment encoded, so the space is escaped but the
    // separators stay as they are.
    std::string body = R"(
      const audio = new Audio();
      const url = "file://" + )" + std::string("\"") + path + "\"" + R"(.split("/").map(encodeURIComponent).join("/");
      const event = (name) => new Promise((resolve, reject) => {
        audio.addEventListener(name, resolve, {once: true});
        audio.addEventListener("error", () => reject("error " + (audio.error && audio.error.code)), {once: true});
      });
      audio.src = url;
      const until = async (test) => {
        for (let i = 0; i < 200 && !test(); ++i) await new Promise(r => setTimeout(r, 50));
        return test();
      };
      await audio.play();
      const played = await until(() => audio.currentTime > 0.5);
      const seeked = event("seeked");
      audio.currentTime = 8;
      await seeked;
      const moved_on = await until(() => audio.currentTime > 8.2);
      return [played, moved_on, Math.round(audio.duration)];)";
    // Playback must pass 0.5 s, a seek to 8 s must fire seeked and play on past 8.2 s, and the
    // 12-second tone must report a rounded duration of 12.
    EXPECT_EQ(page_eval(app.view(), body), "[true,true,12]") << name;
  }
}

// The scripted answers are used in order: the first open gets the folder, and the second gets
// null, as a cancelled chooser would.
TEST(Window, PluginCallsAreCheckedAndAnswered) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->answers = {std::vector<std::string>{"/music/folder"}, std::nullopt};
  auto launcher = std::make_shared<RecordingLauncher>();
  // No services are passed here, unlike the later tests that give their own as the third seam.
  RunningApp app(app::Seams{dialogs, launcher, std::nullopt});
  WebKitWebView* view = app.view();

  const std::string open_args = R"({options: {directory: true, multiple: false, title: "Select Music Folder"}})";
  EXPECT_EQ(page_invoke(view, "plugin:dialog|open", open_args), R"({"ok":"/music/folder"})");
  EXPECT_EQ(page_invoke(view, "plugin:dialog|open", open_args), R"({"ok":null})");
  ASSERT_EQ(dialogs->requests.size(), 2u);
  EXPECT_EQ(dialogs->requests[0].title, "Select Music Folder");
  EXPECT_TRUE(dialogs->requests[0].directory);

  struct Case {
    std::string key;
    std::string args;
    std::string reply;
  };
  // Each of these calls must be answered with an err envelope and reach neither dialog nor
  // launcher; open_url is itself allowed, but it refuses a file: address by a separate check.
  const Case refused[] = {
      {"plugin:fs|read_file", R"({path: "/etc/passwd"})", "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:fs|remove", R"({path: "/tmp/x"})", "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:dialog|save", "{}", "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:opener|reveal_item_in_dir", "{}", "Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
      {"plugin:window|close", "{}", "Command plugin:window|close not allowed by ACL"},
      {"plugin:opener|open_url", R"({url: "file:///etc/passwd"})", "Not allowed to open url file:///etc/passwd"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(page_invoke(view, c.key, c.args), R"({"err":")" + c.reply + R"("})") << c.key;
  }
  // Only the https address reaches the launcher, which records it without opening anything.
  EXPECT_EQ(page_invoke(view, "plugin:opener|open_url", R"({url: "https://en.wikipedia.org/wiki/X"})"),
            R"({"ok":null})");
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{"https://en.wikipedia.org/wiki/X"});
}

// A click on a child element of a target=_blank link must still reach the launcher, while an
// alt-click on a plain link opens nothing; neither may move the page away from index.html.
TEST(Window, LinkClicksGoToTheLauncherAndTheWindowStays) {
  auto launcher = std::make_shared<RecordingLauncher>();
  RunningApp app(app::Seams{nullptr, launcher, std::nullopt});
  WebKitWebView* view = app.view();
  std::string body = R"(
    const link = document.createElement("a");
    link.href = "https://example.org/artist";
    link.target = "_blank";
    const inner = document.createElement("span");
    link.appendChild(inner);
    document.body.appendChild(link);
    inner.click();
    const plain = document.createElement("a");
    plain.href = "https://example.org/elsewhere";
    document.body.appendChild(plain);
    plain.dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true, altKey: true}));
    return true;)";
  EXPECT_EQ(page_eval(view, body), "true");
  // The launcher is reached asynchronously after the click, so the loop keeps turning until it has
  // recorded something.
  EXPECT_TRUE(loop_until([&] { return !launcher->opened().empty(); }, std::chrono::seconds(10)));
  // Give a navigation, were one started, the chance to happen.
  page_eval(view, "await new Promise(r => setTimeout(r, 300)); return 1;");
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{"https://example.org/artist"});
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");

  // Neither a native load of a file: URI nor a script navigation to another origin may replace the
  // page; the URI must still be index.html afterwards.
  webkit_web_view_load_uri(view, "file:///etc/hostname");
  page_eval(view, "location.href = 'https://example.org/'; await new Promise(r => setTimeout(r, 300)); return 1;");
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
}

// The alert text and the number 42, arriving as the text "42", are recorded in order, and confirm
// yields the scripted false.
TEST(Window, AlertAndConfirmGoToNativeDialogs) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->confirm_answer = false;
  RunningApp app(app::Seams{dialogs, nullptr, std::nullopt});
  EXPECT_EQ(page_eval(app.view(), "alert('hello'); return await confirm(42);"), "false");
  EXPECT_EQ(dialogs->messages, (std::vector<std::string>{"hello", "42"}));
}

// Every malformed, oversized or failing message must get exactly one envelope, and the bridge must
// still serve a normal call afterwards; the scripted open and the replaced prepare_audio both
// throw, and only the second has its exception text in the reply.
TEST(Window, EveryMessageGetsOneAnswerAndTheWindowGoesOn) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->fail_open = true;
  commands::Services services = app::real_services(&app::app_state);
  services.prepare_audio = [](const std::string&) -> kmp::Result<std::string> {
    throw std::runtime_error("decoder broke");
  };
  RunningApp app(app::Seams{dialogs, nullptr, services});
  WebKitWebView* view = app.view();
  // Each message is posted as given; the reply is the envelope text, or
  // "no reply" when the promise never settles.
  struct Case {
    std::string message;  // a script expression
    std::string reply;    // the envelope
  };
  // deep nests the cmd value 100000 arrays deep and must be refused as a missing command name; the
  // next case pads a valid call with 8 MiB to show that a large message is still answered.
  const std::string deep = "'{\"cmd\":' + '['.repeat(100000) + ']'.repeat(100000) + '}'";
  const Case cases[] = {
      {"5", R"({"err":"invalid message: expected a JSON text"})"},
      {"'not json'", R"({"err":"invalid message: not JSON"})"},
      {"'[1]'", R"({"err":"invalid message: expected an object"})"},
      {"'{\"args\":{}}'", R"({"err":"invalid message: missing command name"})"},
      {"'{\"cmd\":null}'", R"({"err":"invalid message: missing command name"})"},
      {deep, R"({"err":"invalid message: missing command name"})"},
      {"JSON.stringify({cmd: 'get_albums', args: {artistId: null, pad: 'x'.repeat(8 << 20)}})", R"({"ok":[]})"},
      {"JSON.stringify({cmd: 'plugin:dialog|open', args: {options: {directory: true}}})", R"({"err":"Internal error"})"},
      {"JSON.stringify({cmd: 'prepare_audio', args: {path: '/music/a.aiff'}})",
       R"({"err":"Internal error: decoder broke"})"},
      {"JSON.stringify({cmd: 'plugin:dialog', args: {}})", R"({"err":"Command plugin:dialog not allowed by ACL"})"},
  };
  for (const Case& c : cases) {
    // Racing a 30 s timer turns a promise that never settles into the reply "no reply" instead of
    // running out page_eval's own timeout.
    std::string body = "const reply = window.webkit.messageHandlers.ipc.postMessage(" + c.message + ");"
                       "return await Promise.race([reply, new Promise(r => setTimeout(() => r('no reply'), 30000))]);";
    std::string json = page_eval(view, body);
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    // A string result is the envelope wrapped in JSON quotes and is unwrapped; anything else is
    // compared exactly as page_eval returned it.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup(json.c_str());
    EXPECT_EQ(text, c.reply) << c.message.substr(0, 120);
    g_free(text);
    g_object_unref(value);
    g_object_unref(context);
  }
  // After all the bad messages, an ordinary call must still be answered normally.
  EXPECT_EQ(page_invoke(view, "get_watched_folders", "{}"), R"({"ok":[]})");
}

// The GTK dialogs themselves: shown without holding the loop, and answered
// from the user's response.
TEST(Window, NativeDialogsAnswerWithoutHoldingTheLoop) {
  RunningApp app;
  WebKitWebView* view = app.view();
  // shown returns the last visible toplevel of the given type, or null; only the list is freed,
  // because the windows are not owned by the list.
  auto shown = [](GType type) -> GtkWidget* {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        found = GTK_WIDGET(it->data);
      }
    }
    g_list_free(windows);
    return found;
  };
  // The pending promise is kept on window so the chooser can be answered later, while other calls
  // go through meanwhile.
  ASSERT_EQ(page_eval(view, "window.chosen = window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: "
                            "'plugin:dialog|open', args: {options: {directory: true, multiple: false, title: "
                            "'Select Music Folder'}}})); return 1;"),
            "1");
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(loop_until([&] { return (chooser = shown(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; },
                         std::chrono::seconds(20)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Select Music Folder");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(page_invoke(view, "get_watched_folders", "{}"), R"({"ok":[]})");  // the loop goes on
  // Cancelling the real chooser settles the stored promise with a null ok envelope.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(page_eval(view, "return await window.chosen;"), R"("{\"ok\":null}")");

  ASSERT_EQ(page_eval(view, "window.answer = confirm('Remove?'); return 1;"), "1");
  GtkWidget* box = nullptr;
  ASSERT_TRUE(loop_until([&] { return (box = shown(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }, std::chrono::seconds(20)));
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  EXPECT_STREQ(text, "Remove?");
  g_free(text);
  // An OK response to the message dialog makes the page's confirm yield true.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_EQ(page_eval(view, "return await window.answer;"), "true");
}

// The real services, but with a folder scan that runs until the test lets it
// end, replying `count`.
struct HeldScan {
  // started tells the test that the scan has begun, and released lets it finish; both are atomics
  // because the scan runs off the test's thread.
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  std::uint64_t count = 0;

  commands::Services services() {
    commands::Services services = app::real_services(&app::app_state);
    // The replaced scan_folder waits in 5 ms steps until released, then returns count; it captures
    // this, so the HeldScan must outlive the app that holds these services.
    services.scan_folder = [this](const commands::AppState&, const std::string&) -> kmp::Result<std::uint64_t> {
      started = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return count;
    };
    return services;
  }
};

TEST(Window, ALongCommandDoesNotHoldTheWindow) {
  // scan is declared before app, so it is destroyed after the app whose services point at it.
  HeldScan scan{.count = 3};
  RunningApp app(app::Seams{nullptr, nullptr, scan.services()});
  WebKitWebView* view = app.view();
  kmp::testing::TempDir music;
  std::string body = "window.scanReply = window.webkit.messageHandlers.ipc.postMessage(JSON.stringify("
                     "{cmd: 'add_watched_folder', args: {path: '" + music.path().string() + "'}})); return 1;";
  ASSERT_EQ(page_eval(view, body), "1");
  // The first command is known to be inside the scan before any later step runs.
  ASSERT_TRUE(loop_until([&] { return scan.started.load(); }));
  // The scan is still running: the window keeps answering, and the next
  // command waits its turn behind the scan.
  EXPECT_EQ(page_eval(view, "return document.title.length;"), "20");
  std::string second = "window.second = window.webkit.messageHandlers.ipc.postMessage("
                       "JSON.stringify({cmd: 'get_watched_folders', args: {}})); return 1;";
  ASSERT_EQ(page_eval(view, second), "1");
  // Losing a 300 ms race shows the second command is still queued behind the held scan.
  EXPECT_EQ(page_eval(view, "return await Promise.race([window.second, new Promise(r => setTimeout(() => r('waiting'), 300))]);"),
            "\"waiting\"");
  scan.released = true;
  // Releasing the scan settles the first reply with count 3, and then the queued listing includes
  // the newly added folder.
  EXPECT_EQ(page_eval(view, "return await window.scanReply;"), R"("{\"ok\":3}")");
  std::string folders = page_eval(view, "return await window.second;");
  EXPECT_NE(folders.find(music.path().filename().string()), std::string::npos) << folders;
}

// The web processes this test process started.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  // Each /proc entry's stat line is read, and only web processes whose parent is this process are
  // kept.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = kmp::testing::read_file(entry.path() / "stat");
    // "<pid> (<comm>) <state> <ppid> ..."; the name is cut to 15 bytes.
    auto close = stat.rfind(')');
    // rfind finds the last ')', so a name that itself holds ')' does not shift the fields read
    // after it.
    if (close == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
    // The parent pid starts four characters after ')', past the space, the one-letter state and
    // the next space; the leading atoi reads the process's own pid.
    if (std::atoi(stat.c_str() + close + 4) == ::getpid()) found.push_back(std::atoi(stat.c_str()));
  }
  return found;
}

// Standard error of this process, caught in a file while it lives.
class CaughtStderr {
 public:
  // saved_ keeps a duplicate of the original descriptor 2, and the capture file replaces
  // descriptor 2 for the whole process, so writes from every thread land in the file.
  CaughtStderr() : saved_(::dup(2)) {
    int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CaughtStderr() { restore(); }
  std::string text() {
    // stdio's buffer is flushed first, so text written through stderr is in the file before it is
    // read.
    std::fflush(stderr);
    return kmp::testing::read_file(dir_ / "stderr");
  }
  void restore() {
    // saved_ is set to -1 after the first restore, so a later call and the destructor do nothing.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  kmp::testing::TempDir dir_;
  int saved_;
};

// The web processes are killed while a command is still running, so its reply is owed to a page
// that is gone; the view must reload by itself, lose the old page's globals, keep serving commands
// and report the crash on stderr.
TEST(Window, ALostWebProcessGivesAFreshWorkingPage) {
  HeldScan scan{.count = 2};
  RunningApp app(app::Seams{nullptr, nullptr, scan.services()});
  WebKitWebView* view = app.view();
  int loads = 0;
  // loads counts only finished loads after this point, so 1 means exactly one reload since the
  // kill.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                     if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                   }),
                   &loads);
  kmp::testing::TempDir music;
  // The old page is owed the answer of a command that is still running when
  // its process goes.
  ASSERT_EQ(page_eval(view, "window.before = 1; window.webkit.messageHandlers.ipc.postMessage(JSON.stringify("
                            "{cmd: 'add_watched_folder', args: {path: '" + music.path().string() + "'}})); return 1;"),
            "1");
  ASSERT_TRUE(loop_until([&] { return scan.started.load(); }));

  // Capture begins just before the kill, so the file holds only the lines about the two reloads.
  CaughtStderr caught;
  std::vector<pid_t> killed = web_processes();
  ASSERT_FALSE(killed.empty());
  // SIGKILL is sent to every web process this process started, so the view sees a crash rather
  // than an orderly end.
  for (pid_t pid : killed) ::kill(pid, SIGKILL);
  ASSERT_TRUE(loop_until([&] { return loads == 1; }, std::chrono::seconds(60))) << "the page was not loaded again";
  // The scan is released only after the reload, so its answer is due to the page that no longer
  // exists.
  scan.released = true;
  // The old page's answer goes nowhere, and nothing breaks on the way.
  page_eval(view, "await new Promise(r => setTimeout(r, 300)); return 1;");
  EXPECT_EQ(page_eval(view, "return typeof window.before;"), "\"undefined\"");
  EXPECT_EQ(webkit_web_view_get_uri(view), std::string("app://localhost/index.html"));
  std::string folders = page_invoke(view, "get_watched_folders", "{}");
  EXPECT_NE(folders.find(music.path().filename().string()), std::string::npos) << folders;
  // The reloaded page runs in new processes, not the killed ones.
  EXPECT_NE(web_processes(), killed);

  // Ended on purpose, it comes back the same way, saying so.
  webkit_web_view_terminate_web_process(view);
  ASSERT_TRUE(loop_until([&] { return loads == 2; }, std::chrono::seconds(60))) << "the page was not loaded again";
  EXPECT_EQ(page_invoke(view, "get_albums", "{artistId: null}"), R"({"ok":[]})");
  // stderr is restored before reading, so later output goes to the real stream and the comparison
  // sees just these two lines.
  caught.restore();
  EXPECT_EQ(caught.text(),
            "The page's web process crashed; loading the page again\n"
            "The page's web process was terminated through the API; loading the page again\n");
}

// Counts visible windows of the normal toplevel type, so popups and menus do not change the
// number.
int shown_windows() {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window))) ++count;
  }
  g_list_free(windows);
  return count;
}

TEST(Window, NewWindowsAreNeverOpened) {
  RunningApp app;
  WebKitWebView* view = app.view();
  bool ended = false;
  // ended records whether the web process went down during the new-window attempts.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &ended);
  // The count is taken before the attempts, so the last check shows that no window was added.
  const int windows = shown_windows();
  // window.open must return null for a file: address, another origin and a same-origin page alike,
  // with the web process staying up.
  EXPECT_EQ(page_eval(view, R"(
    const opened = [window.open("file:///etc/hostname"), window.open("https://example.org/", "_blank"),
                    window.open("app://localhost/other", "_blank")];
    await new Promise(r => setTimeout(r, 300));
    return opened.map(w => w === null);)"),
            "[true,true,true]");
  EXPECT_FALSE(ended);

  // A file: link opened in a new window is left to the page by the opener.
  // WebKit's web process falls over on it before the window is even asked
  // (WebKitGTK 2.50); the window then shows a fresh page, and never the file.
  ASSERT_EQ(page_eval(view, R"(
    const link = document.createElement("a");
    link.href = "file:///etc/hostname";
    link.target = "_blank";
    document.body.appendChild(link);
    setTimeout(() => link.click(), 200);
    return 1;)"),
            "1");
  int loads = 0;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                     if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                   }),
                   &loads);
  // A 5 s limit keeps this from waiting long if the web process dies mid-script.
  page_eval(view, "await new Promise(r => setTimeout(r, 500)); return 1;", std::chrono::seconds(5));
  // The crash depends on WebKit's behaviour, so a reload is required only when the termination was
  // actually seen.
  loop_until([&] { return ended; }, std::chrono::seconds(2));
  if (ended) {
    ASSERT_TRUE(loop_until([&] { return loads > 0; })) << "the page was not loaded again";
  }
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  EXPECT_EQ(page_invoke(view, "get_watched_folders", "{}"), R"({"ok":[]})");
  EXPECT_EQ(shown_windows(), windows);
}

// What a right click at a point of the page would show: the stock actions of
// the menu's items after the window's own handler, or none when the menu is
// not shown at all.
struct MenuSeen {
  bool asked = false;
  bool shown = false;
  // before is filled by the emission hook, after by the handler that runs after the window's own;
  // shown stays false when the window's handler stops the menu.
  std::vector<WebKitContextMenuAction> before;  // as WebKit built it
  std::vector<WebKitContextMenuAction> after;   // as it would be shown
};

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  // Separators report NO_ACTION here, which the ends-of-menu checks rely on.
  std::vector<WebKitContextMenuAction> actions;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next)
    actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
  return actions;
}

MenuSeen right_click(WebKitWebView* view, double x, double y) {
  MenuSeen seen;
  // The hook sees the menu first; the handler connected last runs after the
  // window's own, and only if that one let the menu through. It keeps the
  // menu from popping up.
  guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  // values[1] is the menu, values[0] being the view; returning TRUE keeps the hook installed until
  // it is removed below.
  gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        auto* out = static_cast<MenuSeen*>(data);
        out->asked = true;
        out->before = actions_of(WEBKIT_CONTEXT_MENU(g_value_get_object(&values[1])));
        return TRUE;
      },
      &seen, nullptr);
  // Returning TRUE stops the menu from popping up, so the test never leaves a real menu on screen.
  gulong handler = g_signal_connect(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
        auto* out = static_cast<MenuSeen*>(data);
        out->shown = true;
        out->after = actions_of(menu);
        return TRUE;
      }),
      &seen);

  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    // A press and a release of the secondary button are sent straight to the view; the extra
    // reference on the window is dropped again by gdk_event_free.
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(GTK_WIDGET(view), event);
    gdk_event_free(event);
  }
  // Only asked is waited for, since shown stays false whenever the window's handler blocks the
  // menu.
  loop_until([&] { return seen.asked; }, std::chrono::seconds(20));
  // The handler and hook are removed before seen goes out of scope, so later menus cannot write
  // into a dead local.
  g_signal_handler_disconnect(view, handler);
  g_signal_remove_emission_hook(signal, hook);
  return seen;
}

bool has(const std::vector<WebKitContextMenuAction>& actions, WebKitContextMenuAction action) {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

TEST(Window, TheContextMenuOffersOnlyTextEditing) {
  RunningApp app;
  WebKitWebView* view = app.view();
  const std::string find_box = "const box = document.querySelector('input[placeholder=\"Search...\"]');";
  // The placeholder page has no module script and so no search box to click.
  if (page_eval(view, "return document.querySelector('script[type=module]') !== null;") != "true")
    GTEST_SKIP() << "the placeholder page has no search box";
  ASSERT_TRUE(loop_until([&] { return page_eval(view, find_box + "return box !== null;") == "true"; },
                         std::chrono::seconds(15)));
  // The centre of the search box, and a point of the track list's empty area.
  std::string points = page_eval(view, find_box + R"(
    const r = box.getBoundingClientRect();
    const x = innerWidth / 2, y = innerHeight / 2, there = document.elementFromPoint(x, y);
    const editable = there.isContentEditable || ["INPUT", "TEXTAREA"].includes(there.tagName);
    return [r.x + r.width / 2, r.y + r.height / 2, x, y, editable];)");
  double box_x = 0, box_y = 0, page_x = 0, page_y = 0;
  // The format requires the last value to be false, so sscanf returns 4 only when the centre of
  // the page is not an editable element.
  ASSERT_EQ(std::sscanf(points.c_str(), "[%lf,%lf,%lf,%lf,false]", &box_x, &box_y, &page_x, &page_y), 4) << points;

  MenuSeen page = right_click(view, page_x, page_y);
  ASSERT_TRUE(page.asked) << "no context menu was asked for";
  // WebKit itself offers reload on the page background, yet shown must stay false: the window's
  // handler blocks the menu there.
  EXPECT_TRUE(has(page.before, WEBKIT_CONTEXT_MENU_ACTION_RELOAD));  // what WebKit offers by itself
  EXPECT_FALSE(page.shown) << "a menu of " << page.after.size() << " items";

  MenuSeen field = right_click(view, box_x, box_y);
  ASSERT_TRUE(field.asked) << "no context menu was asked for";
  ASSERT_TRUE(field.shown);
  // Inside a text field, WebKit's editing menu passes through unchanged.
  EXPECT_EQ(field.after, field.before);  // WebKit's own editing menu, whole
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL})
    EXPECT_TRUE(has(field.after, action)) << action;
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD})
    EXPECT_FALSE(has(field.after, action)) << action;
  // No separator at either end.
  ASSERT_FALSE(field.after.empty());
  EXPECT_NE(field.after.front(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
  EXPECT_NE(field.after.back(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
}

TEST(WindowExit, ClosingTheWindowEndsTheProcessWithStatusZero) {
  // The threadsafe style runs the test body again in a freshly executed child, so GTK and WebKit
  // start clean there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 must come from the program ending itself once the window closes; falling through
  // to exit(3) would fail the test.
  EXPECT_EXIT(
      {
        RunningApp app;
        gtk_window_close(app.shell().window());
        loop_until([] { return false; }, std::chrono::seconds(20));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The decode goes on in the command thread while the window closes; its
// partial copy must not outlive the process.
TEST(WindowExit, ClosingTheWindowDuringADecodeRemovesItsPartialCopy) {
  // In the threadsafe style the child runs this whole body again from the top, so the setup below
  // must not repeat there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this body again from the top: it finds the folder
  // the parent made through the environment.
  std::optional<kmp::testing::TempDir> own;
  std::filesystem::path temp;
  // In the child, the variable is already set and the parent's folder and file are reused rather
  // than made again.
  if (const char* given = std::getenv("KMP_EXIT_TEST_DIR")) {
    temp = given;
  } else {
    own.emplace();
    temp = own->path();
    setenv("KMP_EXIT_TEST_DIR", temp.c_str(), 1);
    kmp::testing::write_silent_aiff(temp / "long.aiff", 250'000'000);  // 94 minutes
  }
  // The cache folder lives under the TMPDIR the child sets to temp/tmp, and is named after the
  // effective user.
  const auto cache = temp / "tmp" / ("kelvane-music-player-cache-" + std::to_string(::geteuid()));
  // A missing folder sets error and yields an empty list instead of throwing.
  auto partials = [&] {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(cache, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
      if (it->path().filename().string().find(".part-") != std::string::npos) found.push_back(it->path().string());
    }
    return found;
  };
  // The child waits up to 30 s for a .part- file to show the decode has begun, exiting with 4 if
  // none appears, then closes the window in the middle of the decode.
  EXPECT_EXIT(
      {
        std::filesystem::create_directories(temp / "tmp");
        setenv("TMPDIR", (temp / "tmp").c_str(), 1);
        RunningApp app;
        page_eval(app.view(), "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'prepare_audio', "
                              "args: {path: '" + (temp / "long.aiff").string() + "'}})); return 1;");
        if (!loop_until([&] { return !partials().empty(); }, std::chrono::seconds(30))) std::exit(4);
        gtk_window_close(app.shell().window());
        loop_until([] { return false; }, std::chrono::seconds(20));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  // Back in the parent, the cache folder must remain but hold no partial copy.
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_EQ(partials(), std::vector<std::string>{});
  // The variable is cleared so a later run of this test in the same process makes its own folder.
  unsetenv("KMP_EXIT_TEST_DIR");
}

}  // namespace

namespace {

// A plain file where the data folder should be makes setup fail; the process must exit with 1 and
// print the shell's message, matched as a regular expression.
TEST(WindowExit, ASetupFailureStopsWithTheShellsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunningApp app({}, [](const std::filesystem::path& data) {
          // prepare runs after XDG_DATA_HOME points at the temporary folder and before the program
          // starts.
          kmp::testing::write_file(data / "com.kelvanemusicplayer", "a plain file");
        });
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "error while running setup hook: cannot create folder .*com.kelvanemusicplayer: ");
}

}  // namespace

namespace {

// A setup hook that throws must stop the process with status 1 and the exception's text; the loop
// is only turned if start succeeded, and exit(3) marks falling through.
TEST(WindowExit, ASetupHookThatThrowsStopsWithTheShellsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::Builder builder;
        builder.setup([](shell::Shell&) -> kmp::Result<void> { throw std::runtime_error("disk vanished"); });
        auto started = builder.start(app::build_app_context(app::embedded_page_assets()));
        if (started) loop_until([] { return false; }, std::chrono::seconds(20));
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "error while running setup hook: disk vanished");
}

}  // namespace
