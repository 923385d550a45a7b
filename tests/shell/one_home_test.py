#!/usr/bin/env python3
"""Two instances of the real executable with one home: the first runs a terminal command (a dev
server) and an agent turn; a second start on a session bus of its own (a second login of the same
person), then a second driven instance beside it, then starts after the data folder's lock file was
removed or replaced, leave that work and its records alone. Once the first is killed, the next start
clears what it left.

Usage: one_home_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import json
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_test import Driver, check, exit_status_of, once_signed_in, private_env, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
BUNDLE = "tech.molvari.vorn.desktop"
FOLDER_ID = "5c0d7a52-8d3e-4f0e-9a51-6b0b1f0c2e11"
AGENT_MARK = "sleep 4243.25"


def pids_running(needle, home=None):
    """Live processes whose command line holds `needle` (and, given `home`, whose HOME it is)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except (OSError, IndexError):
            continue
        if needle.encode() in b" ".join(argv) and state != "Z" and (home is None or f"HOME={home}".encode() in environ):
            found.append(int(entry))
    return found


def app_pids(home):
    """Running instances of the application with this home: processes whose program is it."""
    found = []
    for pid in pids_running(BINARY, home):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if f.read().split(b"\0")[0].decode(errors="replace") == BINARY:
                found.append(pid)
    return found


def visible_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", BUNDLE],
                           env=env, capture_output=True, text=True, timeout=30)
    return found.stdout.split()


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def end(process):
    """Quits a started instance (the leader of its own session) as the desktop does, and waits."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=30)
        # The application under dbus-run-session outlives the session's leader for a moment.
        wait_for("the instance's processes to end", lambda: not group_alive(process.pid))
    except (subprocess.TimeoutExpired, AssertionError):
        if group_alive(process.pid):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vorn-one-home-") as root:
        env = private_env(os.path.join(root, "home"))
        project = os.path.join(root, "project")
        agents = os.path.join(root, "agents")
        os.makedirs(project)
        os.makedirs(agents)
        # An agent that starts and waits: a turn that runs as long as the test needs it.
        with open(os.path.join(agents, "claude"), "w") as f:
            f.write(f"#!/bin/sh\nexec {AGENT_MARK}\n")
        os.chmod(os.path.join(agents, "claude"), stat.S_IRWXU)
        env["PATH"] = agents + ":" + env["PATH"]
        env["SHELL"] = "/bin/sh"
        data = os.path.join(env["XDG_DATA_HOME"], BUNDLE)
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            # The demo: the page serves an account, for which the command and the turn are kept.
            json.dump({"demo": True, "folders": [{"id": FOLDER_ID, "path": project, "name": "project"}]}, f)
        records = os.path.join(env["XDG_CACHE_HOME"], BUNDLE, "turns")

        driver = Driver(env)
        others = []
        try:
            session = driver.new_session(["--automation"], timeout=60)["value"]["sessionId"]

            def invoke(name, args):
                answer = once_signed_in(name, lambda: driver.request("POST", f"/session/{session}/execute/async", {
                    "script": "window.__VORN_NATIVE__.invoke(%s, %s).then(arguments[0]);" % (json.dumps(name), json.dumps(args)),
                    "args": []}, timeout=60)["value"])
                check(isinstance(answer, dict) and answer.get("ok"), f"{name}: {answer}")
                return answer["value"]

            wait_for("the interface", lambda: driver.request(
                "POST", f"/session/{session}/execute/sync",
                {"script": "return typeof window.__VORN_NATIVE__?.invoke", "args": []})["value"] == "function")
            invoke("terminal_run", {"folderId": FOLDER_ID,
                                    "command": "exec python3 -u -m http.server 0 --bind 127.0.0.1 >server.log 2>&1"})
            log = os.path.join(project, "server.log")
            port = int(wait_for("the dev server", lambda: os.path.exists(log) and
                                (re.search(r" port (\d+)", open(log).read()) or [None, None])[1]))
            invoke("session_start", {"args": {"folder_id": FOLDER_ID, "agent": "claude", "prompt": "go", "mode": "build"}})
            wait_for("the agent's turn", lambda: pids_running(AGENT_MARK))
            first_records = sorted(os.listdir(records))
            check(len(first_records) == 2, f"a record for the command and one for the turn: {first_records}")

            def first_instance_untouched(after):
                check(listening(port), f"the dev server stopped listening after {after}")
                check(pids_running(AGENT_MARK), f"the turn ended after {after}")
                check(sorted(os.listdir(records)) == first_records, f"the records changed after {after}")

            lock = os.path.join(data, "instance.lock")

            def replace_lock():
                os.remove(lock)
                open(lock, "w").close()

            own_bus = ["dbus-run-session", "--", BINARY]
            # The lock's file removed, or replaced by a new one (a person clearing the folder, a restore,
            # a sync tool), is no sign that the first instance has gone.
            second_starts = (
                ("a start on a session bus of its own", own_bus, None),
                ("a driven start on the same bus", [BINARY, "--automation"], None),
                ("a start on its own bus after instance.lock was removed", own_bus, lambda: os.remove(lock)),
                ("a start on its own bus after instance.lock was replaced", own_bus, replace_lock),
            )
            for what, command, before in second_starts:
                try:
                    if before:
                        before()
                    second = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                              start_new_session=True)
                    others.append(second)
                    # A window is shown once its start-up has run.
                    wait_for(f"the window of {what}", lambda: len(visible_windows(env)) == 2, limit=60)
                    first_instance_untouched(what)
                    end(second)
                    wait_for(f"{what} to close its window", lambda: len(visible_windows(env)) == 1)
                    first_instance_untouched(f"{what} quit")
                    print(f"PASS: {what} leaves the first instance's command, turn and records alone")
                except (AssertionError, OSError, subprocess.SubprocessError) as error:
                    failures += 1
                    print(f"FAIL: {what}: {error!r}")

            try:
                first = [p for p in app_pids(env["HOME"]) if "--automation" in open(f"/proc/{p}/cmdline").read()]
                check(len(first) == 1, f"the first instance alone: {first}")
                os.kill(first[0], signal.SIGKILL)  # no exit steps run
                wait_for("the first instance to be gone", lambda: not app_pids(env["HOME"]))
                # The X server drops a killed client's window a moment later: until then it would be
                # taken for the next start's.
                wait_for("the killed instance's window to go", lambda: not visible_windows(env))
                # Its turn dies with it (the sandbox and the keeper follow their parent); its command runs on.
                check(listening(port), "the killed instance left its command running")
                alone = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
                others.append(alone)
                wait_for("the window of the next start", lambda: len(visible_windows(env)) == 1, limit=60)
                wait_for("the killed instance's turn to end", lambda: not pids_running(AGENT_MARK))
                check(not listening(port), "the killed instance's running command survived the next start")
                check(not os.path.exists(records) or not os.listdir(records), "the killed instance's records are left")
                end(alone)
                print("PASS: a start alone clears what a killed instance left")
            except (AssertionError, OSError, subprocess.SubprocessError) as error:
                failures += 1
                print(f"FAIL: a start after a kill: {error!r}")
        except (AssertionError, KeyError, OSError, RuntimeError, TypeError, subprocess.SubprocessError) as error:
            failures += 1
            print(f"FAIL: the first instance: {error!r}")
        finally:
            for process in others:
                end(process)
            driver.stop()
            for pid in pids_running(AGENT_MARK) + pids_running("http.server 0 --bind", env["HOME"]):
                os.kill(pid, signal.SIGKILL)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
