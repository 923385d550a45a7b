#!/usr/bin/env python3
"""Real key presses (XTEST, through xdotool) in the real window of the demo, read back through
WebDriver: Shift+Tab stays inside a dialog and Escape gives focus back, the place keys leave an open
dialog alone and Ctrl+K toggles the palette, Ctrl+Z in the document editor
uses the editor's own history, the editing keys and Ctrl+V reach the hand-over typing area, the zoom
keys zoom the page and the zoom is remembered.

Usage: keyboard_walk_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_test import Driver, check, exit_status_of, private_env, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])


class Window:
    """The driven application: scripts through WebDriver, keys through the X server."""

    def __init__(self, driver, session, env):
        self.driver, self.session, self.env = driver, session, env
        found = wait_for("the window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--classname", "tech.molvari.vorn.desktop"],
            env=env, capture_output=True, text=True).stdout.split())
        self.wid = found[0]

    def script(self, source, *args):
        # The driver's own script limit (30 s, or more where a walk sets it) answers a slow script;
        # the connection waits longer than any such limit.
        answer = self.driver.request("POST", f"/session/{self.session}/execute/sync",
                                     {"script": source, "args": list(args)}, timeout=330)
        value = answer["value"]
        if isinstance(value, dict) and "error" in value:
            raise AssertionError(f"script failed: {value}")
        return value

    def keys(self, *names):
        # Focus first: without a window manager nothing else gives the window the keyboard.
        subprocess.run(["xdotool", "windowfocus", "--sync", self.wid], env=self.env, check=True, timeout=30)
        for name in names:
            subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=self.env, check=True, timeout=30)

    def type(self, text):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.wid], env=self.env, check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--delay", "40", text], env=self.env, check=True, timeout=30)

    def type_into_focus(self, text):
        """Types `text` through WebDriver into the focused field: on a busy machine a letter typed
        through the X server can be lost. A driver's error answer fails as itself."""
        found = self.driver.request("GET", f"/session/{self.session}/element/active")["value"]
        check(isinstance(found, dict) and "error" not in found and found, f"no focused field: {found}")
        answer = self.driver.request("POST", f"/session/{self.session}/element/{next(iter(found.values()))}/value", {"text": text})
        check(not (isinstance(answer.get("value"), dict) and "error" in answer["value"]), f"typing failed: {answer}")

    def until(self, what, source, *args):
        return wait_for(what, lambda: self.script(source, *args), limit=120)

    def press_until(self, key, what, source, *args):
        """Presses `key` again each second until `source` holds: on a busy machine a press right after
        the window appears can reach the page before it listens for shortcuts."""
        last_press = [0.0]

        def seen():
            if time.monotonic() - last_press[0] >= 1:
                self.keys(key)
                last_press[0] = time.monotonic()
            return self.script(source, *args)
        return wait_for(what, seen, limit=120)

    def click(self, selector, text=""):
        """Clicks the first element matching the selector whose text starts with `text`."""
        self.until(f"{selector} {text}", """
            const [selector, text] = arguments;
            const el = [...document.querySelectorAll(selector)].find((e) => (e.textContent ?? '').trim().startsWith(text)
              || (e.getAttribute('aria-label') ?? '').startsWith(text));
            if (!el) return false;
            el.focus();
            el.click();
            return true;""", selector, text)


def demo_env(root):
    """A private environment whose settings start the demo."""
    env = private_env(root)
    data = os.path.join(env["XDG_DATA_HOME"], "tech.molvari.vorn.desktop")
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"demo": True}, f)
    return env


def open_demo(driver, env):
    """The driven window, once it shows the demo."""
    answer = driver.new_session(["--automation"], timeout=60)
    session = answer.get("value", {}).get("sessionId")
    check(session, f"no session: {answer}")
    w = Window(driver, session, env)
    w.until("the demo", "return document.body.textContent.includes('Demo: nothing is sent anywhere')")
    return w


IN_DIALOG = "return !!document.activeElement?.closest('[role=\"dialog\"]')"


