// The opener's page script in a real browser: which link clicks it sends to
// the native side and which it leaves to the page.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./harness";

const here = dirname(fileURLToPath(import.meta.url));
const openerScript = readFileSync(resolve(here, "../../src/shell/page_scripts/opener.js"), "utf8");

interface ClickCase {
  name: string;
  html: string; // one link (id "link"), possibly with a child (id "inner")
  target?: "link" | "inner";
  init?: MouseEventInit;
  cancelFirst?: boolean; // a page handler on the link cancels the click first
  sent: string | null; // the url sent to "plugin:opener|open_url", or null
}

const cases: ClickCase[] = [
  { name: "target _blank https", html: `<a id="link" href="https://example.org/a" target="_blank">x</a>`, sent: "https://example.org/a" },
  { name: "target _blank http", html: `<a id="link" href="http://example.org/" target="_blank">x</a>`, sent: "http://example.org/" },
  { name: "Ctrl held", html: `<a id="link" href="https://example.org/c">x</a>`, init: { ctrlKey: true }, sent: "https://example.org/c" },
  { name: "Shift held", html: `<a id="link" href="https://example.org/s">x</a>`, init: { shiftKey: true }, sent: "https://example.org/s" },
  { name: "plain click on a same-window link", html: `<a id="link" href="https://example.org/p">x</a>`, sent: null },
  { name: "Alt held", html: `<a id="link" href="https://example.org/a" target="_blank">x</a>`, init: { altKey: true }, sent: null },
  { name: "Meta held", html: `<a id="link" href="https://example.org/m" target="_blank">x</a>`, init: { metaKey: true }, sent: null },
  { name: "middle button", html: `<a id="link" href="https://example.org/b" target="_blank">x</a>`, init: { button: 1 }, sent: null },
  {
    name: "a span inside the link",
    html: `<a id="link" href="https://example.org/in" target="_blank"><span id="inner">x</span></a>`,
    target: "inner",
    sent: "https://example.org/in",
  },
  { name: "already cancelled", html: `<a id="link" href="https://example.org/x" target="_blank">x</a>`, cancelFirst: true, sent: null },
  { name: "file: link", html: `<a id="link" href="file:///etc/passwd" target="_blank">x</a>`, sent: null },
  { name: "javascript: link", html: `<a id="link" href="javascript:void 0" target="_blank">x</a>`, sent: null },
  { name: "mailto link", html: `<a id="link" href="mailto:someone@example.org" target="_blank">x</a>`, sent: "mailto:someone@example.org" },
  { name: "tel link", html: `<a id="link" href="tel:+15551234" target="_blank">x</a>`, sent: "tel:+15551234" },
  { name: "link without an address", html: `<a id="link" target="_blank">x</a>`, sent: null },
  { name: "address sent in its parsed form", html: `<a id="link" href="HTTPS://Example.ORG" target="_blank">x</a>`, sent: "https://example.org/" },
];

describe("opener page script", () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setContent("<!doctype html><body></body>");
    await page.evaluate(() => {
      const w = window as unknown as { __posted: string[]; webkit: unknown };
      w.__posted = [];
      w.webkit = {
        messageHandlers: {
          ipc: {
            postMessage(message: string) {
              w.__posted.push(message);
              return Promise.resolve('{"ok":null}');
            },
          },
        },
      };
    });
    await page.evaluate(openerScript);
    // Registered after the script's listener: records the outcome and keeps the
    // test page from following any link.
    await page.evaluate(() => {
      window.addEventListener("click", (event) => {
        (window as unknown as { __prevented: boolean }).__prevented = event.defaultPrevented;
        event.preventDefault();
      });
    });
  });

  afterAll(async () => {
    await browser?.close();
  });

  for (const c of cases) {
    it(c.name, async () => {
      const outcome = await page.evaluate((text: string) => {
        const c = JSON.parse(text) as ClickCase;
        const w = window as unknown as { __posted: string[]; __prevented: boolean };
        w.__posted = [];
        document.body.innerHTML = c.html;
        const link = document.getElementById("link")!;
        if (c.cancelFirst) link.addEventListener("click", (event) => event.preventDefault());
        const target = document.getElementById(c.target ?? "link")!;
        target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, ...c.init }));
        return { posted: w.__posted, prevented: w.__prevented };
      }, JSON.stringify(c));
      if (c.sent === null) {
        expect(outcome.posted).toEqual([]);
        expect(outcome.prevented).toBe(c.cancelFirst ?? false);
      } else {
        expect(outcome.posted.map((m) => JSON.parse(m))).toEqual([
          { cmd: "plugin:opener|open_url", args: { url: c.sent } },
        ]);
        expect(outcome.prevented).toBe(true);
      }
    });
  }
});
