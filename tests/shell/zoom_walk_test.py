#!/usr/bin/env python3
"""Every place of the demo, and two dialogs, at every zoom step the menu offers in the real window,
zoomed with real Ctrl+plus presses and reached through the palette (Ctrl+K): in the smallest window
(960 × 620) every step up to 200 %, where zooming in stops, and in the default one (1280 × 820) the
steps past it up to 300 %, where it stops again. At each: no control out of reach of every scroll
area (only scrolling the whole window would show it) nor squashed, no text squeezed to a few letters
a line, and Chat with its composer, some of the conversation visible above it, every control of the
conversation in sight once focused, and still once the status line above it grows. The
measures are the ones the Chromium zoom walk takes (ui/e2e/layoutFaults.js, chatKeepsFocus.js).
Pictures of the window at 100, 200 and 300 % go to the output folder, to see the icons drawn at each.

Usage: zoom_walk_test.py <path of vorn-desktop> <output folder>   (run under dbus-run-session and tests/support/with-display)
"""
import base64
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyboard_walk_test import demo_env, open_demo  # noqa: E402
from webdriver_test import Driver, check, exit_status_of  # noqa: E402

E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "e2e")
LAYOUT_FAULTS = open(os.path.join(E2E, "layoutFaults.js")).read()
CHAT_KEEPS_FOCUS = open(os.path.join(E2E, "chatKeepsFocus.js")).read()
OUT = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None

PLACES = [
    "Today", "Road ahead", "Chat", "Work", "Commitments", "Running", "Scheduled", "Goals", "Projects", "Library",
    "Documents", "Dashboards", "Files", "Apps", "Code", "Assistant", "What it knows", "Connections", "Businesses",
    "Routines", "Help", "Settings", "Organisation",
]
STEPS = (1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0)
# (window, the steps walked there, the largest the menu offers there)
WINDOWS = (((960, 620), STEPS[:5], 2.0), ((1280, 820), STEPS[5:], 3.0))
PAGE_WIDTH = "return Math.abs(window.innerWidth - arguments[0]) <= 1"


# What reached the page since the last press: the application menu's events and the keys themselves.
HEARD = """
if (!window.__walkHeard) {
  window.__walkHeard = {events: [], keys: []};
  document.addEventListener('vorn-native:event', (e) => window.__walkHeard.events.push(String(e.detail).slice(0, 60)), true);
  window.addEventListener('keydown', (e) => window.__walkHeard.keys.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}`), true);
}
window.__walkHeard.events.length = 0;
window.__walkHeard.keys.length = 0;"""


def open_palette(w):
    w.script(HEARD)
    w.keys("ctrl+k")
    try:
        w.until("the palette", "return document.activeElement?.placeholder === 'Search, or jump to…'")
    except AssertionError as failed:
        # What the page showed and heard instead tells a press that never arrived from a palette without focus.
        shown = w.script("""return {dialogs: [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-label')),
                                    focus: document.activeElement?.outerHTML.slice(0, 120), title: document.querySelector('h1')?.textContent,
                                    heard: window.__walkHeard}""")
        raise AssertionError(f"{failed}; the page showed {shown}") from None


def choose(w, name):
    """Types `name` into the palette and clicks its option."""
    w.type_into_focus(name)
    try:
        w.click('[role="option"]', name)
    except AssertionError as failed:
        shown = w.script("""return {typed: document.activeElement?.value ?? null, focus: document.activeElement?.outerHTML.slice(0, 120),
                                    options: [...document.querySelectorAll('[role="option"]')].slice(0, 8).map((o) => o.textContent.trim().slice(0, 40))}""")
        raise AssertionError(f"{failed}; the palette showed {shown}") from None


def go_to(w, place):
    open_palette(w)
    choose(w, place)
    w.until(f"{place} shown", "return !document.querySelector('[role=\"dialog\"], [aria-busy=\"true\"]')")
    # Today's widest lines, the ideas with their three actions, arrive after the rest of the place.
    if place == "Today":
        w.until("Today's ideas", "return document.body.textContent.includes('An idea from')")


