#pragma once
// Our thin web-view shell over GTK 3 and WebKitGTK 4.1: one window with one web
// view showing the embedded page on app://localhost/, the bridge that carries
// the page's calls ("ipc" script message handler) to the commands and plugins,
// the one command thread, the permission check and the opener, dialog and
// file-system plugins.
//
// Threads: everything here belongs to the GTK main thread unless a declaration
// says otherwise. The command handler runs on the command thread, the cover
// source on a small background pool; both answer through a Responder or a
// return value that the shell carries back to the main loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// ---------------------------------------------------------------------------
// Embedded page files

// One file of the built page: its key (path below the page folder, "/"-rooted)
// and its bytes as one Brotli stream. Points into read-only program data.
struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

// Entries sorted by key (byte order), so look-ups are binary searches.
struct AssetTable {
  std::span<const AssetEntry> entries;
  const AssetEntry* find(std::string_view key) const;
};

// The page files with their content-security-policy script hashes (the quoted
// "'sha256-…'" form). Small; refers to static data only.
struct PageAssets {
  AssetTable table;
  std::vector<std::string> script_hashes;
};

// A request path as the asset rules read it: one trailing "/" dropped, then
// percent-decoded (invalid UTF-8 becomes U+FFFD).
std::string decode_request_path(std::string_view raw_path);

// The entry that answers a request path on the app origin: the decoded path
// ("" means "index.html", else one leading "/" dropped), then path + ".html",
// path + "/index.html" and finally "index.html". Null when even the document is
// missing.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view raw_path);

// Decompresses an entry in full. Fails with "invalid compressed asset <key>".
kmp::Result<std::string> decompress_asset(const AssetEntry& entry);

// The content type of a served file: from its name's extension, else guessed
// from its bytes.
std::string content_type_for(std::string_view key, std::string_view bytes);

struct ServedFile {
  std::string bytes;
  std::string content_type;
};

// resolve_asset + decompress_asset + content_type_for; fails with
// "asset not found" when no entry answers. Any thread.
kmp::Result<ServedFile> serve_asset(const AssetTable& table, std::string_view raw_path);

// ---------------------------------------------------------------------------
// Permissions of page calls to plugin commands ("plugin:<module>|<command>")

struct Grant {
  std::string key;             // "plugin:dialog|open"
  std::string window_pattern;  // glob over window labels ("main")
};

// Grants apply to pages of the app's own origin only. Immutable; any thread.
class Permissions {
 public:
  explicit Permissions(std::vector<Grant> grants);
  // Ok when a grant for `key` matches `window_label` and the page is local;
  // otherwise "Command " + key + " not allowed by ACL".
  kmp::Result<void> check(std::string_view key, std::string_view window_label, bool local_origin) const;

 private:
  std::vector<Grant> grants_;
};

// Glob match where "*" stands for any run of characters (also empty).
bool glob_match(std::string_view pattern, std::string_view text);

// ---------------------------------------------------------------------------
// Replies and handlers

// One answer per request. ok: `text` is the reply's JSON text; not ok: `text`
// is the error text (plain).
struct Reply {
  bool ok;
  std::string text;
};
using Responder = std::function<void(Reply)>;

// The envelope the page receives: {"ok":<text>} or {"err":"<text>"}.
std::string reply_envelope(Reply reply);

// Runs one of the program's own commands. Called on the command thread, one
// request at a time in arrival order; must call `respond` exactly once, from
// any thread (possibly later, for asynchronous commands).
using CommandHandler =
    std::function<void(std::string_view name, std::string_view args_json, Responder respond)>;

struct Cover {
  std::string mime_type;
  std::string bytes;
};
// Answers app://localhost/cover/<id>; runs on a background thread. nullopt:
// no such picture (404).
using CoverSource = std::function<kmp::Result<std::optional<Cover>>(std::string_view id_text)>;

// ---------------------------------------------------------------------------
// Platform seams of the plugins. The shipped program uses the GTK and GIO
// forms; test builds replace them before the shell starts.

