#!/usr/bin/env python3
"""What was typed the moment before the application ends is there at the next start, whichever way it
ended: SIGTERM, SIGINT, SIGHUP, Quit and Close Window from the menu (through the application's actions
on the session bus, as the menu bar activates them; the unsaved edit's question answered Quit), and
WebDriver closing the window. The time from the
last key to the ending is drawn at random around the half second in which the page's storage writes in
batches; the seed is printed, and VORN_TEST_SEED replays it.

Usage: ending_keeps_typing_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kept_edits_test import open_folder, start  # noqa: E402
from terminal_daemons_test import BINARY, BUNDLE, alive, cmdline, demo_with_a_folder, end_everything_of, pids_of  # noqa: E402
from webdriver_test import exit_status_of, wait_for  # noqa: E402

MENU_QUIT, MENU_CLOSE_WINDOW = 3, 4  # MenuRole's quit and close_window


def menu(role):
    """The menu item, then the question that unsaved edits raise, answered Quit."""
    def choose(env, app, w):
        path = "/" + BUNDLE.replace(".", "/")
        subprocess.run(["gdbus", "call", "--session", "--dest", BUNDLE, "--object-path", path, "--method",
                        "org.gtk.Actions.Activate", "standard", f"[<{role}>]", "{}"],
                       env=env, check=True, stdout=subprocess.DEVNULL, timeout=60)
        w.click('[role="dialog"] button', "Quit")
    return choose


def sent(number):
    return lambda env, app, w: os.kill(app, number)


def webdriver_close(env, app, w):
    w.driver.request("DELETE", f"/session/{w.session}/window", timeout=60)


ENDINGS = [
    ("SIGTERM", sent(signal.SIGTERM)),
    ("SIGINT", sent(signal.SIGINT)),
    ("SIGHUP", sent(signal.SIGHUP)),
    ("Quit from the menu", menu(MENU_QUIT)),
    ("Close Window from the menu", menu(MENU_CLOSE_WINDOW)),
    ("WebDriver closing the window", webdriver_close),
]


def main():
    seed = int(os.environ.get("VORN_TEST_SEED", time.time_ns() % 1_000_000))
    print(f"seed {seed}")
    draw = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="vorn-ending-") as root:
        env, project = demo_with_a_folder(root)
        with open(os.path.join(project, "README.md"), "w") as f:
            f.write("# Site\n")
        typed = []
        try:
            for number, (name, end) in enumerate(ENDINGS + [("", None)]):
                driver, w = start(env)
                try:
                    open_folder(w)
                    if not typed:
                        w.click(".tree-row", "README.md")
                    w.until("the editor", "return !!document.querySelector('.cm-content')")
                    for earlier in typed:
                        w.until(f"{earlier} offered back", "return (document.querySelector('.cm-content')?.textContent ?? '')"
                                ".includes(arguments[0])", earlier)
                    if end is None:
                        break
                    print(f"PASS: everything typed before the endings so far is offered back ({len(typed)})")
                    app = next(p for p in pids_of(env["HOME"], BINARY) if "--automation" in cmdline(p))
                    marker = f"END{number} "
                    pause = draw.uniform(0, 0.7)
                    w.script("document.querySelector('.cm-content').focus()")
                    # Typed after a rest, so that its writes begin a batch of their own, and short.
                    time.sleep(1)
                    w.type_into_focus(marker)
                    time.sleep(pause)
                    end(env, app, w)
                    wait_for(f"the application to end by {name}", lambda: not alive(app), limit=120)
                    print(f"ended by {name} {pause:.3f} s after the last key")
                    typed.append(marker.strip())
                finally:
                    driver.stop()
            print(f"PASS: keys typed the moment before each ending are offered back at the next start (seed {seed})")
        finally:
            end_everything_of(env["HOME"])


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
