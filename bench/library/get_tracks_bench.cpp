// get_tracks on a 50,000-track library: the whole reply, built exactly as the
// command builds it (through dispatch_command), against SQLite stepping the
// same statement bare (every column read as the reply needs it, no record).
//
//   get_tracks_bench [source_db]
//   get_tracks_bench --make-up <db_path> [artists]
//
// The second form only makes up the library (with `artists` artists, default
// 2,000) at db_path and ends: the page benchmark opens the real window on it.
//
// With a source database (for example the one a scan benchmark made), a copy
// of it in a temporary folder gets copies of its track rows (new unique file
// paths, same albums and artists) until it holds 50,000 tracks. Without one, a
// library of 50,000 tracks, 5,000 albums and 2,000 artists is made up under one
// watched folder, one album in five with a cover of about 150 KB stored as a data URL.
//
// Each side runs GET_TRACKS_BENCH_RUNS times (default 9), alternating, after
// one warm-up each; the medians and bests are printed for wall time and for
// the thread's CPU time (steadier on a busy machine), with their ratios.

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "db/library_sql.hpp"
#include "support/sqlite/sqlite.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTracks = 50'000;
constexpr int kAlbums = 5'000;
constexpr int kDefaultArtists = 2'000;
constexpr int kDefaultRuns = 9;
constexpr std::string_view kMusicFolder = "/home/listener/Music";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "get_tracks_bench: %s\n", what.c_str());
  std::exit(1);
}

template <typename T>
T must(kmp::Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error());
  return std::move(result).value();
}

void must(const kmp::Result<void>& result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error());
}

db::Connection connect(const std::string& path) { return must(db::open_connection(path), "open"); }

std::int64_t count_tracks(db::Connection& conn) {
  auto stmt = must(kmp::sqlite::prepare(conn, "SELECT COUNT(*) FROM tracks"), "prepare count");
  must(stmt.step(), "count");
  return must(stmt.read_int(0), "count");
}

// ---------------------------------------------------------------------------
// Libraries

// Copies the source (write-ahead log included) and repeats its tracks under
// new paths until there are kTracks.
void grow_from(const std::string& source, const std::string& path) {
  {
    auto conn = connect(source);
    auto stmt = must(kmp::sqlite::prepare(conn, "VACUUM INTO ?1"), "prepare copy");
    must(stmt.bind(1, std::string_view(path)), "bind copy");
    must(stmt.run(), "copy the source database");
  }
  must(db::init_database(path), "init copy");
  auto conn = connect(path);
  const std::int64_t original = count_tracks(conn);
  if (original == 0) die("the source database has no tracks");
  auto last = must(kmp::sqlite::prepare(conn, "SELECT MAX(id) FROM tracks"), "prepare max");
  must(last.step(), "max");
  const std::int64_t last_original_id = must(last.read_int(0), "max");

  must(kmp::sqlite::exec(conn, "BEGIN"), "begin");
  for (int round = 1; count_tracks(conn) < kTracks; ++round) {
    auto copy = must(kmp::sqlite::prepare(conn,
                                          "INSERT INTO tracks (title, album_id, artist_id, track_number, "
                                          "duration_secs, file_path, format, sample_rate, bit_depth) "
                                          "SELECT title, album_id, artist_id, track_number, duration_secs, "
                                          "'/copy ' || ?1 || file_path, format, sample_rate, bit_depth "
                                          "FROM tracks WHERE id <= ?2 ORDER BY id LIMIT ?3"),
                     "prepare row copy");
    must(copy.bind(1, std::int64_t{round}), "bind");
    must(copy.bind(2, last_original_id), "bind");
    must(copy.bind(3, kTracks - count_tracks(conn)), "bind");
    must(copy.run(), "copy rows");
  }
  must(kmp::sqlite::exec(conn, "COMMIT"), "commit");
  std::printf("library: %s grown from %lld to %lld tracks\n", source.c_str(), static_cast<long long>(original),
              static_cast<long long>(count_tracks(conn)));
}

class Words {
 public:
  explicit Words(std::mt19937_64& rng) : rng_(rng) {}

  std::string phrase(int min_words, int max_words) {
    static const std::vector<std::string> words = {
        "night", "Silver", "river", "Echo", "velvet", "north", "Glass", "summer", "the", "of", "Black",
        "Sigur", "R\xc3\xb3s", "caf\xc3\xa9", "\xc3\x9c" "ber", "M\xc3\xb6tley", "light", "Storm", "a", "blue",
        "Dream", "\xe5\x9d\x82\xe6\x9c\xac", "fire", "Lost", "\"quoted\"", "back\\slash", "Road", "heart",
        "AC/DC", "Zero", "\xd0\x9c\xd0\xbe\xd1\x80\xd0\xb5", "city", "Golden", "Rain", "wild", "Moon"};
    const int count = min_words + static_cast<int>(rng_() % static_cast<unsigned>(max_words - min_words + 1));
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i != 0) text += ' ';
      text += words[rng_() % words.size()];
    }
    return text;
  }

 private:
  std::mt19937_64& rng_;
};

