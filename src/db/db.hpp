#pragma once
// The library database: schema, connections, the library queries, the scanner's
// writes and clean-up, the watched-folder list and the artist-information cache.
//
// Every operation takes an open Connection first, prepares its statement with
// numbered parameters when it runs, releases it before returning, and returns
// its value or a kmp::Error whose text is the engine's own description (for
// example "FOREIGN KEY constraint failed", "database is locked"). A NULL in a
// required column, a value of another type, or text that is not UTF-8 fails
// the whole operation with "Invalid column type"; no partial list is returned.
// No statement runs inside an explicit transaction (each commits on its own),
// except those of ScanWriter, whose caller opens and closes transactions.
//
// Threads: any thread may call any function; a Connection is used by one thread
// at a time and may move between threads. Records are plain values owned by the
// caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result/result.hpp"
#include "support/sqlite/sqlite.hpp"

namespace db {

// Move-only owner of one SQLite connection, closed on destruction.
using Connection = kmp::sqlite::Connection;

// ---------------------------------------------------------------------------
// Connections and schema

// Opens a new connection on `db_path`: read-write, created if missing, URI file
// names, no per-connection mutex, extended result codes, 5000 ms busy timeout,
// foreign-key enforcement on (switched on through the connection's
// configuration, not a PRAGMA; no PRAGMA runs). Fails with
// "unable to open database file: <path>" when the file cannot be opened or
// created, "nul byte found in provided data at position: N" for a path with a
// NUL byte, or the engine's message. A file that is not a database opens; the
// first statement then fails with "file is not a database".
kmp::Result<Connection> open_connection(const std::string& db_path);

// The folder scan's own connection: open_connection's settings, then
// "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" as one batch. Fails with
// open_connection's text, or the batch's error (the connection is then closed).
// Its log is written in large pieces
// (kmp::sqlite::OpenOptions::gather_log_writes).
kmp::Result<Connection> open_scanner_connection(const std::string& db_path);

// Runs "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" on a connection.
// The journal mode is stored in the file; NORMAL holds for this connection only.
kmp::Result<void> use_wal_normal_sync(Connection& conn);

// A number that changes whenever another connection (of this process or any
// other, whatever its file-system layer) has committed to the database since
// this connection last read it ("PRAGMA data_version"). Equal numbers from one
// connection mean the database holds what it held at the first reading.
kmp::Result<std::int64_t> data_version(Connection& conn);

// Start-up initialisation: opens a connection of its own, runs the WAL and
// synchronous batch, then the schema (six tables, three indexes, each
// "IF NOT EXISTS"), and closes. Harmless on a file that already has the schema.
// Fails with the first error ("file is not a database" for a foreign file);
// statements before the failure stay done.
kmp::Result<void> init_database(const std::string& db_path);

// ---------------------------------------------------------------------------
// Records (integers signed 64-bit, durations in seconds)

struct Album {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::int64_t> artist_id;
  std::optional<std::string> artist_name;
  std::optional<std::int64_t> year;
  bool has_cover = false;        // the album has stored cover text (get_album_cover)
  std::int64_t track_count = 0;  // all tracks of the album
  double duration_secs = 0.0;    // sum over all its tracks, 0.0 when it has none
};

// A track as the library lists it. `Text` is std::string in Track, the record
// that callers own, and std::string_view in TrackView, whose texts point into
// the current row of the statement that read it: valid only during the call
// that receives it (see for_each_track).
template <typename Text>
struct BasicTrack {
  std::int64_t id = 0;
  Text title;
  std::optional<std::int64_t> album_id;
  std::optional<Text> album_title;
  std::optional<std::int64_t> artist_id;
  std::optional<Text> artist_name;
  std::optional<std::int64_t> track_number;
  double duration_secs = 0.0;
  Text file_path;
  std::optional<Text> format;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
  bool has_cover = false;  // the track's album has stored cover text
};
using Track = BasicTrack<std::string>;
using TrackView = BasicTrack<std::string_view>;

// Conversions between the two forms; the view borrows from `track`.
TrackView view_of(const Track& track);
Track to_track(const TrackView& track);

struct Artist {
  std::int64_t id = 0;
  std::string name;
  std::int64_t album_count = 0;  // albums whose album artist it is
  std::int64_t track_count = 0;  // tracks whose track artist it is
};

struct ArtistMetadata {
  std::int64_t artist_id = 0;
  std::optional<std::string> image_url;
  std::optional<std::string> bio;
  std::optional<std::string> summary;
  std::optional<std::string> url;
  std::optional<std::int64_t> listeners;
  std::optional<std::int64_t> playcount;
  std::optional<std::int64_t> fetched_at;  // whole seconds since 1970-01-01 UTC
};

// ---------------------------------------------------------------------------
// Library queries (read only)

// With an artist: albums whose album artist it is, newest year first (no year
// last), then title ignoring ASCII case. Without: every album by title.
kmp::Result<std::vector<Album>> get_albums(Connection& conn, std::optional<std::int64_t> artist_id);

// With an album id: that album's tracks by number, then title (the artist id is
// ignored). With only an artist id: that track artist's tracks by album title,
// number, title. With neither: all tracks by artist name, album title, number,
// title. Tracks without a number, album or artist sort first in their group.
kmp::Result<std::vector<Track>> get_tracks(Connection& conn, std::optional<std::int64_t> album_id,
                                           std::optional<std::int64_t> artist_id);

// Receives the rows of a track list one at a time, in order.
using TrackSink = std::function<void(const TrackView&)>;

// get_tracks without building the list: each row goes to `each` as it is read,
// so a caller that only writes the rows out keeps no record. On failure `each`
// may already have seen some rows; the caller must then drop what it made of
// them (a failed read has no partial result).
kmp::Result<void> for_each_track(Connection& conn, std::optional<std::int64_t> album_id,
                                 std::optional<std::int64_t> artist_id, const TrackSink& each);

// The album's tracks: get_tracks with the album id.
kmp::Result<std::vector<Track>> get_album_tracks(Connection& conn, std::int64_t album_id);

// Every artist, by name ignoring ASCII case.
kmp::Result<std::vector<Artist>> get_artists(Connection& conn);

// At most 200 tracks whose title, track artist's name or album title matches
// "%" + query + "%" under LIKE (query used as given: "%" and "_" are wildcards,
// only ASCII letters fold), by artist name, album title, number. A pattern over
// 50,000 bytes fails with "LIKE or GLOB pattern too complex" once a row is
// compared.
kmp::Result<std::vector<Track>> search_tracks(Connection& conn, const std::string& query);
// search_tracks row by row, as for_each_track.
kmp::Result<void> for_each_search_track(Connection& conn, const std::string& query, const TrackSink& each);

// One album or artist; no such row is an absent result, not an error.
kmp::Result<std::optional<Album>> get_album_by_id(Connection& conn, std::int64_t album_id);
kmp::Result<std::optional<Artist>> get_artist_by_id(Connection& conn, std::int64_t artist_id);

// Albums whose album artist is the artist or that hold at least one track of
// it, newest year first, then title; counts cover all of each album's tracks.
kmp::Result<std::vector<Album>> get_albums_for_artist(Connection& conn, std::int64_t artist_id);

// The stored cover data URL of one album; absent when the album does not exist
// or has no cover.
kmp::Result<std::optional<std::string>> get_album_cover(Connection& conn, std::int64_t album_id);

// ---------------------------------------------------------------------------
// Watched folders

// Every watched path, in byte order ("B" before "a").
kmp::Result<std::vector<std::string>> get_watched_folders(Connection& conn);
// Stores a path; one already watched is left as it is.
kmp::Result<void> add_watched_folder(Connection& conn, const std::string& path);
// Forgets a path; one not watched is no error.
kmp::Result<void> remove_watched_folder(Connection& conn, const std::string& path);

// ---------------------------------------------------------------------------
// Scanner writes and clean-up

// The id of the artist with exactly this name (bytes, case-sensitive), created
// when missing. Fails with the engine's error or "Query returned no rows".
kmp::Result<std::int64_t> get_or_create_artist(Connection& conn, const std::string& name);

// The id of the album (title, artist id), created with `year` and `cover_art`
// when missing. A stored album keeps its year; a given cover fills only a NULL
// cover. Without an artist id every call adds a new row (NULL never collides)
// and the first matching row's id is returned. An unknown artist id fails with
// "FOREIGN KEY constraint failed".
kmp::Result<std::int64_t> get_or_create_album(Connection& conn, const std::string& title,
                                              std::optional<std::int64_t> artist_id,
                                              std::optional<std::int64_t> year,
                                              const std::optional<std::string>& cover_art);

// One tracks row as the folder scan writes it.
struct NewTrack {
  std::string title;
  std::optional<std::int64_t> album_id;
  std::optional<std::int64_t> artist_id;
  std::optional<std::int64_t> track_number;
  double duration_secs = 0.0;
  std::string file_path;
  std::optional<std::string> format;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
};

// INSERT OR REPLACE of one track: a known file path has its row replaced and
// gets a new id. An unknown album or artist id fails with
// "FOREIGN KEY constraint failed".
kmp::Result<void> insert_track(Connection& conn, const NewTrack& track);

// The folder scan's writes in short explicit transactions: the statements of
// get_or_create_artist, get_or_create_album and insert_track, prepared once,
// with the same SQL and the same results, plus a cache of the artist ids and
// (title, artist id) album ids met so far, which skips statements whose outcome
// is already known. Albums without an artist id are never cached: each such
// call adds a row, as the one-at-a-time operation does.
//
// The caller opens transactions with begin() and ends them with commit(). A
// failing statement leaves the transaction open, as a dropped statement of the
// one-at-a-time scan would, unless the engine rolled the whole transaction back
// (a full disk, an I/O error, no memory): then transaction_lost() is true,
// everything written since begin() is gone, the cache is forgotten and every
// write fails until the next begin().
//
// Thread: the thread that owns the connection. The connection must outlive the
// writer; the writer keeps no covers, only ids and the texts that key them.
class ScanWriter {
 public:
  // Prepares the statements; fails with the engine's error (for example
  // "no such table: artists").
  static kmp::Result<ScanWriter> open(Connection& conn);

