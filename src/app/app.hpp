#pragma once
// The program's start-up: `run` assembles the shell (opener, dialog and
// file-system plugins, the set-up hook, the command handler), builds the
// application context on a start-up thread with an 8 MiB stack, and runs the
// GTK main loop; `setup` finds the data folder, initialises the library
// database there, stores the application state and starts making the replies
// to the page's first requests (commands::RepliesAhead).
//
// Threads: everything here runs on the main thread, except
// build_app_context (the start-up thread) and the services (command thread).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <pthread.h>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "shell/shell.hpp"
#include "support/result/result.hpp"

namespace app {

// ---------------------------------------------------------------------------
// Package information and the compiled-in configuration

inline constexpr std::string_view kProductName = "Kelvane Music Player";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "com.kelvanemusicplayer";
inline constexpr std::string_view kDescription = "A fully offline, cross-platform desktop music player";
inline constexpr std::string_view kDatabaseFileName = "music_library.db";

struct Version {
  int major = 0, minor = 0, patch = 0;
};
// Reads "MAJOR.MINOR.PATCH" (no pre-release or build part). Throws
// std::invalid_argument otherwise.
Version parse_version(std::string_view text);

// The window icon: 32 x 32 RGBA pixels, rows from top to bottom (4,096 bytes).
std::span<const std::uint8_t> window_icon_rgba();

// The page files compiled into the program (generated at build time).
shell::PageAssets embedded_page_assets();

// The shell's context: window "main", the page files, the permission grants.
// Does no input or output and touches no GTK; throws only if a compiled-in
// constant fails to parse. Start-up thread.
shell::Context build_app_context(shell::PageAssets assets);

// The start-up thread's body: build_app_context with the page files moved in,
// its context moved out unchanged.
shell::Context run_context_builder(shell::PageAssets assets);

// The grants of the page: the dialog's open, message and confirm and the
// opener's open_url, for the window "main" on the app's own origin.
shell::Permissions page_permissions();

// ---------------------------------------------------------------------------
// Start-up thread

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Runs `body` on a new thread named "kmp-app-context" with an 8 MiB stack and
// waits for it to end. When the thread cannot be created, writes "unable to
// create thread with 8MiB stack: <system text>" and ends the process with
// status 101; when `body` throws, writes one fixed line and ends the process
// with status 101. `create` is pthread_create except in tests.
void run_on_startup_thread(const std::function<void()>& body, ThreadCreateFn create = nullptr);

// ---------------------------------------------------------------------------
// Set-up

// The application data folder: $XDG_DATA_HOME, or else $HOME/.local/share,
// joined with the identifier. Only absolute paths count. Fails with a
// description when neither variable gives one.
kmp::Result<std::filesystem::path> app_data_dir(const char* xdg_data_home, const char* home);

// The body of the set-up hook, with the environment passed in: resolves the
// folder (fatal: "failed to get app data dir: ..."), creates it with its
// parents (returns the error), initialises the database in it (fatal:
// "failed to initialize database: ..."), and yields the state. A fatal failure
// writes its text to standard error and ends the process with status 1.
kmp::Result<commands::AppState> setup_app_state(const char* xdg_data_home, const char* home);

// ---------------------------------------------------------------------------
// Running

// Parts that test builds replace before the program starts; the shipped
// program uses the defaults (null / unset).
struct Seams {
  std::shared_ptr<shell::Dialogs> dialogs;    // default: GTK dialogs
  std::shared_ptr<shell::Launcher> launcher;  // default: the system's default handler
  std::optional<commands::Services> services; // default: the real modules
  std::string automation;                      // a WebDriver browser name; default: none
};

// The services of the real modules (scanner, audio, artist information).
// `state` yields the application state, or null before set-up.
commands::Services real_services(std::function<const commands::AppState*()> state);

// What the real modules leave unfinished when the window closes mid-command:
// the partial copy of a decode in progress is removed. Main thread, on the
// way out; does not wait for the command.
void discard_unfinished_work();

// Everything `run` does before the main loop; the first loop event then
// creates the window and runs set-up. Returns the shell so window tests can
// drive the page. Fails when GTK cannot start.
kmp::Result<shell::Shell*> start(Seams seams);

// The state stored by set-up, or null before it ran.
const commands::AppState* app_state();

// The program: start, then the main loop. Never returns; the process ends when
// the window is closed (status 0) or on a fatal start-up failure.
[[noreturn]] void run();
[[noreturn]] void run(Seams seams);

}  // namespace app
