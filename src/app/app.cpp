// run: the shell assembled in its fixed order, the context built on the
// start-up thread, then the main loop.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "app/app.hpp"
#include "commands/ahead.hpp"

namespace app {

namespace {

// Written once by set-up on the main thread, before the first command can be
// queued; read-only afterwards from every thread.
std::optional<commands::AppState> stored_state;
std::atomic<const commands::AppState*> state_slot{nullptr};
// Made by set-up like the state; the command thread takes from it.
std::optional<commands::PageStartReplies> replies_ahead;
std::atomic<commands::PageStartReplies*> ahead_slot{nullptr};

// What the page asks for as it starts, with the argument texts it sends: the
// albums for its first view, then its library store's lists (the albums
// again). Their replies are made while the page loads, at every start of it;
// the list of all tracks alone takes longer than the page's own start.
std::vector<commands::AheadRequest> startup_requests() {
  return {
      {"get_tracks", R"({"albumId":null,"artistId":null})"},
      {"get_albums", R"({"artistId":null})"},
      {"get_albums", R"({"artistId":null})"},
      {"get_watched_folders", "{}"},
      {"get_artists", "{}"},
  };
}

// Long enough for a page that starts on a loaded machine; a reply not asked for
// by then is dropped.
constexpr std::chrono::seconds kKeepRepliesAhead{30};

kmp::Result<void> setup(shell::Shell&) {
  auto state = setup_app_state(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!state) return kmp::make_error(state.error());
  stored_state = std::move(*state);
  state_slot.store(&*stored_state, std::memory_order_release);
  ahead_slot.store(nullptr, std::memory_order_release);
  replies_ahead.emplace(*stored_state, startup_requests(), kKeepRepliesAhead);
  ahead_slot.store(&*replies_ahead, std::memory_order_release);
  return {};
}

kmp::Result<std::optional<shell::Cover>> load_cover(std::string_view id_text) {
  const commands::AppState* state = app_state();
  if (state == nullptr) return std::optional<shell::Cover>();
  auto cover = commands::load_cover(*state, id_text);
  if (!cover) return kmp::make_error(cover.error());
  if (!cover->has_value()) return std::optional<shell::Cover>();
  return std::optional<shell::Cover>(shell::Cover{std::move((*cover)->mime_type), std::move((*cover)->bytes)});
}

}  // namespace

const commands::AppState* app_state() { return state_slot.load(std::memory_order_acquire); }

kmp::Result<shell::Shell*> start(Seams seams) {
  auto dialogs = seams.dialogs ? seams.dialogs : shell::make_gtk_dialogs();
  auto launcher = seams.launcher ? seams.launcher : shell::make_default_launcher();
  commands::Services services = seams.services ? std::move(*seams.services) : real_services(&app_state);

  // Names the program for the window system (window class, desktop file).
  g_set_prgname("kelvane-music-player");
  g_set_application_name(std::string(kProductName).c_str());

  shell::Builder builder;
  builder.plugin(shell::opener_plugin(launcher))
      .plugin(shell::dialog_plugin(dialogs))
      .plugin(shell::fs_plugin())
      .setup(&setup)
      .command_handler([services = std::move(services)](std::string_view name, std::string_view args_json,
                                                        shell::Responder respond) {
        if (commands::PageStartReplies* ahead = ahead_slot.load(std::memory_order_acquire)) {
          if (auto reply = ahead->take(name, args_json)) return respond(shell::Reply{reply->ok, std::move(reply->text)});
        }
        commands::dispatch_command(app_state(), services, name, args_json,
                                   [respond = std::move(respond)](commands::Reply reply) {
                                     respond(shell::Reply{reply.ok, std::move(reply.text)});
                                   });
      })
      .cover_source(&load_cover)
      .before_exit(&discard_unfinished_work)
      .page_started([] {
        if (commands::PageStartReplies* ahead = ahead_slot.load(std::memory_order_acquire)) ahead->page_started();
      });
  if (!seams.automation.empty()) builder.automation(seams.automation);

  std::optional<shell::Context> context;
  run_on_startup_thread(
      [&context, assets = embedded_page_assets()]() mutable { context = run_context_builder(std::move(assets)); });
  return builder.start(std::move(*context));
}

// A reply of a big library passes through tens of megabytes of buffers that live
// for one command. By default the allocator hands such blocks back to the system
// when they are freed, and each command then faults its pages in again, one by
// one: at start-up that is a third of the back end's time. Kept, they are reused.
// The allocator comes to keep them anyway after the first big block; this only
// spares the first commands.
void keep_freed_memory() {
  constexpr int kKeptBytes = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kKeptBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptBytes);
}

void run() { run(Seams{}); }

void run(Seams seams) {
  keep_freed_memory();
  auto started = start(std::move(seams));
  if (started) shell::run_main_loop();
  std::fprintf(stderr, "error while running the application: %s\n", started.error().c_str());
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace app