  ScanWriter(ScanWriter&&) noexcept;
  ScanWriter& operator=(ScanWriter&&) noexcept;
  ~ScanWriter();

  // BEGIN IMMEDIATE: takes the write lock now, waiting up to the busy timeout.
  kmp::Result<void> begin();
  // COMMIT. On failure the transaction is rolled back and the cache forgotten.
  kmp::Result<void> commit();
  // Ends the open transaction, if any, storing none of it (after the device
  // failed mid-transaction: the engine may have rolled back only a statement).
  void rollback();
  bool transaction_lost() const;

  kmp::Result<std::int64_t> get_or_create_artist(const std::string& name);
  // True when the album is known to hold a cover already, so that a cover
  // given for it now would change nothing.
  bool album_has_cover(const std::string& title, std::optional<std::int64_t> artist_id) const;
  // The cover text is read in place, not copied.
  kmp::Result<std::int64_t> get_or_create_album(const std::string& title, std::optional<std::int64_t> artist_id,
                                                std::optional<std::int64_t> year,
                                                std::optional<std::string_view> cover_art);
  kmp::Result<void> insert_track(const NewTrack& track);

  struct State;

 private:
  explicit ScanWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Copies the write-ahead log back into the database file on a thread and a
// connection of its own while a long series of writes runs on `writer`, whose
// own copying (at commits) is switched off meanwhile: the writer then only
// appends to the log. Copying is the engine's crash-safe checkpoint, run in
// the mode that never waits for or blocks the writer. Stopping (the
// destructor) runs a last one, waits for the thread and gives `writer` its
// copying back. `writer` must outlive the object. Thread: `writer`'s.
class BackgroundCheckpoints {
 public:
  // Fails with open_connection's text when the second connection cannot be opened.
  static kmp::Result<BackgroundCheckpoints> start(const std::string& db_path, Connection& writer);
  BackgroundCheckpoints(BackgroundCheckpoints&&) noexcept;
  BackgroundCheckpoints& operator=(BackgroundCheckpoints&&) = delete;
  ~BackgroundCheckpoints();

