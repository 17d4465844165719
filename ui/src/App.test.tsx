import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import App from "./App";
import { initialLibraryData, libraryStore } from "./stores/library";
import { initialPlayerData, playerStore } from "./stores/player";
import { afterNextFrame } from "./lib/frames";
import { backend, deferred, flush, type FakeBackend, type Reply } from "./test/fakeBackend";

vi.mock("./platform", () => import("./test/fakeBackend").then((m) => m.mockPlatform()));

const library = {
  get_watched_folders: ["/music"],
  get_albums: [{ id: 1, title: "A" }],
  get_artists: [{ id: 2, name: "B" }],
  get_tracks: [{ id: 3 }, { id: 4 }],
};

/** Lets pending replies settle, with the frame after which the start-up asks for the tracks. */
async function settle(): Promise<void> {
  await flush();
  await afterNextFrame();
  await flush();
}

function start(replies: Record<string, Reply> = {}) {
  backend.reset({ ...library, ...replies });
  render(<App />);
  return backend;
}

/** The view on show, told by what the main area displays. */
function view(): string {
  if (screen.queryByRole("heading", { name: "Music Folders" })) return "settings";
  const heading = screen.queryByRole("heading", { level: 1 });
  return heading ? heading.textContent!.toLowerCase() : "none";
}

/** Runs `body` while unhandled rejections are collected instead of failing the run. */
async function collectUnhandled(body: () => Promise<void>): Promise<unknown[]> {
  const seen: unknown[] = [];
  const saved = process.listeners("unhandledRejection");
  process.removeAllListeners("unhandledRejection");
  const listener = (reason: unknown) => void seen.push(reason);
  process.on("unhandledRejection", listener);
  try {
    await body();
    await new Promise((r) => setTimeout(r, 20));
  } finally {
    process.off("unhandledRejection", listener);
    for (const l of saved) process.on("unhandledRejection", l);
  }
  return seen;
}

beforeEach(() => {
  libraryStore.setState(initialLibraryData);
  playerStore.setState(initialPlayerData);
});


describe("start-up", () => {
  it("loads albums for the first view, then folders, then the three lists", async () => {
    const b = start();
    await act(settle);
    // As the texts the bridge sends: the back end makes these replies ahead for
    // exactly these texts (startup_requests in src/app/app.cpp).
    expect(b.calls.map(({ cmd, args }) => `${cmd} ${JSON.stringify(args)}`)).toEqual([
      'get_albums {"artistId":null}',
      "get_watched_folders {}",
      'get_albums {"artistId":null}',
      "get_artists {}",
      'get_tracks {"albumId":null,"artistId":null}',
    ]);
    expect(view()).toBe("albums");
    expect(screen.getByText("2 tracks · 1 albums · 1 artists")).toBeInTheDocument();
  });

  describe("the tracks, asked for once the albums have been drawn", () => {
    afterEach(() => vi.unstubAllGlobals());

    it("come after the frame that shows the albums", async () => {
      const frames: FrameRequestCallback[] = [];
      vi.stubGlobal("requestAnimationFrame", (frame: FrameRequestCallback) => frames.push(frame));
      const b = start();
      await act(flush);
      expect(b.commands()).not.toContain("get_tracks");
      expect(within(screen.getByRole("main")).getByText("A")).toBeInTheDocument();
      await act(async () => {
        for (const frame of frames.splice(0)) frame(performance.now());
        await flush();
        await flush();
      });
      expect(b.commands().at(-1)).toBe("get_tracks");
      expect(screen.getByText("2 tracks · 1 albums · 1 artists")).toBeInTheDocument();
    });

    it("come all the same in a page that draws no frame (a hidden window)", async () => {
      vi.stubGlobal("requestAnimationFrame", () => 0);
      const b = start();
      await act(flush);
      expect(b.commands()).not.toContain("get_tracks");
      await act(() => new Promise((done) => setTimeout(done, 300)));
      expect(b.commands().at(-1)).toBe("get_tracks");
    });
  });

  it("without folders shows settings only after all four loads", async () => {
    const tracks = deferred();
    start({ get_watched_folders: [], get_tracks: () => tracks.promise });
    await act(settle);
    expect(view()).toBe("albums");
    await act(async () => {
      tracks.resolve([]);
      await settle();
    });
    expect(view()).toBe("settings");
  });

  it("replaces a view the user opened before the loads finished", async () => {
    const folders = deferred();
    start({ get_watched_folders: () => folders.promise });
    fireEvent.click(screen.getByRole("button", { name: "Artists" }));
    await act(settle);
    expect(view()).toBe("artists");
    await act(async () => {
      folders.resolve(["/music"]);
      await settle();
    });
    expect(view()).toBe("albums");
  });

  it("a failed folder load stops the start-up and chooses no view", async () => {
    let b!: FakeBackend;
    const unhandled = await collectUnhandled(async () => {
      b = start({ get_watched_folders: () => Promise.reject("database is locked") });
      await act(settle);
    });
    expect(unhandled).toEqual(["database is locked"]);
    expect(b.commands()).toEqual(["get_albums", "get_watched_folders"]);
    expect(view()).toBe("albums");
  });

  it("a failed list load still fills the others and chooses no view", async () => {
    const unhandled = await collectUnhandled(async () => {
      start({ get_watched_folders: [], get_artists: () => Promise.reject("boom") });
      await act(settle);
    });
    expect(unhandled).toEqual(["boom"]);
    expect(view()).toBe("albums");
    expect(screen.getByText("2 tracks · 1 albums · 0 artists")).toBeInTheDocument();
  });
});