def shift_tab_stays_in_a_dialog(w):
    w.press_until("ctrl+3", "the Commitments tab",
                  "return [...document.querySelectorAll('[role=\"tab\"]')].some((e) => e.textContent.trim().startsWith('Commitments'))")
    w.click('[role="tab"]', "Commitments")
    w.click("button", "Add a promise")
    w.until("the dialog", IN_DIALOG)
    w.keys(*["shift+Tab"] * 12)
    check(w.script(IN_DIALOG), "Shift+Tab left the dialog")
    w.keys(*["Tab"] * 12)
    check(w.script(IN_DIALOG), "Tab left the dialog")
    w.keys("Escape")
    w.until("the dialog to close", "return !document.querySelector('[role=\"dialog\"]')")
    check(w.script("return document.activeElement?.textContent === 'Add a promise'"), "focus did not return to the opener")
    print("PASS: Shift+Tab and Tab stay inside a dialog; Escape gives focus back to its opener")


DIALOG_TITLE = "(document.querySelector('[role=\"dialog\"] input')?.value ?? null)"
HEADING = "(document.querySelector('h1')?.textContent ?? null)"


def place_keys_leave_a_dialog_alone(w):
    """The menu's keys that go elsewhere do nothing while a dialog holds typed text; with none open
    they go, and Ctrl+K opens and closes the palette."""
    w.keys("ctrl+3")
    w.click('[role="tab"]', "Commitments")
    w.click("button", "Add a promise")
    w.until("the dialog", IN_DIALOG)
    w.type("Send the lease back")
    w.until("the typed title", f"return {DIALOG_TITLE} === 'Send the lease back'")
    w.keys("ctrl+2", "ctrl+1", "ctrl+n", "ctrl+comma", "ctrl+k")
    # A letter typed after the keys reaches the page after what they sent it.
    w.type("!")
    w.until("the letter after the keys", f"return {DIALOG_TITLE} === 'Send the lease back!' || {DIALOG_TITLE} === null")
    check(w.script(f"return {DIALOG_TITLE}") == "Send the lease back!", f"the dialog holds {w.script(f'return {DIALOG_TITLE}')!r}")
    check(w.script("return document.querySelectorAll('[role=\"dialog\"]').length") == 1, "another dialog opened")
    check(w.script(f"return {HEADING}") == "Work", f"the window went to {w.script(f'return {HEADING}')}")
    w.keys("Escape")
    w.until("the dialog to close", "return !document.querySelector('[role=\"dialog\"]')")
    w.keys("ctrl+2")
    w.until("Chat", f"return {HEADING} === 'Chat'")
    w.keys("ctrl+k")
    w.until("the palette", "return document.activeElement?.placeholder === 'Search, or jump to…'")
    w.keys("ctrl+k")
    w.until("the palette to close", "return !document.querySelector('[role=\"dialog\"]')")
    print("PASS: Ctrl+2, Ctrl+1, Ctrl+N, Ctrl+comma and Ctrl+K leave a dialog and its text alone; "
          "with none open Ctrl+2 goes to Chat and Ctrl+K opens and closes the palette")


DOC_TEXT = "return document.querySelector('[aria-label=\"Doc text\"]')?.textContent ?? null"


def undo_uses_the_editors_history(w):
    w.keys("ctrl+4")
    w.click("button", "Fjordlys lobby: concept notes")
    before = w.until("the editor", DOC_TEXT)
    w.script("""
        const editor = document.querySelector('[aria-label="Doc text"]');
        editor.focus();
        const range = document.createRange();
        range.selectNodeContents(editor);
        range.collapse(false);
        getSelection().removeAllRanges();
        getSelection().addRange(range);""")
    w.type(" qq")
    w.until("the typed text", "return (document.querySelector('[aria-label=\"Doc text\"]')?.textContent ?? '').endsWith(' qq')")
    w.keys("ctrl+z")
    w.until("the undo", f"{DOC_TEXT} === arguments[0]", before)
    w.keys("ctrl+shift+z")
    w.until("the redo", "return (document.querySelector('[aria-label=\"Doc text\"]')?.textContent ?? '').endsWith(' qq')")
    w.keys("ctrl+z")
    w.until("the second undo", f"{DOC_TEXT} === arguments[0]", before)
    w.keys("ctrl+a", "ctrl+c")
    print("PASS: Ctrl+Z and Ctrl+Shift+Z in the document editor use the editor's history")


