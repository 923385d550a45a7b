#!/usr/bin/env python3
"""What the person typed, and the end of the conversation, in the real window of the demo.

Text typed in the Chat composer, in an inline editor ("Correct this memory") and in a dialog, then each
way out the person did not mean as discard: a vorn: link by xdg-open, a second launch with a link, a
press on a notification's action, and a place key (real key presses). The composer and the editor keep
their text as a draft that is there again back in their place; the dialog keeps its text and the link
waits for it. Then Chat in the smallest window at 100 % zoomed to 200 %, in a larger window at 125 %
made smaller, and with the status line growing late: the latest message stays in view. Last, Zoom In
at the largest zoom the smallest window shows leaves the person's zoom in settings.json as it was, and
a larger window shows it again.

Usage: typed_text_test.py <path of vorn-desktop> <path of fake_notes_service>
       (run under dbus-run-session and tests/support/with-display)
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyboard_walk_test import demo_env, open_demo  # noqa: E402
from webdriver_test import Driver, check, exit_status_of, wait_for  # noqa: E402
from zoom_walk_test import go_to  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
NOTES_SERVICE = os.path.abspath(sys.argv[2])
ENTRY_ID = "tech.molvari.vorn.desktop.desktop"
TYPED = "Ask Ola to book the train to Bergen"
HEADING = "return document.querySelector('h1')?.textContent ?? null"
# Bounds that only catch a fault which never settles: each condition is awaited, frame by frame.
SETTLES = 30

# The latest message's distance below what shows of the conversation (negative: above its bottom
# edge): the view cut by every box that clips it, by the window and by the composer over it.
LATEST_BELOW = """
  const last = [...document.querySelectorAll('.messages .msg')].at(-1);
  if (!last) return null;
  const rect = last.getBoundingClientRect();
  let bottom = Math.min(innerHeight, document.querySelector('.composer')?.getBoundingClientRect().top ?? innerHeight);
  for (let box = last.parentElement; box && box !== document.body; box = box.parentElement) {
    if (getComputedStyle(box).overflowY !== 'visible') bottom = Math.min(bottom, box.getBoundingClientRect().bottom);
  }
  return Math.round(rect.bottom - bottom);"""


class Field:
    """A place's text field: how to reach it and type into it, and what it holds now."""

    def __init__(self, name, place, open_it, selector):
        self.name, self.place, self.open_it, self.selector = name, place, open_it, selector

    def value(self, w):
        return w.script("return document.querySelector(arguments[0])?.value ?? null", self.selector)


def open_composer(w):
    w.keys("ctrl+2")
    w.until("the composer", "return !!document.querySelector('.composer textarea')")
    w.script("document.querySelector('.composer textarea').focus()")


def open_memory_editor(w):
    go_to(w, "What it knows")
    w.until("a memory", "return !!document.querySelector('li.memory')")
    if not w.script("return !!document.querySelector('textarea[aria-label=\"Correct this memory\"]')"):
        w.click("li.memory button", "Correct")
    w.until("the editor", "return document.activeElement?.getAttribute('aria-label') === 'Correct this memory'")


def open_dialog(w):
    w.press_until("ctrl+3", "the Commitments tab",
                  "return [...document.querySelectorAll('[role=\"tab\"]')].some((e) => e.textContent.trim().startsWith('Commitments'))")
    w.click('[role="tab"]', "Commitments")
    w.click("button", "Add a promise")
    w.until("the dialog", "return !!document.activeElement?.closest('[role=\"dialog\"]')")


FIELDS = (
    Field("the Chat composer", "Chat", open_composer, ".composer textarea"),
    Field("“Correct this memory”", "Assistant", open_memory_editor, 'textarea[aria-label="Correct this memory"]'),
    Field("a dialog", "Work", open_dialog, '[role="dialog"] input'),
)


