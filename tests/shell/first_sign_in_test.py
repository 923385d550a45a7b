#!/usr/bin/env python3
"""A first sign-in outlives the run, through the real executable and a real keyring: started signed
out, signed in by password, by single sign-on and by two-step enrolment, quit, and started again:
still signed in. A sign-out while the keyring holds a write back still has the last word.

Usage: first_sign_in_test.py <path of vorn-desktop> <path of account_standin>
       (run under with_keyring.sh and tests/support/with-display)
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_test import Driver, check, ending, exit_status_of, private_env, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
STANDIN = os.path.abspath(sys.argv[2])
BUNDLE = "tech.molvari.vorn.desktop"


class Instance:
    """One run of the application, driven over WebDriver; quit as the desktop quits it (SIGTERM)."""

    def __init__(self, env):
        self.env = env
        self.driver = Driver(env)
        try:
            self.session = self.driver.new_session(["--automation"], timeout=60)["value"]["sessionId"]
            wait_for("the interface", lambda: self.script("return typeof window.__VORN_NATIVE__?.invoke") == "function")
        except Exception:
            self.driver.stop()
            raise

    def script(self, source, asynchronous=False):
        path = "async" if asynchronous else "sync"
        return self.driver.request("POST", f"/session/{self.session}/execute/{path}",
                                   {"script": source, "args": []}, timeout=60)["value"]

    def invoke(self, name, args=None):
        answer = self.script("window.__VORN_NATIVE__.invoke(%s, %s).then(arguments[0]);"
                             % (json.dumps(name), json.dumps(args or {})), asynchronous=True)
        check(isinstance(answer, dict) and answer.get("ok"), f"{name}: {answer}")
        return answer.get("value")

    def signed_in(self):
        return self.invoke("app_state")["signed_in"]

    def quit(self):
        try:
            status = self.driver.end_application(signal.SIGTERM)
            check(status == 0, f"the application quit with {ending(status)}")
        finally:
            self.driver.stop()  # the application is in the driver's group


def sessions_in_keyring():
    """How many items of this application the keyring holds, asked over the session bus."""
    answer = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
         "--method", "org.freedesktop.Secret.Service.SearchItems", "{'service': '%s'}" % BUNDLE],
        capture_output=True, text=True, timeout=30)
    check(answer.returncode == 0, f"the keyring: {answer.stderr}")
    return answer.stdout.count("/org/freedesktop/secrets/collection/")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def sign_on_return(address):
    """Where the identity provider sends the browser back: the vorn: link of the sign-on's return."""
    try:
        urllib.request.build_opener(NoRedirect).open(address, timeout=30)
    except urllib.error.HTTPError as error:
        check(error.code == 302, f"the sign-on page: {error.code}")
        return error.headers["Location"]
    raise AssertionError("the sign-on page sent the browser nowhere")


def by_password(app):
    answer = app.invoke("auth_sign_in", {"email": "password@example.com", "password": "pass-word-1"})
    check(answer == {"status": "signed_in"}, f"auth_sign_in: {answer}")


def by_two_step_enrolment(app):
    answer = app.invoke("auth_sign_in", {"email": "enrol@example.com", "password": "pass-word-2"})
    check(answer == {"status": "setup_two_factor"}, f"auth_sign_in: {answer}")
    app.invoke("auth_enroll_setup", {"email": "enrol@example.com"})
    app.invoke("auth_enroll_finish", {"code": "246810", "email": "enrol@example.com"})


def by_single_sign_on(app):
    started = app.invoke("auth_sso_start", {"provider": "google"})
    link = sign_on_return(started["address"])
    # The browser hands the link to the program, which hands it to the running window.
    handed = subprocess.run([BINARY, link], env=app.env, capture_output=True, timeout=60)
    check(handed.returncode == 0, f"the second launch with the link: {handed.returncode}")
    wait_for("the sign-on to finish", app.signed_in)


def first_sign_in_outlives_the_run(root, server, way):
    env = private_env(os.path.join(root, way.__name__))
    data = os.path.join(env["XDG_DATA_HOME"], BUNDLE)
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"server": server}, f)
    check(sessions_in_keyring() == 0, "the keyring starts empty")
    app = Instance(env)
    try:
        check(not app.signed_in(), "started signed out")
        way(app)
        check(app.signed_in(), "signed in")
        wait_for("the session in the keyring", lambda: sessions_in_keyring() == 1)
    finally:
        app.quit()
    app = Instance(env)
    try:
        check(app.signed_in(), "still signed in after a restart")
        app.invoke("auth_sign_out")
        check(sessions_in_keyring() == 0, "the sign-out emptied the keyring")
    finally:
        app.quit()


def keyring_daemon():
    """The process that serves the keyring on this test's session bus."""
    answer = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets"],
        capture_output=True, text=True, timeout=30)
    found = re.search(r"uint32 (\d+)", answer.stdout)
    check(found, f"the keyring's process: {answer.stdout} {answer.stderr}")
    return int(found[1])


def a_sign_out_during_a_held_write_erases_it(root, server):
    """Signed in; the keyring stops in the middle of the next write (renewed tokens of the session
    in use, which are kept whenever they land); the person signs out meanwhile: once the write
    lands it is erased, and the next start is signed out."""
    env = private_env(os.path.join(root, "held"))
    data = os.path.join(env["XDG_DATA_HOME"], BUNDLE)
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"server": server}, f)
    app = Instance(env)
    daemon = keyring_daemon()
    try:
        by_password(app)
        os.kill(daemon, signal.SIGSTOP)
        try:
            by_password(app)  # its write waits on the stopped keyring; the tokens serve the run
            app.invoke("auth_sign_out")
            check(not app.signed_in(), "signed out")
        finally:
            os.kill(daemon, signal.SIGCONT)
        wait_for("the late write to be erased", lambda: sessions_in_keyring() == 0, limit=60)
    finally:
        app.quit()
    app = Instance(env)
    try:
        check(not app.signed_in(), "signed out after a restart")
    finally:
        app.quit()


def main():
    failures = 0
    standin = subprocess.Popen([STANDIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        server = standin.stdout.readline().strip()
        with tempfile.TemporaryDirectory(prefix="vorn-first-sign-in-") as root:
            for way in (by_password, by_single_sign_on, by_two_step_enrolment):
                try:
                    first_sign_in_outlives_the_run(root, server, way)
                    print(f"PASS: a first sign-in {way.__name__.replace('_', ' ')} outlives the run")
                except (AssertionError, KeyError, OSError, RuntimeError, TypeError, subprocess.SubprocessError) as error:
                    failures += 1
                    print(f"FAIL: {way.__name__}: {error!r}")
            try:
                a_sign_out_during_a_held_write_erases_it(root, server)
                print("PASS: a sign-out while the keyring holds a write erases it once it lands")
            except (AssertionError, KeyError, OSError, RuntimeError, TypeError, subprocess.SubprocessError) as error:
                failures += 1
                print(f"FAIL: held write: {error!r}")
    finally:
        standin.stdin.close()
        standin.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