  // Stops as the destructor does, but leaves the last copy, shrinking the log
  // back to nothing and closing both connections (`writer` moved in, which must
  // be the one given to start) to a thread, so that the caller returns at once.
  // The log is a valid part of the database all the while: other connections
  // read and write through it, and a process killed meanwhile loses nothing.
  // One such finish runs at a time; a second one first waits for the first.
  static void finish_in_background(BackgroundCheckpoints checkpoints, Connection writer);

  struct State;

 private:
  explicit BackgroundCheckpoints(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Waits until a finish handed to the background has ended (at once when none
// runs). The next scan calls it first, so that two scans' copies never overlap.
void wait_for_background_finish();

// The rescan's clean-up, in this order: every track whose file's status cannot
// be queried (following links; missing, not accessible, a NUL in the path, a
// path under a regular file) is deleted one by one; then every album no track
// refers to; then every artist that neither a track nor an album refers to
// (their cached information goes with them). A failing delete returns at once
// and the orphan step does not run.
kmp::Result<void> remove_missing_tracks(Connection& conn);

// ---------------------------------------------------------------------------
// Artist-information cache

// Picture address per artist id for the ids that have a non-empty one; ids
// without a row or picture have no entry. An empty list touches nothing. Any
// number of ids is accepted (looked up in batches within the engine's limit).
kmp::Result<std::unordered_map<std::int64_t, std::string>> get_artist_images(
    Connection& conn, const std::vector<std::int64_t>& artist_ids);

// The cached row of the artist as stored (age not judged); absent when none.
kmp::Result<std::optional<ArtistMetadata>> get_cached_artist_metadata(Connection& conn,
                                                                      std::int64_t artist_id);

// The clock whose time becomes fetched_at; tests pass their own.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Replaces the artist's whole cached row (absent values store NULL) with
// fetched_at = whole seconds since 1970 by `clock` (0 before 1970). An artist id
// with no artists row fails with "FOREIGN KEY constraint failed".
kmp::Result<void> save_artist_metadata(Connection& conn, std::int64_t artist_id,
                                       const std::optional<std::string>& image_url,
                                       const std::optional<std::string>& bio,
                                       const std::optional<std::string>& summary,
                                       const std::optional<std::string>& url,
                                       std::optional<std::int64_t> listeners,
                                       std::optional<std::int64_t> playcount,
                                       const Clock& clock = std::chrono::system_clock::now);

}  // namespace db