def ways(env, notes, w):
    def notify():
        posted = w.driver.request("POST", f"/session/{w.session}/execute/async", {"script": """
            window.__VORN_NATIVE__.invoke('notify', {title: 'Juniper', body: 'Your brief is ready', open: 'vorn://today'})
              .then(arguments[0], (e) => arguments[0]({failed: String(e)}));""", "args": []})["value"]
        check(not (isinstance(posted, dict) and "failed" in posted), f"notify: {posted}")
        shown = notes.stdout.readline().split()
        check(shown[:1] == ["shown"], f"the service showed {shown}")
        notes.stdin.write(f"press {shown[1]} default\n")
        notes.stdin.flush()

    return (
        ("xdg-open vorn://today", lambda: subprocess.run(
            ["xdg-open", "vorn://today"], env=env, check=True, timeout=60, capture_output=True), True),
        ("a second launch with vorn://today", lambda: subprocess.run(
            [BINARY, "vorn://today"], env=env, check=True, timeout=60, capture_output=True), True),
        ("a notification's action", notify, True),
        ("the place key Ctrl+1", lambda: w.keys("ctrl+1"), False),
    )


def typed_text_survives(w, env, notes, results):
    for field in FIELDS:
        for how, send, from_outside in ways(env, notes, w):
            row = f"{field.name} × {how}"
            try:
                field.open_it(w)
                w.type_into_focus(TYPED)
                held = field.value(w)
                check(held and held.endswith(TYPED), f"typing gave {held!r}")
                if field.place == "Work":
                    send()
                    if from_outside:
                        w.until("the mark that a link waits", "return !!document.querySelector('.waiting-for-dialogs p')")
                    else:
                        # The key went first: a letter typed after it lands in the dialog's field.
                        w.type_into_focus("!")
                        w.until("the letter after the key", "return document.querySelector(arguments[0])?.value?.endsWith('!')",
                                field.selector)
                        held += "!"
                    after = field.value(w)
                    where = w.script(HEADING)
                    w.keys("Escape")
                    w.until("the dialog to close", "return !document.querySelector('[role=\"dialog\"]')")
                    if from_outside:
                        w.until("the link once the dialog closed", "return document.querySelector('h1')?.textContent === 'Today'")
                else:
                    send()
                    w.until(f"Today after {how}", "return document.querySelector('h1')?.textContent === 'Today'")
                    field.open_it(w)
                    wait_for("the field back", lambda: field.value(w) is not None, limit=SETTLES)
                    after = field.value(w)
                    where = field.place
                kept = after == held and where == field.place
                results.append((row, "kept" if kept else f"lost: {after!r} in {where}"))
                # Done with this row: the field empty again for the next.
                if field.place == "Chat":
                    w.script("""const el = document.querySelector(arguments[0]);
                      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, '');
                      el.dispatchEvent(new Event('input', {bubbles: true}));""", field.selector)
                elif field.place == "Assistant":
                    w.click("li.memory button", "Cancel")
            except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
                results.append((row, f"failed: {error}"))
                w.keys("Escape")


def resize(w, width, height):
    subprocess.run(["xdotool", "windowsize", "--sync", w.wid, str(width), str(height)], env=w.env, check=True, timeout=30)


def zoom_to(w, width, presses):
    w.keys("ctrl+0")
    w.until("actual size", "return Math.abs(window.innerWidth - arguments[0]) <= 1", width)
    for _ in range(presses):
        w.keys("ctrl+plus")


def latest_in_view(w, results, row):
    below = None

    def shows():
        nonlocal below
        below = w.script(LATEST_BELOW)
        return below is not None and below <= 1
    try:
        wait_for(row, shows, limit=SETTLES)
        results.append((row, f"in view ({below} px from the bottom edge)"))
    except AssertionError:
        results.append((row, f"failed: the latest message is {below} px below the view"))


