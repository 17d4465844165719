import { configure, act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, makeAlbum, makeArtist, makeTrack } from "../test/fakeBackend";
import { AlbumGrid } from "./AlbumGrid";
import { AlbumPage } from "./AlbumPage";
import { ArtistGrid } from "./ArtistGrid";
import { QueueView } from "./QueueView";
import { SearchResults } from "./SearchResults";
import { SettingsView } from "./SettingsView";
import { initialLibraryData, libraryStore } from "../stores/library";
import { initialPlayerData, playerStore } from "../stores/player";

vi.mock("../platform", () => import("../test/fakeBackend").then((m) => m.mockPlatform()));

// These render whole views in jsdom; a busy machine must not turn slowness into failures.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => {
  backend.reset();
  libraryStore.setState(initialLibraryData);
  playerStore.setState(initialPlayerData);
});

describe("AlbumGrid", () => {
  const album = makeAlbum({ id: 3, title: "Blue", artist_name: null, year: 2003, track_count: 12, duration_secs: 3725 });

  it("shows each card's title, artist and detail line, and opens from the caption", () => {
    const onAlbumClick = vi.fn();
    render(<AlbumGrid albums={[album, makeAlbum({ id: 4, title: "Short", track_count: 1, duration_secs: 59 })]} onAlbumClick={onAlbumClick} />);
    expect(screen.getByText("12 tracks · 2003 · 1h 2m")).toBeInTheDocument();
    expect(screen.getByText("1 tracks · 0m")).toBeInTheDocument();
    expect(screen.getAllByText("Unknown Artist")).toHaveLength(2);
    fireEvent.click(screen.getByText("12 tracks · 2003 · 1h 2m"));
    expect(onAlbumClick).toHaveBeenCalledWith(album);
  });

  it("plays from the cover: the back end's order from the first track; an empty reply or a failure plays nothing", async () => {
    const onAlbumClick = vi.fn();
    const tracks = [makeTrack({ id: 1 }), makeTrack({ id: 2 })];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<AlbumGrid albums={[album]} onAlbumClick={onAlbumClick} />);
    const play = screen.getByRole("button", { name: "Play Blue" });

    backend.on("get_album_tracks", () => []);
    fireEvent.click(play);
    await waitFor(() => expect(backend.calls).toHaveLength(1));
    backend.on("get_album_tracks", () => {
      throw "database is locked";
    });
    fireEvent.click(play);
    await waitFor(() => expect(error).toHaveBeenCalledWith("database is locked"));
    expect(playerStore.getState().queue).toEqual([]);

    backend.on("get_album_tracks", () => tracks);
    fireEvent.click(play);
    await waitFor(() => expect(playerStore.getState().queue).toEqual(tracks));
    expect(playerStore.getState().currentIndex).toBe(0);
    expect(backend.calls.every((c) => c.cmd === "get_album_tracks" && c.args.albumId === 3)).toBe(true);
    expect(onAlbumClick).not.toHaveBeenCalled();
  });

  it("an empty list shows the two empty-state lines", () => {
    render(<AlbumGrid albums={[]} onAlbumClick={vi.fn()} />);
    expect(screen.getByText("No albums found")).toBeInTheDocument();
    expect(screen.getByText("Add a music folder to get started")).toBeInTheDocument();
  });
});

describe("AlbumPage", () => {
  it("takes counts from the record and plays in received order whatever the table's sort", () => {
    const album = makeAlbum({ id: 3, title: "Blue", artist_name: "Band", year: 2003, track_count: 12, duration_secs: 3725 });
    const tracks = [makeTrack({ id: 1, title: "Zed", track_number: 1 }), makeTrack({ id: 2, title: "Alpha", track_number: 2 })];
    render(<AlbumPage album={album} tracks={tracks} />);
    expect(screen.getByText("Band · 2003 · 12 tracks · 1 hr 2 min")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("columnheader", { name: /^Title/ }));
    fireEvent.click(screen.getByRole("button", { name: "Play Album" }));
    expect(playerStore.getState().queue.map((t) => t.id)).toEqual([1, 2]);
    expect(screen.queryByRole("button", { name: "Band" })).toBeNull();
  });

  it("Play Album with no tracks does nothing", () => {
    render(<AlbumPage album={makeAlbum({ title: "Empty" })} tracks={[]} />);
    fireEvent.click(screen.getByRole("button", { name: "Play Album" }));
    expect(playerStore.getState().isPlaying).toBe(false);
  });
});

