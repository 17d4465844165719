import { afterEach, describe, expect, it, vi } from "vitest";
import { afterInputSettles, prepareSortOrders, sortInSteps, sortTracks, sortedTracks, sortKeys } from "./trackOrder";
import { makeTrack } from "../test/fakeBackend";
import { numbers } from "../test/numbers";
import type { Track } from "../types";

describe("sortInSteps", () => {
  it.each([0, 1, 2, 255, 256, 257, 600, 5000])("sorts %i numbers like a plain sort, pausing on long lists", (size) => {
    const random = numbers(size + 1);
    const items = Array.from({ length: size }, () => Math.floor(random() * 1000));
    const steps = sortInSteps(items, (a, b) => a - b);
    let pauses = 0;
    let step = steps.next();
    while (!step.done) {
      pauses++;
      step = steps.next();
    }
    expect(step.value).toEqual([...items].sort((a, b) => a - b));
    if (size > 2048) expect(pauses).toBeGreaterThan(size / 256);
  });
});

describe("prepareSortOrders", () => {
  function library(size: number): Track[] {
    const random = numbers(7);
    const word = () => ["apple", "Banana", "Éclair", "eclair", "Song 9", "Song 10", ""][Math.floor(random() * 7)];
    return Array.from({ length: size }, (_, i) =>
      makeTrack({
        id: i + 1,
        title: `${word()} ${Math.floor(random() * size)}`,
        artist_name: random() < 0.1 ? null : word(),
        album_title: word(),
        format: random() < 0.5 ? "FLAC" : null,
        track_number: random() < 0.2 ? null : Math.floor(random() * 20),
        duration_secs: Math.floor(random() * 50) / 2,
      }),
    );
  }

  // A clock that moves on a millisecond with every reading, and tasks run by hand.
  function harness() {
    let time = 0;
    const tasks: (() => void)[] = [];
    return {
      tasks,
      schedule: (task: () => void) => void tasks.push(task),
      now: () => (time += 1),
    };
  }

  it("works out every order in many short tasks, each equal to the comparison sort", () => {
    const tracks = library(6000);
    const { tasks, schedule, now } = harness();
    prepareSortOrders(tracks, schedule, now);
    prepareSortOrders(tracks, schedule, now);
    expect(tasks).toHaveLength(1);
    let count = 0;
    while (tasks.length > 0) {
      tasks.shift()!();
      count++;
    }
    expect(count).toBeGreaterThan(2);
    const ids = (list: Track[]) => list.map((t) => t.id);
    for (const key of sortKeys) {
      for (const ascending of [true, false]) {
        expect(ids(sortedTracks(tracks, key, ascending).list()), `${key} ${ascending}`).toEqual(
          ids(sortTracks(tracks, key, ascending)),
        );
      }
    }
  });

  it("a table that needs an order before the work is done gets it at once, and the work goes on", () => {
    const tracks = library(6000);
    const { tasks, schedule, now } = harness();
    prepareSortOrders(tracks, schedule, now);
    // Part way through the titles.
    for (let i = 0; i < 3; i++) tasks.shift()!();
    const byTitle = sortedTracks(tracks, "title", false);
    const expected = sortTracks(tracks, "title", false);
    // Rows read where they are drawn, before anything needs the whole list.
    for (const position of [0, 1, 2, 3000, 3001, 5999, 17]) expect(byTitle.at(position), `row ${position}`).toBe(expected[position]);
    expect(byTitle.list().map((t) => t.id)).toEqual(sortTracks(tracks, "title", false).map((t) => t.id));
    while (tasks.length > 0) tasks.shift()!();
    expect(sortedTracks(tracks, "title", false)).toBe(byTitle);
    expect(byTitle.at(4321)).toBe(expected[4321]);
    expect(sortedTracks(tracks, "duration_secs", true).at(0).duration_secs).toBe(
      Math.min(...tracks.map((t) => t.duration_secs)),
    );
  });
});

it.each(sortKeys)("a list never worked out ahead shows the rows of the comparison sort, by %s", (key) => {
  const random = numbers(5);
  const word = () => ["apple", "Banana", "Éclair", "eclair", "Song 9", "Song 10", ""][Math.floor(random() * 7)];
  const tracks = Array.from({ length: 3000 }, (_, i) =>
    makeTrack({
      id: i + 1,
      title: `${word()} ${i % 500}`,
      artist_name: random() < 0.1 ? null : word(),
      album_title: word(),
      format: random() < 0.5 ? "FLAC" : null,
      track_number: random() < 0.2 ? null : Math.floor(random() * 20),
      duration_secs: Math.floor(random() * 50) / 2,
    }),
  );
  for (const ascending of [true, false]) {
    const view = sortedTracks(tracks, key, ascending);
    const expected = sortTracks(tracks, key, ascending);
    for (const position of [0, 5, 2999, 1500, 6, 1200]) expect(view.at(position), `${ascending} ${position}`).toBe(expected[position]);
    expect(view.positionOf(expected[2000].id)).toBe(expected.findIndex((t) => t.id === expected[2000].id));
    expect(view.list()).toEqual(expected);
  }
});

describe("afterInputSettles", () => {
  afterEach(() => vi.useRealTimers());

  it("holds the work done ahead while the user's click, key, pointer or wheel is being answered", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "performance"] });
    vi.advanceTimersByTime(1000);
    const ran: string[] = [];
    afterInputSettles(() => ran.push("quiet"));
    vi.advanceTimersByTime(0);
    expect(ran).toEqual(["quiet"]);

    for (const type of ["click", "keydown", "pointerdown", "wheel"]) {
      afterInputSettles(() => ran.push(type));
      window.dispatchEvent(new Event(type));
      vi.advanceTimersByTime(200);
      expect(ran, type).not.toContain(type);
      vi.advanceTimersByTime(100);
      expect(ran, type).toContain(type);
    }
  });
});
