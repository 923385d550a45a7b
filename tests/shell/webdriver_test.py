#!/usr/bin/env python3
"""WebDriver against the real executable: started with --automation it grants a session that reads
the page; the same binary without the flag grants none. The sign-in's focused field stops blinking
after the desktop's blink timeout and takes the next key as typed, where its caret or selection stood.

Usage: webdriver_test.py <path of vorn-desktop>   (run under dbus-run-session and xvfb-run)
"""
import json
import os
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


class Driver:
    def __init__(self, env):
        self.port = free_port()
        # Its own process group, so that the driver and every browser it starts end together.
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=env, start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("GET", "/status", timeout=2)
                return
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("WebKitWebDriver did not start")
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

    def new_session(self, args, timeout):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": BINARY, "args": args}}}}
        return self.request("POST", "/session", capabilities, timeout=timeout)

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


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
        try:
            caret_rests_and_wakes_on_a_key()
            print("PASS: a focused field's caret rests after the desktop's timeout; the next key wakes it where the caret stood")
        except (AssertionError, KeyError, OSError, RuntimeError, subprocess.SubprocessError) as error:
            failures += 1
            print(f"FAIL: caret rest: {error}")
    return 1 if failures else 0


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
    sys.exit(main())