describe("ArtistGrid", () => {
  const artists = [
    makeArtist({ id: 12, name: "Twelve", album_count: 1, track_count: 1 }),
    makeArtist({ id: 13, name: "Thirteen", album_count: 0, track_count: 2 }),
    makeArtist({ id: 14, name: "Fourteen" }),
  ];
  const picture = (name: string) => document.querySelector(`img[alt="${name}"]`);

  it("asks for every artist's picture and shows those that are web addresses", async () => {
    backend.on("get_artist_images", () => ({ "12": "https://x/p.jpg", "13": "", "14": "file:///etc/x.jpg" }));
    render(<ArtistGrid artists={artists} onArtistClick={vi.fn()} />);
    await waitFor(() => expect(picture("Twelve")).toHaveAttribute("src", "https://x/p.jpg"));
    expect(backend.calls).toEqual([{ cmd: "get_artist_images", args: { artistIds: [12, 13, 14] } }]);
    expect(picture("Thirteen")).toBeNull();
    expect(picture("Fourteen")).toBeNull();
    expect(screen.getByText("1 album · 1 track")).toBeInTheDocument();
    expect(screen.getByText("0 albums · 2 tracks")).toBeInTheDocument();
  });

  it("a failed picture call leaves every placeholder; an empty list asks nothing", async () => {
    backend.on("get_artist_images", () => {
      throw "database is locked";
    });
    const { rerender } = render(<ArtistGrid artists={artists} onArtistClick={vi.fn()} />);
    await waitFor(() => expect(backend.calls).toHaveLength(1));
    expect(document.querySelectorAll("img")).toHaveLength(0);
    rerender(<ArtistGrid artists={[]} onArtistClick={vi.fn()} />);
    expect(screen.getByText("No artists found")).toBeInTheDocument();
    expect(backend.calls).toHaveLength(1);
  });

  it("a card click opens the artist; its play button plays all the artist's tracks instead", async () => {
    backend.on("get_artist_images", () => ({}));
    const tracks = [makeTrack({ id: 1 })];
    backend.on("get_tracks", () => tracks);
    const onArtistClick = vi.fn();
    render(<ArtistGrid artists={artists} onArtistClick={onArtistClick} />);
    fireEvent.click(screen.getByText("Thirteen"));
    expect(onArtistClick).toHaveBeenCalledWith(artists[1]);
    fireEvent.click(screen.getByRole("button", { name: "Play Twelve" }));
    await waitFor(() => expect(playerStore.getState().queue).toEqual(tracks));
    expect(backend.calls).toContainEqual({ cmd: "get_tracks", args: { albumId: null, artistId: 12 } });
    expect(onArtistClick).toHaveBeenCalledTimes(1);
  });
});

