#!/usr/bin/env python3
"""An unsaved edit in the Code editor outlives the window's web process killed and then the application
ended by SIGTERM (as a desktop's log-out ends it): the next start offers it back in the same folder,
with the tab's unsaved mark, to the same account, the demo's here. The window whose web process was
killed comes back where the person was, the folder's workspace, not on Chat: seen from outside, as
WebDriver's session ends with the page, by the folder being read again. Keys typed the moment before
SIGTERM are kept too: the application asks the page to write what it holds before it ends.

Usage: kept_edits_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import ctypes
import os
import select
import signal
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyboard_walk_test import Window  # noqa: E402
from terminal_daemons_test import BINARY, alive, cmdline, demo_with_a_folder, end_everything_of, pids_of  # noqa: E402
from terminal_window_test import comm, parent_of  # noqa: E402
from webdriver_test import Driver, check, exit_status_of, wait_for  # noqa: E402

EDIT = "KEPT-THROUGH-SIGTERM "
# Typed the moment before SIGTERM, before the page's store would have written it by itself.
LAST = "LAST-KEYS "
UNSAVED = '[aria-label="Close README.md (unsaved changes)"]'


def open_folder(w):
    w.click(".sidebar button", "Library")
    w.click('[role="tab"]', "Code")
    w.click("button", "project")
    w.until("the folder's files", "return [...document.querySelectorAll('.tree-row')].some((r) => r.textContent.includes('README.md'))")


def web_processes(app):
    """The web processes below the application (inside WebKit's sandbox, below its launchers)."""
    def below(pid):
        while pid > 1:
            pid = parent_of(pid)
            if pid == app:
                return True
        return False
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and comm(p) == "WebKitWebProces" and below(int(p))]


class Opened:
    """Counts openings of a folder or of the files in it, from now on (inotify)."""

    IN_OPEN = 0x20

    def __init__(self, folder):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, "inotify")
        check(self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_OPEN) >= 0, "inotify watch")
        self.count = 0

    def since(self):
        while select.select([self.fd], [], [], 0)[0]:
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, offset)
                self.count += 1
                offset += 16 + length
        return self.count

    def close(self):
        os.close(self.fd)


def start(env):
    driver = Driver(env)
    answer = driver.new_session(["--automation"], timeout=90)
    session = answer.get("value", {}).get("sessionId")
    check(session, f"no session: {answer}")
    return driver, Window(driver, session, env)


def main():
    with tempfile.TemporaryDirectory(prefix="vorn-kept-edits-") as root:
        env, project = demo_with_a_folder(root)
        with open(os.path.join(project, "README.md"), "w") as f:
            f.write("# Site\n")
        driver, w = start(env)
        try:
            open_folder(w)
            w.click(".tree-row", "README.md")
            w.until("the editor", "return !!document.querySelector('.cm-content')")
            w.script("document.querySelector('.cm-content').focus()")
            w.type_into_focus(EDIT)
            w.until("the unsaved mark", "return !!document.querySelector(arguments[0])", UNSAVED)
            # Kept a moment after the last key, as a person pauses: what was typed within that moment
            # may go with a page killed at once.
            w.until("the edit kept", "return Object.keys(localStorage).some((k) => k.includes('code-files')"
                    " && localStorage.getItem(k).includes(arguments[0]))", EDIT.strip())
            app = next(p for p in pids_of(env["HOME"], BINARY) if "--automation" in cmdline(p))
            # WebDriver's session ends with the page: the window is watched from outside.
            gone = web_processes(app)
            check(gone, "the window's web process")
            opened = Opened(project)
            for pid in gone:
                os.kill(pid, signal.SIGKILL)
            wait_for("a new web process in the same window", lambda: [p for p in web_processes(app) if p not in gone],
                     limit=120)
            before = opened.since()
            # The page shows the folder's workspace again: its tree is listed and its open file read.
            wait_for("the folder shown again after the web process died", lambda: opened.since() >= before + 2, limit=120)
            opened.close()
            print("PASS: the window whose web process died comes back on the folder's workspace")
            os.kill(app, signal.SIGTERM)
            wait_for("the application to end", lambda: not alive(app), limit=120)
        finally:
            driver.stop()

        driver, w = start(env)
        try:
            open_folder(w)
            w.until("the unsaved tab offered back", "return !!document.querySelector(arguments[0])", UNSAVED)
            w.until("the edit in the editor", "return (document.querySelector('.cm-content')?.textContent ?? '').includes(arguments[0])",
                    EDIT.strip())
            with open(os.path.join(project, "README.md")) as f:
                check(f.read() == "# Site\n", "the file on disk is unchanged")
            print("PASS: an unsaved edit outlives the web process killed and SIGTERM, and is offered back at the next start")
            w.script("document.querySelector('.cm-content').focus()")
            w.type_into_focus(LAST)
            app = next(p for p in pids_of(env["HOME"], BINARY) if "--automation" in cmdline(p))
            os.kill(app, signal.SIGTERM)
            wait_for("the application to end", lambda: not alive(app), limit=120)
        finally:
            driver.stop()

        driver, w = start(env)
        try:
            open_folder(w)
            w.until("the last keys offered back", "return (document.querySelector('.cm-content')?.textContent ?? '').includes(arguments[0])",
                    LAST.strip())
            print("PASS: keys typed the moment before SIGTERM are offered back at the next start")
        finally:
            driver.stop()
            end_everything_of(env["HOME"])


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
