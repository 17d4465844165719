import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TrackTable } from "./TrackTable";
import { AlbumGrid } from "../views/AlbumGrid";
import { SPARE_ROWS_AFTER_MS } from "../views/gridWindow";
import { makeAlbum, makeTrack } from "../test/fakeBackend";

// jsdom lays nothing out: a list's scroll area measures 0 × 0 unless the sizes are faked.
function withArea<T>(width: number, height: number, run: () => T): T {
  const proto = HTMLElement.prototype;
  const saved = ["clientWidth", "clientHeight"].map((name) => [name, Object.getOwnPropertyDescriptor(proto, name)] as const);
  Object.defineProperty(proto, "clientWidth", { configurable: true, get: () => width });
  Object.defineProperty(proto, "clientHeight", { configurable: true, get: () => height });
  try {
    return run();
  } finally {
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(proto, name, descriptor);
      else delete (proto as unknown as Record<string, unknown>)[name];
    }
  }
}

const tracks = Array.from({ length: 5_000 }, (_, i) => makeTrack({ id: i + 1, track_number: i + 1 }));
const albums = Array.from({ length: 5_000 }, (_, i) => makeAlbum({ id: i + 1, title: `Album ${i + 1}` }));
const drawnRows = () => document.querySelectorAll("tbody tr[data-track-id]").length;
const drawnCards = () => document.querySelectorAll("[data-card]").length;

describe("a list drawn before its area is measured", () => {
  // The window is 768 px high here; each case measures the first list at another height,
  // and the second list, which cannot measure, must draw for that height.
  it.each([
    // 410 / 49 px rows, plus 6 spare rows above and below the view.
    { first: "grid", height: 410, second: "table", drawn: drawnRows, expected: Math.ceil(410 / 49) + 6 },
    // Five 160 px columns in 1,000 px; rows of a 177.6 px cover, its caption and the gap
    // (the spare rows come later).
    { first: "table", height: 900, second: "grid", drawn: drawnCards, expected: 5 * Math.ceil(900 / 273.6) },
  ])("a $second after a $first measured $height px high draws for that height", ({ first, height, drawn, expected }) => {
    const table = <TrackTable tracks={tracks} />;
    const grid = <AlbumGrid albums={albums} onAlbumClick={() => {}} />;
    withArea(1000, height, () => render(first === "grid" ? grid : table));
    cleanup();
    render(first === "grid" ? table : grid);
    expect(drawn()).toBe(expected);
  });
});

describe("a card grid", () => {
  const inView = 5 * Math.ceil(900 / 273.6);
  const spare = 5 * 2;

  it("draws only the rows in view until a while after it shows, then two spare rows", () => {
    vi.useFakeTimers();
    try {
      withArea(1000, 900, () => render(<AlbumGrid albums={albums} onAlbumClick={() => {}} />));
      act(() => vi.advanceTimersByTime(SPARE_ROWS_AFTER_MS - 1));
      expect(drawnCards()).toBe(inView);
      act(() => vi.advanceTimersByTime(1));
      expect(drawnCards()).toBe(inView + spare);
    } finally {
      vi.useRealTimers();
    }
  });

  it("draws the spare rows at once when it is scrolled", () => {
    const { container } = withArea(1000, 900, () => render(<AlbumGrid albums={albums} onAlbumClick={() => {}} />));
    expect(drawnCards()).toBe(inView);
    fireEvent.scroll(container.querySelector(".overflow-y-auto")!);
    expect(drawnCards()).toBe(inView + spare);
  });
});
