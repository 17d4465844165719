#pragma once
// Artist information from the online encyclopedia: the command
// `get_artist_metadata` (cached row, or a look-up that is saved and read back)
// and the look-up `fetch_artist_metadata` itself (a search, then the page
// summary of the first hit), run as tasks on the asynchronous run time.
//
// Wiring (the app does this once):
//   services.spawn_command_task = artist_meta::make_spawner([&app] { return app.state(); });
// The shipped program passes no LookupOptions; only the test-only builds do.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "shell/async/async.hpp"
#include "support/result/result.hpp"

namespace artist_meta {

// The command's name, as the page calls it.
inline constexpr std::string_view kCommandName = "get_artist_metadata";

// The text a task answers with when it fails internally (an exception, memory
// exhaustion), instead of leaving the page's call unanswered.
inline constexpr std::string_view kInternalError = "Internal error";

// Build-time settings (CMake cache variables KMP_ENCYCLOPEDIA_HOST and
// KMP_CONTACT_URL): the encyclopedia's host name and the contact URL sent in the
// User-Agent, "KelvaneMusicPlayer/1.0 (" + contact URL + ")".
std::string_view encyclopedia_host();
std::string user_agent();

// Keeps ASCII letters, digits and "-", ".", "_", "~" of the text's bytes and
// writes every other byte as "%" and two upper-case hex digits. Pure; any thread.
std::string percent_encode(std::string_view text);

// The two request addresses, exactly as sent.
std::string search_url(std::string_view artist_name);
std::string summary_url(std::string_view page_title);  // spaces become "_" first

// What a successful look-up yields; the caller owns it. listeners and playcount
// are always none.
struct FetchedArtistMetadata {
  std::optional<std::string> image_url;
  std::optional<std::string> bio;
  std::optional<std::string> summary;
  std::optional<std::string> url;
  std::optional<std::int64_t> listeners;
  std::optional<std::int64_t> playcount;
};

// How the look-up's HTTP client reaches the network. A default-constructed value
// is the shipped behaviour: the real host through DNS on port 443, the system's
// trusted certificates, libcurl's proxy handling, the time-outs and body cap
// below. Nothing outside the program (environment, arguments, the page) can set
// it; only code that constructs the spawner does, and the shipped app never does.
//
// The test seam: `connect_to` routes every connection to another address while
// URLs, TLS server name and error texts stay exactly as shipped, e.g.
// "::127.0.0.1:8443" sends any host:port to 127.0.0.1:8443 (libcurl's
// CURLOPT_CONNECT_TO form). When set, proxies are bypassed and any address other
// than a loopback one is refused, so a routed client can never leave the machine.
// `ca_file` (PEM) replaces the trusted certificates, so a local server can present
// a certificate for the shipped host name.
struct LookupOptions {
  std::string connect_to;
  std::string ca_file;
  // Waiting for the connection (TCP and TLS), and for the whole exchange of one
  // request including its body; exceeding either fails the request with the
  // client's usual description.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  // A larger body fails with "request or response body error".
  std::size_t max_body_bytes = 8 * 1024 * 1024;
};

// Looks `name` up: search, then the page summary of the first hit. `name` is
// borrowed and must outlive the await. Yields the record, or the complete error
// text to show ("Artist name is empty", "Wikipedia search failed: ...", ...).
// Never throws for anything the network or the replies bring. Only inside a task
// on the run time; each call has its own HTTP client.
async::Task<kmp::Result<FetchedArtistMetadata>> fetch_artist_metadata(const std::string& name,
                                                                       LookupOptions options);

// The command body: the cached row unless `force_refresh`, else look up, save
// (fetched_at set by the save) and answer the row read back (none when it is gone
// by then). Fails with "Artist not found", the database's own text, or the
// look-up's text; nothing is saved on any failure. Its connection is closed
// before the outcome is handed back. `state` is borrowed for the await.
async::Task<kmp::Result<std::optional<db::ArtistMetadata>>> get_artist_metadata(const commands::AppState& state,
                                                                                std::int64_t artist_id,
                                                                                bool force_refresh,
                                                                                LookupOptions options);

// Yields the application state, or null before start-up has stored it. Called once
// per request, on a worker thread; must be safe to call from any thread.
using StateGetter = std::function<const commands::AppState*()>;

// The spawner the app binds into commands::Services::spawn_command_task. Each
// request becomes a detached task on the run time (never run inline) that reads
// the state, `artistId` and `forceRefresh` in that order, runs the body and
// answers through the request's responder exactly once, from a worker thread,
// after the task's database connection is closed: the JSON of the row or null, or
// the rejection text (the argument reader's text for a bad argument;
// kInternalError if the task fails internally). A request for any other name is
// rejected with "command <name> not found". The returned function may be called
// from any thread and never fails.
commands::SpawnCommandTaskFn make_spawner(StateGetter state, LookupOptions options = {});

}  // namespace artist_meta
