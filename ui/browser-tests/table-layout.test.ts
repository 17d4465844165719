// The track tables at widths from the window's smallest up, with more rows than the
// window shows (so rows out of view are stood in for): header and rows span their
// scroll area, every cell keeps its text inside, long texts end in an ellipsis, and the
// row's play button fades in as its number fades out. Checked in a window made narrow
// and in one opened narrow.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPage, type Harness } from "./harness";

const long = (word: string) => `${word} ${"with a very long name that goes on and on ".repeat(4)}end`;

const TRACK_COUNT = 300;
const tracks = Array.from({ length: TRACK_COUNT }, (_, i) => ({
  id: 100 + i,
  title: i % 2 === 0 ? long(`Title ${i}`) : `Short ${i}`,
  album_id: 1,
  album_title: i % 3 === 0 ? long(`Album ${i}`) : `Album ${i}`,
  artist_id: 2,
  artist_name: i % 2 === 1 ? long(`Artist ${i}`) : `Artist ${i}`,
  track_number: i + 1,
  duration_secs: 200 + i,
  file_path: `/music/${i}.flac`,
  format: "FLAC",
  sample_rate: 96000,
  bit_depth: 24,
  cover_art: null,
}));

function open(width: number): Promise<Harness> {
  return openPage({
    viewport: { width, height: 700 },
    backend: (cmd) => {
      switch (cmd) {
        case "get_watched_folders":
          return ["/music"];
        case "get_albums":
        case "get_artists":
          return [];
        case "get_tracks":
        case "search_tracks":
          return tracks;
        case "prepare_audio":
          // Nothing to play: the queue view is all that is wanted here.
          throw "no audio in this test";
        default:
          throw `Unknown command ${cmd}`;
      }
    },
  }).then(async (opened) => {
    await opened.page.getByText(`${TRACK_COUNT} tracks · 0 albums · 0 artists`).waitFor();
    return opened;
  });
}

let h: Harness;

beforeAll(async () => {
  h = await open(1400);
});

afterAll(async () => {
  await h?.close();
});

interface Box {
  left: number;
  right: number;
}

interface Measured {
  area: Box;
  rows: Box[];
  cellsWidth: number[];
  /** Text boxes that reach out of their cell's content box, described. */
  overflowing: string[];
  /** Texts cut short whose element does not end them with an ellipsis. */
  cutWithoutEllipsis: string[];
  cutTexts: number;
  /** Rows standing in for the rows out of view. */
  spacers: number;
}

/** Measures the one table in the main area. */
function measure(page: Harness["page"]): Promise<Measured> {
  return page.evaluate(() => {
    const scroller = document.querySelector("main table")!.closest("div.overflow-auto") as HTMLElement;
    const box = scroller.getBoundingClientRect();
    const area = { left: box.left + scroller.clientLeft, right: box.left + scroller.clientLeft + scroller.clientWidth };
    const rows = [...document.querySelectorAll("main thead tr, main tbody tr[data-row]")] as HTMLElement[];
    const overflowing: string[] = [];
    const cutWithoutEllipsis: string[] = [];
    let cutTexts = 0;
    for (const row of rows) {
      for (const cell of row.children as HTMLCollectionOf<HTMLElement>) {
        // The Quality column below 1024 px.
        if (getComputedStyle(cell).display === "none") continue;
        // The cell's content box: a text may not reach into the space between columns.
        // The number column widens for numbers of three digits and more.
        const outer = cell.getBoundingClientRect();
        const style = getComputedStyle(cell);
        const cellBox = {
          left: outer.left + parseFloat(style.paddingLeft),
          right: outer.right - parseFloat(style.paddingRight),
        };
        for (const element of [cell, ...cell.querySelectorAll<HTMLElement>("*")]) {
          const texts = [...element.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "");
          if (texts.length === 0) continue;
          // What shows of the text: all of it, or as much as its clipping element shows.
          const range = document.createRange();
          range.selectNodeContents(element);
          let text: { left: number; right: number } = range.getBoundingClientRect();
          if (getComputedStyle(element).overflowX !== "visible") {
            const clip = element.getBoundingClientRect();
            text = { left: Math.max(text.left, clip.left), right: Math.min(text.right, clip.right) };
          }
          if (text.left < cellBox.left - 0.5 || text.right > cellBox.right + 0.5) {
            overflowing.push(`${element.textContent!.slice(0, 30)}: ${text.left}-${text.right} outside ${cellBox.left}-${cellBox.right}`);
          }
          if (element.scrollWidth > element.clientWidth + 1 && element !== cell) {
            cutTexts++;
            if (getComputedStyle(element).textOverflow !== "ellipsis") cutWithoutEllipsis.push(element.textContent!.slice(0, 30));
          }
        }
      }
    }
    return {
      area,
      rows: rows.map((row) => {
        const r = row.getBoundingClientRect();
        return { left: r.left, right: r.right };
      }),
      cellsWidth: rows.map((row) =>
        [...row.children].reduce((sum, cell) => sum + cell.getBoundingClientRect().width, 0),
      ),
      overflowing,
      cutWithoutEllipsis,
      cutTexts,
      spacers: document.querySelectorAll("main tbody tr[aria-hidden]").length,
    };
  });
}

