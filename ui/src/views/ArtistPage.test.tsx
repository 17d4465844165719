import { configure, act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, makeAlbum, makeArtist, makeTrack } from "../test/fakeBackend";
import { ArtistPage } from "./ArtistPage";
import { initialPlayerData, playerStore } from "../stores/player";
import type { Album, Artist, ArtistMetadata } from "../types";

vi.mock("../platform", () => import("../test/fakeBackend").then((m) => m.mockPlatform()));

// These render whole views in jsdom; a busy machine must not turn slowness into failures.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

const artist = makeArtist({ id: 5, name: "The Band", album_count: 1, track_count: 1 });
const album = makeAlbum({ id: 50, title: "Debut", year: 1999, track_count: 9, duration_secs: 2400, artist_name: "The Band" });

function info(fields: Partial<ArtistMetadata> = {}): ArtistMetadata {
  return {
    artist_id: 5,
    image_url: "https://upload.wikimedia.org/band.jpg",
    bio: "Bio text",
    summary: "The Band is a <b>band</b>.",
    url: "https://en.wikipedia.org/wiki/The_Band",
    listeners: null,
    playcount: null,
    fetched_at: 1700000000,
    ...fields,
  };
}

function renderPage(props: Partial<{ artist: Artist; albums: Album[] }> = {}) {
  const onAlbumClick = vi.fn();
  const onAlbumIdClick = vi.fn();
  const utils = render(
    <ArtistPage
      artist={props.artist ?? artist}
      albums={props.albums ?? [album]}
      onAlbumClick={onAlbumClick}
      onAlbumIdClick={onAlbumIdClick}
    />,
  );
  return { ...utils, onAlbumClick, onAlbumIdClick };
}

const refreshButton = () => screen.getByTitle("Refresh artist info");
const headerPicture = () => document.querySelector<HTMLImageElement>(`img[alt="The Band"]`);

beforeEach(() => {
  backend.reset();
  playerStore.setState(initialPlayerData);
});

