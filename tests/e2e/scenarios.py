"""End-to-end scenarios: the test build of the program in its real window,
driven through WebKitWebDriver the way a user drives it, each step checked
through the page's DOM and the state of its audio element.

The scenarios run in order on one library and share the running program (a
later one builds on what an earlier one did). Each is counted once; a failing
step names what it expected and what it saw. Started by tests/e2e/run.
"""
import argparse
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import traceback
from contextlib import closing
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

BROWSER_NAME = "kelvane-music-player-e2e"
WINDOW_TITLE = "Kelvane Music Player"
DRIVER = "/usr/bin/WebKitWebDriver"
USER_AGENT = "KelvaneMusicPlayer/1.0 (https://kelvanemusicplayer.com)"
# No scenario takes more than a minute when things work; a hung one must not
# hold the whole run.
SCENARIO_LIMIT_S = 240


class Failure(Exception):
    pass


def wait_until(what, probe, accept=bool, timeout=10.0, interval=0.1):
    """Polls `probe` until `accept` holds for its value; fails naming `what`
    and the last value seen."""
    deadline = time.monotonic() + timeout
    seen = None
    while True:
        try:
            seen = probe()
        except (WebDriverException, Failure) as error:
            seen = f"<{type(error).__name__}: {str(error).strip()[:300]}>"
        else:
            try:
                if accept(seen):
                    return seen
            except (TypeError, KeyError, AttributeError):
                pass
        if time.monotonic() > deadline:
            raise Failure(f"expected {what}; saw {seen!r}")
        time.sleep(interval)


def wait_equal(what, probe, expected, timeout=10.0):
    return wait_until(f"{what} == {expected!r}", probe, lambda v: v == expected, timeout)


