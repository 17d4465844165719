// get_artist_metadata: the command body, the wrapper that reads its inputs, and
// the reply task that answers the page's call exactly once.

#include <exception>

#include "artist_meta/artist_meta.hpp"
#include "json/json.hpp"

namespace artist_meta {
namespace {

using MetadataResult = kmp::Result<std::optional<db::ArtistMetadata>>;

// Reads the inputs in their fixed order (state, artistId, forceRefresh), runs the
// body and turns its outcome into the reply.
async::Task<commands::Reply> command_wrapper(const commands::AppState* state_slot, std::string args_json,
                                             LookupOptions options) {
  auto state = commands::read_state_arg(state_slot, kCommandName);
  if (!state) co_return commands::Reply{false, state.error()};
  auto artist_id = commands::read_integer_arg(args_json, "artistId", kCommandName);
  if (!artist_id) co_return commands::Reply{false, artist_id.error()};
  auto force_refresh = commands::read_boolean_arg(args_json, "forceRefresh", kCommandName);
  if (!force_refresh) co_return commands::Reply{false, force_refresh.error()};

  const commands::AppState& app_state = **state;
  MetadataResult outcome = co_await get_artist_metadata(app_state, *artist_id, *force_refresh, std::move(options));
  if (!outcome) co_return commands::Reply{false, outcome.error()};
  co_return commands::Reply{true, kmp::json::artist_metadata_to_json(*outcome)};
}

// The outermost layer: every frame below it (and so the database connection) is
// gone before the responder is called.
async::Task<void> reply_task(StateGetter state, commands::AsyncRequest request, LookupOptions options) {
  commands::Reply reply;
  try {
    if (request.name != kCommandName) {
      reply = commands::Reply{false, "command " + request.name + " not found"};
    } else {
      const commands::AppState* state_slot = state ? state() : nullptr;
      std::string args_json = std::move(request.args_json);
      reply = co_await command_wrapper(state_slot, std::move(args_json), std::move(options));
    }
  } catch (...) {
    reply = commands::Reply{false, std::string(kInternalError)};
  }
  if (request.respond) {
    try {
      request.respond(std::move(reply));
    } catch (...) {
      // The responder owns delivery; its failure must not escape into the run time.
    }
  }
}

}  // namespace

async::Task<MetadataResult> get_artist_metadata(const commands::AppState& state, std::int64_t artist_id,
                                                bool force_refresh, LookupOptions options) {
  auto conn = db::open_connection(state.db_path);
  if (!conn) co_return kmp::make_error(conn.error());

  auto artist = db::get_artist_by_id(*conn, artist_id);
  if (!artist) co_return kmp::make_error(artist.error());
  if (!*artist) co_return kmp::make_error("Artist not found");

  if (!force_refresh) {
    auto cached = db::get_cached_artist_metadata(*conn, artist_id);
    if (!cached) co_return kmp::make_error(cached.error());
    if (*cached) co_return std::move(*cached);
  }

  // The name goes to the look-up exactly as stored (not trimmed); the record
  // outlives the await.
  const std::string& name = (*artist)->name;
  auto fetched = co_await fetch_artist_metadata(name, std::move(options));
  if (!fetched) co_return kmp::make_error(fetched.error());

  auto saved = db::save_artist_metadata(*conn, artist_id, fetched->image_url, fetched->bio, fetched->summary,
                                        fetched->url, fetched->listeners, fetched->playcount);
  if (!saved) co_return kmp::make_error(saved.error());

  // The answer is what the table holds now, not the fetched record.
  auto stored = db::get_cached_artist_metadata(*conn, artist_id);
  if (!stored) co_return kmp::make_error(stored.error());
  co_return std::move(*stored);
}

commands::SpawnCommandTaskFn make_spawner(StateGetter state, LookupOptions options) {
  return [state = std::move(state), options = std::move(options)](commands::AsyncRequest request) {
    async::spawn(reply_task(state, std::move(request), options));
  };
}

}  // namespace artist_meta
