// The views in chromium against a generated library of 50,000 tracks and 5,000 albums.
// The cases run in order on one page, each going on from where the last one ended.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactPath, openPage, tempDir, writeWav, type Harness } from "./harness";
import { installFakeLibrary, type FakeLibraryOptions } from "../bench/fake-library";

let h: Harness;

const library: FakeLibraryOptions = { tracks: 50_000, albums: 5_000, artists: 1_000 };

async function shot(name: string) {
  await h.page.screenshot({ path: artifactPath(`views-${name}.png`) });
}

function sidebar(label: string) {
  return h.page.locator("aside").getByRole("button", { name: label, exact: true });
}

// The bar below the main area.
function playerBar() {
  return h.page.locator("div.h-20.border-t");
}

function drawnRows() {
  return h.page.locator("main tbody tr[data-track-id]").count();
}

/** The computed alignment of each header cell and of the first row's cells. */
function alignments() {
  return h.page.evaluate(() => {
    const align = (cells: Iterable<Element>) => [...cells].map((cell) => getComputedStyle(cell).textAlign);
    return {
      header: align(document.querySelectorAll("main thead th")),
      row: align(document.querySelector("main tbody tr[data-track-id]")!.children),
    };
  });
}

beforeAll(async () => {
  const wavPath = writeWav(join(tempDir(), "tone.wav"), 60);
  h = await openPage({ pageBackend: installFakeLibrary as (arg: never) => void, pageBackendArg: { ...library, wavPath } });
  await h.page.getByText("50000 tracks · 5000 albums · 1000 artists").waitFor();
});

afterAll(async () => {
  await h?.close();
});

describe("views with a large library", () => {
  it("shows the album grid with a bounded number of cards, down to the last album", async () => {
    await h.page.getByText("5000 albums", { exact: true }).waitFor();
    await h.page.locator("main [data-album-id]").first().waitFor();
    expect(await h.page.locator("main [data-album-id]").count()).toBeLessThan(100);
    await shot("albums");
    await h.page.locator("main div.overflow-y-auto").evaluate((scroller) => {
      scroller.scrollTop = scroller.scrollHeight;
    });
    await h.page.locator('main [data-album-id="5000"]').waitFor();
    expect(await h.page.locator("main [data-album-id]").count()).toBeLessThan(100);
  });

  it("All Tracks draws a bounded window of rows, before and after sorting and scrolling", async () => {
    await sidebar("All Tracks").click();
    await h.page.getByText("50000 tracks", { exact: true }).waitFor();
    await h.page.locator("main tbody tr[data-track-id]").first().waitFor();
    const initial = await drawnRows();
    expect(initial).toBeGreaterThan(10);
    expect(initial).toBeLessThan(120);
    await shot("tracks");

    // "#" centred in its header and cells, the other headers left; times to the right.
    expect(await alignments()).toEqual({
      header: ["center", "left", "left", "left", "left", "left", "left"],
      row: ["center", "start", "start", "start", "start", "right", "start"],
    });

    await h.page.getByRole("columnheader", { name: /^Title/ }).click();
    await h.page.locator('th[aria-sort="ascending"]').waitFor();
    const titles = await h.page.locator("main tbody tr[data-track-id] td:nth-child(2) > div:first-child").allTextContents();
    const sorted = [...titles].sort(new Intl.Collator(undefined, { numeric: true }).compare);
    expect(titles).toEqual(sorted);

    // Scrolled to the end, the last rows are drawn and the rest are not.
    await h.page.locator("main div.overflow-auto").evaluate((scroller) => {
      scroller.scrollTop = scroller.scrollHeight;
    });
    // Measured from the scroller: the rows drawn before the scroll are replaced
    // while the window moves, so a row found a moment earlier may be gone.
    await expect
      .poll(() =>
        h.page.locator("main div.overflow-auto").evaluate((scroller) => {
          const rows = scroller.querySelectorAll("tbody tr[data-track-id]");
          const last = rows[rows.length - 1];
          return last ? Math.abs(scroller.getBoundingClientRect().bottom - last.getBoundingClientRect().bottom) : null;
        }),
      )
      .toBeLessThan(2);
    expect(await drawnRows()).toBeLessThan(120);

    // The Quality column shows only from 1024 px of viewport width.
    const quality = h.page.getByRole("columnheader", { name: /^Quality/ });
    expect(await quality.isVisible()).toBe(true);
    await h.page.setViewportSize({ width: 1000, height: 800 });
    await expect.poll(() => quality.isVisible()).toBe(false);
    await h.page.setViewportSize({ width: 1280, height: 800 });
    await expect.poll(() => quality.isVisible()).toBe(true);
  });

  it("playback progress changes nothing in the main area", async () => {
    await h.page.locator("main div.overflow-auto").evaluate((scroller) => {
      scroller.scrollTop = 0;
    });
    await h.page.locator("main tbody tr[data-track-id]").first().dblclick();
    // The player bar's seek bar is the page's first range input.
    const seek = h.page.locator("input[type=range]").first();
    await expect.poll(async () => Number(await seek.inputValue()), { timeout: 15_000 }).toBeGreaterThan(0.3);

    // Watch the list's own structure: the props React last gave the table body, and
    // every mutation below the main area. A redraw of the table would change the first.
    const before = await h.page.evaluate(() => {
      const body = document.querySelector("main tbody")!;
      const key = Object.keys(body).find((k) => k.startsWith("__reactProps$"))!;
      const w = window as unknown as { __bodyProps: unknown; __mutations: number };
      w.__bodyProps = (body as unknown as Record<string, unknown>)[key];
      w.__mutations = 0;
      new MutationObserver((records) => {
        w.__mutations += records.length;
      }).observe(document.querySelector("main")!, { subtree: true, childList: true, attributes: true, characterData: true });
      return Number((document.querySelector("input[type=range]") as HTMLInputElement).value);
    });
    await expect.poll(async () => Number(await seek.inputValue()), { timeout: 15_000 }).toBeGreaterThan(before + 1);
    const after = await h.page.evaluate(() => {
      const body = document.querySelector("main tbody")!;
      const key = Object.keys(body).find((k) => k.startsWith("__reactProps$"))!;
      const w = window as unknown as { __bodyProps: unknown; __mutations: number };
      return { sameProps: (body as unknown as Record<string, unknown>)[key] === w.__bodyProps, mutations: w.__mutations };
    });
    expect(after).toEqual({ sameProps: true, mutations: 0 });
  });

  it("the player bar opens the playing track's album with its row in view", async () => {
    const title = await h.page.locator("main tbody tr.bg-orange-600\\/10 td:nth-child(2) > div").first().textContent();
    await playerBar().getByText(title!, { exact: true }).click();
    await h.page.getByText("Play Album").waitFor();
    const row = h.page.locator("main tbody tr.bg-orange-600\\/10");
    await expect.poll(() => row.count()).toBe(1);
    await expect.poll(() => row.isVisible()).toBe(true);
    expect(await sidebar("Albums").getAttribute("aria-current")).toBe("page");
    await shot("album-detail");
  });

  it("shows the artist grid and an artist page with its encyclopedia text", async () => {
    await sidebar("Artists").click();
    await h.page.getByText("1000 artists", { exact: true }).waitFor();
    await shot("artists");
    await h.page.locator("main [data-artist-id]").first().click();
    await h.page.getByText("About", { exact: true }).waitFor();
    await h.page.getByText("is a generated band that plays in tests.").waitFor();
    expect(await h.page.locator("main b").count()).toBe(0);
    await shot("artist-detail");
  });

  it("shows the whole queue as a bounded window", async () => {
    await sidebar("Queue").click();
    await h.page.getByText("50000 tracks", { exact: true }).waitFor();
    expect(await drawnRows()).toBeLessThan(120);
    await h.page.getByText("Now playing").first().waitFor();
    expect(await alignments()).toEqual({
      header: ["center", "left", "left", "right", "left"],
      row: ["center", "start", "start", "right", "start"],
    });
    await shot("queue");
  });

  it("shows settings and search results", async () => {
    await h.page.getByTitle("Settings", { exact: true }).click();
    await h.page.getByText("Manage your music library").waitFor();
    await shot("settings");
    await h.page.getByPlaceholder("Search...").fill("Blue Blue");
    await h.page.getByText(/^[1-9]\d* tracks found$/).waitFor();
    expect(await drawnRows()).toBeGreaterThan(0);
    await shot("search");
    expect(h.errors).toEqual([]);
  });
});

