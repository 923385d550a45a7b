#!/usr/bin/env python3
"""Links that come from outside while a dialog holds typed text, in the real window of the demo: a
vorn: link opened with xdg-open, a second launch with a link, and a press on a notification that
opens a place. None of them closes the dialog or loses its text; each says it waits; closing the
dialog then goes where the last one leads.

Usage: outside_links_test.py <path of vorn-desktop> <path of fake_notes_service>
       (run under dbus-run-session and tests/support/with-display)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyboard_walk_test import IN_DIALOG, demo_env, open_demo  # noqa: E402
from webdriver_test import Driver, check, exit_status_of, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
NOTES_SERVICE = os.path.abspath(sys.argv[2])
ENTRY_ID = "tech.molvari.vorn.desktop.desktop"
TYPED = "Send the lease back by Friday"
WAITING = "The link opens when you close this dialog."
DIALOG_TEXT = "(document.querySelector('[role=\"dialog\"] input')?.value ?? null)"
HEADING = "(document.querySelector('h1')?.textContent ?? null)"
# Counts the toasts saying a link waits, as they appear.
COUNT_WAITING = """
    window.__waiting = 0;
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) {
        if (node.textContent?.includes(arguments[0])) window.__waiting += 1;
      }
    }).observe(document.body, {childList: true, subtree: true});"""


def held_and_waiting(w, count, how):
    w.until(f"the waiting notice after {how}", "return window.__waiting >= arguments[0]", count)
    check(w.script(f"return {DIALOG_TEXT}") == TYPED, f"after {how} the dialog holds {w.script(f'return {DIALOG_TEXT}')!r}")
    check(w.script(f"return {HEADING}") == "Work", f"after {how} the window went to {w.script(f'return {HEADING}')}")


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vorn-links-") as root:
        env = demo_env(root)
        notes = subprocess.Popen([NOTES_SERVICE], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        driver = Driver(env)
        try:
            check(notes.stdout.readline().strip() == "ready", "the notification service did not start")
            w = open_demo(driver, env)
            session = w.session
            wait_for("the vorn: handler", lambda: subprocess.run(
                ["xdg-mime", "query", "default", "x-scheme-handler/vorn"], env=env, capture_output=True,
                text=True).stdout.strip() == ENTRY_ID, limit=60)

            w.press_until("ctrl+3", "the Commitments tab",
                          "return [...document.querySelectorAll('[role=\"tab\"]')].some((e) => e.textContent.trim().startsWith('Commitments'))")
            w.click('[role="tab"]', "Commitments")
            w.click("button", "Add a promise")
            w.until("the dialog", IN_DIALOG)
            w.type_into_focus(TYPED)
            w.until("the typed text", f"return {DIALOG_TEXT} === arguments[0]", TYPED)
            w.script(COUNT_WAITING, WAITING)

            for how, send in (
                ("xdg-open vorn://today", lambda: subprocess.run(
                    ["xdg-open", "vorn://today"], env=env, check=True, timeout=60, capture_output=True)),
                ("a second launch with vorn://chat", lambda: subprocess.run(
                    [BINARY, "vorn://chat"], env=env, check=True, timeout=60, capture_output=True)),
            ):
                try:
                    before = w.script("return window.__waiting")
                    send()
                    held_and_waiting(w, before + 1, how)
                    print(f"PASS: {how} behind a dialog keeps its text and waits")
                except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
                    failures += 1
                    print(f"FAIL: {how}: {error}")

            try:
                before = w.script("return window.__waiting")
                posted = driver.request("POST", f"/session/{session}/execute/async", {"script": """
                    window.__VORN_NATIVE__.invoke('notify', {title: 'Juniper', body: 'Your brief is ready', open: 'vorn://library'})
                      .then(arguments[0], (e) => arguments[0]({failed: String(e)}));""", "args": []})["value"]
                check(not (isinstance(posted, dict) and "failed" in posted), f"notify: {posted}")
                shown = notes.stdout.readline().split()
                check(shown[:1] == ["shown"], f"the service showed {shown}")
                notes.stdin.write(f"press {shown[1]} default\n")
                notes.stdin.flush()
                held_and_waiting(w, before + 1, "a press on a notification")
                print("PASS: a press on a notification behind a dialog keeps its text and waits")
            except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
                failures += 1
                print(f"FAIL: a press on a notification: {error}")

            w.keys("Escape")
            w.until("the dialog to close", "return !document.querySelector('[role=\"dialog\"]')")
            w.until("the last link's place", f"return {HEADING} === 'Library'")
            print("PASS: once the dialog closes, the window goes where the last link leads")
        except (AssertionError, KeyError, OSError, subprocess.SubprocessError) as error:
            failures += 1
            print(f"FAIL: the walk stopped: {error}")
        finally:
            driver.stop()
            notes.stdin.close()
            notes.kill()
            notes.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
