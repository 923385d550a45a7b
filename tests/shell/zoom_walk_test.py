#!/usr/bin/env python3
"""Every place of the demo at 200 % in the real window, at 1280 × 820 and at 960 × 620, zoomed with
real Ctrl+plus presses and reached through the palette (Ctrl+K): no control out of reach of
every scroll area (only scrolling the whole window would show it), no text squeezed to a few letters a
line, and Chat with its composer and some of the conversation in view. The measure is the one the
Chromium zoom walk takes (ui/e2e/layoutFaults.js).

Usage: zoom_walk_test.py <path of vorn-desktop>   (run under dbus-run-session and xvfb-run)
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyboard_walk_test import Window  # noqa: E402
from webdriver_test import Driver, check, private_env  # noqa: E402

LAYOUT_FAULTS = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "e2e",
                                  "layoutFaults.js")).read()

PLACES = [
    "Today", "Road ahead", "Chat", "Work", "Commitments", "Running", "Scheduled", "Goals", "Projects", "Library",
    "Documents", "Dashboards", "Files", "Apps", "Code", "Assistant", "What it knows", "Connections", "Businesses",
    "Routines", "Help", "Settings", "Organisation",
]
SIZES = ((1280, 820), (960, 620))
# Actual size, then five steps: 110, 125, 150, 175 and 200 %.
ZOOM_KEYS = ("ctrl+0",) + ("ctrl+plus",) * 5


def at_size(w, width, height):
    subprocess.run(["xdotool", "windowsize", "--sync", w.wid, str(width), str(height)], env=w.env, check=True, timeout=30)
    w.keys(*ZOOM_KEYS)
    # At 200 % the page is half the view's width.
    w.until(f"200 % at {width} px", "return Math.abs(window.innerWidth - arguments[0] / 2) <= 1", width)


def go_to(w, place):
    w.keys("ctrl+k")
    w.until("the palette", "return document.activeElement?.placeholder === 'Search, or jump to…'")
    # WebDriver types the words: on a busy machine a letter typed through the X server can be lost.
    found = w.driver.request("POST", f"/session/{w.session}/element", {"using": "css selector", "value": "[role=\"dialog\"] input"})
    w.driver.request("POST", f"/session/{w.session}/element/{next(iter(found['value'].values()))}/value", {"text": place})
    w.click('[role="option"]', place)
    w.until(f"{place} shown", "return !document.querySelector('[role=\"dialog\"], [aria-busy=\"true\"]')")
    # Today's widest lines, the ideas with their three actions, arrive after the rest of the place.
    if place == "Today":
        w.until("Today's ideas", "return document.body.textContent.includes('An idea from')")


def main():
    found = []
    with tempfile.TemporaryDirectory(prefix="vorn-zoom-") as root:
        env = private_env(root)
        data = os.path.join(env["XDG_DATA_HOME"], "tech.molvari.vorn.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"demo": True}, f)
        driver = Driver(env)
        try:
            answer = driver.new_session(["--automation"], timeout=60)
            session = answer.get("value", {}).get("sessionId")
            check(session, f"no session: {answer}")
            w = Window(driver, session, env)
            w.until("the demo", "return document.body.textContent.includes('Demo: nothing is sent anywhere')")
            for width, height in SIZES:
                at_size(w, width, height)
                for place in PLACES:
                    go_to(w, place)
                    faults = w.script(f"return ({LAYOUT_FAULTS})()")
                    found += [f"{width}×{height} {place}: {fault}" for fault in faults]
                print(f"walked {len(PLACES)} places at {width}×{height}, 200 %")
        except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
            found.append(f"the walk stopped: {error}")
        finally:
            driver.stop()
    for fault in found:
        print(f"FAIL: {fault}")
    if not found:
        print("PASS: at 200 % every place keeps its controls within reach, its text readable and Chat its composer")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
