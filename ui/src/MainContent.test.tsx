import { configure, act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, makeAlbum, makeArtist, makeTrack } from "./test/fakeBackend";
import App from "./App";
import { afterNextFrame } from "./lib/frames";
import { initialLibraryData, libraryStore } from "./stores/library";
import { initialPlayerData, playerStore } from "./stores/player";
import type { ViewName } from "./types";

vi.mock("./platform", () => import("./test/fakeBackend").then((m) => m.mockPlatform()));

// These render whole views in jsdom; a busy machine must not turn slowness into failures.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

const rock = makeAlbum({ id: 1, title: "Rock Album", artist_name: "Band", track_count: 2, year: 2003 });
const jazz = makeAlbum({ id: 2, title: "Jazz Album", track_count: 1 });
const band = makeArtist({ id: 10, name: "Band", album_count: 1, track_count: 2 });
const solo = makeArtist({ id: 11, name: "Solo", album_count: 1, track_count: 1 });
const rockTracks = [
  makeTrack({ id: 100, title: "First", album_id: 1, album_title: "Rock Album", artist_id: 10, artist_name: "Band" }),
  makeTrack({ id: 101, title: "Second", album_id: 1, album_title: "Rock Album", artist_id: 10, artist_name: "Band" }),
];
const jazzTracks = [makeTrack({ id: 200, title: "Smooth", album_id: 2, album_title: "Jazz Album" })];

beforeEach(() => {
  backend.reset();
  libraryStore.setState(initialLibraryData);
  playerStore.setState(initialPlayerData);
  backend.on("get_albums", () => [rock, jazz]);
  backend.on("get_artists", () => [band, solo]);
  backend.on("get_tracks", () => [...rockTracks, ...jazzTracks]);
  backend.on("get_artist_images", () => ({}));
  backend.on("get_artist_metadata", () => null);
  backend.on("get_album_tracks", ({ albumId }) => (albumId === 1 ? rockTracks : jazzTracks));
  backend.on("get_album_by_id", ({ id }) => [rock, jazz].find((a) => a.id === id) ?? null);
  backend.on("get_artist_by_id", ({ id }) => [band, solo].find((a) => a.id === id) ?? null);
  backend.on("get_albums_for_artist", ({ artistId }) => (artistId === 10 ? [rock] : [jazz]));
});

function sidebarEntry(label: string) {
  return screen.getByText(label, { selector: "aside button" });
}

// With the frame after which the start-up asks for the tracks.
async function settle() {
  await act(async () => {
    await new Promise((done) => setTimeout(done, 0));
    await afterNextFrame();
  });
}

const entryOf: Partial<Record<ViewName, string>> = {
  artists: "Artists",
  tracks: "All Tracks",
  queue: "Queue",
};

/**
 * Renders the whole page with one watched folder (or `folders`), waits for its
 * start-up loads, goes to `initialView` and forgets the commands sent so far.
 */
async function start(initialView: ViewName = "albums", folders = ["/music"]) {
  backend.on("get_watched_folders", () => folders);
  render(<App />);
  await settle();
  if (initialView === "settings") fireEvent.click(screen.getByTitle("Settings"));
  else if (entryOf[initialView]) fireEvent.click(sidebarEntry(entryOf[initialView]));
  await settle();
  backend.calls.length = 0;
}

const viewOfHeading: Record<string, ViewName> = {
  Albums: "albums",
  Artists: "artists",
  "All Tracks": "tracks",
  Queue: "queue",
  Settings: "settings",
};

/** The view on show, told by what the main area displays. */
function view(): ViewName | "none" {
  const main = within(screen.getByRole("main"));
  if (main.queryByRole("button", { name: "Play Album" })) return "album-detail";
  if (main.queryByRole("button", { name: "Play All" })) return "artist-detail";
  if (main.queryByText("Queue is empty")) return "queue";
  const heading = main.queryByRole("heading", { level: 1 });
  return (heading && viewOfHeading[heading.textContent!]) ?? "none";
}

