#!/usr/bin/env python3
"""Operates the panel through the remote display page in headless Chromium (chromedriver's
WebDriver API, standard library only) and prints one line per check: "ok <what>" or
"FAIL <what>: <why>".

The printer reports itself not ready at first, so the start-up page shows; the script then says
"waiting for the printer" and waits until the file --go exists before it looks for the main page.
It opens the Settings page by a click on the picture.

Usage: remote_display_browser.py --host H --port P --admin NAME:PASS --go FILE --out DIR
"""
import argparse
import base64
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_pages_browser import Driver, free_port, report  # noqa: E402

import web_pages_browser  # noqa: E402

# The Settings button's cell on the main page: column 12, row 17 of the 24 x 18 grid of 79 x 59
# pixel cells centred on the 1920 x 1080 panel.
SETTINGS = (12 + 12 * 79 + 40, 9 + 17 * 59 + 30)

# Keeps the picture shown now, full size, for later comparisons.
KEEP = """
var img = document.getElementById('screen');
if (!img || img.naturalWidth !== 1920 || img.naturalHeight !== 1080) return false;
var c = document.createElement('canvas'); c.width = 1920; c.height = 1080;
var g = c.getContext('2d'); g.drawImage(img, 0, 0);
window.jxKept = g.getImageData(0, 0, 1920, 1080).data;
return true;
"""

# The share of pixels that differ clearly from the kept picture, and the spread of brightness
# (0 for a blank picture).
COMPARE = """
var img = document.getElementById('screen');
if (!img || img.naturalWidth !== 1920 || img.naturalHeight !== 1080) return null;
var c = document.createElement('canvas'); c.width = 1920; c.height = 1080;
var g = c.getContext('2d'); g.drawImage(img, 0, 0);
var d = g.getImageData(0, 0, 1920, 1080).data, k = window.jxKept, changed = 0, lo = 765, hi = 0;
for (var i = 0; i < d.length; i += 4) {
    var v = d[i] + d[i + 1] + d[i + 2];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    if (k && (Math.abs(d[i] - k[i]) > 12 || Math.abs(d[i + 1] - k[i + 1]) > 12 || Math.abs(d[i + 2] - k[i + 2]) > 12))
        changed++;
}
return [changed / (d.length / 4), hi - lo];
"""


def wait_for_change(driver, share, timeout=30.0):
    """Waits until at least share of the pixels differ from the kept picture; the last share."""
    deadline = time.monotonic() + timeout
    seen = 0.0
    while time.monotonic() < deadline:
        result = driver.js(COMPARE)
        if result:
            seen = result[0]
            if seen >= share:
                return seen
        time.sleep(0.3)
    return None


def click_panel(driver, x, y):
    """A real left-button click on the picture at panel pixels (x, y)."""
    box = driver.js("var r = document.getElementById('screen').getBoundingClientRect();"
                    "return [r.left, r.top, r.width, r.height];")
    left, top, width, height = box
    px = int(left + (x + 0.5) * width / 1920)
    py = int(top + (y + 0.5) * height / 1080)
    driver.s("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": px, "y": py},
                    {"type": "pointerDown", "button": 0},
                    {"type": "pause", "duration": 100},
                    {"type": "pointerUp", "button": 0}]}]})
    driver.s("DELETE", "/actions")


def run(args, port):
    root = f"http://{args.host}:{args.port}/jovarex/"
    driver = Driver(port, args.out)
    try:
        # Basic credentials on every request of the page, as a browser sends them once asked.
        driver.cdp("Network.enable", {})
        token = base64.b64encode(args.admin.encode()).decode()
        driver.cdp("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + token}})
        # The web server opens once the printer's link is up.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with socket.create_connection((args.host, int(args.port)), timeout=1):
                    break
            except OSError:
                time.sleep(0.2)
        driver.go(root + "remote")
        live = driver.wait_for("var s = document.getElementById('state');"
                               "return s && s.textContent === 'Live' && document.getElementById('screen').naturalWidth;",
                               30.0)
        report(live == 1920, "remote page shows the panel's picture",
               str(live) + " " + str(driver.js("return document.documentElement.outerHTML;"))[:300])
        # The first picture can be the panel before its first page was drawn: wait for a drawn one.
        deadline = time.monotonic() + 30
        while True:
            kept = driver.js(KEEP)
            shown = driver.js(COMPARE) or [0, 0]
            if (kept and shown[1] > 60) or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        report(kept and shown[1] > 60, "the start-up page is drawn", f"kept {kept}, brightness spread {shown[1]}")
        driver.screenshot(os.path.join(args.out, "remote-startup.png"))

        print("waiting for the printer", flush=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(args.go) and time.monotonic() < deadline:
            time.sleep(0.1)
        # Bounded for a loaded machine running the sanitizer suites beside it.
        main_page = wait_for_change(driver, 0.3, timeout=90.0)
        report(main_page is not None, "the main page follows once the printer is ready")
        # The click goes out once the main page has settled: the picture has stayed the same for
        # a second (the clock aside).
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            kept = driver.js(KEEP)
            time.sleep(1.0)
            if kept and (driver.js(COMPARE) or [1])[0] < 0.001:
                break
        driver.screenshot(os.path.join(args.out, "remote-main.png"))

        kept = driver.js(KEEP)
        click_panel(driver, *SETTINGS)
        # The floating page: its frame, fields and texts over the layout view.
        settings = wait_for_change(driver, 0.005) if kept else None
        report(settings is not None, "a click on Settings opens the Settings page")
        driver.screenshot(os.path.join(args.out, "remote-settings.png"))
        errors = driver.script_errors()
        report(not errors, "the page runs its script without errors", "; ".join(errors)[:500])
    finally:
        driver.close()


def main():
    parser = argparse.ArgumentParser()
    for name in ("host", "port", "admin", "go", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    port = free_port()
    chromedriver = subprocess.Popen(["chromedriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                time.sleep(0.1)
        run(args, port)
    except Exception as error:  # a broken session is a failed check, not a hang
        report(False, "browser session", str(error)[:300])
    finally:
        chromedriver.terminate()
        chromedriver.wait(timeout=10)
    failures = web_pages_browser.failures
    print("done" if failures == 0 else f"{failures} failed", flush=True)


if __name__ == "__main__":
    main()
