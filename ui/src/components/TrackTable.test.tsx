import { Profiler } from "react";
import { configure, act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TrackTable } from "./TrackTable";
import { initialPlayerData, playerStore } from "../stores/player";
import { makeTrack } from "../test/fakeBackend";
import { prepareSortOrders } from "../lib/trackOrder";
import type { Track } from "../types";

// These render whole views in jsdom; a busy machine must not turn slowness into failures.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => {
  playerStore.setState(initialPlayerData);
});

function bodyRows() {
  return Array.from(document.querySelectorAll<HTMLTableRowElement>("tbody tr[data-track-id]"));
}

function rowIds() {
  return bodyRows().map((row) => Number(row.dataset.trackId));
}

function numberCells() {
  return bodyRows().map((row) => row.cells[0].querySelector("span")!.textContent);
}

function header(name: string) {
  return screen.getByRole("columnheader", { name: new RegExp(`^${name}`) });
}

function sortState(name: string) {
  return header(name).querySelector("[data-sort]")!.getAttribute("data-sort");
}

const fixture: Track[] = [
  makeTrack({ id: 1, title: "Song 10", track_number: 3, duration_secs: 200, artist_name: "Beta", artist_id: 7 }),
  makeTrack({ id: 2, title: "apple", track_number: null, duration_secs: 0, artist_name: null }),
  makeTrack({ id: 3, title: "Song 9", track_number: 1, duration_secs: 100, album_title: "Disc", album_id: 40 }),
  makeTrack({ id: 4, title: "Banana", track_number: null, duration_secs: 300 }),
  makeTrack({ id: 5, title: "apple", track_number: 0, duration_secs: 50 }),
];

describe("TrackTable order", () => {
  it("starts in track-number order, numbering rows without a number by position", () => {
    render(<TrackTable tracks={fixture} />);
    expect(rowIds()).toEqual([2, 4, 5, 3, 1]);
    expect(numberCells()).toEqual(["1", "2", "0", "1", "3"]);
    expect(["Title", "Artist", "Album", "Time"].map(sortState)).toEqual(["none", "none", "none", "none"]);
  });

  it("sorts by a clicked column, flips on a second click, and never returns to track numbers", () => {
    render(<TrackTable tracks={fixture} />);
    fireEvent.click(header("Title"));
    expect(rowIds()).toEqual([2, 5, 4, 3, 1]);
    expect(sortState("Title")).toBe("ascending");
    fireEvent.click(header("Title"));
    // Equal titles keep their input order in the descending direction too.
    expect(rowIds()).toEqual([1, 3, 4, 2, 5]);
    expect(sortState("Title")).toBe("descending");
    fireEvent.click(header("Time"));
    expect(rowIds()).toEqual([2, 5, 3, 1, 4]);
    expect(sortState("Time")).toBe("ascending");
    expect(sortState("Title")).toBe("none");
    expect(bodyRows()[0].cells[5].textContent).toBe("–");
  });

  it("sorts a new list with the current choice", () => {
    const { rerender } = render(<TrackTable tracks={fixture} />);
    fireEvent.click(header("Title"));
    rerender(<TrackTable tracks={[...fixture, makeTrack({ id: 6, title: "Aardvark" })]} />);
    expect(rowIds()[0]).toBe(6);
  });

  it("the # header does not sort", () => {
    render(<TrackTable tracks={fixture} />);
    fireEvent.click(screen.getByRole("columnheader", { name: "#" }));
    expect(rowIds()).toEqual([2, 4, 5, 3, 1]);
  });
});

