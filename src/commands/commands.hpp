#pragma once
// The program's own commands: the dispatcher that turns a page request (a
// command name and its JSON argument object) into one call of a command body
// and exactly one answer, the argument readers, and the cover pictures that the
// replies point to.
//
// Threads: dispatch_command runs on the command thread, where the synchronous
// commands run inline, one at a time; `get_artist_metadata` is handed to a task
// of the asynchronous run time and answered from there. Nothing here keeps
// state between requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace commands {

// The application state, set once at start-up and read-only afterwards.
struct AppState {
  std::string db_path;  // absolute path of "music_library.db"
};

// One answer per request. ok: `text` is the reply's JSON text. Not ok: `text`
// is the rejection's error text, plain (not JSON-quoted); the shell sends it to
// the page as a JSON string.
struct Reply {
  bool ok = false;
  std::string text;
};

// Answers a request; called exactly once, from any thread.
using Responder = std::function<void(Reply)>;

// The services that command bodies reach outside this module, bound by the app.
using ScanFolderFn = std::function<kmp::Result<std::uint64_t>(const AppState&, const std::string& folder)>;
using PrepareAudioFn = std::function<kmp::Result<std::string>(const std::string& path)>;

// An asynchronous command's whole request, moved into its task.
struct AsyncRequest {
  std::string name;
  std::string args_json;
  Responder respond;
};

// Hands an asynchronous command's request to a task on the async run time;
// never runs it inline; no failure.
using SpawnCommandTaskFn = std::function<void(AsyncRequest)>;

struct Services {
  ScanFolderFn scan_folder;               // add_watched_folder, scan_library
  PrepareAudioFn prepare_audio;           // prepare_audio
  SpawnCommandTaskFn spawn_command_task;  // get_artist_metadata
};

// Answers one page request, always exactly once through `respond`:
// - `name` is matched byte for byte against the fifteen command names; any
//   other name is rejected with "command <name> not found".
// - A synchronous command reads its arguments in its fixed order (the state
//   first), rejecting at the first bad one without running the body; then runs
//   the body inline and answers with its reply text or its error text, all
//   before dispatch_command returns.
// - `get_artist_metadata` reads nothing: the request is moved into
//   `services.spawn_command_task` and answered later by that task (which reads
//   its arguments with the readers below).
// `state` is null before start-up has stored it; commands that need it are then
// rejected naming `state`. `args_json` is the argument object's JSON text; a
// payload that is not an object counts as one without keys. A service that is
// not bound (empty function) rejects its commands with
// "command <name> is not available". An exception from a body or service
// rejects with "Internal error: <what>"; none leaves. Thread: the command thread.
void dispatch_command(const AppState* state, const Services& services, std::string_view name,
                      std::string_view args_json, Responder respond);

// ---------------------------------------------------------------------------
// Argument reading
//
// Each reader looks its key up at the top level of the argument object (keys
// that no command reads are ignored) and fails with the invalid-argument text
//   invalid argument `<key>` for command `<command>`: <reason>
// where the reason says what was found (a missing key, another JSON type, a
// number with a fraction or exponent, one out of range, or a payload that is
// not valid JSON). Any thread.

// The argument object, parsed once. Cheap to copy (shares the parsed value).
class Arguments {
 public:
  // Never fails: text that is not valid JSON is kept as an error that every
  // read then reports; an empty text, or valid JSON that is not an object, has
  // no keys.
  explicit Arguments(std::string_view args_json);

  // A JSON number without fraction or exponent within the signed 64-bit range
  // (-0 reads as 0).
  kmp::Result<std::int64_t> integer(std::string_view key, std::string_view command) const;
  // Missing or null: none; otherwise as integer().
  kmp::Result<std::optional<std::int64_t>> optional_integer(std::string_view key,
                                                            std::string_view command) const;
  // A JSON string (the empty one included).
  kmp::Result<std::string> text(std::string_view key, std::string_view command) const;
  // true or false.
  kmp::Result<bool> boolean(std::string_view key, std::string_view command) const;
  // An array (possibly empty) whose every element is an integer as above, in order.
  kmp::Result<std::vector<std::int64_t>> integer_list(std::string_view key, std::string_view command) const;

  struct Parsed;  // the parsed payload; private to the readers

 private:
  std::shared_ptr<const Parsed> parsed_;
};

// One-shot forms of the readers for the artist-metadata task, which gets the
// request's argument text: parse `args_json` and read one key.
kmp::Result<std::int64_t> read_integer_arg(std::string_view args_json, std::string_view key,
                                           std::string_view command);
kmp::Result<bool> read_boolean_arg(std::string_view args_json, std::string_view key, std::string_view command);

// The state argument: the state itself, or, when it is null, the rejection
//   application state `state` is not available for command `<command>`
kmp::Result<const AppState*> read_state_arg(const AppState* state, std::string_view command);

// ---------------------------------------------------------------------------
// Cover pictures, served under app://localhost/cover/<album_id>

struct CoverImage {
  std::string mime_type;  // sniffed from the bytes: image/jpeg, image/png, image/gif,
                          // image/webp, image/bmp, else application/octet-stream
  std::string bytes;
};

// The cover picture of the album named by `album_id_text` (decimal digits with
// an optional leading minus, as in the address), decoded from the stored data
// URL. None when the text is no such number, the album does not exist or has no
// cover. Fails with the database's description, or "Invalid cover data" when
// the stored text is not a Base64 data URL. Opens and closes its own
// connection; any thread. The caller owns the bytes.
kmp::Result<std::optional<CoverImage>> load_cover(const AppState& state, std::string_view album_id_text);

}  // namespace commands
