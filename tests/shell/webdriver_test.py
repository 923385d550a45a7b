#!/usr/bin/env python3
"""WebDriver against the real executable: started with --automation it grants a session that reads
the page; the same binary without the flag grants none. The sign-in's focused field stops blinking
after the desktop's blink timeout and takes the next key as typed, where its caret or selection stood.

Usage: webdriver_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import http.client
import json
import os
import select
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

BINARY = os.path.abspath(sys.argv[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The end of what each driven application wrote, taken when its driver stopped: shown if the test fails.
OUTPUTS = []
TAIL_LINES = 60


def tail(path):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 64 * 1024))
            lines = f.read().decode(errors="replace").splitlines()
    except OSError as error:
        return f"(unreadable: {error})"
    return "\n".join(lines[-TAIL_LINES:]) or "(nothing)"


def ending(status):
    """How a shell's exit status reads: a status of 128 + N is the signal N."""
    if status > 128:
        try:
            return f"killed by {signal.Signals(status - 128).name}"
        except ValueError:
            pass
    return f"exit status {status}"


class Driver:
    """WebKitWebDriver in the test's environment, for one application at a time. The driver starts
    the application through a script that keeps its output in the test's folder, writes its pid and
    tells its end: the driver itself never answers a new session whose application ended first."""

    def __init__(self, env):
        self.port = free_port()
        self.folder = tempfile.mkdtemp(prefix="driven-", dir=os.path.dirname(env["HOME"]))
        self.output = os.path.join(self.folder, "output")
        self.status = None
        # Where the start script writes the application's exit status. Held open for writing too,
        # so that the script's write never waits for a reader and a read never sees an end of file.
        os.mkfifo(os.path.join(self.folder, "ended"))
        self.ended = os.open(os.path.join(self.folder, "ended"), os.O_RDWR | os.O_NONBLOCK)
        # Its own process group, so that the driver and every browser it starts end together.
        with open(self.output, "ab") as output:
            self.process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}"],
                env=env, start_new_session=True, stdout=output, stderr=output)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("GET", "/status", timeout=2)
                return
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError(f"WebKitWebDriver did not start; its output ends:\n{tail(self.output)}")
                time.sleep(0.05)

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null")
        except urllib.error.HTTPError as error:
            return json.loads(error.read() or b"null")
        except TimeoutError as error:
            asked = f" {body['script'][:120]!r}" if isinstance(body, dict) and "script" in body else ""
            raise TimeoutError(f"{method} {path}{asked}: no answer within {timeout} s") from error

    def start_script(self, binary):
        """The program the driver starts. The application runs in a child of the script that writes
        its pid before it becomes the application, so no other process ever names the binary; it
        dies with the script, as it died with the driver's kill of the script's place."""
        script = os.path.join(self.folder, "start")
        folder = shlex.quote(self.folder)
        with open(script, "w") as f:
            f.write(f"#!/bin/bash\n"
                    f"(echo $BASHPID >{folder}/pid && exec setpriv --pdeathsig KILL -- {shlex.quote(binary)} \"$@\") "
                    f">>{folder}/output 2>&1\n"
                    f"echo $? >{folder}/ended\n")
        os.chmod(script, 0o700)
        return script

    def new_session(self, args, timeout, binary=BINARY):
        """The driver's answer to a new session on `binary` started with `args`. An application that
        ends before the answer fails the session at once, with its exit status and the end of its
        output; `timeout` only catches a hang (a refused session is one, and so is an application that
        could not open the address the driver gave it for automation)."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.start_script(binary), "args": args}}}}
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("POST", "/session", json.dumps(capabilities), {"Content-Type": "application/json"})
            ready, _, _ = select.select([connection.sock, self.ended], [], [], timeout)
            if connection.sock in ready:
                return json.loads(connection.getresponse().read() or b"null")
            if self.ended in ready:
                raise AssertionError(f"the application ended ({ending(self.exit_status())}) before its session "
                                     f"was answered; its output ends:\n{tail(self.output)}")
            raise TimeoutError(f"POST /session: no answer within {timeout} s; the output ends:\n{tail(self.output)}")
        finally:
            connection.close()

    def application(self):
        """The pid of the application the driver started."""
        with open(os.path.join(self.folder, "pid")) as f:
            return int(f.read())

    def exit_status(self, limit=0):
        """The application's exit status once it has ended, waiting up to `limit` seconds; else None."""
        if self.status is None and select.select([self.ended], [], [], limit)[0]:
            self.status = int(os.read(self.ended, 64).split()[0])
        return self.status

    def end_application(self, sig, limit=60):
        """Sends `sig` to the application unless it has ended; its exit status once it ends. The
        limit only catches a hang."""
        if self.exit_status() is None:
            try:
                os.kill(self.application(), sig)
            except ProcessLookupError:
                pass  # ended on its own, and its script is telling so
        status = self.exit_status(limit)
        check(status is not None, f"the application did not end within {limit} s of {sig.name}")
        return status

    def stop(self):
        if self.ended is None:
            return
        status = self.exit_status()
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.ended)
        self.ended = None
        end = f"\n(the application ended before the driver stopped: {ending(status)})" if status is not None else ""
        OUTPUTS.append((self.folder, tail(self.output) + end))


