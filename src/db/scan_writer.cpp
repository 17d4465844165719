// The folder scan's batched writer: prepared statements, explicit transactions
// and an id cache, with the results of the one-at-a-time operations.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>

#include "db/db.hpp"
#include "db/internal.hpp"
#include "db/scanner_sql.hpp"

namespace db {
namespace {

using kmp::sqlite::Statement;
using namespace detail;
using detail::writes_announced;

// The cache holds names only (a few dozen bytes each); past this many entries it
// starts again rather than growing with the library.
constexpr std::size_t kMaxCacheEntries = 65536;

// How long a commit leaves the lock to announced writes at most; they need a
// few milliseconds, this bounds the scan's pause should one hang.
constexpr auto kMaxYield = std::chrono::milliseconds(500);
constexpr auto kYieldStep = std::chrono::milliseconds(1);

std::atomic<int> g_announced_writes{0};

struct CachedAlbum {
  std::int64_t id = 0;
  bool has_cover = false;
};

// The id ends at the first ':' (digits only before it), so no title runs into
// an artist id, NUL bytes included.
std::string album_key(const std::string& title, std::int64_t artist_id) {
  return std::to_string(artist_id) + ":" + title;
}

// Runs a prepared statement once and leaves it ready for the next run.
kmp::Result<void> run_once(Statement& stmt) {
  auto done = stmt.run();
  stmt.reset();
  return done;
}

kmp::Result<std::int64_t> first_id_once(Statement& stmt) {
  auto id = first_id(stmt);
  stmt.reset();
  return id;
}

// An INSERT OR IGNORE that finds its row stored still hands out an id of the
// table's AUTOINCREMENT counter. A cache hit skips that insert, so it counts the
// id instead, and the counter is moved on by as many before the table's next
// real insert and before the commit: the ids come out as the one-at-a-time
// operations give them.
constexpr const char* kSkipIds = "UPDATE sqlite_sequence SET seq = seq + ?1 WHERE name = ?2";

struct SkippedIds {
  const char* table;
  std::int64_t count = 0;
};

}  // namespace

detail::AnnouncedWrite::AnnouncedWrite() { g_announced_writes.fetch_add(1); }
detail::AnnouncedWrite::~AnnouncedWrite() { g_announced_writes.fetch_sub(1); }
bool detail::writes_announced() { return g_announced_writes.load() > 0; }

struct ScanWriter::State {
  Connection* conn = nullptr;
  Statement insert_artist, select_artist, insert_album, select_album, fill_cover, insert_track, skip_ids;
  SkippedIds skipped_artists{"artists"}, skipped_albums{"albums"};
  std::unordered_map<std::string, std::int64_t> artists;
  std::unordered_map<std::string, CachedAlbum> albums;
  bool began = false;
  bool lost = false;

  // After a rollback: the rows and counter moves of the transaction are gone.
  void forget() {
    artists.clear();
    albums.clear();
    skipped_artists.count = 0;
    skipped_albums.count = 0;
  }

  kmp::Result<void> catch_up(SkippedIds& skipped) {
    if (skipped.count == 0) return {};
    DB_TRY(checked(skip_ids.bind(1, skipped.count)));
    DB_TRY(checked(skip_ids.bind(2, std::string_view(skipped.table))));
    DB_TRY(checked(run_once(skip_ids)));
    skipped.count = 0;
    return {};
  }

  // The ids skipped so far still count: only the lookups start again.
  void bound_cache() {
    if (artists.size() + albums.size() <= kMaxCacheEntries) return;
    artists.clear();
    albums.clear();
  }

  // After a failed statement: did the engine take the whole transaction with it?
  kmp::Error failed(kmp::Error error) {
    if (began && !kmp::sqlite::in_transaction(*conn)) {
      lost = true;
      began = false;
      forget();
    }
    return error;
  }

  template <typename T>
  kmp::Result<T> checked(kmp::Result<T> result) {
    if (!result) return failed(result.failure());
    return result;
  }

  kmp::Result<void> checked(kmp::Result<void> result) {
    if (!result) return failed(result.failure());
    return result;
  }