std::string made_up_cover(std::mt19937_64& rng) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string url = "data:image/jpeg;base64,";
  const std::size_t length = 150 * 1024 + rng() % 8192;
  for (std::size_t i = 0; i < length; ++i) url += alphabet[rng() % 64];
  return url;
}

void make_up(const std::string& path, int artists = kDefaultArtists) {
  must(db::init_database(path), "init");
  auto conn = connect(path);
  std::mt19937_64 rng(20261216);
  Words words(rng);
  must(kmp::sqlite::exec(conn, "BEGIN"), "begin");

  std::vector<std::string> artist_names;
  // One statement per row: the wrapper has no reset, and making up the
  // library is not what is measured.
  for (int i = 1; i <= artists; ++i) {
    artist_names.push_back(words.phrase(1, 3) + " " + std::to_string(i));
    auto insert = must(kmp::sqlite::prepare(conn, "INSERT INTO artists (id, name) VALUES (?1, ?2)"), "prepare");
    must(insert.bind(1, std::int64_t{i}), "bind");
    must(insert.bind(2, std::string_view(artist_names.back())), "bind");
    must(insert.run(), "insert artist");
  }

  struct AlbumRow {
    std::string title;
    std::optional<std::int64_t> artist;
  };
  std::vector<AlbumRow> albums;
  std::set<std::pair<std::string, std::int64_t>> taken;  // (title, artist) is unique
  int covers = 0;
  for (int i = 1; i <= kAlbums; ++i) {
    AlbumRow album{words.phrase(1, 4), std::nullopt};
    if (rng() % 100 >= 3) album.artist = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(artists));
    while (album.artist && !taken.insert({album.title, *album.artist}).second) album.title = words.phrase(2, 5);
    auto insert = must(kmp::sqlite::prepare(conn,
                                            "INSERT INTO albums (id, title, artist_id, year, cover_art) "
                                            "VALUES (?1, ?2, ?3, ?4, ?5)"),
                       "prepare");
    must(insert.bind(1, std::int64_t{i}), "bind");
    must(insert.bind(2, std::string_view(album.title)), "bind");
    must(insert.bind(3, album.artist), "bind");
    must(insert.bind(4, rng() % 20 == 0 ? std::optional<std::int64_t>()
                                        : std::optional<std::int64_t>(1960 + rng() % 66)),
         "bind");
    std::optional<std::string> cover;
    if (i % 5 == 0) {
      cover = made_up_cover(rng);
      ++covers;
    }
    must(insert.bind(5, cover), "bind");
    must(insert.run(), "insert album");
    albums.push_back(std::move(album));
  }

  struct Format {
    const char* name;
    const char* ext;
    int percent;
    bool lossless;
  };
  const Format formats[] = {{"MP3", "mp3", 50, false}, {"FLAC", "flac", 25, true}, {"M4A", "m4a", 10, false},
                            {"OGG", "ogg", 5, false},  {"OPUS", "opus", 5, false}, {"WAV", "wav", 5, true}};
  const std::int64_t rates[] = {44100, 48000, 96000};
  const std::int64_t per_album = kTracks / kAlbums;
  for (std::int64_t i = 0; i < kTracks; ++i) {
    const std::size_t album_index = static_cast<std::size_t>(i / per_album);
    const AlbumRow& album = albums[album_index];
    const std::int64_t number = i % per_album + 1;
    std::optional<std::int64_t> artist = album.artist;
    if (!artist || rng() % 20 == 0) artist = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(artists));
    int pick = static_cast<int>(rng() % 100);
    const Format* format = &formats[0];
    for (const Format& f : formats) {
      format = &f;
      if ((pick -= f.percent) < 0) break;
    }
    const std::string title = words.phrase(1, 5);
    const std::string folder = album.artist ? artist_names[static_cast<std::size_t>(*album.artist - 1)]
                                            : std::string("Various Artists");
    const std::string file = std::string(kMusicFolder) + "/" + folder + "/" + album.title + "/" +
                             (number < 10 ? "0" : "") + std::to_string(number) + " - " + title + "." + format->ext;
    auto insert = must(kmp::sqlite::prepare(conn,
                                            "INSERT INTO tracks (title, album_id, artist_id, track_number, "
                                            "duration_secs, file_path, format, sample_rate, bit_depth) "
                                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
                       "prepare");
    must(insert.bind(1, std::string_view(title)), "bind");
    must(insert.bind(2, static_cast<std::int64_t>(album_index + 1)), "bind");
    must(insert.bind(3, artist), "bind");
    must(insert.bind(4, rng() % 50 == 0 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(number)),
         "bind");
    // Durations as a tag reader gives them: whole milliseconds, in seconds.
    must(insert.bind(5, static_cast<double>(60'000 + rng() % 540'000) / 1000.0), "bind");
    must(insert.bind(6, std::string_view(file)), "bind");
    must(insert.bind(7, std::string_view(format->name)), "bind");
    must(insert.bind(8, rates[rng() % 3]), "bind");
    must(insert.bind(9, format->lossless ? std::optional<std::int64_t>(rng() % 4 == 0 ? 24 : 16)
                                         : std::optional<std::int64_t>()),
         "bind");
    must(insert.run(), "insert track");
  }
  // The folder the tracks were scanned from, as in any library that has tracks: without
  // it the page starts as for a first run (it opens the settings once the lists load).
  auto folder = must(kmp::sqlite::prepare(conn, "INSERT INTO watched_folders (path) VALUES (?1)"), "prepare");
  must(folder.bind(1, kMusicFolder), "bind");
  must(folder.run(), "insert folder");
  must(kmp::sqlite::exec(conn, "COMMIT"), "commit");
  std::printf("library: made up, %lld tracks, %d albums (%d with a cover), %d artists\n",
              static_cast<long long>(count_tracks(conn)), kAlbums, covers, artists);
}

