#!/usr/bin/env python3
"""The person's daemons started from the terminal of the real window: a command is done when its shell
is, even while what it left holds the terminal's output, and the terminal takes the next command; what a
command moved out of its process group lives on and serves after a Stop, a Quit, and a kill -9 followed
by the next start; that start is served with bad files among its run records, and drops them.

Usage: terminal_daemons_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_test import Driver, check, exit_status_of, free_port, once_signed_in, private_env, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
BUNDLE = "tech.molvari.vorn.desktop"
FOLDER_ID = "5b0e3c52-0f7e-4a52-9a4c-7d3c1e8f2a61"


def serves(port):
    """A 200 to a real request: a server whose request log can no longer be written answers none."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as answer:
            return answer.status == 200
    except OSError:
        return False


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Window:
    """One start of the application, driven through WebDriver, with the terminal's events recorded."""

    def __init__(self, env):
        self.driver = Driver(env)
        answer = self.driver.new_session(["--automation"], timeout=90)
        self.session = answer["value"]["sessionId"]
        wait_for("the interface", lambda: self.script("return document.getElementById('root')?.childElementCount ?? 0"),
                 limit=90)
        self.script("window.__terminal = []; window.__VORN_NATIVE__.listen('terminal-event', e => window.__terminal.push(e));")
        self.pid = next(p for p in pids_of(env["HOME"], BINARY) if "--automation" in cmdline(p))

    def script(self, source, asynchronous=False):
        path = "async" if asynchronous else "sync"
        return self.driver.request("POST", f"/session/{self.session}/execute/{path}", {"script": source, "args": []},
                                   timeout=60)["value"]

    def run(self, command):
        started = once_signed_in(f"terminal_run {command!r}", lambda: self.script(
            "window.__VORN_NATIVE__.invoke('terminal_run', {folderId: %s, command: %s})"
            ".then(arguments[0]);" % (json.dumps(FOLDER_ID), json.dumps(command)), asynchronous=True))
        check(started.get("ok"), f"terminal_run {command!r}: {started}")
        return started["value"]

    def exit_of(self, term_id, limit=60):
        return wait_for(f"the end of {term_id}", lambda: self.script(
            "return window.__terminal.find(e => e.term_id === %s && e.type === 'exit') || null" % json.dumps(term_id)),
            limit=limit)

    def stop(self, term_id):
        return self.script("window.__VORN_NATIVE__.invoke('terminal_stop', {termId: %s}).then(arguments[0]);"
                           % json.dumps(term_id), asynchronous=True)

    def end(self, sig):
        os.kill(self.pid, sig)
        wait_for("the application to end", lambda: not alive(self.pid), limit=60)
        self.driver.stop()


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def pids_of(home, needle):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if needle in cmdline(entry) and f"HOME={home}".encode() in environ:
            found.append(int(entry))
    return found


def demo_with_a_folder(root):
    """A private environment whose settings hold the demo and one folder; its environment and the folder."""
    env = private_env(os.path.join(root, "env"))
    env["SHELL"] = "/bin/bash"  # `disown` is bash's
    project = os.path.join(root, "project")
    os.makedirs(project)
    data = os.path.join(env["XDG_DATA_HOME"], BUNDLE)
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"demo": True, "folders": [{"id": FOLDER_ID, "path": project, "name": "project"}]}, f)
    return env, project


def end_everything_of(home):
    """Kills every process started with this home but the test itself."""
    for pid in pids_of(home, ""):
        if pid != os.getpid():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def bad_records(cache):
    turns = os.path.join(cache, "turns")
    for name in ("fifo-mark", "fifo-keeper", "zero-mark", "huge-keeper"):
        os.makedirs(os.path.join(turns, name))
    os.mkfifo(os.path.join(turns, "fifo-mark", "turn-mark"))
    os.mkfifo(os.path.join(turns, "fifo-keeper", "keeper"))
    os.symlink("/dev/zero", os.path.join(turns, "zero-mark", "turn-mark"))
    with open(os.path.join(turns, "huge-keeper", "keeper"), "wb") as f:
        f.truncate(1 << 30)
    return turns