describe("the encyclopedia block", () => {
  it("shows cached information: picture, link, stats and About as plain text", async () => {
    backend.on("get_artist_metadata", () => info({ listeners: 12, playcount: 34 }));
    renderPage();
    await screen.findByText("The Band is a band.");
    expect(backend.calls[0]).toEqual({ cmd: "get_artist_metadata", args: { artistId: 5, forceRefresh: false } });
    expect(headerPicture()).toHaveAttribute("src", "https://upload.wikimedia.org/band.jpg");
    const link = screen.getByRole("link", { name: "View on Wikipedia" });
    expect(link).toHaveAttribute("href", "https://en.wikipedia.org/wiki/The_Band");
    expect(link).toHaveAttribute("target", "_blank");
    expect(link).toHaveAttribute("rel", "noopener noreferrer");
    expect(screen.getByText("12 listeners · 34 plays")).toBeInTheDocument();
    expect(screen.getByText("About")).toBeInTheDocument();
    expect(screen.queryByText("Loading artist info...")).toBeNull();
    expect(refreshButton()).toBeEnabled();
  });

  it("shows mark-up in the About text as text, never as elements", async () => {
    backend.on("get_artist_metadata", () =>
      info({ summary: `<img src=x onerror="window.hacked=1">Hi &lt;b&gt;`, bio: null }),
    );
    renderPage();
    const about = await screen.findByTestId("about-text");
    expect(about.textContent).toBe("Hi &lt;b&gt;");
    expect(about.children).toHaveLength(0);
    expect(document.querySelectorAll("img[src=x]")).toHaveLength(0);
  });

  it("a summary of only tags still shows an empty About section; no summary or bio shows none", async () => {
    backend.on("get_artist_metadata", () => info({ summary: " <p></p> " }));
    const { unmount } = renderPage();
    expect((await screen.findByTestId("about-text")).textContent).toBe("");
    unmount();
    backend.on("get_artist_metadata", () => info({ summary: "", bio: null }));
    renderPage();
    await waitFor(() => expect(refreshButton()).toBeEnabled());
    expect(screen.queryByText("About")).toBeNull();
  });

  it.each([
    ["a page that is not the encyclopedia's", "https://example.com/band", "Learn more"],
    ["a script address", "javascript:alert(1)", null],
    ["a local file", "file:///etc/passwd", null],
  ])("link for %s", async (_name, url, text) => {
    backend.on("get_artist_metadata", () => info({ url }));
    renderPage();
    await screen.findByText("The Band is a band.");
    if (text) expect(screen.getByRole("link", { name: text })).toHaveAttribute("href", url);
    else expect(screen.queryByRole("link")).toBeNull();
  });

  it.each([["file:///home/u/face.jpg"], ["javascript:alert(1)"], [""]])(
    "picture %j falls back to the placeholder",
    async (image_url) => {
      backend.on("get_artist_metadata", () => info({ image_url }));
      renderPage();
      await screen.findByText("The Band is a band.");
      expect(headerPicture()).toBeNull();
    },
  );

  it("shows the loading line and a disabled refresh button while the call runs", async () => {
    backend.hold("get_artist_metadata");
    renderPage();
    expect(screen.getByText("Loading artist info...")).toBeInTheDocument();
    expect(refreshButton()).toBeDisabled();
    backend.release(() => true, { value: null });
    await waitFor(() => expect(screen.queryByText("Loading artist info...")).toBeNull());
    expect(refreshButton()).toBeEnabled();
    expect(headerPicture()).toBeNull();
    expect(screen.queryByRole("link")).toBeNull();
  });

  it.each([
    ["Artist not found on Wikipedia", "Artist not found on Wikipedia"],
    ["Wikipedia returned status 503", "Wikipedia returned status 503"],
    [null, "Failed to load artist info"],
  ])("a rejection with %j shows %j under the header", async (error, text) => {
    backend.hold("get_artist_metadata");
    renderPage();
    backend.release(() => true, { error });
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(headerPicture()).toBeNull();
    expect(screen.queryByRole("link")).toBeNull();
    expect(screen.queryByText("About")).toBeNull();
  });

  it("refresh asks again with forceRefresh; a failed refresh keeps what was shown and shows no error", async () => {
    backend.on("get_artist_metadata", () => info());
    renderPage();
    await screen.findByText("The Band is a band.");
    backend.hold("get_artist_metadata");
    fireEvent.click(refreshButton());
    expect(backend.calls[1]).toEqual({ cmd: "get_artist_metadata", args: { artistId: 5, forceRefresh: true } });
    expect(refreshButton()).toBeDisabled();
    backend.release(() => true, { error: "Wikipedia search failed: timeout" });
    await waitFor(() => expect(refreshButton()).toBeEnabled());
    expect(screen.getByText("The Band is a band.")).toBeInTheDocument();
    expect(screen.queryByText("Wikipedia search failed: timeout")).toBeNull();
  });

  it("a refresh after a failed load replaces the error with the information", async () => {
    backend.on("get_artist_metadata", ({ forceRefresh }) => {
      if (!forceRefresh) throw "Artist not found on Wikipedia";
      return info();
    });
    renderPage();
    await screen.findByText("Artist not found on Wikipedia");
    fireEvent.click(refreshButton());
    await screen.findByText("The Band is a band.");
    expect(screen.queryByText("Artist not found on Wikipedia")).toBeNull();
  });

  it("shows only the information of the artist on screen", async () => {
    const other = makeArtist({ id: 6, name: "Other", album_count: 1, track_count: 1 });
    backend.hold("get_artist_metadata");
    const { rerender } = renderPage();
    const props = { albums: [album], onAlbumClick: vi.fn(), onAlbumIdClick: vi.fn() };
    rerender(<ArtistPage artist={other} {...props} />);
    backend.release((c) => c.args.artistId === 6, { value: info({ artist_id: 6, summary: "Other text" }) });
    await screen.findByText("Other text");
    backend.release((c) => c.args.artistId === 5, { value: info() });
    await act(async () => {});
    expect(screen.getByText("Other text")).toBeInTheDocument();
    expect(screen.queryByText("The Band is a band.")).toBeNull();

    // A refresh still on its way when the artist changes is dropped as well.
    fireEvent.click(refreshButton());
    rerender(<ArtistPage artist={artist} {...props} />);
    backend.release((c) => c.args.artistId === 5, { value: info() });
    await screen.findByText("The Band is a band.");
    backend.release((c) => c.args.forceRefresh === true, { value: info({ artist_id: 6, summary: "Other text" }) });
    await act(async () => {});
    expect(screen.queryByText("Other text")).toBeNull();
  });
});