/** The table as it stands: at the top of its list, then scrolled half way down. */
async function expectFilledAsScrolled(page: Harness["page"], view: string, width: number) {
  for (const scrolled of [false, true]) {
    await page.evaluate((scrolled) => {
      const scroller = document.querySelector("main table")!.closest("div.overflow-auto") as HTMLElement;
      scroller.scrollTop = scrolled ? scroller.scrollHeight / 2 : 0;
    }, scrolled);
    // Let the scroll draw its rows.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const m = await measure(page);
    const at = `${view} at ${width} px${scrolled ? ", scrolled" : ""}`;
    expect(m.rows.length, at).toBeGreaterThan(1);
    expect(m.spacers, at).toBeGreaterThan(0);
    for (const [i, row] of m.rows.entries()) {
      expect(Math.abs(row.left - m.area.left), `${at}: row ${i} left`).toBeLessThan(1);
      expect(Math.abs(row.right - m.area.right), `${at}: row ${i} right`).toBeLessThan(1);
      expect(Math.abs(m.cellsWidth[i] - (row.right - row.left)), `${at}: cells of row ${i}`).toBeLessThan(1);
    }
    expect(m.overflowing, at).toEqual([]);
    expect(m.cutWithoutEllipsis, at).toEqual([]);
    // The long texts are too long for any of these widths.
    expect(m.cutTexts, at).toBeGreaterThan(2);
  }
}

async function expectFilled(view: string, width: number) {
  await h.page.setViewportSize({ width, height: 700 });
  await expect.poll(async () => (await measure(h.page)).area.right).toBeGreaterThan(0);
  await expectFilledAsScrolled(h.page, view, width);
}

// 900 px is the window's smallest width; the Quality column comes in at 1024 px.
const widths = [900, 1000, 1023, 1024, 1400];

describe("track tables fill their width", () => {
  it("All Tracks", async () => {
    await h.page.locator("aside").getByRole("button", { name: "All Tracks", exact: true }).click();
    await h.page.locator("main tbody tr[data-row]").first().waitFor();
    for (const width of widths) await expectFilled("All Tracks", width);
  });

  it("the queue", async () => {
    await h.page.setViewportSize({ width: 1400, height: 700 });
    await h.page.locator("main tbody tr[data-row]").first().dblclick();
    await h.page.locator("aside").getByRole("button", { name: "Queue", exact: true }).click();
    await h.page.getByText(`${TRACK_COUNT} tracks`, { exact: true }).waitFor();
    for (const width of widths) await expectFilled("the queue", width);
  });

  it("search results", async () => {
    await h.page.getByPlaceholder("Search...").fill("a");
    await h.page.getByText(`${TRACK_COUNT} tracks found`).waitFor();
    for (const width of widths) await expectFilled("search results", width);
    await h.page.getByRole("button", { name: "Clear search" }).click();
  });
});

describe("track tables in a window opened at its smallest width", () => {
  const width = 900;
  let narrow: Harness;

  beforeAll(async () => {
    narrow = await open(width);
  });

  afterAll(async () => {
    await narrow?.close();
  });

  it.each([
    ["All Tracks", "All Tracks"],
    ["the queue", "Queue"],
    ["search results", null],
  ])("%s", async (view, entry) => {
    const { page } = narrow;
    if (entry === "Queue") {
      await page.locator("aside").getByRole("button", { name: "All Tracks", exact: true }).click();
      await page.locator("main tbody tr[data-row]").first().dblclick();
    }
    if (entry) await page.locator("aside").getByRole("button", { name: entry, exact: true }).click();
    else await page.getByPlaceholder("Search...").fill("a");
    await page.locator("main tbody tr[data-row]").first().waitFor();
    await expectFilledAsScrolled(page, view, width);
  });
});

describe("the row's play button", () => {
  it.each([
    ["All Tracks", "All Tracks"],
    ["the queue", "Queue"],
  ])("in %s fades like the number it replaces", async (_, entry) => {
    await h.page.locator("aside").getByRole("button", { name: entry, exact: true }).click();
    const row = h.page.locator("main tbody tr[data-row]").nth(1);
    await row.waitFor();
    const fades = await row.evaluate((tr) => {
      const cell = tr.children[0];
      const fade = (element: Element) => {
        const style = getComputedStyle(element);
        return { property: style.transitionProperty, duration: style.transitionDuration };
      };
      return { number: fade(cell.querySelector("span")!), button: fade(cell.querySelector("button")!) };
    });
    expect(fades.number).toEqual({ property: "opacity", duration: "0.075s" });
    expect(fades.button).toEqual(fades.number);
  });
});