describe("entering views", () => {
  it("fetches a list on every visit to its view and nothing for the others", async () => {
    await start();
    for (const label of ["Artists", "All Tracks", "Queue", "Albums", "Albums", "All Tracks"]) {
      fireEvent.click(sidebarEntry(label));
      await settle();
    }
    fireEvent.click(screen.getByTitle("Settings"));
    await settle();
    // "Albums" clicked while shown changes no view, so it fetches nothing.
    expect(backend.calls.filter((call) => call.cmd !== "get_artist_images")).toEqual([
      { cmd: "get_artists", args: {} },
      { cmd: "get_tracks", args: { albumId: null, artistId: null } },
      { cmd: "get_albums", args: { artistId: null } },
      { cmd: "get_tracks", args: { albumId: null, artistId: null } },
    ]);
  });

  it.each([
    ["albums", "Albums", "2 albums"],
    ["artists", "Artists", "2 artists"],
    ["tracks", "All Tracks", "3 tracks"],
  ] as const)("%s shows its header and count", async (initialView, title, count) => {
    await start(initialView);
    expect(screen.getByRole("heading", { name: title })).toBeInTheDocument();
    expect(screen.getByText(count)).toBeInTheDocument();
  });

  it("writes the plural word for a count of one", async () => {
    backend.on("get_albums", () => [rock]);
    await start();
    expect(screen.getByText("1 albums")).toBeInTheDocument();
  });

  it.each(["albums", "artists", "tracks", "queue", "settings"] as const)(
    "a search text of spaces covers the %s view",
    async (initialView) => {
      await start(initialView);
      act(() => void libraryStore.getState().search("   "));
      expect(screen.getByText("0 tracks found")).toBeInTheDocument();
      act(() => libraryStore.getState().clearSearch());
      expect(screen.queryByText("0 tracks found")).toBeNull();
    },
  );
});

describe("Sidebar", () => {
  it("lists watched folders by their last name with the whole path as tooltip, only when there are any", async () => {
    await start("queue", []);
    expect(screen.queryByText("Folders")).toBeNull();
    act(() => libraryStore.setState({ watchedFolders: ["C:\\Music\\Rock", "/home/u/Music/Jazz", "/"] }));
    expect(screen.getByText("Folders")).toBeInTheDocument();
    expect(screen.getByTitle("C:\\Music\\Rock")).toHaveTextContent(/^Rock$/);
    expect(screen.getByTitle("/home/u/Music/Jazz")).toHaveTextContent(/^Jazz$/);
    expect(screen.getByTitle("/")).toHaveTextContent(/^\/$/);
  });

  it("keeps Albums lit on an album page and Artists on an artist page", async () => {
    await start();
    fireEvent.click(screen.getByText("Rock Album"));
    await waitFor(() => expect(view()).toBe("album-detail"));
    expect(sidebarEntry("Albums")).toHaveAttribute("aria-current", "page");

    fireEvent.click(sidebarEntry("Artists"));
    await settle();
    fireEvent.click(screen.getByText("Solo"));
    await waitFor(() => expect(view()).toBe("artist-detail"));
    expect(sidebarEntry("Artists")).toHaveAttribute("aria-current", "page");
    expect(sidebarEntry("Albums")).not.toHaveAttribute("aria-current");
  });
});