def check(what, seen, ok):
    if not ok:
        raise Failure(f"expected {what}; saw {seen!r}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------
# Page probes (run in the page through the automation session)

# The page's audio element is never attached to the document; remember the
# element the page plays through, without changing what it does.
HOOK_AUDIO = """
if (!window.__e2eHooked) {
  window.__e2eHooked = true;
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () { window.__e2eAudio = this; return play.apply(this, arguments); };
}
return true;
"""

# Keeps the page's console errors for the scenario to read, passing them on as before.
HOOK_ERRORS = """
if (!window.__e2eErrors) {
  window.__e2eErrors = [];
  const error = console.error;
  console.error = function (...args) {
    window.__e2eErrors.push(args.map(String).join(' '));
    return error.apply(this, args);
  };
}
return window.__e2eErrors;
"""

# The label of the player bar's play/pause disc (rows have play buttons of their own).
BAR_BUTTON = """
const now = document.querySelector('[data-testid="now-playing"]');
const button = now && now.parentElement.querySelector('button[aria-label="Play"], button[aria-label="Pause"]');
return button ? button.getAttribute('aria-label') : null;
"""

AUDIO_STATE = """
const a = window.__e2eAudio;
if (!a) return null;
return {src: decodeURI(a.src), time: a.currentTime, paused: a.paused, ended: a.ended, volume: a.volume,
        duration: a.duration, error: a.error ? a.error.code : null, readyState: a.readyState};
"""

PAGE_STATE = """
const text = (el) => (el ? el.textContent.trim() : null);
const header = document.querySelector('header');
const counts = header ? (header.textContent.match(/(\\d+) tracks · (\\d+) albums · (\\d+) artists/) || [null])[0] : null;
const rescan = document.querySelector('button[title="Rescan library"]');
const now = document.querySelector('[data-testid="now-playing"]');
return {
  heading: text(document.querySelector('main h1')),
  subtitle: text(document.querySelector('main h1 + p')),
  counts,
  rescan: text(rescan),
  nowPlaying: now ? now.innerText.split('\\n').map((s) => s.trim()).filter(Boolean) : null,
  href: location.href,
};
"""

ROWS = """
return [...document.querySelectorAll('main tr[data-row]')].map((tr) => ({
  id: Number(tr.dataset.trackId),
  number: tr.cells[0].textContent.trim(),
  title: tr.cells[1].querySelector('div').textContent.trim(),
}));
"""

ALBUM_CARDS = """
return [...document.querySelectorAll('main [data-album-id]')].map((card) => {
  // The placeholder shows the logo as a data: picture; a cover comes from the app.
  const img = card.querySelector('img:not([src^="data:"])');
  const lines = [...card.querySelectorAll('p')].map((p) => p.textContent.trim());
  return {id: Number(card.dataset.albumId), title: lines[0], lines,
          cover: img ? {src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0,
                        width: img.naturalWidth} : null};
});
"""

ARTIST_CARDS = """
return [...document.querySelectorAll('main [data-artist-id]')].map((card) => {
  const img = card.querySelector('img');
  const lines = [...card.querySelectorAll('p')].map((p) => p.textContent.trim());
  return {id: Number(card.dataset.artistId), name: lines[0], line: lines[1],
          picture: img ? img.getAttribute('src') : null};
});
"""

ARTIST_HEADER = """
const main = document.querySelector('main');
const h1 = main.querySelector('h1');
const head = h1 ? h1.closest('.shrink-0') : null;
if (!head) return null;
const img = head.querySelector('img');
const link = head.querySelector('a');
const about = head.querySelector('[data-testid="about-text"]');
return {
  name: h1.textContent.trim(),
  picture: img ? {src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0} : null,
  link: link ? {href: link.getAttribute('href'), target: link.getAttribute('target'), text: link.textContent.trim()} : null,
  about: about ? {text: about.textContent, elements: about.childElementCount} : null,
  text: head.innerText,
};
"""

# Calls a command the way the page does; for cross-checks only.
INVOKE = """
const [cmd, args, done] = arguments;
window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args})).then((r) => done(JSON.parse(r)),
  (e) => done({err: String(e)}));
"""


# ---------------------------------------------------------------------------
# One run of the program with its WebDriver session


class App:
    runs = 0

    def __init__(self, ctx):
        App.runs += 1
        self.ctx = ctx
        self.inspector_port = free_port()
        self.driver_port = free_port()
        env = dict(
            os.environ,
            WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector_port}",
            KMP_E2E_CHOOSER_FILE=str(ctx.chooser_file),
            KMP_E2E_LAUNCH_LOG=str(ctx.launch_log),
            KMP_E2E_ENCYCLOPEDIA_PORT=str(ctx.args.encyclopedia_port),
            KMP_E2E_CA_FILE=ctx.args.ca_file,
        )
        self.log_path = ctx.artifacts / f"program-{App.runs}.log"
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([ctx.args.program], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.driver_log = open(ctx.artifacts / f"driver-{App.runs}.log", "w")
        self.driver_proc = subprocess.Popen(
            [DRIVER, f"--port={self.driver_port}", f"--target=127.0.0.1:{self.inspector_port}"],
            stdout=self.driver_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.driver = None
        try:
            self._attach()
        except BaseException:
            self.stop()
            raise

    def _attach(self):
        options = Options()
        options.set_capability("browserName", BROWSER_NAME)
        deadline = time.monotonic() + 30
        last = None
        while self.driver is None:
            if self.proc.poll() is not None:
                raise Failure(f"the program to start; it exited with status {self.proc.returncode} "
                              f"({self.tail()})")
            try:
                self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.driver_port}",
                                               options=options)
            except Exception as error:  # the driver or the inspector is not listening yet
                last = error
                if time.monotonic() > deadline:
                    raise Failure(f"a WebDriver session with the program within 30 s; last error: {last!r} "
                                  f"({self.tail()})")
                time.sleep(0.3)
        self.driver.set_script_timeout(30)
        wait_until("the page to load and render its frame",
                   lambda: self.js("return document.readyState === 'complete' && "
                                   "document.querySelector('header') !== null"), timeout=20)
        self.js(HOOK_AUDIO)

    # Media-engine and session-bus notices that every headless run prints.
    NOISE = re.compile(r"WebVTT encoder|fakevideosink|D-Bus address|dbus-launch|^\s*$")

    def tail(self, lines=15):
        self.log.flush()
        text = [l for l in self.log_path.read_text(errors="replace").splitlines() if not self.NOISE.search(l)]
        return "program output: " + (" | ".join(text[-lines:]) if text else "none")

    def alive(self):
        return self.proc.poll() is None

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def invoke(self, cmd, args):
        return self.driver.execute_async_script(INVOKE, cmd, args)

    # --- page helpers

    def state(self):
        return self.js(PAGE_STATE)

    def audio(self):
        return self.js(AUDIO_STATE)

    def rows(self):
        return self.js(ROWS)

    def find(self, xpath, what, timeout=10.0):
        return wait_until(f"{what} to be on the page", lambda: self._displayed(xpath), timeout=timeout)

    def _displayed(self, xpath):
        for element in self.driver.find_elements(By.XPATH, xpath):
            if element.is_displayed():
                return element
        return None

    def click(self, xpath, what, timeout=10.0):
        def attempt():
            element = self._displayed(xpath)
            if element is None:
                return False
            element.click()
            return True
        wait_until(f"to click {what}", attempt, timeout=timeout)

    def double_click(self, xpath, what, timeout=10.0):
        def attempt():
            element = self._displayed(xpath)
            if element is None:
                return False
            ActionChains(self.driver).double_click(element).perform()
            return True
        wait_until(f"to double-click {what}", attempt, timeout=timeout)

    def click_at_fraction(self, xpath, fraction, what):
        """Clicks a horizontal control at `fraction` of its width, as a pointer would."""
        element = self.find(xpath, what)
        width = element.size["width"]
        offset = int(width * (fraction - 0.5))
        ActionChains(self.driver).move_to_element_with_offset(element, offset, 0).click().perform()

    def go(self, label):
        self.click(f"//aside//button[normalize-space()='{label}']", f"the sidebar's {label!r}")
        wait_equal(f"the {label!r} view's heading", lambda: self.state()["heading"], label)

    def wait_heading(self, expected, timeout=10.0):
        return wait_equal("the main heading", lambda: self.state()["heading"], expected, timeout)

    def wait_playing(self, what, src_suffix, timeout=15.0):
        """Waits until the element plays a source ending in `src_suffix` and its time advances."""
        first = wait_until(f"the audio element to play {what} (source ending {src_suffix!r}, not paused, "
                           f"time past 0.2 s)", self.audio,
                           lambda a: a["src"].endswith(src_suffix) and not a["paused"] and a["time"] > 0.2,
                           timeout=timeout)
        wait_until(f"the playing time of {what} to advance past {first['time'] + 0.4:.2f} s",
                   self.audio, lambda a: a["src"] == first["src"] and a["time"] > first["time"] + 0.4,
                   timeout=5)
        return first

    def close_window(self):
        """Asks the window to close the way a window manager does (WM_DELETE_WINDOW)."""
        from Xlib import X, display, protocol
        dpy = display.Display()
        try:
            protocols = dpy.intern_atom("WM_PROTOCOLS")
            delete = dpy.intern_atom("WM_DELETE_WINDOW")

            # The shown top-level that takes WM_DELETE_WINDOW; GDK's hidden
            # leader window carries the same name, and so does a tooltip, which
            # is override-redirect and never gets a close request from a window
            # manager.
            def find(window):
                try:
                    attributes = window.get_attributes()
                    if (window.get_wm_name() == WINDOW_TITLE
                            and attributes.map_state == X.IsViewable
                            and not attributes.override_redirect
                            and delete in (window.get_wm_protocols() or [])):
                        return window
                    children = window.query_tree().children
                except Exception:
                    return None
                for child in children:
                    found = find(child)
                    if found is not None:
                        return found
                return None
            window = find(dpy.screen().root)
            if window is None:
                raise Failure(f"a shown top-level window titled {WINDOW_TITLE!r} that takes WM_DELETE_WINDOW; "
                              "found none")
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            # A round trip, so the server has carried out the request before this
            # connection goes: a busy server may drop requests still queued on a
            # connection that closes.
            dpy.sync()
        finally:
            dpy.close()

    def wait_exit(self, timeout=15.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program to exit within {timeout} s after its window was closed; it is still running")

    def stop(self):
        if self.driver is not None and self.alive():
            try:
                self.driver.quit()
            except Exception:
                pass
        self.driver = None
        for proc in (self.proc, self.driver_proc):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.log.close()
        self.driver_log.close()


# ---------------------------------------------------------------------------
# Scenarios

SCENARIOS = []


def scenario(fn):
    SCENARIOS.append(fn)
    return fn


class Context:
    def __init__(self, args):
        self.args = args
        self.music = Path(args.music)
        self.work = Path(args.work)
        self.artifacts = Path(args.artifacts)
        self.chooser_file = self.work / "chooser-answer"
        self.launch_log = self.work / "launched"
        self.encyclopedia_log = Path(args.encyclopedia_log)
        self.cache_dir = Path(os.environ.get("TMPDIR", "/tmp")) / f"kelvane-music-player-cache-{os.getuid()}"
        self.app = None
        self.start_failure = None

    def ensure_app(self):
        # A program that cannot be started once is not retried for every scenario.
        if self.start_failure is not None:
            raise Failure(f"{self.start_failure} (from an earlier start)")
        if self.app is None or not self.app.alive():
            if self.app is not None:
                self.app.stop()
                self.app = None
            try:
                self.app = App(self)
            except Failure as failure:
                self.start_failure = str(failure)
                raise
        return self.app

    def encyclopedia_requests(self):
        if not self.encyclopedia_log.exists():
            return []
        return [json.loads(line) for line in self.encyclopedia_log.read_text().splitlines() if line.strip()]

    def launched(self):
        return self.launch_log.read_text().splitlines() if self.launch_log.exists() else []


def counts_line(tracks, albums, artists):
    return f"{tracks} tracks · {albums} albums · {artists} artists"


@scenario
def first_start_choose_folder_and_scan(ctx):
    app = ctx.ensure_app()
    app.wait_heading("Settings")
    app.find("//main//p[normalize-space()='No music folders added']", "the empty folder list")
    check("the counts line of an empty library", app.state()["counts"], app.state()["counts"] == counts_line(0, 0, 0))
    database = Path(os.environ["XDG_DATA_HOME"]) / "com.kelvanemusicplayer" / "music_library.db"
    check(f"the library database at {database}", database.exists(), database.exists())

    # Watch every text the rescan button shows while the folder is scanned.
    app.js("""
      window.__e2eRescanTexts = [];
      const button = document.querySelector('button[title="Rescan library"]');
      new MutationObserver(() => window.__e2eRescanTexts.push(button.textContent.trim()))
        .observe(button, {subtree: true, childList: true, characterData: true});
    """)
    ctx.chooser_file.write_text(str(ctx.music) + "\n")
    app.click("//main//button[normalize-space()='Add Your First Folder']", "'Add Your First Folder'")
    wait_equal("the counts line after the scan", lambda: app.state()["counts"], counts_line(9, 4, 6), timeout=60)
    requests = (ctx.chooser_file.with_name(ctx.chooser_file.name + ".log")).read_text().splitlines()
    check("one folder request titled 'Select Music Folder' in folder mode",
          requests, requests == ["open\tSelect Music Folder\tdirectory=1\tmultiple=0"])
    wait_until("the rescan button to count while scanning ('<n>...') and to say 'Rescan' again",
               lambda: app.js("return window.__e2eRescanTexts"),
               lambda texts: any(re.fullmatch(r"\d+\.\.\.", t) for t in texts) and texts[-1] == "Rescan")
    wait_until("the watched folder in the settings list and in the sidebar",
               lambda: app.js("return [...document.querySelectorAll('[title]')].map(e => e.getAttribute('title'))"
                              ".filter(t => t === arguments[0]).length", str(ctx.music)),
               lambda n: n >= 2)
    app.find("//main//button[normalize-space()='Rescan All Folders']", "'Rescan All Folders'")


@scenario
def albums_with_covers_and_playback_controls(ctx):
    app = ctx.ensure_app()
    app.go("Albums")
    cards = wait_until("four album cards, the covered ones with their pictures loaded", lambda: app.js(ALBUM_CARDS),
                       lambda cs: len(cs) == 4 and all(c["cover"] is None or c["cover"]["loaded"] for c in cs))
    by_title = {c["title"]: c for c in cards}
    check("the albums First Light, Night Drive, Summer Mix, Tides", sorted(by_title),
          sorted(by_title) == ["First Light", "Night Drive", "Summer Mix", "Tides"])
    for title in ("First Light", "Summer Mix"):
        cover = by_title[title]["cover"]
        check(f"{title!r} to show its embedded cover from app://localhost/cover/<id> (300 px wide)", cover,
              cover is not None and cover["src"] == f"app://localhost/cover/{by_title[title]['id']}"
              and cover["width"] == 300)
    for title in ("Night Drive", "Tides"):
        check(f"{title!r} (no embedded picture) to show the placeholder", by_title[title]["cover"],
              by_title[title]["cover"] is None)
    check("the compilation's card to name Various Artists", by_title["Summer Mix"]["lines"],
          by_title["Summer Mix"]["lines"][1] == "Various Artists")

    # Open the album through its caption (the cover is the album's play button).
    app.click("//main//*[@data-album-id]//p[normalize-space()='First Light']", "the 'First Light' card")
    app.wait_heading("First Light")
    rows = wait_until("three track rows", app.rows, lambda r: len(r) == 3)
    check("the album's tracks in order", [r["title"] for r in rows],
          [r["title"] for r in rows] == ["Morning Tide", "Second Wind", "Glass Harbor"])

    app.double_click("//main//tr[@data-row][2]/td[2]", "the second track's row")
    app.wait_playing("'Second Wind'", "/Aurora Lane/First Light/02 Second Wind.mp3")
    wait_equal("the player bar's title, artist and quality line", lambda: app.state()["nowPlaying"],
               ["Second Wind", "Aurora Lane", "MP3 · 44.1kHz"])
    wait_equal("the playing row's mark", lambda: [r["number"] for r in app.rows()], ["1", "▶", "3"])

    app.click("//button[@aria-label='Next']", "'Next'")
    app.wait_playing("'Glass Harbor' after Next", "/03 Glass Harbor.flac")

    # Within its first three seconds, Previous goes back one entry.
    app.click("//button[@aria-label='Previous']", "'Previous'")
    back = app.wait_playing("'Second Wind' after Previous", "/02 Second Wind.mp3")
    check("Previous to start the entry from its beginning", back["time"], back["time"] < 2.0)

    # Volume: the slider, then mute and unmute, all reach the element.
    check("the element's starting volume", app.audio()["volume"], abs(app.audio()["volume"] - 0.8) < 0.01)
    app.click_at_fraction("//input[@aria-label='Volume']", 0.25, "the volume slider")
    low = wait_until("the element's volume near a quarter after clicking the slider there",
                     lambda: app.audio()["volume"], lambda v: abs(v - 0.25) < 0.12)
    wait_until(f"the volume slider to show the element's volume {low:.2f}",
               lambda: app.js("return Number(document.querySelector('input[aria-label=\"Volume\"]').value)"),
               lambda v: abs(v - low) < 0.011)
    app.click("//button[@aria-label='Mute']", "'Mute'")
    wait_equal("the element's volume when muted", lambda: app.audio()["volume"], 0)
    app.click("//button[@aria-label='Mute']", "'Mute' again")
    wait_until(f"the element's volume back at {low:.2f} when unmuted", lambda: app.audio()["volume"],
               lambda v: abs(v - low) < 0.001)

    # Seeking back, then forward close to the end: the next entry starts on its own.
    wait_until("the playing time past 2.5 s", lambda: app.audio()["time"], lambda t: t > 2.5)
    app.click_at_fraction("//input[@aria-label='Seek']", 0.1, "the seek bar at 10 %")
    wait_until("the element's time back near 10 % of the 6 s track", app.audio,
               lambda a: a["src"].endswith("02 Second Wind.mp3") and a["time"] < 1.6)
    app.wait_playing("'Second Wind' after the seek", "02 Second Wind.mp3")
    wait_until("the seek bar to follow the element's time", lambda: app.js(
        "return [Number(document.querySelector('input[aria-label=\"Seek\"]').value), window.__e2eAudio.currentTime]"),
        lambda v: v[1] > 1.0 and abs(v[0] - v[1]) < 0.6)
    app.click_at_fraction("//input[@aria-label='Seek']", 0.85, "the seek bar at 85 %")
    wait_until("the element at 85 % of 'Second Wind' or already on the next track", app.audio,
               lambda a: (a["src"].endswith("02 Second Wind.mp3") and a["time"] > 4.3)
               or a["src"].endswith("03 Glass Harbor.flac"), timeout=4)
    app.wait_playing("'Glass Harbor' after 'Second Wind' ended", "/03 Glass Harbor.flac", timeout=8)
    wait_until("the player bar to follow to 'Glass Harbor' with its quality line", lambda: app.state()["nowPlaying"],
               lambda n: n[:2] == ["Glass Harbor", "Aurora Lane"] and n[2].startswith("FLAC · 44.1kHz"))

    app.click("//button[@aria-label='Pause']", "'Pause'")
    wait_until("the element paused", app.audio, lambda a: a["paused"])


@scenario
def aiff_converted_once_then_served_from_cache(ctx):
    app = ctx.ensure_app()
    app.go("Albums")
    app.click("//main//*[@data-album-id]//p[normalize-space()='Tides']", "the 'Tides' card")
    app.wait_heading("Tides")
    wait_until("the three tracks of 'Tides'", lambda: [r["title"] for r in app.rows()],
               lambda t: t == ["Undertow", "Salt Line", "Cold Iron"])
    cache_prefix = f"file://{ctx.cache_dir}/"

    app.double_click("//main//tr[@data-row][3]/td[2]", "the 'Cold Iron' row")
    first = app.wait_playing("'Cold Iron' from its WAV copy", ".wav", timeout=30)
    check(f"the source to be a WAV in the cache folder {ctx.cache_dir}", first["src"],
          first["src"].startswith(cache_prefix))
    wait_equal("the player bar for the aiff track", lambda: app.state()["nowPlaying"],
               ["Cold Iron", "Brass Harbor", "AIFF · 44.1kHz · 16bit"])
    files = sorted(ctx.cache_dir.iterdir())
    check("exactly one file in the cache folder", [f.name for f in files], len(files) == 1)
    check("the cache folder to be private (0700)", oct(ctx.cache_dir.stat().st_mode & 0o777),
          ctx.cache_dir.stat().st_mode & 0o777 == 0o700)
    stamp = files[0].stat().st_mtime_ns

    app.double_click("//main//tr[@data-row][1]/td[2]", "the 'Undertow' row")
    app.wait_playing("'Undertow' (ogg) straight from the music folder", "/Brass Harbor/Tides/01 Undertow.ogg")

    app.double_click("//main//tr[@data-row][3]/td[2]", "the 'Cold Iron' row again")
    again = app.wait_playing("'Cold Iron' again", ".wav")
    check("the second play to use the same cached copy", again["src"], again["src"] == first["src"])
    files_after = sorted(ctx.cache_dir.iterdir())
    check("still one cached file, not written again",
          {"before": (files[0].name, stamp), "after": [(f.name, f.stat().st_mtime_ns) for f in files_after]},
          [f.name for f in files_after] == [files[0].name] and files_after[0].stat().st_mtime_ns == stamp)
    app.click("//button[@aria-label='Pause']", "'Pause'")


@scenario
def moved_aiff_stops_playback_and_plays_once_back(ctx):
    """The back end refuses to prepare a file (an aiff moved away, no copy in the cache):
    the track that played stops and the bar shows Play on the chosen track; once the file
    is back, choosing it again prepares and plays it."""
    app = ctx.ensure_app()
    app.js(HOOK_ERRORS)
    app.go("Albums")
    app.click("//main//*[@data-album-id]//p[normalize-space()='Tides']", "the 'Tides' card")
    app.wait_heading("Tides")
    wait_until("the three tracks of 'Tides'", lambda: [r["title"] for r in app.rows()],
               lambda t: t == ["Undertow", "Salt Line", "Cold Iron"])
    aiff = ctx.music / "Brass Harbor" / "Tides" / "03 Cold Iron.aiff"
    moved = ctx.work / "Cold Iron.aiff"
    if ctx.cache_dir.exists():
        for cached in ctx.cache_dir.iterdir():
            cached.unlink()
    aiff.rename(moved)
    try:
        app.double_click("//main//tr[@data-row][1]/td[2]", "the 'Undertow' row")
        app.wait_playing("'Undertow'", "/Brass Harbor/Tides/01 Undertow.ogg")
        for case in ("while 'Undertow' plays", "with nothing playing"):
            refused = len(app.js(HOOK_ERRORS))
            app.double_click("//main//tr[@data-row][3]/td[2]", f"the 'Cold Iron' row {case}")
            wait_until(f"the console error 'Failed to load track:' {case}", lambda: app.js(HOOK_ERRORS)[refused:],
                       lambda errors: any(e.startswith("Failed to load track:") for e in errors))
            # Within 'Undertow''s last seconds: its end would also show Play.
            wait_until(f"the bar to show 'Cold Iron' with Play {case}",
                       lambda: (app.state()["nowPlaying"], app.js(BAR_BUTTON)),
                       lambda v: v[0][0] == "Cold Iron" and v[1] == "Play", timeout=3)
            still = wait_until(f"the audio element paused before its end {case}", app.audio,
                               lambda a: a is None or (a["paused"] and not a["ended"]), timeout=3)
            time.sleep(0.5)
            after = app.audio()
            check(f"nothing to sound {case} (the element paused, its time standing still)", (still, after),
                  (still is None and after is None)
                  or (still is not None and after["paused"] and after["time"] == still["time"]))
    finally:
        if not aiff.exists():
            moved.rename(aiff)

    app.double_click("//main//tr[@data-row][3]/td[2]", "the 'Cold Iron' row once its file is back")
    app.wait_playing("'Cold Iron' from its new WAV copy", ".wav", timeout=30)
    wait_equal("the bar's play/pause disc while 'Cold Iron' plays", lambda: app.js(BAR_BUTTON), "Pause")
    app.click("//button[@aria-label='Pause']", "'Pause'")


@scenario
def every_format_plays(ctx):
    app = ctx.ensure_app()
    app.go("All Tracks")
    rows = wait_until("nine rows in All Tracks", app.rows, lambda r: len(r) == 9)
    seen = []
    for index, row in enumerate(rows, start=1):
        app.double_click(f"//main//tr[@data-row][{index}]/td[2]", f"the {row['title']!r} row")
        first = wait_until(f"{row['title']!r} to play", app.audio,
                           lambda a: not a["paused"] and a["time"] > 0.2 and a["src"] not in seen, timeout=30)
        wait_until(f"the time of {row['title']!r} to advance", app.audio,
                   lambda a: a["src"] == first["src"] and a["time"] > first["time"] + 0.3, timeout=5)
        seen.append(first["src"])
    music, cache = f"file://{ctx.music}/", f"file://{ctx.cache_dir}/"
    kinds = sorted(("music " if s.startswith(music) else "cache " if s.startswith(cache) else "? ") + Path(s).suffix
                   for s in seen)
    check("one source per track: each file itself from the music folder, the aiff file's WAV copy from the cache",
          kinds, kinds == ["cache .wav", "music .flac", "music .m4a", "music .mp3", "music .mp3", "music .mp3",
                           "music .ogg", "music .opus", "music .wav"])
    app.click("//button[@aria-label='Pause']", "'Pause'")


@scenario
def search_and_clear(ctx):
    app = ctx.ensure_app()
    app.go("Albums")
    box = app.find("//header//input[@placeholder='Search...']", "the search box")
    box.send_keys("wind")
    wait_equal("the search results heading", lambda: app.state()["heading"], 'Search results for "wind"')
    wait_equal("the results count", lambda: app.state()["subtitle"], "1 tracks found")
    wait_equal("the result rows", lambda: [r["title"] for r in app.rows()], ["Second Wind"])

    for _ in range(4):
        box.send_keys(Keys.BACKSPACE)
    box.send_keys("zzz")
    wait_equal("the heading for a word nothing has", lambda: app.state()["heading"], 'Search results for "zzz"')
    app.find("//main//p[normalize-space()='No results found']", "'No results found'")

    app.click("//button[@aria-label='Clear search']", "'Clear search'")
    wait_equal("the search box after clearing", lambda: box.get_attribute("value"), "")
    app.wait_heading("Albums")
    wait_until("the album grid back", lambda: len(app.js(ALBUM_CARDS)), lambda n: n == 4)


@scenario
def artist_page_with_encyclopedia_and_link(ctx):
    app = ctx.ensure_app()
    before = len(ctx.encyclopedia_requests())
    app.go("Artists")
    wait_until("six artist cards", lambda: len(app.js(ARTIST_CARDS)), lambda n: n == 6)
    app.click("//main//*[@data-artist-id]//p[normalize-space()='Aurora Lane']", "the 'Aurora Lane' card")
    app.wait_heading("Aurora Lane")
    picture = f"http://127.0.0.1:{ctx.args.picture_port}/pictures/Aurora_Lane.jpg"
    page_url = "https://en.wikipedia.org/wiki/Aurora_Lane"
    header = wait_until("the encyclopedia's picture (loaded), text and link on the artist page",
                        lambda: app.js(ARTIST_HEADER),
                        lambda h: h["picture"] and h["picture"]["loaded"] and h["link"] and h["about"],
                        timeout=30)
    check("the picture from the encyclopedia's reply", header["picture"]["src"], header["picture"]["src"] == picture)
    check("the link to the encyclopedia page, opening outside",
          header["link"], header["link"] == {"href": page_url, "target": "_blank", "text": "View on Wikipedia"})
    check("the trimmed extract shown as text, its mark-up not turned into elements", header["about"],
          header["about"] == {"text": "Aurora Lane is a band made up for this test. Not bold.", "elements": 0})
    check("the artist's counts", header["text"], "1 albums · 3 tracks" in header["text"])

    requests = ctx.encyclopedia_requests()[before:]
    check("a search then a summary request, with the program's User-Agent",
          requests, [r["path"] for r in requests] == [
              "/w/api.php?action=query&list=search&srsearch=Aurora%20Lane&format=json&utf8=1&limit=5",
              "/api/rest_v1/page/summary/Aurora_Lane"]
          and all(r["user_agent"] == USER_AGENT for r in requests))

    app.click("//main//a[normalize-space()='View on Wikipedia']", "the encyclopedia link")
    wait_until("the link to reach the launcher", ctx.launched, lambda l: l == [page_url], timeout=10)
    time.sleep(0.5)  # give a navigation, were there one, the time to start
    state = app.state()
    check("the window to stay on the artist page", (state["href"], state["heading"]),
          state["href"].startswith("app://localhost/") and state["heading"] == "Aurora Lane")

    # A second visit is served from the cache; the grid shows the stored picture.
    app.go("Artists")
    wait_until("the artist grid to show Aurora Lane's stored picture", lambda: app.js(ARTIST_CARDS),
               lambda cs: [c["picture"] for c in cs if c["name"] == "Aurora Lane"] == [picture])
    app.click("//main//*[@data-artist-id]//p[normalize-space()='Aurora Lane']", "the 'Aurora Lane' card again")
    app.wait_heading("Aurora Lane")
    wait_until("the cached link on the second visit", lambda: app.js(ARTIST_HEADER),
               lambda h: h["link"] and h["link"]["href"] == page_url)
    check("no new encyclopedia request on the second visit", ctx.encyclopedia_requests()[before:],
          len(ctx.encyclopedia_requests()) == before + 2)

    # An artist the encyclopedia does not know shows the failure.
    app.go("Artists")
    app.click("//main//*[@data-artist-id]//p[normalize-space()='Various Artists']", "the 'Various Artists' card")
    app.wait_heading("Various Artists")
    wait_until("the look-up's failure text on the page", lambda: app.js(ARTIST_HEADER),
               lambda h: "Artist not found on Wikipedia" in h["text"] and h["link"] is None, timeout=20)


@scenario
def deleted_files_leave_the_library_on_rescan(ctx):
    app = ctx.ensure_app()
    (ctx.music / "Echo Vale" / "Neon Rain.wav").unlink()
    (ctx.music / "Summer Mix" / "02 Heat Wave.mp3").unlink()
    app.go("Albums")
    app.click("//header//button[@title='Rescan library']", "'Rescan'")
    wait_equal("the counts line after the rescan", lambda: app.state()["counts"], counts_line(7, 3, 4), timeout=60)

    app.go("All Tracks")
    titles = wait_until("seven rows without the deleted tracks", lambda: sorted(r["title"] for r in app.rows()),
                        lambda t: len(t) == 7)
    check("the remaining tracks", titles, titles == sorted(
        ["Morning Tide", "Second Wind", "Glass Harbor", "Undertow", "Salt Line", "Cold Iron", "Sun Song"]))
    app.go("Albums")
    cards = wait_until("three albums: Night Drive gone with its only track", lambda: app.js(ALBUM_CARDS),
                       lambda cs: sorted(c["title"] for c in cs) == ["First Light", "Summer Mix", "Tides"])
    summer = [c for c in cards if c["title"] == "Summer Mix"][0]
    check("the compilation to keep its other track", summer["lines"], summer["lines"][2].startswith("1 tracks"))
    app.go("Artists")
    wait_until("four artists: Echo Vale and Delta Rue gone, the compilation's artist kept",
               lambda: sorted(c["name"] for c in app.js(ARTIST_CARDS)),
               lambda n: n == ["Aurora Lane", "Brass Harbor", "Cedar Fox", "Various Artists"])


@scenario
def close_window_then_restart_keeps_library(ctx):
    app = ctx.ensure_app()
    app.go("Albums")
    counts = app.state()["counts"]
    albums = wait_until("the album grid before closing", lambda: sorted(c["title"] for c in app.js(ALBUM_CARDS)),
                        lambda t: len(t) > 0)
    time.sleep(1.5)
    app.close_window()
    status = app.wait_exit()
    check("exit status 0 after the window was closed", status, status == 0)
    app.stop()
    ctx.app = None

    app = ctx.ensure_app()
    app.wait_heading("Albums", timeout=20)
    wait_equal("the counts line after the restart", lambda: app.state()["counts"], counts)
    wait_equal("the albums after the restart", lambda: sorted(c["title"] for c in app.js(ALBUM_CARDS)), albums)
    wait_equal("the watched folder in the sidebar",
               lambda: app.js("return [...document.querySelectorAll('aside [title]')].map(e => e.title)"),
               [str(ctx.music)])


@scenario
def a_big_library_reaches_the_page_whole(ctx):
    """Thousands of tracks: their lists are too big for the script reply, so the page
    fetches them packed and unpacks them beside it. They must show whole and exact,
    with text beyond ASCII (a character outside the 16-bit range too) and escapes."""
    app = ctx.ensure_app()
    app.go("Albums")
    before = wait_until("the counts line", lambda: app.state()["counts"], lambda c: c is not None)
    tracks, albums, artists = (int(n) for n in re.findall(r"\d+", before))
    app.close_window()
    app.wait_exit()
    app.stop()
    ctx.app = None

    # An artist without albums: its page lists its own tracks, fetched with its id.
    added = 3000
    artist = "Zz Ünïcode 🎵"
    # Titles with escapes, and titles beyond ASCII without any, which travel apart.
    title = lambda i: f'Zz {i:04} 坂本 "q" \\ 🎵' if i % 2 == 0 else f"Zz {i:04} 坂本 🎵 Ünï"
    database = Path(os.environ["XDG_DATA_HOME"]) / "com.kelvanemusicplayer" / "music_library.db"
    with closing(sqlite3.connect(database)) as db, db:
        artist_id = db.execute("INSERT INTO artists (name) VALUES (?)", (artist,)).lastrowid
        db.executemany(
            "INSERT INTO tracks (title, artist_id, track_number, duration_secs, file_path, format, sample_rate, "
            "bit_depth) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            [(title(i), artist_id, i + 1, 100.5 + i, f"/nowhere/zz/{i:04}.flac", "flac", 44100, 16)
             for i in range(added)])

    app = ctx.ensure_app()
    wait_equal("the counts line with the made-up tracks", lambda: app.state()["counts"],
               counts_line(tracks + added, albums, artists + 1), timeout=30)
    app.go("All Tracks")
    wait_equal("the All Tracks count", lambda: app.state()["subtitle"], f"{tracks + added} tracks", timeout=20)
    app.go("Artists")
    app.click(f"//main//*[@data-artist-id]//p[normalize-space()='{artist}']", f"the {artist!r} card")
    app.wait_heading(artist)
    wait_until("the artist's counts", lambda: app.js(ARTIST_HEADER),
               lambda h: f"0 albums · {added} tracks" in h["text"], timeout=20)
    wait_equal("the artist's first tracks, in track order, exactly as stored",
               lambda: [(r["number"], r["title"]) for r in app.rows()[:3]],
               [(str(n), title(n - 1)) for n in (1, 2, 3)], timeout=20)

    # The library as it was, for whatever runs after.
    app.close_window()
    app.wait_exit()
    app.stop()
    ctx.app = None
    with closing(sqlite3.connect(database)) as db, db:
        db.execute("DELETE FROM tracks WHERE artist_id = ?", (artist_id,))
        db.execute("DELETE FROM artists WHERE id = ?", (artist_id,))