def open_feedback(w):
    open_palette(w)
    choose(w, "Send feedback")


def open_hand_off(w):
    go_to(w, "Running")
    w.click("button.bar-action", "Hand something off")


DIALOGS = (("Send feedback", open_feedback), ("Hand something off", open_hand_off))


def faults_here(w, where):
    return [f"{where}: {fault}" for fault in w.script(f"return ({LAYOUT_FAULTS})()")]


def picture(w, name):
    if not OUT:
        return
    os.makedirs(OUT, exist_ok=True)
    go_to(w, "Chat")
    shot = w.driver.request("GET", f"/session/{w.session}/screenshot")["value"]
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(base64.b64decode(shot))


def walk_window(w, width, height, steps, largest, found):
    subprocess.run(["xdotool", "windowsize", "--sync", w.wid, str(width), str(height)], env=w.env, check=True, timeout=30)
    w.keys("ctrl+0")
    w.until(f"100 % at {width} px", PAGE_WIDTH, width)
    if width == 960:
        picture(w, "icons-100.png")
    zoom = 1.0
    for step in steps:
        while zoom < step - 0.001:
            w.keys("ctrl+plus")
            zoom = next(s for s in STEPS if s > zoom + 0.001)
        w.until(f"{round(step * 100)} % at {width} px", PAGE_WIDTH, width / step)
        label = f"{width}×{height} at {round(step * 100)} %"
        for place in PLACES:
            go_to(w, place)
            found += faults_here(w, f"{label} {place}")
            if place == "Chat":
                kept = w.script(f"return ({CHAT_KEEPS_FOCUS})()")
                found += [f"{label} Chat: {kept['fault']}"] if kept["fault"] else []
                # A short page scrolls the header with the conversation: there it must be measured.
                if height / step <= 560 and not kept["measured"]:
                    found.append(f"{label} Chat: focus kept in view was not measured")
        for title, open_dialog in DIALOGS:
            open_dialog(w)
            w.until(f"“{title}”", "return document.querySelector('[role=\"dialog\"]')?.getAttribute('aria-label') === arguments[0]", title)
            found += faults_here(w, f"{label} “{title}”")
            # Pressed again each second: on a busy machine a press can land while the dialog still opens.
            w.press_until("Escape", "the dialog to close", "return !document.querySelector('[role=\"dialog\"]')")
        print(f"walked {len(PLACES)} places and {len(DIALOGS)} dialogs at {label}")
    if round(largest * 100) in (200, 300):
        picture(w, f"icons-{round(largest * 100)}.png")
    # Zooming in stops where the layout does: one more press leaves the page as it was.
    w.keys("ctrl+plus")
    w.script("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    check(w.script(PAGE_WIDTH, width / largest), f"Ctrl+plus went past {round(largest * 100)} % at {width} px: "
          f"the page is {w.script('return window.innerWidth')} px wide")


def main():
    found = []
    with tempfile.TemporaryDirectory(prefix="vorn-zoom-") as root:
        env = demo_env(root)
        driver = Driver(env)
        try:
            w = open_demo(driver, env)
            # The measure waits for the page frame by frame; WebDriver's usual 30 s would cut it
            # short on a busy machine. This limit only catches a hang.
            w.driver.request("POST", f"/session/{w.session}/timeouts", {"script": 300_000})
            for (width, height), steps, largest in WINDOWS:
                walk_window(w, width, height, steps, largest, found)
        except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
            found.append(f"the walk stopped: {error}")
        finally:
            driver.stop()
    for fault in found:
        print(f"FAIL: {fault}")
    if not found:
        print("PASS: at every zoom step the menu offers, every place and dialog keeps its controls within reach, "
              "its text readable and Chat its composer and conversation; zooming in stops at 200 % in the "
              "smallest window and at 300 % in the default one")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