// ---------------------------------------------------------------------------
// The two measurements

struct Times {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double now_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class Stopwatch {
 public:
  Times read() const {
    return {now_ms(CLOCK_MONOTONIC) - wall_start_, now_ms(CLOCK_THREAD_CPUTIME_ID) - cpu_start_};
  }

 private:
  double wall_start_ = now_ms(CLOCK_MONOTONIC);
  double cpu_start_ = now_ms(CLOCK_THREAD_CPUTIME_ID);
};

// Opens a connection as the command does and steps the reply's statement,
// reading every column the reply writes, by its storage class, without
// building anything from it. The C API is called directly so that nothing of
// ours (wrapper, checks, records) is in this figure.
Times step_bare(const std::string& path, std::uint64_t& checksum) {
  const Stopwatch watch;
  auto conn = connect(path);
  const auto statement = db::detail::tracks_statement(std::nullopt, std::nullopt);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.get(), statement.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) die("prepare bare");
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: checksum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c)); break;
        case SQLITE_FLOAT: checksum += static_cast<std::uint64_t>(sqlite3_column_double(stmt, c)); break;
        case SQLITE_TEXT: {
          const unsigned char* text = sqlite3_column_text(stmt, c);
          const int bytes = sqlite3_column_bytes(stmt, c);
          checksum += static_cast<std::uint64_t>(bytes) + (bytes > 0 ? text[bytes - 1] : 0);
          break;
        }
        default: ++checksum;
      }
    }
  }
  if (rc != SQLITE_DONE) die("step bare");
  sqlite3_finalize(stmt);
  return watch.read();
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The reply exactly as the page gets it.
Times build_reply(const commands::AppState& state, std::string& reply) {
  const Stopwatch watch;
  commands::Reply answer;
  commands::dispatch_command(&state, commands::Services{}, "get_tracks", "{}",
                             [&](commands::Reply r) { answer = std::move(r); });
  const Times elapsed = watch.read();
  if (!answer.ok) die("get_tracks: " + answer.text);
  reply = std::move(answer.text);
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void report(const char* clock, const std::vector<double>& bare, const std::vector<double>& replies) {
  std::printf("%s time            median ms   best ms\n", clock);
  std::printf("  SQLite stepping the statement %9.1f %9.1f\n", median(bare), best(bare));
  std::printf("  get_tracks reply text         %9.1f %9.1f\n", median(replies), best(replies));
  const double ratio = median(replies) / median(bare);
  std::printf("  ratio %.2f (best %.2f), goal <= 1.5: %s\n", ratio, best(replies) / best(bare),
              ratio <= 1.5 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--make-up") {
    make_up(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : kDefaultArtists);
    return 0;
  }
  if (argc > 2) {
    std::fprintf(stderr, "usage: get_tracks_bench [source_db]\n");
    return 2;
  }
  char folder_template[] = "/tmp/get-tracks-bench-XXXXXX";
  if (!mkdtemp(folder_template)) die("cannot make a temporary folder");
  const fs::path folder = folder_template;
  commands::AppState state{(folder / "music_library.db").string()};

  if (argc == 2) {
    grow_from(argv[1], state.db_path);
  } else {
    make_up(state.db_path);
  }

  const char* runs_text = std::getenv("GET_TRACKS_BENCH_RUNS");
  const int runs = runs_text ? std::max(1, std::atoi(runs_text)) : kDefaultRuns;
  std::vector<double> bare_wall, bare_cpu, reply_wall, reply_cpu;
  std::uint64_t checksum = 0;
  std::string reply;
  step_bare(state.db_path, checksum);  // warm the page cache and the engine
  build_reply(state, reply);
  for (int run = 0; run < runs; ++run) {
    const Times bare = step_bare(state.db_path, checksum);
    bare_wall.push_back(bare.wall_ms);
    bare_cpu.push_back(bare.cpu_ms);
    const Times built = build_reply(state, reply);
    reply_wall.push_back(built.wall_ms);
    reply_cpu.push_back(built.cpu_ms);
  }

  // The hash shows that a change to the writer left the reply's bytes alone.
  std::printf("reply: %zu bytes, fnv1a %016llx; %d runs each\n", reply.size(),
              static_cast<unsigned long long>(fnv1a(reply)), runs);
  report("wall", bare_wall, reply_wall);
  report("CPU ", bare_cpu, reply_cpu);

  std::error_code ec;
  fs::remove_all(folder, ec);
  return checksum == 0 ? 1 : 0;
}
