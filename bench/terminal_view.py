#!/usr/bin/env python3
"""The Terminal tab of the real window showing 3 MB of output in four shapes: lines of 4, 40 and 150
characters, and a binary file. For each, the time from Run to its exit line shown, and the time from
Stop, pressed while the same output repeats without end, to its stop line shown. One JSON line on
standard output, times in ms.

Usage: terminal_view.py <path of vorn-desktop>   (under dbus-run-session and xvfb-run; bench/run)
"""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "shell"))
from terminal_daemons_test import demo_with_a_folder, end_everything_of  # noqa: E402
from terminal_window_test import Window, type_and_run  # noqa: E402
from webdriver_test import exit_status_of, wait_for  # noqa: E402

SIZE = 3_000_000
BINARIES = ("/usr/bin/perl", "/usr/lib/chromium/chromium")


def write_shapes(project):
    for width in (4, 40, 150):
        line = ("x" * (width - 1)) + "\n"
        with open(os.path.join(project, f"lines{width}"), "w") as f:
            f.write(line * (SIZE // width))
    binary = next(b for b in BINARIES if os.path.getsize(b) >= SIZE)
    with open(binary, "rb") as source, open(os.path.join(project, "binary"), "wb") as f:
        f.write(source.read(SIZE))
    return ["lines4", "lines40", "lines150", "binary"]


def shown_end(window):
    return window.script("return (document.querySelector('.code-terminal-out')?.textContent ?? '').slice(-200)")


def main():
    with tempfile.TemporaryDirectory(prefix="vorn-terminal-view-") as root:
        env, project = demo_with_a_folder(root)
        shapes = write_shapes(project)
        window = None
        try:
            window = Window(env)
            window.open_terminal()
            result = {}
            for shape in shapes:
                began = time.monotonic()
                # The end is told by a line of its own: the exit line before it is the last command's.
                type_and_run(window, f"cat {shape}; echo; echo end-of-{shape}")
                wait_for(f"the end of {shape}", lambda: f"end-of-{shape}\n\n[exit 0" in shown_end(window), limit=600)
                shown_ms = (time.monotonic() - began) * 1000
                print(f"terminal_view: {shape} shown in {shown_ms:.0f} ms", file=sys.stderr, flush=True)
                type_and_run(window, f"while :; do cat {shape}; done")
                time.sleep(3)
                began = time.monotonic()
                window.click(".code-terminal-running button", "Stop")
                wait_for(f"the stop of {shape}", lambda: "[stopped" in shown_end(window)[-80:], limit=600)
                result[shape] = {"shown_ms": round(shown_ms), "stop_ms": round((time.monotonic() - began) * 1000)}
                print(f"terminal_view: {shape} {result[shape]}", file=sys.stderr, flush=True)
            print(json.dumps(result))
            return 0
        finally:
            if window is not None:
                window.driver.stop()
            end_everything_of(env["HOME"])


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
