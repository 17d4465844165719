/*
 * Tests how raw tag values become the names a track is stored under, how library tag items become
 * a TrackInfo, and the worker pool that reads files in parallel. The resolve_names cases set only
 * the four name fields and compare all four results. The track_info_from test changes one
 * AudioFile between calls to show which item takes precedence. The pool test runs parallel_for
 * twice in a row, so the second run can be checked against the threads seen in the first.
 */
#include "scanner/resolve.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "scanner/track_info.hpp"
#include "scanner/worker_pool.hpp"
#include "support/taglib/taglib.hpp"

namespace {

using scanner::resolve_names;
using scanner::TrackInfo;
using Opt = std::optional<std::string>;

// Each case is checked for all four outputs, so a change to one fallback shows up as a mismatch on
// a single field.
TEST(Resolve, FallbacksAndTrackArtists) {
  struct Case {
    std::string path;
    Opt title, artist, album_artist, album;
    std::string want_title, want_album_artist, want_track_artist, want_album;
  };
  // An empty optional means the field is absent, while "" means present but empty. The second case
  // shows that empty values stay empty and are not replaced by "Unknown". When the album artist is
  // a various-artists name ("Various Artists", "VA", "V/A"), the track artist comes from the
  // artist tag or from the part of the title or file stem before " - ". With a one-letter prefix
  // such as "A" the album artist is kept. A whitespace-only artist counts as absent. The file-stem
  // fallback gives "Unknown Track" for the last path.
  const std::vector<Case> cases = {
      {"/m/01 - Song.flac", {}, {}, {}, {}, "01 - Song", "Unknown Artist", "Unknown Artist", "Unknown Album"},
      {"/m/a.mp3", "", {}, "", {}, "", "", "", "Unknown Album"},
      {"/m/a.mp3", "T", "Band feat. Guest", "Band", "X", "T", "Band", "Band", "X"},
      {"/m/a.mp3", "T", "Solo Act", "Various Artists", "X", "T", "Various Artists", "Solo Act", "X"},
      {"/m/a.mp3", "T", " Solo ", "Various Artists", {}, "T", "Various Artists", " Solo ", "Unknown Album"},
      {"/m/a.mp3", "T", "VA", {}, {}, "T", "VA", "VA", "Unknown Album"},
      {"/m/a.mp3", "Solo Act - Song Title", {}, "Various Artists", {}, "Solo Act - Song Title",
       "Various Artists", "Solo Act", "Unknown Album"},
      {"/m/a.mp3", "A - Song", {}, "Various Artists", {}, "A - Song", "Various Artists", "Various Artists",
       "Unknown Album"},
      {"/m/a.mp3", "Intro: Part 1 - Live", "  ", "V/A", {}, "Intro: Part 1 - Live", "V/A", "Intro: Part 1",
       "Unknown Album"},
      {"/m/01 - Song.ogg", {}, {}, "Various Artists", {}, "01 - Song", "Various Artists", "01", "Unknown Album"},
      {"/m/a.mp3", "T", "Compilation", "Various", {}, "T", "Various", "Various", "Unknown Album"},
      {"/m/a.mp3", "T", "Only Artist", {}, "Alb", "T", "Only Artist", "Only Artist", "Alb"},
      {"/m/bad\xff.mp3", {}, {}, {}, {}, "Unknown Track", "Unknown Artist", "Unknown Artist", "Unknown Album"},
  };
  for (const auto& c : cases) {
    TrackInfo info;
    info.title = c.title;
    info.artist = c.artist;
    info.album_artist = c.album_artist;
    info.album = c.album;
    const auto got = resolve_names(c.path, info);
    // The trace names the path and the title, because several cases share the path "/m/a.mp3".
    SCOPED_TRACE(c.path + " / " + c.title.value_or("<none>"));
    EXPECT_EQ(got.title, c.want_title);
    EXPECT_EQ(got.album_artist, c.want_album_artist);
    EXPECT_EQ(got.track_artist, c.want_track_artist);
    EXPECT_EQ(got.album, c.want_album);
  }
}

// Items flagged as not text read as absent. The format is the extension in upper case, so ".Mp3"
// gives "MP3".
TEST(Resolve, ItemsThatAreNotTextAndYearPrecedence) {
  using kmp::taglib::Item;
  kmp::taglib::AudioFile file;
  file.tag.emplace();
  file.tag->title = Item{false, {}};
  file.tag->artist = Item{true, "A"};
  // "abc" is text but not a number. The year stays empty and the recording date is not consulted.
  file.tag->year = Item{true, "abc"};
  file.tag->recording_date = Item{true, "2001"};
  // The first type-3 picture wins over an earlier type-4 one and over a later type-3 one.
  file.tag->pictures = {{4, "back"}, {3, "front1"}, {3, "front2"}};
  auto info = scanner::track_info_from("/m/x.Mp3", file);
  EXPECT_EQ(info.title, std::nullopt);
  EXPECT_EQ(info.artist, Opt("A"));
  EXPECT_EQ(info.year, std::nullopt);  // a year item with text decides
  EXPECT_EQ(info.cover, Opt("front1"));
  EXPECT_EQ(info.format, "MP3");

  // Only when the year item holds no text does the recording date supply the year. A full date
  // such as "1999-05-01" gives its leading year.
  file.tag->year = Item{false, {}};
  EXPECT_EQ(scanner::track_info_from("/m/x.mp3", file).year, 2001u);
  file.tag->year.reset();
  file.tag->recording_date = Item{true, "1999-05-01"};
  EXPECT_EQ(scanner::track_info_from("/m/x.mp3", file).year, 1999u);
}

TEST(WorkerPool, KeepsOrderAndReusesItsThreads) {
  std::vector<std::size_t> out(1000, 0);
  std::mutex mutex;
  std::set<std::thread::id> first_ids, second_ids;
  // Each index writes only its own slot, so the vector needs no lock. Only the shared id set does.
  scanner::parallel_for(out.size(), [&](std::size_t i) {
    // These sleeps vary from 0 to 199 microseconds (for example, i = 1 sleeps 7919 % 200 = 119),
    // so tasks finish out of order.
    std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 200));
    out[i] = i + 1;
    std::lock_guard lock(mutex);
    first_ids.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i + 1);
  // The calling thread only waits and never runs work itself.
  EXPECT_FALSE(first_ids.count(std::this_thread::get_id()));
  scanner::parallel_for(100, [&](std::size_t) {
    std::lock_guard lock(mutex);
    second_ids.insert(std::this_thread::get_id());
  });
  // Every thread seen in the second run already ran in the first, so the pool's threads outlive a
  // single parallel_for.
  for (const auto& id : second_ids) EXPECT_TRUE(first_ids.count(id));
  EXPECT_LE(first_ids.size(), scanner::worker_count());

  // Failed reads keep their slots.
  const auto results = scanner::read_tracks_in_parallel({"/nonexistent/a.mp3", "/nonexistent/b.mp3"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].first, "/nonexistent/b.mp3");
  // Each result pairs the path with either TrackInfo or an error string. Here the error sits at
  // the same index as its path.
  EXPECT_TRUE(std::holds_alternative<std::string>(results[1].second));
}

}  // namespace