describe("before the library's first replies", () => {
  const emptyTexts = /No albums found|No artists found|No tracks found|Add a music folder to get started/;

  function startHeld() {
    const lists = { get_albums: deferred(), get_artists: deferred(), get_tracks: deferred() };
    start(Object.fromEntries(Object.entries(lists).map(([cmd, d]) => [cmd, () => d.promise])));
    const answer = (cmd: keyof typeof lists, reply: unknown) =>
      act(async () => {
        lists[cmd].resolve(reply);
        await settle();
      });
    return answer;
  }

  it.each([
    ["Albums", "albums", "get_albums", "No albums found"],
    ["Artists", "artists", "get_artists", "No artists found"],
    ["All Tracks", "tracks", "get_tracks", "No tracks found"],
  ] as const)("%s shows no count and no empty-library text until its reply says the list is empty", async (entry, word, cmd, emptyText) => {
    const answer = startHeld();
    fireEvent.click(screen.getByRole("button", { name: entry }));
    await act(settle);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(entry);
    expect(screen.queryByText(new RegExp(`^\\d+ ${word}$`))).toBeNull();
    expect(screen.queryByText(emptyTexts)).toBeNull();
    expect(screen.queryByText(/tracks ·/)).toBeNull();
    await answer(cmd, []);
    expect(screen.getByText(`0 ${word}`)).toBeInTheDocument();
    expect(screen.getByText(emptyText)).toBeInTheDocument();
  });

  it("the counts line waits for all three lists, however many the first ones hold", async () => {
    const answer = startHeld();
    await act(settle);
    await answer("get_albums", [{ id: 1, title: "A" }, { id: 2, title: "B" }]);
    await answer("get_artists", [{ id: 3, name: "C" }]);
    expect(screen.getByText("2 albums")).toBeInTheDocument();
    expect(screen.queryByText(/tracks ·/)).toBeNull();
    await answer("get_tracks", []);
    expect(screen.getByText("0 tracks · 2 albums · 1 artists")).toBeInTheDocument();
  });

  it("a failed reply shows the list as it was: empty", async () => {
    const unhandled = await collectUnhandled(async () => {
      start({ get_albums: () => Promise.reject("database is locked") });
      await act(settle);
    });
    expect(unhandled).toContain("database is locked");
    expect(screen.getByText("2 tracks · 0 albums · 1 artists")).toBeInTheDocument();
    expect(screen.getByText("0 albums")).toBeInTheDocument();
    expect(screen.getByText("No albums found")).toBeInTheDocument();
  });
});

describe("top bar", () => {
  it("shows zero counts for an empty library", async () => {
    start({ get_albums: [], get_artists: [], get_tracks: [] });
    await act(settle);
    expect(screen.getByText("0 tracks · 0 albums · 0 artists")).toBeInTheDocument();
    expect(screen.getByText("No albums found")).toBeInTheDocument();
  });

  it("sends every change of the search box untrimmed and shows the clear button only with text", async () => {
    const b = start({ search_tracks: [] });
    await act(settle);
    const box = screen.getByPlaceholderText("Search...");
    expect(screen.queryByLabelText("Clear search")).toBeNull();
    for (const text of ["a", "ab", "ab ", "   "]) {
      await act(async () => {
        fireEvent.change(box, { target: { value: text } });
        await settle();
      });
    }
    expect(b.calls.filter((c) => c.cmd === "search_tracks").map((c) => c.args.query)).toEqual(["a", "ab", "ab "]);
    expect(box).toHaveValue("   ");
    fireEvent.click(screen.getByLabelText("Clear search"));
    expect(box).toHaveValue("");
    expect(screen.queryByLabelText("Clear search")).toBeNull();
  });

  it("the rescan button shows the running count and is disabled while scanning", async () => {
    const scan = deferred();
    const tracks = deferred();
    let scanning = false;
    start({
      scan_library: () => scan.promise,
      get_tracks: () => (scanning ? tracks.promise : library.get_tracks),
    });
    await act(settle);
    const button = screen.getByTitle("Rescan library");
    expect(button).toHaveTextContent("Rescan");
    scanning = true;
    await act(async () => {
      fireEvent.click(button);
      await settle();
    });
    expect(button).toHaveTextContent("0...");
    expect(button).toBeDisabled();
    await act(async () => {
      scan.resolve(25);
      await settle();
    });
    expect(button).toHaveTextContent("25...");
    await act(async () => {
      tracks.resolve([]);
      await settle();
    });
    expect(button).toHaveTextContent("Rescan");
    expect(button).toBeEnabled();
  });

  it("the settings button opens settings and is marked there", async () => {
    start();
    await act(settle);
    const button = screen.getByTitle("Settings");
    expect(button.className).not.toContain("text-orange-400");
    fireEvent.click(button);
    expect(view()).toBe("settings");
    expect(button.className).toContain("text-orange-400");
  });
});

describe("sidebar", () => {
  it("a click on the view already shown draws nothing again", async () => {
    backend.reset(library);
    const commits = vi.fn();
    render(
      <Profiler id="app" onRender={commits}>
        <App />
      </Profiler>,
    );
    await act(settle);
    expect(view()).toBe("albums");
    commits.mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Albums" }));
    await act(settle);
    expect(commits).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Artists" }));
      await settle();
    });
    expect(view()).toBe("artists");
    expect(commits).toHaveBeenCalled();
  });
});
