import { describe, expect, it } from "vitest";
import {
  aboutText,
  albumCardLine,
  albumPageLine,
  artistCardLine,
  folderName,
  formatDurationLong,
  formatDurationShort,
  linkText,
  statsLine,
  webUrl,
} from "./viewText";

describe("durations", () => {
  it.each([
    [3725, "1h 2m", "1 hr 2 min"],
    [2700, "45m", "45 min"],
    [59, "0m", "0 min"],
    [3600, "1h 0m", "1 hr 0 min"],
  ])("%s seconds", (seconds, short, long) => {
    expect(formatDurationShort(seconds)).toBe(short);
    expect(formatDurationLong(seconds)).toBe(long);
  });
});

describe("album lines", () => {
  it.each([
    [{ track_count: 12, year: 2003, duration_secs: 3725 }, "12 tracks · 2003 · 1h 2m"],
    [{ track_count: 1, year: null, duration_secs: 0 }, "1 tracks"],
    [{ track_count: 3, year: 0, duration_secs: 59 }, "3 tracks · 0m"],
  ])("card %o", (album, line) => {
    expect(albumCardLine(album)).toBe(line);
  });

  it.each([
    [{ artist_name: "Band", year: 2003, track_count: 12, duration_secs: 3725 }, "Band · 2003 · 12 tracks · 1 hr 2 min"],
    [{ artist_name: null, year: null, track_count: 1, duration_secs: 0 }, "Unknown Artist · 1 tracks"],
  ])("page %o", (album, line) => {
    expect(albumPageLine(album)).toBe(line);
  });
});

describe("artist card counts", () => {
  it.each([
    [1, 1, "1 album · 1 track"],
    [0, 2, "0 albums · 2 tracks"],
    [2, 0, "2 albums · 0 tracks"],
  ])("%s albums, %s tracks", (album_count, track_count, line) => {
    expect(artistCardLine({ album_count, track_count })).toBe(line);
  });
});

describe("folderName", () => {
  it.each([
    ["C:\\Music\\Rock", "Rock"],
    ["/home/u/Music/Rock", "Rock"],
    ["/x/a\\b", "b"],
    ["Rock", "Rock"],
    ["/", ""],
  ])("%s", (path, name) => {
    expect(folderName(path)).toBe(name);
  });
});

describe("aboutText", () => {
  it.each([
    ["<b>Name</b> is a band", null, "Name is a band"],
    [" <p></p> ", null, ""],
    ["a &amp; b", null, "a &amp; b"],
    ["x < y and y > z", null, "x  z"],
    ["<>", null, "<>"],
    ["", "B", "B"],
    [null, "  bio  ", "bio"],
    ['<img src=x onerror="alert(1)">Text', null, "Text"],
  ])("summary %j, bio %j", (summary, bio, text) => {
    expect(aboutText(summary, bio)).toBe(text);
  });
});

describe("links and pictures", () => {
  it.each([
    ["https://en.wikipedia.org/wiki/X", "https://en.wikipedia.org/wiki/X"],
    ["http://example.com/a.jpg", "http://example.com/a.jpg"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["data:image/png;base64,AAAA", null],
    ["//example.com/x", null],
    ["", null],
    [null, null],
  ])("webUrl(%j)", (address, result) => {
    expect(webUrl(address)).toBe(result);
  });

  it.each([
    ["https://en.wikipedia.org/wiki/X", "View on Wikipedia"],
    ["https://en.Wikipedia.org/wiki/X", "Learn more"],
    ["https://example.com", "Learn more"],
  ])("linkText(%s)", (url, text) => {
    expect(linkText(url)).toBe(text);
  });
});

describe("statsLine", () => {
  it.each([
    [1234567, null, "1,234,567 listeners"],
    [1234, 5678, "1,234 listeners · 5,678 plays"],
    [null, 5678, "5,678 plays"],
    [0, null, "0 listeners"],
    [null, null, null],
  ])("%s listeners, %s plays", (listeners, playcount, line) => {
    expect(statsLine(listeners, playcount, new Intl.NumberFormat("en-US"))).toBe(line);
  });
});