struct FileDialogRequest {
  std::string title;
  bool directory = false;
  bool multiple = false;
};

// Native dialogs. Main thread; each call returns at once and calls `done` once,
// later, on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // done(nullopt) when cancelled; otherwise the chosen paths as UTF-8.
  virtual void open(GtkWindow* parent, const FileDialogRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void message(GtkWindow* parent, const std::string& text, std::function<void()> done) = 0;
  virtual void confirm(GtkWindow* parent, const std::string& text, std::function<void(bool)> done) = 0;
};
std::shared_ptr<Dialogs> make_gtk_dialogs();

// Opens an address with the system's default handler, without a shell.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual kmp::Result<void> open_url(const std::string& url) = 0;
};
std::shared_ptr<Launcher> make_default_launcher();

// ---------------------------------------------------------------------------
// Plugins

// A plugin call as the bridge hands it over after the permission check.
struct PluginCall {
  std::string command;    // the part after "|"
  std::string args_json;  // the raw argument object
  GtkWindow* window;      // the calling page's window
  Responder respond;      // call exactly once, on any thread
};

struct Plugin {
  std::string name;         // module name in "plugin:<name>|..."
  std::string page_script;  // injected into every page at document start ("" for none)
  std::function<void(PluginCall)> handle;  // main thread
};

// The addresses the opener accepts: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_allows(std::string_view url);

Plugin opener_plugin(std::shared_ptr<Launcher> launcher);
Plugin dialog_plugin(std::shared_ptr<Dialogs> dialogs);
Plugin fs_plugin();

// The page scripts, as injected.
std::string_view opener_page_script();
std::string_view dialog_page_script();

// ---------------------------------------------------------------------------
// The shell

struct WindowConfig {
  std::string label;  // "main"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::string start_path;                   // page document below app://localhost/
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32 RGBA, rows top to bottom
};

// Everything the shell is started with; built off the main thread (no GTK).
struct Context {
  WindowConfig window;
  PageAssets assets;
  Permissions permissions{{}};
};

class Shell;
// Called once on the main thread after the window exists, before any page call
// is answered. An error stops the program with the shell's set-up failure text.
using SetupHook = std::function<kmp::Result<void>(Shell&)>;

// The origin the page is served from, with its trailing "/".
inline constexpr std::string_view kAppOrigin = "app://localhost/";

// The running shell: the window, its web view and the bridge. Main thread only.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual GtkWindow* window() = 0;
  virtual WebKitWebView* web_view() = 0;
};

// Assembles the shell in the fixed order: plugins, set-up hook, command
// handler; then `start` or `run` with the context.
class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& command_handler(CommandHandler handler);
  Builder& cover_source(CoverSource source);
  // Runs on the main thread just before the process ends from inside the loop
  // (the window closed), while the command thread may still be in the middle
  // of a command: it must be quick and must not wait for that command.
  Builder& before_exit(std::function<void()> hook);
  // Runs on the main thread each time the page starts loading: the first
  // load, a reload, a load after the web process ended.
  Builder& page_started(std::function<void()> hook);
  // Test builds only: lets a WebDriver session that asks for the browser
  // `browser_name` drive the window's web view. The shipped program never
  // calls this, so its web view cannot be automated.
  Builder& automation(std::string browser_name);

  // Initialises GTK and queues the first event: it creates the window "main"
  // (which starts loading the page) and then runs the set-up hook. The shell
  // lives until the process ends. Fails with "cannot open display" when GTK
  // cannot start.
  kmp::Result<Shell*> start(Context context);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  CoverSource cover_source_;
  std::function<void()> before_exit_;
  std::function<void()> page_started_;
  std::string automation_;
};

// Runs the GTK main loop after Builder::start. Never returns: the process
// ends with status 0 when the window is closed.
[[noreturn]] void run_main_loop();

// The shell's own set-up failure text, followed by the hook's error.
inline constexpr std::string_view kSetupFailedText = "error while running setup hook: ";

}  // namespace shell
