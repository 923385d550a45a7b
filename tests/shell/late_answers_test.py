#!/usr/bin/env python3
"""Late answers in the real window: listings of a folder on a slow disk are asked for at once and
land one after another, each many seconds after the page last called the application, while a
WebDriver session runs a script every quarter second. The application must live through every
answer, each must arrive whole, and a call made afterwards must still be answered.

Usage: late_answers_test.py <path of vorn-desktop> <path of paced_folder>
(run under unshare --mount, dbus-run-session and tests/support/with-display)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_daemons_test import alive, pids_of  # noqa: E402
from webdriver_test import Driver, check, exit_status_of, private_env, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
PACED_FOLDER = os.path.abspath(sys.argv[2])
BUNDLE = "tech.molvari.vorn.desktop"
FOLDER_ID = "0b6f8a51-2c4e-4d7a-9e3b-5a1c7d9e2f40"
# Each call on the disk answers after this long: a listing of a copy takes several seconds, and the
# listings, one at a time on the one disk, land well after WebKit let go of the context of their calls.
DELAY_MS = "200"
COPIES = 3


def main():
    with tempfile.TemporaryDirectory(prefix="vorn-late-answers-") as root:
        env = private_env(os.path.join(root, "env"))
        disk = os.path.join(root, "disk")
        data = os.path.join(env["XDG_DATA_HOME"], BUNDLE)
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"demo": True, "folders": [{"id": FOLDER_ID, "path": disk, "name": "disk"}]}, f)
        server = subprocess.Popen([PACED_FOLDER, disk, DELAY_MS], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        driver = Driver(env)
        try:
            check(server.stdout.readline().strip() == b"ready", "the slow disk did not start")
            session = driver.new_session(["--automation"], timeout=90)["value"]["sessionId"]

            def script(source, asynchronous=False):
                path = "async" if asynchronous else "sync"
                return driver.request("POST", f"/session/{session}/execute/{path}", {"script": source, "args": []},
                                      timeout=60)["value"]

            wait_for("the interface", lambda: script("return typeof window.__VORN_NATIVE__?.invoke") == "function",
                     limit=90)
            pid = next(iter(pids_of(env["HOME"], BINARY)), None)
            check(pid, "the application's process")
            # Asked all at once; the disk's count per mount lets them land one after another.
            script("window.__late = []; const asked = performance.now();"
                   "for (let copy = 1; copy <= %d; copy++) window.__VORN_NATIVE__.invoke('fs_tree', "
                   "{folderId: %s, path: 'copy' + copy}).then((answer) => "
                   "window.__late.push({answer, after: (performance.now() - asked) / 1000}));"
                   % (COPIES, json.dumps(FOLDER_ID)))
            began = time.monotonic()
            landed = 0
            while landed < COPIES:
                check(alive(pid), f"the application died after {landed} late answers")
                check(time.monotonic() - began < 480, f"only {landed} of {COPIES} answers in 480 s")
                landed = script("return window.__late.length")
                time.sleep(0.25)
            landings = script("return window.__late")
            for landing in landings:
                answer = landing["answer"]
                # A listing the disk's count held back too long is told so; one that came is whole.
                if answer.get("ok") is False:
                    check(answer.get("error") == "the folder does not answer", f"a late answer: {answer}")
                    continue
                names = json.dumps(answer["value"])
                check("notes.txt" in names and "page059.txt" in names, f"a late answer came in part: {names[:300]}")
            after = ", ".join(f"{landing['after']:.1f} s ({'listing' if landing['answer'].get('ok') else 'refusal'})"
                              for landing in landings)
            print(f"PASS: {COPIES} listings answered late, after {after}, beside a script every quarter second")
            after = script("window.__VORN_NATIVE__.invoke('fs_tree', {folderId: %s, path: ''}).then(arguments[0]);"
                           % json.dumps(FOLDER_ID), asynchronous=True)
            check(after.get("ok") and "trickle.txt" in json.dumps(after["value"]), f"the call after: {after}")
            check(alive(pid), "the application died")
            print("PASS: the application answers after the late answers")
            return 0
        except (AssertionError, KeyError, OSError, RuntimeError, TypeError, subprocess.SubprocessError) as error:
            print(f"FAIL: {error!r}")
            return 1
        finally:
            driver.stop()
            server.stdin.close()
            server.wait()


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