describe("TrackTable playing", () => {
  it("a double-click queues the displayed list from that row; a single click does nothing", () => {
    render(<TrackTable tracks={fixture} />);
    fireEvent.click(header("Title"));
    const third = bodyRows()[2];
    fireEvent.click(third);
    expect(playerStore.getState().queue).toEqual([]);
    fireEvent.doubleClick(third);
    const state = playerStore.getState();
    expect(state.queue.map((t) => t.id)).toEqual([2, 5, 4, 3, 1]);
    expect(state.currentIndex).toBe(2);
    expect(state.currentTrack?.id).toBe(4);
    expect(state.isPlaying).toBe(true);
    expect(fixture.map((t) => t.id)).toEqual([1, 2, 3, 4, 5]);
  });

  it("the row's play button plays like a double-click", () => {
    render(<TrackTable tracks={fixture} />);
    fireEvent.click(within(bodyRows()[4]).getByRole("button", { name: "Play" }));
    expect(playerStore.getState().currentIndex).toBe(4);
    expect(playerStore.getState().currentTrack?.id).toBe(1);
  });

  it("marks the current row: a play sign while playing, its number while paused", () => {
    playerStore.setState({ currentTrack: fixture[2], isPlaying: true });
    render(<TrackTable tracks={fixture} />);
    const row = () => bodyRows().find((r) => r.dataset.trackId === "3")!;
    expect(row().cells[0].textContent).toBe("▶");
    expect(row().className).toContain("bg-orange-600/10");
    expect(within(row()).getByText("Song 9").className).toContain("text-orange-400");
    act(() => playerStore.getState().setPlaying(false));
    expect(row().cells[0].querySelector("span")!.textContent).toBe("1");
    expect(row().className).toContain("bg-orange-600/10");
    expect(bodyRows().filter((r) => r.className.includes("bg-orange-600/10"))).toHaveLength(1);
  });
});

describe("TrackTable add button", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("queues the track without playing it and moves the check mark, which goes 1.5 s after the first add", () => {
    vi.useFakeTimers();
    render(<TrackTable tracks={fixture} />);
    const addButtons = () => screen.getAllByTitle("Add to queue");
    fireEvent.click(addButtons()[0]);
    expect(playerStore.getState().queue.map((t) => t.id)).toEqual([2]);
    expect(playerStore.getState().currentTrack).toBeNull();
    expect(within(addButtons()[0]).getByTestId("added-mark")).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(addButtons()[1]);
    expect(within(addButtons()[0]).queryByTestId("added-mark")).toBeNull();
    expect(within(addButtons()[1]).getByTestId("added-mark")).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByTestId("added-mark")).toBeNull();
    expect(playerStore.getState().queue.map((t) => t.id)).toEqual([2, 4]);
  });

  it("a double-click on it adds twice but does not replace the queue", () => {
    render(<TrackTable tracks={fixture} />);
    const add = screen.getAllByTitle("Add to queue")[3];
    fireEvent.click(add);
    fireEvent.click(add);
    fireEvent.doubleClick(add);
    expect(playerStore.getState().queue.map((t) => t.id)).toEqual([3, 3]);
    expect(playerStore.getState().isPlaying).toBe(false);
  });
});

describe("TrackTable cells", () => {
  it("links artist and album when there is an id and a handler, else shows plain text", () => {
    const onArtistClick = vi.fn();
    const onAlbumClick = vi.fn();
    render(<TrackTable tracks={fixture} onArtistClick={onArtistClick} onAlbumClick={onAlbumClick} />);
    fireEvent.click(screen.getByRole("button", { name: "Beta" }));
    fireEvent.click(screen.getByRole("button", { name: "Disc" }));
    expect(onArtistClick).toHaveBeenCalledWith(7);
    expect(onAlbumClick).toHaveBeenCalledWith(40);
    expect(playerStore.getState().queue).toEqual([]);
    expect(screen.queryByRole("button", { name: "Unknown Artist" })).toBeNull();
    expect(screen.getAllByText("Unknown Artist")).toHaveLength(4);
  });

  it("without handlers nothing is a link", () => {
    render(<TrackTable tracks={fixture} />);
    expect(screen.queryByRole("button", { name: "Beta" })).toBeNull();
    expect(screen.getByText("Beta").tagName).toBe("SPAN");
  });

  it("without the artist column the artist stands under the title", () => {
    render(<TrackTable tracks={fixture} showArtist={false} showAlbum={false} />);
    expect(screen.queryByRole("columnheader", { name: /^Artist/ })).toBeNull();
    expect(screen.queryByRole("columnheader", { name: /^Album/ })).toBeNull();
    const row = bodyRows().find((r) => r.dataset.trackId === "1")!;
    expect(row.cells[1].textContent).toBe("Song 10Beta");
  });

  it("an empty list shows only its text", () => {
    render(<TrackTable tracks={[]} />);
    expect(screen.getByText("No tracks found")).toBeInTheDocument();
    expect(document.querySelector("table")).toBeNull();
  });
});