describe("an album page opened from the player bar", () => {
  let page: Harness;

  afterAll(async () => {
    await page?.close();
  });

  it("scrolls the playing track's row to the middle of a long album", async () => {
    const wavPath = writeWav(join(tempDir(), "tone.wav"), 30);
    const album = {
      id: 1,
      title: "Long Album",
      artist_id: null,
      artist_name: null,
      year: null,
      cover_art: null,
      track_count: 300,
      duration_secs: 300 * 200,
    };
    const tracks = Array.from({ length: 300 }, (_, i) => ({
      id: 1000 + i,
      title: `Part ${i + 1}`,
      album_id: 1,
      album_title: "Long Album",
      artist_id: null,
      artist_name: null,
      track_number: i + 1,
      duration_secs: 200,
      file_path: `/music/${i + 1}.wav`,
      format: "WAV",
      sample_rate: 8000,
      bit_depth: 16,
      cover_art: null,
    }));
    page = await openPage({
      backend: (cmd, args) => {
        switch (cmd) {
          case "get_watched_folders":
            return ["/music"];
          case "get_albums":
            return [album];
          case "get_artists":
            return [];
          case "get_tracks":
          case "get_album_tracks":
            return tracks;
          case "search_tracks":
            return tracks.filter((t) => t.title === String(args.query).trim());
          case "get_album_by_id":
            return args.id === 1 ? album : null;
          case "prepare_audio":
            return wavPath;
          default:
            throw `Unknown command ${cmd}`;
        }
      },
    });
    await page.page.getByText("1 albums", { exact: true }).waitFor();
    await page.page.getByPlaceholder("Search...").fill("Part 180");
    await page.page.getByText("1 tracks found").waitFor();
    await page.page.locator("main tbody tr[data-track-id]").dblclick();
    await page.page.getByRole("button", { name: "Clear search" }).click();
    await page.page.locator("div.h-20.border-t").getByText("Part 180", { exact: true }).click();
    await page.page.getByText("Play Album").waitFor();

    const offset = () =>
      page.page.locator('main tbody tr[data-track-id="1179"]').evaluate((row) => {
        const scroller = row.closest("div.overflow-auto")!.getBoundingClientRect();
        const box = row.getBoundingClientRect();
        return { off: box.top + box.height / 2 - (scroller.top + scroller.height / 2), height: box.height };
      });
    await expect.poll(async () => Math.abs((await offset()).off), { timeout: 10_000 }).toBeLessThan(
      (await offset()).height,
    );
    expect(page.calls.filter((c) => c.cmd === "get_album_by_id")).toEqual([{ cmd: "get_album_by_id", args: { id: 1 } }]);
  });
});
