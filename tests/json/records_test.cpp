/*
 * Checks the JSON text that kmp::json builds from the db record types, down to the exact key
 * order. bare_album and full_track give one record with almost nothing set and one with every
 * field set. An empty optional is written as null, a float always carries a decimal point, and
 * cover_art is never taken from stored data: it is a URL made from the album id, and only when
 * has_cover is set. Empty lists give [], an empty map gives {}, and std::nullopt gives null.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.hpp"

namespace {

// Sets only id and title, so every optional stays empty and the count and duration keep their zero
// defaults, which the album test expects as 0 and 0.0.
db::Album bare_album() {
  db::Album album;
  album.id = 7;
  album.title = "Singles";
  return album;
}

// Fills each field with a value that tests one rule: a tab and quotes in the title to be escaped,
// UTF-8 bytes in the album title and a slash in the artist name to be kept as they are, and a
// backslash in the path to be doubled.
db::Track full_track() {
  db::Track track;
  track.id = 42;
  track.title = "Tab\there \"quoted\"";
  track.album_id = 7;
  track.album_title = "Caf\xc3\xa9 Sessions";
  track.artist_id = 3;
  track.artist_name = "AC/DC";
  track.track_number = 2;
  track.duration_secs = 215.5;
  track.file_path = "/music/back\\slash/02.flac";
  track.format = "FLAC";
  track.sample_rate = 44100;
  track.bit_depth = 16;
  track.has_cover = true;
  return track;
}

TEST(JsonRecords, AlbumWithNothingOptional) {
  // The zero duration is written as 0.0 and not 0, so the field always reads as a float.
  EXPECT_EQ(kmp::json::album_to_json(bare_album()),
            R"({"id":7,"title":"Singles","artist_id":null,"artist_name":null,"year":null,)"
            R"("cover_art":null,"track_count":0,"duration_secs":0.0})");
}

TEST(JsonRecords, AlbumWithEverything) {
  db::Album album = bare_album();
  // A negative artist id is written as it is; nothing in the serializer treats it as missing.
  album.artist_id = -1;
  album.artist_name = "Various Artists";
  album.year = 1999;
  album.has_cover = true;
  album.track_count = 12;
  album.duration_secs = 3601.23;
  EXPECT_EQ(kmp::json::album_to_json(album),
            R"({"id":7,"title":"Singles","artist_id":-1,"artist_name":"Various Artists","year":1999,)"
            R"("cover_art":"app://localhost/cover/7","track_count":12,"duration_secs":3601.23})");
}

TEST(JsonRecords, TrackFullAndBare) {
  // The track's cover address uses its album_id 7, not the track id 42.
  EXPECT_EQ(kmp::json::track_list_to_json({full_track()}),
            R"([{"id":42,"title":"Tab\there \"quoted\"","album_id":7,"album_title":"Caf)"
            "\xc3\xa9"
            R"( Sessions","artist_id":3,"artist_name":"AC/DC","track_number":2,"duration_secs":215.5,)"
            R"("file_path":"/music/back\\slash/02.flac","format":"FLAC","sample_rate":44100,"bit_depth":16,)"
            R"("cover_art":"app://localhost/cover/7"}])");

  db::Track bare;
  bare.id = 1;
  bare.title = "x";
  // A whole number of seconds still comes out as 180.0.
  bare.duration_secs = 180;
  bare.file_path = "/x.mp3";
  bare.has_cover = true;  // no album to point at: nothing to serve
  EXPECT_EQ(kmp::json::track_list_to_json({bare}),
            R"([{"id":1,"title":"x","album_id":null,"album_title":null,"artist_id":null,"artist_name":null,)"
            R"("track_number":null,"duration_secs":180.0,"file_path":"/x.mp3","format":null,"sample_rate":null,)"
            R"("bit_depth":null,"cover_art":null}])");
}

TEST(JsonRecords, Artist) {
  // Aggregate order is id, name, album_count, track_count, as the expected keys show.
  db::Artist artist{5, "Sigur R\xc3\xb3s", 2, 17};
  EXPECT_EQ(kmp::json::artist_to_json(artist),
            "{\"id\":5,\"name\":\"Sigur R\xc3\xb3s\",\"album_count\":2,\"track_count\":17}");
  EXPECT_EQ(kmp::json::artist_list_to_json({artist, db::Artist{6, "B", 0, 0}}),
            "[{\"id\":5,\"name\":\"Sigur R\xc3\xb3s\",\"album_count\":2,\"track_count\":17},"
            "{\"id\":6,\"name\":\"B\",\"album_count\":0,\"track_count\":0}]");
}

TEST(JsonRecords, ArtistMetadata) {
  db::ArtistMetadata metadata;
  metadata.artist_id = 9;
  // With only artist_id set, all seven other keys are still written, each as null.
  EXPECT_EQ(kmp::json::artist_metadata_to_json(metadata),
            R"({"artist_id":9,"image_url":null,"bio":null,"summary":null,"url":null,)"
            R"("listeners":null,"playcount":null,"fetched_at":null})");

  metadata.image_url = "https://upload.example/a.jpg";
  metadata.bio = "Line one.\nLine two.";
  metadata.summary = metadata.bio;
  metadata.url = "https://en.wikipedia.org/wiki/A";
  // A count of zero is present, so it is written as 0 and not as null.
  metadata.listeners = 0;
  metadata.playcount = 1234567890123;
  metadata.fetched_at = 1765886400;
  EXPECT_EQ(kmp::json::artist_metadata_to_json(metadata),
            R"({"artist_id":9,"image_url":"https://upload.example/a.jpg","bio":"Line one.\nLine two.",)"
            R"("summary":"Line one.\nLine two.","url":"https://en.wikipedia.org/wiki/A","listeners":0,)"
            R"("playcount":1234567890123,"fetched_at":1765886400})");
  // A missing metadata record is the bare word null, not an object.
  EXPECT_EQ(kmp::json::artist_metadata_to_json(std::nullopt), "null");
}

TEST(JsonRecords, OtherReplyForms) {
  EXPECT_EQ(kmp::json::album_list_to_json({}), "[]");
  EXPECT_EQ(kmp::json::track_list_to_json({}), "[]");
  EXPECT_EQ(kmp::json::artist_list_to_json({}), "[]");
  EXPECT_EQ(kmp::json::album_to_json(std::nullopt), "null");
  EXPECT_EQ(kmp::json::artist_to_json(std::nullopt), "null");
  EXPECT_EQ(kmp::json::string_list_to_json({}), "[]");
  EXPECT_EQ(kmp::json::string_list_to_json({"/music", "C:\\Music", ""}), R"(["/music","C:\\Music",""])");
  EXPECT_EQ(kmp::json::artist_images_to_json({}), "{}");
  // The integer key -4 becomes the quoted key "-4" because JSON object keys are strings, and the
  // quotes inside the value are escaped.
  EXPECT_EQ(kmp::json::artist_images_to_json({{-4, "https://x/\"y\""}}), R"({"-4":"https://x/\"y\""})");

  // Entry order is the map's own; check the entries, not their order.
  const std::string two = kmp::json::artist_images_to_json({{3, "a"}, {12, "b"}});
  EXPECT_TRUE(two == R"({"3":"a","12":"b"})" || two == R"({"12":"b","3":"a"})") << two;
}

}  // namespace