def main():
    daemons = []  # (name, pid file, port, whether it must outlive everything)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vorn-terminal-daemons-") as root:
        env, project = demo_with_a_folder(root)
        turns = bad_records(os.path.join(env["XDG_CACHE_HOME"], BUNDLE))

        def server(name, start, redirected=False, then=""):
            port = free_port()
            line = f"python3 -m http.server {port} --bind 127.0.0.1" + (" >server-%s.log 2>&1" % name if redirected else "")
            daemons.append((name, os.path.join(project, name + ".pid"), port))
            return (start % line) + f"\necho $! > {name}.pid" + (f"\n{then}" if then else "")

        def noted(file):
            """The id a command wrote to `file`, once its whole line is there: the shell writes it after
            starting the server, so the server may answer first."""
            path = os.path.join(project, file)
            wait_for(f"{file} to be written", lambda: os.path.exists(path) and open(path).read().endswith("\n"), limit=120)
            return int(open(path).read())

        def pid_of(name):
            return noted(name + ".pid")

        try:
            began = time.monotonic()
            window = Window(env)
            print(f"PASS: a start with a FIFO, a link to /dev/zero and a huge file among its records is served "
                  f"({time.monotonic() - began:.1f} s)")
            wait_for("the bad records to go", lambda: not os.path.exists(turns))
            print("PASS: the bad records are dropped")

            ended_before = [("nohup", "nohup %s &", False), ("setsid", "setsid %s &", False),
                            ("disown", "%s & disown", False), ("background", "%s &", False),
                            ("nohup-redirected", "nohup %s &", True), ("setsid-redirected", "setsid %s &", True)]
            for name, start, redirected in ended_before:
                began = time.monotonic()
                term = window.run(server(name, start, redirected))
                end = window.exit_of(term)
                check(end["code"] == 0 and not end["stopped"], f"{name}: {end}")
                took = time.monotonic() - began
                next_term = window.run("echo next")
                check(window.exit_of(next_term)["code"] == 0, f"{name}: the next command")
                wait_for(f"{name} serving", lambda: serves(daemons[-1][2]))
                print(f"PASS: `{start % 'server'}`{' (redirected)' if redirected else ''}: the command ended once its "
                      f"shell did ({took:.2f} s) and the terminal took the next one")

            # Still running: a Stop and a Quit end the command's group; what left it lives on.
            stopped = window.run(server("setsid-stopped", "setsid %s &", then="sleep 1000"))
            wait_for("setsid-stopped serving", lambda: serves(daemons[-1][2]))
            pid_of("setsid-stopped")  # a stop before the shell noted it would leave it unnoted
            check(window.stop(stopped).get("value") is True, "the stop")
            check(window.exit_of(stopped)["stopped"], "stopped")
            in_group = window.run(server("nohup-stopped", "nohup %s &", then="sleep 1000"))
            wait_for("nohup-stopped serving", lambda: serves(daemons[-1][2]))
            pid_of("nohup-stopped")
            check(window.stop(in_group).get("value") is True, "the stop")
            wait_for("the stopped group to end", lambda: not alive(pid_of("nohup-stopped")))
            daemons.pop()
            quit_running = window.run(server("setsid-quit", "setsid %s &", then="echo $$ > quit-shell.pid; sleep 1000"))
            wait_for("setsid-quit serving", lambda: serves(daemons[-1][2]))
            pid_of("setsid-quit")
            quit_shell = noted("quit-shell.pid")
            window.end(signal.SIGTERM)
            check(not alive(quit_shell), "the quit ended the shell")
            for name, _, port in daemons:
                check(alive(pid_of(name)) and serves(port), f"{name} serves after Stop and Quit")
            print(f"PASS: after a Stop and a Quit, {len(daemons)} daemons serve; the stopped and quit commands' "
                  f"own groups ended")

            # kill -9 with one command still running and one ended, then the next start.
            window = Window(env)
            # Its output redirected: the output of a command still running at a kill -9 goes with the killed
            # application, as a real terminal's does when its window is killed.
            window.run(server("setsid-killed", "setsid %s &", redirected=True, then="echo $$ > killed-shell.pid; sleep 1000"))
            wait_for("setsid-killed serving", lambda: serves(daemons[-1][2]))
            pid_of("setsid-killed")
            killed_ended = window.run(server("nohup-killed", "nohup %s &"))
            window.exit_of(killed_ended)
            wait_for("nohup-killed serving", lambda: serves(daemons[-1][2]))
            shell = noted("killed-shell.pid")
            window.end(signal.SIGKILL)
            check(alive(shell), "the killed instance's command still runs")
            window = Window(env)
            wait_for("the next start to end the killed instance's running command", lambda: not alive(shell))
            for name, _, port in daemons:
                check(alive(pid_of(name)) and serves(port), f"{name} serves after kill -9 and the next start")
            print(f"PASS: after kill -9 and the next start, {len(daemons)} daemons serve; the running command's "
                  f"own group ended")
            window.end(signal.SIGTERM)
        except (AssertionError, KeyError, OSError, RuntimeError, StopIteration, subprocess.TimeoutExpired,
                TypeError) as error:
            failures += 1
            print(f"FAIL: {error!r}")
        finally:
            for name, _, _ in daemons:
                try:
                    os.kill(pid_of(name), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
            end_everything_of(env["HOME"])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