  kmp::Result<void> usable() const {
    if (lost) return kmp::make_error("the scan's transaction was rolled back");
    return {};
  }
};

ScanWriter::ScanWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScanWriter::ScanWriter(ScanWriter&&) noexcept = default;
ScanWriter& ScanWriter::operator=(ScanWriter&&) noexcept = default;
ScanWriter::~ScanWriter() = default;

kmp::Result<ScanWriter> ScanWriter::open(Connection& conn) {
  auto state = std::make_unique<State>();
  state->conn = &conn;
  DB_TRY_ASSIGN(state->insert_artist, kmp::sqlite::prepare(conn, kInsertArtist));
  DB_TRY_ASSIGN(state->select_artist, kmp::sqlite::prepare(conn, kSelectArtistId));
  DB_TRY_ASSIGN(state->insert_album, kmp::sqlite::prepare(conn, kInsertAlbum));
  DB_TRY_ASSIGN(state->select_album, kmp::sqlite::prepare(conn, kSelectAlbumId));
  DB_TRY_ASSIGN(state->fill_cover, kmp::sqlite::prepare(conn, kFillAlbumCover));
  DB_TRY_ASSIGN(state->insert_track, kmp::sqlite::prepare(conn, kInsertTrack));
  DB_TRY_ASSIGN(state->skip_ids, kmp::sqlite::prepare(conn, kSkipIds));
  // Room for the pages of a batch (covers span dozens of pages each), so that
  // the engine neither spills them to the log mid-transaction nor reads back
  // the index pages it dropped. Filled only as far as needed.
  (void)kmp::sqlite::exec(conn, "PRAGMA cache_size=-8192");
  return ScanWriter(std::move(state));
}

kmp::Result<void> ScanWriter::begin() {
  DB_TRY(kmp::sqlite::exec(*state_->conn, "BEGIN IMMEDIATE"));
  state_->began = true;
  state_->lost = false;
  return {};
}

kmp::Result<void> ScanWriter::commit() {
  State& s = *state_;
  auto caught_up = s.catch_up(s.skipped_artists);
  if (caught_up) caught_up = s.catch_up(s.skipped_albums);
  s.began = false;
  auto committed = caught_up ? kmp::sqlite::exec(*s.conn, "COMMIT") : caught_up;
  if (committed) {
    // The busy wait of another connection retries only now and then; were the
    // next BEGIN to come first every time, that write would starve.
    const auto until = std::chrono::steady_clock::now() + kMaxYield;
    while (writes_announced() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kYieldStep);
    return {};
  }
  // A COMMIT that failed may leave the transaction open; either way none of
  // it is stored, so the cache may name rows that do not exist.
  rollback();
  return committed;
}

void ScanWriter::rollback() {
  State& s = *state_;
  s.began = false;
  if (kmp::sqlite::in_transaction(*s.conn)) (void)kmp::sqlite::exec(*s.conn, "ROLLBACK");
  s.forget();
}

bool ScanWriter::transaction_lost() const { return state_->lost; }

kmp::Result<std::int64_t> ScanWriter::get_or_create_artist(const std::string& name) {
  State& s = *state_;
  DB_TRY(s.usable());
  if (auto it = s.artists.find(name); it != s.artists.end()) {
    ++s.skipped_artists.count;
    return it->second;
  }
  DB_TRY(s.catch_up(s.skipped_artists));
  DB_TRY(s.checked(s.insert_artist.bind(1, std::string_view(name))));
  DB_TRY(s.checked(run_once(s.insert_artist)));
  DB_TRY(s.checked(s.select_artist.bind(1, std::string_view(name))));
  DB_TRY_ASSIGN(const std::int64_t id, s.checked(first_id_once(s.select_artist)));
  s.bound_cache();
  s.artists.emplace(name, id);
  return id;
}

bool ScanWriter::album_has_cover(const std::string& title, std::optional<std::int64_t> artist_id) const {
  if (!artist_id) return false;
  const auto it = state_->albums.find(album_key(title, *artist_id));
  return it != state_->albums.end() && it->second.has_cover;
}

kmp::Result<std::int64_t> ScanWriter::get_or_create_album(const std::string& title,
                                                          std::optional<std::int64_t> artist_id,
                                                          std::optional<std::int64_t> year,
                                                          std::optional<std::string_view> cover_art) {
  State& s = *state_;
  DB_TRY(s.usable());
  auto fill_cover = [&s, &cover_art](std::int64_t id) -> kmp::Result<void> {
    DB_TRY(s.checked(s.fill_cover.bind_borrowed(1, *cover_art)));
    DB_TRY(s.checked(s.fill_cover.bind(2, id)));
    return s.checked(run_once(s.fill_cover));
  };
  std::string key;
  if (artist_id) {
    key = album_key(title, *artist_id);
    if (auto it = s.albums.find(key); it != s.albums.end()) {
      // Stored already: the insert would change nothing and the lookup give
      // this id; only a cover may still be missing.
      ++s.skipped_albums.count;
      if (cover_art && !it->second.has_cover) {
        DB_TRY(fill_cover(it->second.id));
        it->second.has_cover = true;
      }
      return it->second.id;
    }
  }
  DB_TRY(s.catch_up(s.skipped_albums));
  DB_TRY(s.checked(s.insert_album.bind(1, std::string_view(title))));
  DB_TRY(s.checked(s.insert_album.bind(2, artist_id)));
  DB_TRY(s.checked(s.insert_album.bind(3, year)));
  if (cover_art) {
    DB_TRY(s.checked(s.insert_album.bind_borrowed(4, *cover_art)));
  } else {
    DB_TRY(s.checked(s.insert_album.bind_null(4)));
  }
  DB_TRY(s.checked(run_once(s.insert_album)));
  // A row just inserted holds the cover given; only a row found stored may
  // lack one (the update would otherwise read the whole cover back to find
  // it is there).
  const bool inserted = kmp::sqlite::changes(*s.conn) > 0;
  DB_TRY(s.checked(s.select_album.bind(1, std::string_view(title))));
  DB_TRY(s.checked(s.select_album.bind(2, artist_id)));
  DB_TRY_ASSIGN(const std::int64_t id, s.checked(first_id_once(s.select_album)));
  if (cover_art && !inserted) DB_TRY(fill_cover(id));
  if (artist_id) {
    s.bound_cache();
    // Without a cover given, one may still be stored from an earlier scan; not
    // knowing it only costs an UPDATE that finds nothing to fill.
    s.albums.emplace(std::move(key), CachedAlbum{id, cover_art.has_value()});
  }
  return id;
}

kmp::Result<void> ScanWriter::insert_track(const NewTrack& track) {
  State& s = *state_;
  DB_TRY(s.usable());
  DB_TRY(s.checked(bind_track(s.insert_track, track)));
  return s.checked(run_once(s.insert_track));
}

}  // namespace db
