/*
 * Answers each page request by looking its name up in a fixed table. The one asynchronous command
 * is handed to a task unread. Each synchronous command has its arguments parsed once into a shared
 * Arguments and is run inside a try block; its body reads the state and arguments in order, stops
 * at the first rejection, and turns its result into reply text. The single respond call comes
 * after the try block.
 */
#include <array>
#include <exception>
#include <utility>

#include "commands/commands.hpp"
#include "commands/library.hpp"
#include "json/json.hpp"

namespace commands {
namespace {

// Holds only references and views into dispatch_command's locals, so it is valid only for the one
// body call it is built for.
struct Request {
  const AppState* state;
  const Services& services;
  std::string_view name;
  const Arguments& args;
};

Reply reject(std::string text) { return Reply{false, std::move(text)}; }

// A body's value as its reply text, or its error text as the rejection.
template <typename T, typename ToJson>
Reply answer(kmp::Result<T> result, ToJson to_json) {
  if (!result) return reject(result.error());
  return Reply{true, to_json(*result)};
}

// A track list streamed from the database straight into its reply text; a
// failure part-way drops what was written.
template <typename List>
Reply answer_tracks(List list) {
  // The list callable is given a sink that appends each track to the writer. If listing fails, the
  // partly written writer is discarded and only the error is answered.
  kmp::json::TrackListWriter reply;
  const kmp::Result<void> listed = list([&](const db::TrackView& track) { reply.add(track); });
  if (!listed) return reject(listed.error());
  return Reply{true, reply.finish()};
}

Reply answer_nothing(const kmp::Result<void>& result) {
  if (!result) return reject(result.error());
  return Reply{true, std::string(kmp::json::null_json)};
}

Reply service_missing(std::string_view name) {
  return reject("command " + std::string(name) + " is not available");
}

// Each reader returns early with the rejection of the first bad argument; the
// arguments are read in the command's fixed order, the state first.
#define KMP_READ(variable, expression)         \
  auto variable = (expression);                \
  if (!variable) return reject(variable.error())

// **state unwraps the Result and then the pointer it holds. A missing artistId passes an empty
// optional on to the library.
Reply get_albums(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(artist_id, r.args.optional_integer("artistId", r.name));
  return answer(library::get_albums(**state, *artist_id), kmp::json::album_list_to_json);
}

Reply get_tracks(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(album_id, r.args.optional_integer("albumId", r.name));
  KMP_READ(artist_id, r.args.optional_integer("artistId", r.name));
  return answer_tracks([&](const db::TrackSink& each) {
    return library::get_tracks(**state, *album_id, *artist_id, each);
  });
}

Reply get_artists(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  return answer(library::get_artists(**state), kmp::json::artist_list_to_json);
}

// The state is checked before the service, so a missing state is reported even when scanning is
// not bound.
Reply scan_library(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  if (!r.services.scan_folder) return service_missing(r.name);
  return answer(library::scan_library(**state, r.services.scan_folder), kmp::json::count_to_json);
}

Reply search_tracks(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(query, r.args.text("query", r.name));
  return answer_tracks([&](const db::TrackSink& each) { return library::search_tracks(**state, *query, each); });
}

// Reads no state. The path is read before the service is checked, so a bad path is rejected even
// when the service is unbound. The reply is the returned path quoted as a JSON string.
Reply prepare_audio(const Request& r) {
  KMP_READ(path, r.args.text("path", r.name));
  if (!r.services.prepare_audio) return service_missing(r.name);
  return answer(r.services.prepare_audio(*path), [](const std::string& playable) {
    std::string out;
    kmp::json::append_string(out, playable);
    return out;
  });
}

Reply get_album_by_id(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(id, r.args.integer("id", r.name));
  return answer(library::get_album_by_id(**state, *id), kmp::json::album_to_json);
}

Reply get_artist_by_id(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(id, r.args.integer("id", r.name));
  return answer(library::get_artist_by_id(**state, *id), kmp::json::artist_to_json);
}

Reply get_album_tracks(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(album_id, r.args.integer("albumId", r.name));
  return answer_tracks(
      [&](const db::TrackSink& each) { return library::get_album_tracks(**state, *album_id, each); });
}

Reply get_artist_images(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(artist_ids, r.args.integer_list("artistIds", r.name));
  return answer(library::get_artist_images(**state, *artist_ids), kmp::json::artist_images_to_json);
}

Reply add_watched_folder(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(path, r.args.text("path", r.name));
  if (!r.services.scan_folder) return service_missing(r.name);
  return answer(library::add_watched_folder(**state, r.services.scan_folder, *path), kmp::json::count_to_json);
}

Reply get_watched_folders(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  return answer(library::get_watched_folders(**state), kmp::json::string_list_to_json);
}

Reply remove_watched_folder(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(path, r.args.text("path", r.name));
  return answer_nothing(library::remove_watched_folder(**state, *path));
}

Reply get_albums_for_artist(const Request& r) {
  KMP_READ(state, read_state_arg(r.state, r.name));
  KMP_READ(artist_id, r.args.integer("artistId", r.name));
  return answer(library::get_albums_for_artist(**state, *artist_id), kmp::json::album_list_to_json);
}

#undef KMP_READ

using SyncCommand = Reply (*)(const Request&);

struct Entry {
  std::string_view name;
  SyncCommand run;  // null for the one asynchronous command
};

constexpr std::string_view artist_metadata_command = "get_artist_metadata";

// Fifteen entries, one for each command name the header lists. Lookup is a linear scan, so order
// does not change which entry matches. The null run pointer is what marks get_artist_metadata as
// asynchronous.
constexpr std::array<Entry, 15> command_table{{
    {"get_albums", get_albums},
    {"get_tracks", get_tracks},
    {"get_artists", get_artists},
    {"scan_library", scan_library},
    {"search_tracks", search_tracks},
    {"prepare_audio", prepare_audio},
    {"get_album_by_id", get_album_by_id},
    {"get_artist_by_id", get_artist_by_id},
    {"get_album_tracks", get_album_tracks},
    {"get_artist_images", get_artist_images},
    {"add_watched_folder", add_watched_folder},
    {"get_watched_folders", get_watched_folders},
    {artist_metadata_command, nullptr},
    {"remove_watched_folder", remove_watched_folder},
    {"get_albums_for_artist", get_albums_for_artist},
}};

// Names compare as bytes: no trimming, case folding or normalisation.
const Entry* find_command(std::string_view name) {
  for (const Entry& entry : command_table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

void dispatch_command(const AppState* state, const Services& services, std::string_view name,
                      std::string_view args_json, Responder respond) {
  const Entry* entry = find_command(name);
  if (entry == nullptr) {
    respond(reject("command " + std::string(name) + " not found"));
    return;
  }
  // If the spawn service is unbound, the asynchronous command is answered here with "not
  // available" instead of being handed off.
  if (entry->run == nullptr) {
    // Read nothing here: the task reads the state and the arguments itself.
    if (!services.spawn_command_task) {
      respond(service_missing(name));
      return;
    }
    // respond moves into the request, so from here on the task holds the only way to answer it.
    services.spawn_command_task(AsyncRequest{std::string(name), std::string(args_json), std::move(respond)});
    return;
  }

  // respond is called after the try block, so an exception thrown by respond itself is not caught
  // and turned into a second answer.
  Reply reply;
  try {
    const Arguments args(args_json);
    reply = entry->run(Request{state, services, name, args});
  } catch (const std::exception& error) {
    reply = reject(std::string("Internal error: ") + error.what());
  } catch (...) {
    // An exception that is not a std::exception gives a bare "Internal error" without any
    // description.
    reply = reject("Internal error");
  }
  respond(std::move(reply));
}

}  // namespace commands