def exit_status_of(main):
    """A test's `main` run to its exit status; when it fails, with a status or an exception, the end
    of what each application it drove wrote is printed first."""
    try:
        status = main()
    except BaseException:
        show_outputs()
        raise
    if status:
        show_outputs()
    return status


def show_outputs():
    for folder, text in OUTPUTS:
        print(f"--- the end of what the driver and application of {folder} wrote ---\n{text}")
    sys.stdout.flush()


def private_env(root):
    env = dict(os.environ)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        folder = os.path.join(root, name)
        os.makedirs(folder, mode=0o700)
        env[name] = folder
    return env


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_for(what, condition, limit=30):
    """The condition's first true value; fails after `limit` seconds, which only catches a hang."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        check(time.monotonic() < deadline, f"timed out waiting for {what}")
        time.sleep(0.1)


# What a command kept for an account answers a page that has not named its account yet.
NO_ACCOUNT = "nobody is signed in on this page"


def once_signed_in(what, call, limit=90):
    """The answer of `call` (a native command's {ok, value or error}) once the page has named its account."""
    return wait_for(what, lambda: (lambda answer: None if isinstance(answer, dict) and answer.get("error") == NO_ACCOUNT
                                   else answer)(call()), limit)


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vorn-webdriver-") as root:
        env = private_env(root)

        driver = Driver(env)
        try:
            answer = driver.new_session(["--automation"], timeout=60)
            value = answer.get("value", {})
            session = value.get("sessionId")
            check(session, f"no session with --automation: {answer}")
            check(value["capabilities"].get("browserName") == "vorn-desktop", f"capabilities: {value}")

            def script(source):
                return driver.request("POST", f"/session/{session}/execute/sync",
                                      {"script": source, "args": []})["value"]

            deadline = time.monotonic() + 30
            while script("return document.getElementById('root')?.childElementCount ?? 0") == 0:
                check(time.monotonic() < deadline, "the interface never rendered")
                time.sleep(0.1)
            check(driver.request("GET", f"/session/{session}/title")["value"] == "Vorn", "title")
            check(script("return location.origin") == "vorn-app://localhost", "origin")
            check(script("return typeof window.__VORN_NATIVE__.invoke") == "function", "bridge")
            driver.request("DELETE", f"/session/{session}")
            print("PASS: a session on --automation reads the page")
        except (AssertionError, KeyError, OSError, RuntimeError) as error:
            failures += 1
            print(f"FAIL: --automation: {error}")
        finally:
            driver.stop()

        driver = Driver(env)
        try:
            # A refused session hangs rather than fails: the time limit is the refusal.
            try:
                answer = driver.new_session([], timeout=20)
            except OSError:
                answer = None
            granted = bool(answer and isinstance(answer.get("value"), dict) and answer["value"].get("sessionId"))
            check(not granted, f"a session was granted without --automation: {answer}")
            print("PASS: no session without --automation")
        except AssertionError as error:
            failures += 1
            print(f"FAIL: without --automation: {error}")
        finally:
            driver.stop()
        for what, body, named in EARLY_ENDS:
            try:
                an_early_end_fails_the_session(root, env, body, named)
                print(f"PASS: a session on {what} fails at once, naming its end and output")
            except (AssertionError, OSError, RuntimeError) as error:
                failures += 1
                print(f"FAIL: a session on {what}: {error!r}")
        try:
            caret_rests_and_wakes_on_a_key()
            print("PASS: a focused field's caret rests after the desktop's timeout; the next key wakes it where the caret stood")
        except (AssertionError, KeyError, OSError, RuntimeError, subprocess.SubprocessError) as error:
            failures += 1
            print(f"FAIL: caret rest: {error}")
    return 1 if failures else 0


# Programs that end before the driver can reach them: (what ends, its end, what the failed session names).
EARLY_ENDS = (
    ("a program that exits 3", "exit 3", "exit status 3"),
    ("a program killed by SIGKILL", "kill -KILL $$", "killed by SIGKILL"),
    ("the application with no display", f'unset DISPLAY; exec {shlex.quote(BINARY)} "$@"', "cannot open display"),
)


def an_early_end_fails_the_session(root, env, body, named):
    program = os.path.join(root, "ends-at-once")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\necho 'about to end' >&2\n{body}\n")
    os.chmod(program, 0o700)
    driver = Driver(env)
    try:
        # Without the watch of the application's end, this waits out the whole limit.
        answer = driver.new_session(["--automation"], timeout=60, binary=program)
    except AssertionError as error:
        check(named in str(error) and "about to end" in str(error), f"the failure: {error}")
    else:
        raise AssertionError(f"the driver answered: {answer}")
    finally:
        driver.stop()


# The desktop's own setting, as a person's GTK configuration gives it: one second, so the test
# waits for the rest as an event rather than for the default ten seconds.
SHORT_BLINK = "[Settings]\ngtk-cursor-blink=true\ngtk-cursor-blink-timeout=1\n"
RESTING = "const f = document.activeElement; return f?.id === arguments[0] && f.readOnly && f.hasAttribute('data-caret-rest')"

# A key after the rest lands where the caret or selection stood, and keys that extend a selection
# extend it from the end they moved before the rest: (field, keys before the rest, keys after it,
# what the field then holds). The e-mail field tells no caret to scripts, the password field does.
CARET_ROWS = (
    ("signin-email", [], ["a", "b"], "ab"),
    ("signin-email", [], ["c"], "abc"),
    ("signin-email", ["Home", "Right"], ["x"], "axbc"),
    ("signin-email", ["End", "shift+Left", "shift+Left"], ["shift+Left", "y"], "ay"),
    ("signin-email", ["Home", "shift+Right"], ["shift+Right", "z"], "z"),
    ("signin-password", ["s", "e", "c", "r", "e", "t", "Home", "Right", "Right"], ["q"], "seqcret"),
    ("signin-password", ["End", "shift+Left", "shift+Left", "shift+Left"], ["shift+Left", "y"], "seqy"),
)


def caret_rests_and_wakes_on_a_key():
    with tempfile.TemporaryDirectory(prefix="vorn-caret-") as root:
        env = private_env(root)
        os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0"))
        with open(os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini"), "w") as ini:
            ini.write(SHORT_BLINK)
        driver = Driver(env)
        try:
            session = driver.new_session(["--automation"], timeout=60)["value"]["sessionId"]

            def script(source, *args):
                return driver.request("POST", f"/session/{session}/execute/sync",
                                      {"script": source, "args": list(args)})["value"]

            def keys(names):
                if names:
                    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "40", *names],
                                   env=env, check=True, timeout=30)

            check(script("return window.__VORN_NATIVE__.caretBlinkTimeoutMs") == 1000, "the desktop's timeout")
            window = wait_for("the window", lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--classname", "tech.molvari.vorn.desktop"],
                env=env, capture_output=True, text=True).stdout.split())[0]
            # Giving the window the keyboard is itself a focus that wakes the field: rest after it.
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True, timeout=30)
            check(wait_for("the caret's rest", lambda: script(RESTING, "signin-email")), "rest")
            for field, before, after, held in CARET_ROWS:
                if script("return document.activeElement?.id") != field:
                    script("document.getElementById(arguments[0]).focus()", field)
                keys(before)
                # Past the rest, which the keys before it had put off.
                wait_for(f"the rest in {field}", lambda: script(RESTING, field))
                keys(after)
                wait_for(f"{field} holding {held}", lambda: script(
                    "return document.getElementById(arguments[0]).value === arguments[1]", field, held))
                # And it rests again once the keys stop.
                check(wait_for("the next rest", lambda: script(RESTING, field)), "rest again")
        finally:
            driver.stop()


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