describe("SettingsView", () => {
  function settle() {
    return act(async () => {
      await new Promise((done) => setTimeout(done, 0));
    });
  }

  // The folder list as the page holds it once its first reply has come.
  beforeEach(() => {
    libraryStore.setState({ loaded: { ...initialLibraryData.loaded, watchedFolders: true } });
  });

  it("before the folders' first reply shows no empty box and no first-folder button", () => {
    libraryStore.setState({ loaded: initialLibraryData.loaded });
    render(<SettingsView />);
    expect(screen.getByRole("button", { name: "Add Folder" })).toBeEnabled();
    expect(screen.queryByText("No music folders added")).toBeNull();
    expect(screen.queryByRole("button", { name: "Add Your First Folder" })).toBeNull();
    act(() => libraryStore.setState({ loaded: { ...initialLibraryData.loaded, watchedFolders: true } }));
    expect(screen.getByText("No music folders added")).toBeInTheDocument();
  });

  it("adds the folder picked in the dialog and reloads the lists", async () => {
    backend.on("plugin:dialog|open", () => "/music/new");
    backend.on("add_watched_folder", () => 3);
    backend.on("get_watched_folders", () => ["/music/new"]);
    for (const cmd of ["get_artists", "get_albums", "get_tracks"]) backend.on(cmd, () => []);
    render(<SettingsView />);
    fireEvent.click(screen.getByRole("button", { name: "Add Your First Folder" }));
    await screen.findByTitle("/music/new");
    expect(backend.calls.slice(0, 2)).toEqual([
      { cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false, title: "Select Music Folder" } } },
      { cmd: "add_watched_folder", args: { path: "/music/new" } },
    ]);
    expect(screen.getByRole("button", { name: "Rescan All Folders" })).toBeInTheDocument();
  });

  it.each([[null], [""]])("a dialog answering %j sends nothing more", async (reply) => {
    backend.on("plugin:dialog|open", () => reply);
    render(<SettingsView />);
    fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
    await settle();
    expect(backend.commands()).toEqual(["plugin:dialog|open"]);
  });

  it("writes a failed dialog or add to the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    backend.on("plugin:dialog|open", () => {
      throw "Command plugin:dialog|open not allowed by ACL";
    });
    render(<SettingsView />);
    fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to open folder dialog:", "Command plugin:dialog|open not allowed by ACL"),
    );
    backend.on("plugin:dialog|open", () => "/x");
    backend.on("add_watched_folder", () => {
      throw "No such file or directory";
    });
    fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to open folder dialog:", "No such file or directory"));
    expect(libraryStore.getState().isScanning).toBe(false);
  });

  it("during a scan: Add Folder disabled, the first-folder button enabled, the notice with its count", () => {
    libraryStore.setState({ isScanning: true, scanCount: 0 });
    render(<SettingsView />);
    expect(screen.getByRole("button", { name: "Add Folder" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Add Your First Folder" })).toBeEnabled();
    expect(screen.getByText("Scanning library...")).toBeInTheDocument();
    expect(screen.queryByText(/tracks found/)).toBeNull();
    act(() => libraryStore.setState({ scanCount: 57, watchedFolders: ["/a"] }));
    expect(screen.getByText("57 tracks found")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Rescan All Folders" })).toBeNull();
  });

  it("removes a folder at once and rescans everything", async () => {
    libraryStore.setState({ watchedFolders: ["/b", "/a"] });
    const confirm = vi.spyOn(window, "confirm");
    backend.on("remove_watched_folder", () => null);
    backend.on("scan_library", () => 0);
    backend.on("get_watched_folders", () => ["/a"]);
    for (const cmd of ["get_artists", "get_albums", "get_tracks"]) backend.on(cmd, () => []);
    render(<SettingsView />);
    expect(screen.getAllByTitle(/^\/[ab]$/).map((e) => e.textContent)).toEqual(["/b", "/a"]);
    fireEvent.click(screen.getAllByTitle("Remove folder")[0]);
    await waitFor(() => expect(screen.queryByTitle("/b")).toBeNull());
    expect(backend.calls[0]).toEqual({ cmd: "remove_watched_folder", args: { path: "/b" } });
    expect(confirm).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Rescan All Folders" }));
    await settle();
    expect(backend.commands()).toContain("scan_library");
  });
});

describe("SearchResults", () => {
  it("shows nothing for an empty query", () => {
    const { container } = render(<SearchResults onArtistClick={vi.fn()} onAlbumClick={vi.fn()} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("a query of spaces shows them between the quotes and the no-result block", () => {
    libraryStore.setState({ searchQuery: "   " });
    render(<SearchResults onArtistClick={vi.fn()} onAlbumClick={vi.fn()} />);
    expect(screen.getByRole("heading").textContent).toBe('Search results for "   "');
    expect(screen.getByText("0 tracks found")).toBeInTheDocument();
    expect(screen.getByText("No results found")).toBeInTheDocument();
    expect(screen.getByText("Try a different search term")).toBeInTheDocument();
  });

  it("passes link clicks on and plays the results in their displayed order", () => {
    const results = [
      makeTrack({ id: 1, title: "b", artist_id: 4, artist_name: "Four", track_number: 1 }),
      makeTrack({ id: 2, title: "a", album_id: 8, album_title: "Eight", track_number: 2 }),
    ];
    libraryStore.setState({ searchQuery: "x", searchResults: results });
    const onArtistClick = vi.fn();
    const onAlbumClick = vi.fn();
    render(<SearchResults onArtistClick={onArtistClick} onAlbumClick={onAlbumClick} />);
    expect(screen.getByText("2 tracks found")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Four" }));
    fireEvent.click(screen.getByRole("button", { name: "Eight" }));
    expect(onArtistClick).toHaveBeenCalledWith(4);
    expect(onAlbumClick).toHaveBeenCalledWith(8);
    fireEvent.click(screen.getByRole("columnheader", { name: /^Title/ }));
    fireEvent.doubleClick(screen.getByText("b"));
    expect(playerStore.getState().queue.map((t) => t.id)).toEqual([2, 1]);
    expect(playerStore.getState().currentIndex).toBe(1);
  });
});

describe("QueueView", () => {
  const a = makeTrack({ id: 1, title: "A", artist_name: "Artist", duration_secs: 61 });
  const b = makeTrack({ id: 2, title: "B" });
  const rows = () => Array.from(document.querySelectorAll<HTMLTableRowElement>("tbody tr[data-row]"));

  it("shows the empty queue's texts", () => {
    render(<QueueView />);
    expect(screen.getByText("Queue is empty")).toBeInTheDocument();
    expect(screen.getByText("Add tracks using the + button on any track")).toBeInTheDocument();
  });

  it.each([
    [[a], "1 track"],
    [[a, b], "2 tracks"],
  ])("counts %#", (queue, line) => {
    playerStore.setState({ queue });
    render(<QueueView />);
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it("marks every entry of the current track, with the play sign only while playing", () => {
    act(() => playerStore.getState().setQueue([a, b, a], 0));
    render(<QueueView />);
    const marks = () => rows().map((r) => r.cells[0].textContent);
    expect(marks()).toEqual(["▶", "2", "▶"]);
    expect(screen.getAllByText("Now playing")).toHaveLength(2);
    expect(rows()[0].cells[2].textContent).toBe("Artist");
    expect(rows()[1].cells[2].textContent).toBe("Unknown Artist");
    expect(rows()[0].cells[3].textContent).toBe("1:01");
    act(() => playerStore.getState().setPlaying(false));
    expect(marks()).toEqual(["1", "2", "3"]);
    expect(screen.getAllByText("Now playing")).toHaveLength(2);
  });

  it("a double-click plays a copy of the queue from that entry; remove takes out only that entry", () => {
    const queue = [a, b, a, b];
    act(() => playerStore.getState().setQueue(queue, 3));
    render(<QueueView />);
    fireEvent.doubleClick(rows()[3]);
    const state = playerStore.getState();
    expect(state.queue).not.toBe(queue);
    expect(state.queue).toEqual(queue);
    expect(state.currentIndex).toBe(3);

    fireEvent.click(within(rows()[1]).getByTitle("Remove from queue"));
    expect(playerStore.getState().queue.map((t) => t.id)).toEqual([1, 1, 2]);
    expect(playerStore.getState().currentIndex).toBe(2);
    expect(rows()).toHaveLength(3);
  });
});
