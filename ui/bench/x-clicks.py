"""Real pointer clicks for the page benchmark, as the X server gets them from a mouse.

Reads lines "x y" (a point of the page's viewport, in pixels) from standard input and
clicks there at once in the shown window titled by the first argument: a pointer
move, a press and a release through the XTEST extension. Unlike WebDriver, which
waits for the page to handle each event before it sends the next, nothing here waits
for the page: a click comes when it is due, however busy the page is, as a user's does.
Prints "ready" once it has found the window, and "clicked" after each click is sent.
"""

import sys

from Xlib import X, display
from Xlib.ext import xtest


def shown_window(dpy, title):
    def find(window):
        try:
            attributes = window.get_attributes()
            if (window.get_wm_name() == title and attributes.map_state == X.IsViewable
                    and not attributes.override_redirect):
                return window
            children = window.query_tree().children
        except Exception:
            return None
        for child in children:
            found = find(child)
            if found is not None:
                return found
        return None
    return find(dpy.screen().root)


def main():
    title = sys.argv[1]
    dpy = display.Display()
    window = shown_window(dpy, title)
    if window is None:
        print(f"no shown window titled {title!r}", file=sys.stderr)
        return 1
    root = dpy.screen().root
    # The web view fills the window, so the viewport starts where the window does.
    origin = window.translate_coords(root, 0, 0)
    left, top = -origin.x, -origin.y
    print("ready", flush=True)
    for line in sys.stdin:
        x, y = (round(float(v)) for v in line.split())
        xtest.fake_input(dpy, X.MotionNotify, x=left + x, y=top + y)
        xtest.fake_input(dpy, X.ButtonPress, 1)
        xtest.fake_input(dpy, X.ButtonRelease, 1)
        dpy.sync()
        print("clicked", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
