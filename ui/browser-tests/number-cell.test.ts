// The "#" cell with long numbers: queue positions up to 50,000 and the largest track
// numbers stay inside their cell, clear of the title, in a narrow and a wide window;
// the columns after the title keep their widths.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPage, type Harness } from "./harness";

const TRACK_COUNT = 50_000;
// The last tracks carry the largest track numbers; the others have none, so their
// cells show their positions, up to five digits.
const NUMBERED = 10;

// Runs in the page before its script (serialised: nothing from outside its body).
function installLibrary({ count, numbered }: { count: number; numbered: number }) {
  const tracks = Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    title: `Mötley Song ${i + 1} with a name long enough to fill its cell`,
    album_id: 1,
    album_title: "Album",
    artist_id: 1,
    artist_name: "Artist",
    track_number: i >= count - numbered ? 4294967295 - (count - 1 - i) : null,
    duration_secs: 200,
    file_path: `/music/${i + 1}.flac`,
    format: "FLAC",
    sample_rate: 44100,
    bit_depth: 16,
    cover_art: null,
  }));
  const replies: Record<string, unknown> = {
    get_watched_folders: ["/music"],
    get_albums: [],
    get_artists: [],
    get_tracks: tracks,
  };
  (window as unknown as { __KMP_FAKE__: unknown }).__KMP_FAKE__ = {
    invoke(cmd: string) {
      // Nothing to play: the queue is all that is wanted here.
      if (!(cmd in replies)) throw `no ${cmd} in this test`;
      return new Promise((done) => setTimeout(() => done(replies[cmd]), 0));
    },
  };
}

let h: Harness;

beforeAll(async () => {
  h = await openPage({
    viewport: { width: 1400, height: 700 },
    pageBackend: installLibrary as (arg: never) => void,
    pageBackendArg: { count: TRACK_COUNT, numbered: NUMBERED },
  });
  await h.page.getByText(`${TRACK_COUNT} tracks · 0 albums · 0 artists`).waitFor();
});

afterAll(async () => {
  await h?.close();
});

interface Measured {
  numbers: string[];
  /** Number texts reaching out of their cell's content box, or up to the title's text. */
  faults: string[];
  /** Widths of the header cells after the title's. */
  widths: Record<string, number>;
}

/** Measures every drawn row of the table in the main area, scrolled to `fraction`. */
async function measureAt(fraction: number): Promise<Measured> {
  await h.page.evaluate((fraction) => {
    const scroller = document.querySelector("main table")!.closest("div.overflow-auto") as HTMLElement;
    scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * fraction;
  }, fraction);
  await h.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return h.page.evaluate(() => {
    const textBox = (element: Element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return range.getBoundingClientRect();
    };
    const numbers: string[] = [];
    const faults: string[] = [];
    for (const row of document.querySelectorAll("main tbody tr[data-row]")) {
      const [cell, titleCell] = row.children as HTMLCollectionOf<HTMLElement>;
      const number = cell.querySelector("span")!;
      const text = textBox(number);
      const outer = cell.getBoundingClientRect();
      const style = getComputedStyle(cell);
      const inner = { left: outer.left + parseFloat(style.paddingLeft), right: outer.right - parseFloat(style.paddingRight) };
      const title = textBox(titleCell.firstElementChild!);
      numbers.push(number.textContent!);
      if (text.left < inner.left - 0.5 || text.right > inner.right + 0.5 || text.right >= title.left) {
        faults.push(`${number.textContent}: ${text.left}-${text.right} in ${inner.left}-${inner.right}, title from ${title.left}`);
      }
    }
    const widths: Record<string, number> = {};
    const headers = [...document.querySelectorAll("main thead th")] as HTMLElement[];
    const titleAt = headers.findIndex((th) => th.textContent!.startsWith("Title"));
    for (const [i, th] of headers.entries()) {
      if (i > titleAt && getComputedStyle(th).display !== "none") widths[th.textContent || `column ${i}`] = th.getBoundingClientRect().width;
    }
    return { numbers, faults, widths };
  }) as Promise<Measured>;
}

async function expectNumbersInside(view: string, fixedWidths: Record<string, number>, longest: RegExp) {
  for (const width of [900, 1400]) {
    await h.page.setViewportSize({ width, height: 700 });
    const seen: string[] = [];
    for (const fraction of [0, 0.5, 1]) {
      const m = await measureAt(fraction);
      const at = `${view} at ${width} px, scrolled ${fraction}`;
      expect(m.numbers.length, at).toBeGreaterThan(5);
      expect(m.faults, at).toEqual([]);
      expect(m.widths, at).toMatchObject(fixedWidths);
      seen.push(...m.numbers);
    }
    expect(seen.some((n) => longest.test(n)), `${view} at ${width} px shows its longest numbers`).toBe(true);
  }
}

describe("the number cell holds its number", () => {
  it("All Tracks: five-digit positions and ten-digit track numbers", async () => {
    await h.page.locator("aside").getByRole("button", { name: "All Tracks", exact: true }).click();
    await h.page.locator("main tbody tr[data-row]").first().waitFor();
    // Time 80 px, the add button's column 40 px.
    await expectNumbersInside("All Tracks", { Time: 80, "column 6": 40 }, /^\d{10}$/);
    expect((await measureAt(1)).numbers).toContain("4294967295");
  });

  it("the queue of 50,000: positions up to 50000", async () => {
    await h.page.setViewportSize({ width: 1400, height: 700 });
    await measureAt(0);
    // A double-click on the first row queues the whole list.
    await h.page.locator("main tbody tr[data-row]").first().dblclick();
    await h.page.locator("aside").getByRole("button", { name: "Queue", exact: true }).click();
    await h.page.getByText(`${TRACK_COUNT} tracks`, { exact: true }).waitFor();
    await expectNumbersInside("the queue", { Time: 80, "column 4": 40 }, /^\d{5}$/);
    expect((await measureAt(1)).numbers).toContain(String(TRACK_COUNT));
  });
});