describe("the artist's albums and tracks", () => {
  beforeEach(() => backend.on("get_artist_metadata", () => null));

  it("writes the plural words in the header and shows album cards without artist or duration", async () => {
    const { onAlbumClick } = renderPage();
    expect(screen.getByText("1 albums · 1 tracks")).toBeInTheDocument();
    expect(screen.getByText("9 tracks · 1999")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Debut"));
    expect(onAlbumClick).toHaveBeenCalledWith(album);
    await waitFor(() => expect(refreshButton()).toBeEnabled());
    expect(backend.commands()).toEqual(["get_artist_metadata"]);
  });

  it("plays an album from its card's cover and all tracks from Play All", async () => {
    const albumTracks = [makeTrack({ id: 1 }), makeTrack({ id: 2 })];
    const allTracks = [...albumTracks, makeTrack({ id: 3 })];
    backend.on("get_album_tracks", () => albumTracks);
    backend.on("get_tracks", () => allTracks);
    const { onAlbumClick } = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Play Debut" }));
    await waitFor(() => expect(playerStore.getState().queue).toEqual(albumTracks));
    expect(onAlbumClick).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Play All" }));
    await waitFor(() => expect(playerStore.getState().queue).toEqual(allTracks));
    expect(backend.calls.filter((c) => c.cmd !== "get_artist_metadata")).toEqual([
      { cmd: "get_album_tracks", args: { albumId: 50 } },
      { cmd: "get_tracks", args: { albumId: null, artistId: 5 } },
    ]);
  });

  it("an artist without albums shows its tracks, whose album links open by id", async () => {
    const loose = [
      makeTrack({ id: 7, title: "Single", album_id: 70, album_title: "Singles", artist_name: "The Band" }),
      makeTrack({ id: 8, title: "Demo", album_id: null, album_title: null }),
    ];
    backend.on("get_tracks", () => loose);
    const { onAlbumIdClick } = renderPage({ artist: { ...artist, album_count: 0, track_count: 2 }, albums: [] });
    await screen.findByText("Single");
    expect(backend.calls).toContainEqual({ cmd: "get_tracks", args: { albumId: null, artistId: 5 } });
    expect(screen.getByText("Tracks")).toBeInTheDocument();
    expect(screen.getByText("Unknown Album").tagName).toBe("SPAN");
    fireEvent.click(screen.getByRole("button", { name: "Singles" }));
    expect(onAlbumIdClick).toHaveBeenCalledWith(70);
  });

  it("an artist with neither albums nor tracks asks for nothing", async () => {
    renderPage({ artist: { ...artist, album_count: 0, track_count: 0 }, albums: [] });
    expect(screen.getByText("No albums or tracks found.")).toBeInTheDocument();
    await waitFor(() => expect(refreshButton()).toBeEnabled());
    expect(backend.commands()).toEqual(["get_artist_metadata"]);
  });

  it("a failed track list reads as no tracks", async () => {
    backend.on("get_tracks", () => {
      throw "database is locked";
    });
    renderPage({ artist: { ...artist, album_count: 0, track_count: 2 }, albums: [] });
    await waitFor(() => expect(backend.commands()).toContain("get_tracks"));
    expect(screen.getByText("No albums or tracks found.")).toBeInTheDocument();
  });
});