def editing_keys_reach_the_typing_area(w):
    w.keys("ctrl+1")
    w.click("button", "Open the browser")
    w.until("the typing area", "return !!document.querySelector('.live-typing')")
    w.script("""
        const area = document.querySelector('.live-typing');
        window.__seen = [];
        area.addEventListener('keydown', (e) => e.ctrlKey && e.key.length === 1 && __seen.push('ctrl+' + e.key.toLowerCase()), true);
        area.addEventListener('paste', () => __seen.push('paste'), true);
        area.focus();""")
    w.keys("ctrl+a", "ctrl+c", "ctrl+x", "ctrl+z", "ctrl+v")
    seen = w.until("the keys", "return window.__seen.length >= 6 && window.__seen")
    check(seen == ["ctrl+a", "ctrl+c", "ctrl+x", "ctrl+z", "ctrl+v", "paste"], f"the typing area saw {seen}")
    print("PASS: Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+Z and Ctrl+V reach the hand-over typing area")


def zoom_keys(w):
    width = w.script("return window.innerWidth")
    w.keys("ctrl+plus")
    w.until("zoom in", "return window.innerWidth < arguments[0]", width)
    w.keys("ctrl+equal", "ctrl+minus", "ctrl+minus", "ctrl+minus")
    w.until("zoom out", "return window.innerWidth > arguments[0]", width)
    w.keys("ctrl+0")
    w.until("actual size", "return window.innerWidth === arguments[0]", width)
    w.keys("ctrl+plus", "ctrl+plus")
    w.until("zoomed twice", "return window.innerWidth < arguments[0]", width)
    print("PASS: Ctrl+plus, Ctrl+equal, Ctrl+minus and Ctrl+0 zoom the page")


PLACE = ("70", "50", "1100", "720")


def geometry(w):
    out = subprocess.run(["xdotool", "getwindowgeometry", w.wid], env=w.env, capture_output=True, text=True).stdout
    return out


def move_the_window(w):
    """Moves and resizes the window; answers the page's width at its zoom once it has."""
    before = w.script("return window.innerWidth")
    subprocess.run(["xdotool", "windowsize", "--sync", w.wid, PLACE[2], PLACE[3]], env=w.env, check=True, timeout=30)
    subprocess.run(["xdotool", "windowmove", "--sync", w.wid, PLACE[0], PLACE[1]], env=w.env, check=True, timeout=30)
    return w.until("the new size", "return window.innerWidth !== arguments[0] && window.innerWidth", before)


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vorn-keys-") as root:
        env = demo_env(root)

        def start():
            driver = Driver(env)
            return driver, open_demo(driver, env)

        driver, w = start()
        expected_width = None
        try:
            for walk in (shift_tab_stays_in_a_dialog, place_keys_leave_a_dialog_alone, undo_uses_the_editors_history, editing_keys_reach_the_typing_area,
                         zoom_keys, move_the_window):
                try:
                    expected_width = walk(w)
                except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
                    failures += 1
                    print(f"FAIL: {walk.__name__}: {error}")
            # Ending the session closes the window the way a person does: the application quits.
            driver.request("DELETE", f"/session/{w.session}")
            wait_for("the application to end", lambda: not subprocess.run(
                ["xdotool", "search", "--classname", "tech.molvari.vorn.desktop"], env=env, capture_output=True).stdout)
        finally:
            driver.stop()

        if expected_width:
            driver, w = start()
            try:
                place = geometry(w)
                check(f"Position: {PLACE[0]},{PLACE[1]}" in place and f"Geometry: {PLACE[2]}x{PLACE[3]}" in place,
                      f"the window came back at {place}")
                w.until("the remembered zoom", "return window.innerWidth === arguments[0]", expected_width)
                print("PASS: the window's zoom, size and position are remembered at the next start")
            except (AssertionError, KeyError, OSError) as error:
                failures += 1
                print(f"FAIL: remembered look: {error}")
            finally:
                driver.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