def end_stays_in_view(w, results):
    resize(w, 960, 620)
    zoom_to(w, 960, 0)
    go_to(w, "Chat")
    w.until("the conversation", "return document.querySelectorAll('.messages .msg').length >= 2")
    latest_in_view(w, results, "Chat at 960×620, 100 %")
    for _ in range(5):
        w.keys("ctrl+plus")
    w.until("200 %", "return Math.abs(window.innerWidth - 480) <= 1")
    latest_in_view(w, results, "Chat at 960×620, zoomed to 200 % while shown")
    w.script("""const more = document.createElement('span'); more.id = 'late-status';
      more.textContent = ' and a longer account of the work, long enough to wrap over several more lines here'.repeat(3);
      document.querySelector('.conversation-head .muted').append(more);""")
    latest_in_view(w, results, "Chat at 960×620 and 200 %, the status line growing late")
    w.script("document.getElementById('late-status')?.remove()")
    resize(w, 1280, 820)
    zoom_to(w, 1280, 2)
    w.until("125 %", "return Math.abs(window.innerWidth - 1024) <= 1")
    latest_in_view(w, results, "Chat at 1280×820, 125 %")
    resize(w, 960, 620)
    w.until("the smaller window", "return Math.abs(window.innerWidth - 768) <= 1")
    latest_in_view(w, results, "Chat at 125 %, the window made 960×620 while shown")
    resize(w, 1280, 820)
    w.until("the larger window", "return Math.abs(window.innerWidth - 1024) <= 1")
    latest_in_view(w, results, "Chat at 125 %, the window made 1280×820 again")


def stored_zoom(env):
    path = os.path.join(env["XDG_DATA_HOME"], "tech.molvari.vorn.desktop", "settings.json")
    try:
        with open(path) as f:
            return json.load(f).get("zoom")
    except (OSError, ValueError):
        return None


def zoom_in_at_the_cap(w, env, results):
    row = "Zoom In at the cap (300 % chosen, 200 % shown at 960×620)"
    try:
        resize(w, 1280, 820)
        zoom_to(w, 1280, 9)  # 1.1 1.25 1.5 1.75 2 2.5 3, and two presses at the end of the steps
        w.until("300 %", "return Math.abs(window.innerWidth - 1280 / 3) <= 1")
        wait_for("300 % stored", lambda: stored_zoom(env) == 3.0, limit=SETTLES)
        resize(w, 960, 620)
        w.until("200 % shown", "return Math.abs(window.innerWidth - 480) <= 1")
        w.keys("ctrl+plus")
        resize(w, 1280, 820)
        # The person's own zoom comes back with the larger window; a stored 200 % would stay.
        w.until("the larger window", "return Math.abs(window.innerWidth - 480) > 1")
        shown = round(1280 / w.script("return window.innerWidth") * 100)
        stored = stored_zoom(env)
        ok = stored == 3.0 and shown == 300
        results.append((row, f"settings.json zoom {stored}, a larger window shows {shown} %" + ("" if ok else ": failed")))
    except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
        results.append((row, f"failed: {error}"))


def main():
    results = []
    with tempfile.TemporaryDirectory(prefix="vorn-typed-") as root:
        env = demo_env(root)
        notes = subprocess.Popen([NOTES_SERVICE], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        driver = Driver(env)
        try:
            check(notes.stdout.readline().strip() == "ready", "the notification service did not start")
            w = open_demo(driver, env)
            w.driver.request("POST", f"/session/{w.session}/timeouts", {"script": 300_000})
            wait_for("the vorn: handler", lambda: subprocess.run(
                ["xdg-mime", "query", "default", "x-scheme-handler/vorn"], env=env, capture_output=True,
                text=True).stdout.strip() == ENTRY_ID, limit=60)
            typed_text_survives(w, env, notes, results)
            end_stays_in_view(w, results)
            zoom_in_at_the_cap(w, env, results)
        except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
            results.append(("the walk", f"failed: stopped: {error}"))
        finally:
            driver.stop()
            notes.stdin.close()
            notes.kill()
            notes.wait()
    failed = [row for row, outcome in results if "failed" in outcome or outcome.startswith("lost")]
    for row, outcome in results:
        print(f"{'FAIL' if row in failed else 'PASS'}: {row}: {outcome}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