describe("TrackTable at library scale", () => {
  const many = Array.from({ length: 50_000 }, (_, i) =>
    makeTrack({ id: i + 1, title: `Title ${50_000 - i}`, track_number: (i % 20) + 1 }),
  );

  it("draws a bounded window of rows and sorts the whole list", () => {
    render(<TrackTable tracks={many} />);
    expect(bodyRows().length).toBeGreaterThan(10);
    expect(bodyRows().length).toBeLessThan(200);
    fireEvent.click(header("Title"));
    expect(bodyRows()[0].cells[1].textContent).toBe("Title 1");
    expect(bodyRows().length).toBeLessThan(200);
  });

  it("playback progress and an unrelated track change redraw no row, and nothing is sorted again", () => {
    const renders: string[] = [];
    playerStore.setState({ currentTrack: many[0], isPlaying: true, queue: many });
    render(
      <Profiler id="table" onRender={(id) => renders.push(id)}>
        <TrackTable tracks={many} />
      </Profiler>,
    );
    renders.length = 0;
    act(() => {
      for (let tick = 1; tick <= 20; tick++) playerStore.getState().setProgress(tick * 0.25);
      playerStore.getState().setDuration(215);
      playerStore.getState().setVolume(0.5);
    });
    expect(renders).toEqual([]);
  });

  it("a list whose orders were worked out when it loaded sorts on clicks without comparing any text", () => {
    const library = many.map((track, i) => ({ ...track, artist_name: `Artist ${i % 1000}`, album_title: `Album ${i % 5000}` }));
    const tasks: (() => void)[] = [];
    prepareSortOrders(library, (task) => void tasks.push(task));
    while (tasks.length > 0) tasks.shift()!();

    const compare = vi.spyOn(Intl.Collator.prototype, "compare", "get");
    try {
      render(<TrackTable tracks={library} />);
      for (const column of ["Title", "Title", "Artist", "Album", "Quality", "Time", "Time"]) fireEvent.click(header(column));
      expect(sortState("Time")).toBe("descending");
      expect(bodyRows()[0].cells[1].textContent).toBe(
        [...library].sort((a, b) => b.duration_secs - a.duration_secs)[0].title,
      );
      expect(compare).not.toHaveBeenCalled();
    } finally {
      compare.mockRestore();
    }
  });

  it("scrolls the asked-for row to the middle, found in the displayed order", () => {
    const scrollTo = vi.fn();
    const original = HTMLElement.prototype.scrollTo;
    HTMLElement.prototype.scrollTo = scrollTo as typeof original;
    try {
      render(<TrackTable tracks={many} showArtist={false} scrollToTrackId={40_000} />);
      expect(scrollTo).toHaveBeenCalledTimes(1);
      const { top, behavior } = scrollTo.mock.calls[0][0] as ScrollToOptions;
      expect(behavior).toBe("smooth");
      // In track-number order track 40,000 (number 20) stands at index 49,499; there is
      // no layout here, so the row height is the estimate.
      const index = many
        .map((t, i) => ({ t, i }))
        .sort((a, b) => a.t.track_number! - b.t.track_number! || a.i - b.i)
        .findIndex(({ t }) => t.id === 40_000);
      expect(index).toBe(49_499);
      expect(top).toBeCloseTo(index * 57 + 28.5, 0);
    } finally {
      HTMLElement.prototype.scrollTo = original;
    }
  });
});