# ---------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "music", "work", "artifacts", "encyclopedia-port", "picture-port", "ca-file",
                 "encyclopedia-log", "host"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    ctx = Context(args)
    RemoteConnection.set_timeout(60)

    def overtime(signum, frame):
        raise Failure(f"the scenario to finish within {SCENARIO_LIMIT_S} s")
    signal.signal(signal.SIGALRM, overtime)
    chosen = [s for s in SCENARIOS if not args.only or s.__name__ in args.only.split(",")]
    passed = failed = 0
    try:
        for test in chosen:
            started = time.monotonic()
            signal.alarm(SCENARIO_LIMIT_S)
            try:
                test(ctx)
            except Exception as error:
                signal.alarm(0)
                failed += 1
                detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
                print(f"FAIL {test.__name__} ({time.monotonic() - started:.1f} s): {detail}", flush=True)
                if ctx.app is not None and ctx.app.driver is not None:
                    try:
                        ctx.app.driver.save_screenshot(str(ctx.artifacts / f"{test.__name__}.png"))
                    except Exception:
                        pass
                if ctx.app is not None:
                    print(f"     {ctx.app.tail(8)}", flush=True)
            else:
                signal.alarm(0)
                passed += 1
                print(f"PASS {test.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
    finally:
        if ctx.app is not None:
            ctx.app.stop()
    print(f"scenarios: {passed} passed, {failed} failed", flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