describe("opening albums and artists", () => {
  it("opens an album page after its tracks arrive", async () => {
    await start();
    fireEvent.click(screen.getByText("Rock Album"));
    await waitFor(() => expect(view()).toBe("album-detail"));
    expect(backend.calls).toEqual([{ cmd: "get_album_tracks", args: { albumId: 1 } }]);
    expect(screen.getByRole("heading", { name: "Rock Album" })).toBeInTheDocument();
    expect(screen.getByText("Band · 2003 · 2 tracks")).toBeInTheDocument();
    expect(screen.getByText("Second")).toBeInTheDocument();
  });

  it("opens an artist from a track row by id, falling back to the album-artist list", async () => {
    backend.on("get_albums_for_artist", () => {
      throw "no such command";
    });
    await start("tracks");
    fireEvent.click(screen.getAllByRole("button", { name: "Band" })[0]);
    await waitFor(() => expect(view()).toBe("artist-detail"));
    expect(backend.calls.slice(0, 3)).toEqual([
      { cmd: "get_artist_by_id", args: { id: 10 } },
      { cmd: "get_albums_for_artist", args: { artistId: 10 } },
      { cmd: "get_albums", args: { artistId: 10 } },
    ]);
    expect(screen.getByRole("heading", { name: "Band" })).toBeInTheDocument();
  });

  it("a record that has gone ends the open without a change", async () => {
    backend.on("get_album_by_id", () => null);
    backend.on("get_artist_by_id", () => null);
    await start("tracks");
    fireEvent.click(screen.getAllByRole("button", { name: "Rock Album" })[0]);
    fireEvent.click(screen.getAllByRole("button", { name: "Band" })[0]);
    await settle();
    expect(view()).toBe("tracks");
    expect(backend.commands()).not.toContain("get_album_tracks");
    expect(backend.commands()).not.toContain("get_albums_for_artist");
  });

  it("a result click changes the view behind the search results, shown once the box is empty", async () => {
    backend.on("search_tracks", () => rockTracks);
    await start();
    await act(() => libraryStore.getState().search("Fir"));
    fireEvent.click(screen.getAllByRole("button", { name: "Band" })[0]);
    // Behind the results only the sidebar tells the view.
    await waitFor(() => expect(sidebarEntry("Artists")).toHaveAttribute("aria-current", "page"));
    expect(screen.getByText("2 tracks found")).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Band" })).toBeNull();
    act(() => libraryStore.getState().clearSearch());
    expect(screen.getByRole("heading", { name: "Band" })).toBeInTheDocument();
  });

  it("the latest open wins whatever order the replies arrive in", async () => {
    await start("artists");
    backend.hold("get_albums_for_artist");
    fireEvent.click(screen.getByText("Band"));
    fireEvent.click(screen.getByText("Solo"));
    backend.release((c) => c.args.artistId === 11, { value: [jazz] });
    await waitFor(() => expect(view()).toBe("artist-detail"));
    backend.release((c) => c.args.artistId === 10, { value: [rock] });
    await settle();
    expect(screen.getByRole("heading", { name: "Solo" })).toBeInTheDocument();
    expect(screen.getByText("Jazz Album")).toBeInTheDocument();
    expect(screen.queryByText("Rock Album")).toBeNull();

    // An album opened after an artist wins over the artist's late reply too.
    backend.hold("get_album_tracks");
    fireEvent.click(sidebarEntry("Artists"));
    await settle();
    fireEvent.click(screen.getByText("Band"));
    fireEvent.click(sidebarEntry("Albums"));
    await settle();
    fireEvent.click(screen.getByText("Jazz Album"));
    backend.release((c) => c.cmd === "get_album_tracks", { value: jazzTracks });
    await waitFor(() => expect(view()).toBe("album-detail"));
    backend.release((c) => c.args.artistId === 10, { value: [rock] });
    await settle();
    expect(view()).toBe("album-detail");
    expect(screen.getByRole("heading", { name: "Jazz Album" })).toBeInTheDocument();
  });
});

describe("the player bar's request to show the playing album", () => {
  it("clears the request first, then opens the album scrolled to the track", async () => {
    const scrollTo = vi.fn();
    const original = HTMLElement.prototype.scrollTo;
    HTMLElement.prototype.scrollTo = scrollTo as typeof original;
    try {
      await start("queue");
      let pendingWhenAsked: unknown = "unset";
      backend.on("get_album_by_id", ({ id }) => {
        pendingWhenAsked = libraryStore.getState().pendingAlbumOpen;
        return id === 1 ? rock : null;
      });
      act(() => libraryStore.getState().requestOpenAlbum(1, 101));
      await waitFor(() => expect(view()).toBe("album-detail"));
      expect(pendingWhenAsked).toBeNull();
      expect(backend.calls).toEqual([
        { cmd: "get_album_by_id", args: { id: 1 } },
        { cmd: "get_album_tracks", args: { albumId: 1 } },
      ]);
      expect(sidebarEntry("Albums")).toHaveAttribute("aria-current", "page");
      // The table scrolls from an effect that may run after the view has changed.
      await waitFor(() => expect(scrollTo).toHaveBeenCalledTimes(1));
    } finally {
      HTMLElement.prototype.scrollTo = original;
    }
  });

  it("an album that has gone consumes the request and changes nothing", async () => {
    await start("queue");
    act(() => libraryStore.getState().requestOpenAlbum(99, 5));
    await settle();
    expect(libraryStore.getState().pendingAlbumOpen).toBeNull();
    expect(view()).toBe("queue");
    expect(backend.commands()).toEqual(["get_album_by_id"]);
  });
});

describe("album cards", () => {
  it("a click on the cover plays the album instead of opening it", async () => {
    await start();
    const card = screen.getByText("Rock Album").closest("[data-album-id]") as HTMLElement;
    fireEvent.click(within(card).getByRole("button", { name: "Play Rock Album" }));
    await settle();
    expect(view()).toBe("albums");
    expect(playerStore.getState().queue).toEqual(rockTracks);
    expect(playerStore.getState().currentIndex).toBe(0);
  });
});
