import { describe, expect, it } from "vitest";
import {
  compareSortValues,
  formatQuality,
  formatTrackTime,
  numberCellDigits,
  sortTracks,
  sortedTracks,
  type SortKey,
} from "./TrackTableRules";
import { makeTrack } from "../test/fakeBackend";
import type { Track } from "../types";

function titles(tracks: Track[]) {
  return tracks.map((t) => t.title);
}

describe("sortTracks", () => {
  // The page's tests run in an English locale; the orders below hold for any Latin one.
  const byTitle = (list: string[], ascending = true) =>
    titles(sortTracks(list.map((title) => makeTrack({ title })), "title", ascending));

  it.each([
    ["digit runs compare by value", ["Song 10", "Song 9", "Song 1"], ["Song 1", "Song 9", "Song 10"]],
    ["letters before case", ["Banana", "apple", "Cherry"], ["apple", "Banana", "Cherry"]],
    ["accents decide only between equal letters", ["Eclair", "Éclair", "Ecole"], ["Eclair", "Éclair", "Ecole"]],
    ["the empty title first", ["b", "", "a"], ["", "a", "b"]],
    ["numbers inside words", ["Disc 2 Track 10", "Disc 2 Track 2", "Disc 10 Track 1"], ["Disc 2 Track 2", "Disc 2 Track 10", "Disc 10 Track 1"]],
  ])("titles: %s", (_name, input, expected) => {
    expect(byTitle(input)).toEqual(expected);
    expect(byTitle(input, false)).toEqual([...expected].reverse());
  });

  it("keeps the input order of equal rows in both directions", () => {
    const tracks = [
      makeTrack({ id: 1, title: "Same" }),
      makeTrack({ id: 2, title: "Other" }),
      makeTrack({ id: 3, title: "Same" }),
      makeTrack({ id: 4, title: "same" }),
    ];
    const ids = (key: SortKey, asc: boolean) => sortTracks(tracks, key, asc).map((t) => t.id);
    expect(ids("title", true)).toEqual([2, 4, 1, 3]);
    expect(ids("title", false)).toEqual([1, 3, 4, 2]);
  });

  it("puts tracks without a number first ascending and last descending, in input order", () => {
    const tracks = [3, null, 1, null, 0].map((track_number, i) => makeTrack({ id: i + 1, track_number }));
    expect(sortTracks(tracks, "track_number", true).map((t) => t.id)).toEqual([2, 4, 5, 3, 1]);
    expect(sortTracks(tracks, "track_number", false).map((t) => t.id)).toEqual([1, 3, 5, 2, 4]);
  });

  it("the ranked orders equal the comparison sort for every key and direction", () => {
    const texts = ["b", "a", "B", "a", "", "c", "b", "a", "Song 10", "Song 9", "Éclair", "Eclair", null];
    const tracks = texts.map((text, i) =>
      makeTrack({
        id: i + 1,
        title: text ?? "",
        artist_name: text,
        album_title: i % 4 === 0 ? null : texts[(i * 5) % texts.length],
        format: i % 3 === 0 ? null : ["FLAC", "MP3", "flac"][i % 3],
        track_number: i % 3 === 0 ? null : i % 2,
        duration_secs: [0, 9.5, 100, 9.5, 1000][i % 5],
      }),
    );
    const ids = (list: Track[]) => list.map((t) => t.id);
    for (const key of ["title", "artist_name", "album_title", "format", "track_number", "duration_secs"] as const) {
      for (const ascending of [true, false]) {
        const sorted = sortedTracks(tracks, key, ascending);
        expect(ids(sorted.list()), `${key} ${ascending}`).toEqual(ids(sortTracks(tracks, key, ascending)));
        expect(sorted.at(0)).toBe(sorted.list()[0]);
        // The same list and order give the same object: nothing is sorted twice.
        expect(sortedTracks(tracks, key, ascending)).toBe(sorted);
      }
    }
    expect(sortedTracks([], "title", false).list()).toEqual([]);
  });

  it("finds a track's position in the sorted order", () => {
    const tracks = ["c", "a", "b"].map((title, i) => makeTrack({ id: i + 1, title }));
    const sorted = sortedTracks(tracks, "title", true);
    expect([1, 2, 3, 99].map((id) => sorted.positionOf(id))).toEqual([2, 0, 1, -1]);
  });

  it("sorts durations as numbers and leaves the input alone", () => {
    const tracks = [100, 0, 9.5, 1000].map((duration_secs, i) => makeTrack({ id: i + 1, duration_secs }));
    const before = [...tracks];
    expect(sortTracks(tracks, "duration_secs", true).map((t) => t.duration_secs)).toEqual([0, 9.5, 100, 1000]);
    expect(tracks).toEqual(before);
  });

  it("compares a number with a text as texts", () => {
    expect(compareSortValues(10, 9)).toBeGreaterThan(0);
    expect(compareSortValues("", 0)).toBeLessThan(0);
    expect(compareSortValues("10", 9)).toBeGreaterThan(0);
  });
});

describe("formatTrackTime", () => {
  it.each([
    [undefined, "–"],
    [null, "–"],
    [0, "–"],
    [Number.NaN, "–"],
    [-5, "–"],
    [9.99, "0:09"],
    [59.9, "0:59"],
    [60, "1:00"],
    [3725, "62:05"],
  ])("%s gives %s", (seconds, text) => {
    expect(formatTrackTime(seconds as number)).toBe(text);
  });
});

describe("formatQuality", () => {
  it.each([
    [{ format: "FLAC", sample_rate: 44100, bit_depth: 16 }, "FLAC · 44.1kHz · 16bit"],
    [{ format: "MP3", sample_rate: 48000, bit_depth: null }, "MP3 · 48.0kHz"],
    [{ format: null, sample_rate: 22050, bit_depth: null }, "22.1kHz"],
    [{ format: null, sample_rate: 11025, bit_depth: null }, "11.0kHz"],
    [{ format: null, sample_rate: 44050, bit_depth: null }, "44.0kHz"],
    [{ format: "OGG", sample_rate: 0, bit_depth: 0 }, "OGG"],
    [{ format: "", sample_rate: 44100, bit_depth: null }, "44.1kHz"],
    [{ format: null, sample_rate: null, bit_depth: null }, "–"],
  ])("%o gives %s", (track, text) => {
    expect(formatQuality(track)).toBe(text);
  });
});

describe("numberCellDigits", () => {
  const numbered = (...numbers: (number | null)[]) => numbers.map((track_number) => ({ track_number }));
  const unnumbered = (count: number) => Array.from({ length: count }, () => ({ track_number: null }));

  it.each<[string, { track_number: number | null }[], number]>([
    ["an empty list", [], 1],
    ["small track numbers", numbered(1, 2, 12), 2],
    ["a track number 0", numbered(0), 1],
    ["the largest track number", numbered(4294967295, 3), 10],
    ["positions of rows without a number", unnumbered(99_999), 5],
    ["a long number among rows without one", [...unnumbered(9), ...numbered(12345)], 5],
    ["positions longer than every number", [...unnumbered(999), ...numbered(1, 2)], 4],
  ])("%s", (_, tracks, digits) => {
    expect(numberCellDigits(tracks)).toBe(digits);
  });
});
