#!/usr/bin/env python3
"""What one account typed, in the real window with two accounts of two organisations that follow the
same assistant, against the service's stand-in and a real keyring, in one run of the window.

Ada types in the Chat composer, Today's ask, an invite and a memory; the service then forgets her
session (her next call answers 401 and the refresh is refused) and the window goes to sign-in by
itself. Bob signs in: every field is empty; he types his own. The service forgets his session too, and
Ada signs in again: she finds her own text. Bob signs in over her by single sign-on (a sign-on link
handed to the running window): he finds his, none of hers. He signs out: what he typed is gone, while
Ada, signing in, finds hers.

Beside the fields, Ada runs a command in a folder's Terminal and leaves an unsaved edit in the Code
editor: Bob's Terminal shows nothing of her command, which runs on untouched, and his editor has no
tab of hers; Ada, signing in again, finds both, and her Stop ends her command. Her command keeps
printing while Bob's page is shown: the native side hands his page none of it, neither as events nor
in its listing, while his own command's output reaches him.

Usage: two_accounts_test.py <path of vorn-desktop> <path of account_standin>
       (run under with_keyring.sh and tests/support/with-display)
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from first_sign_in_test import sign_on_return  # noqa: E402
from keyboard_walk_test import Window  # noqa: E402
from webdriver_test import Driver, check, exit_status_of, private_env, wait_for  # noqa: E402
from zoom_walk_test import choose, open_palette  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
STANDIN = os.path.abspath(sys.argv[2])
BUNDLE = "tech.molvari.vorn.desktop"
SIGN_IN = "return !!document.getElementById('signin-email')"
FOLDER_ID = "f0000000-0000-4000-8000-000000000102"
SECRET = "A-TERMINAL-SECRET"
EDIT = "ADA-UNSAVED-LINE "
# Her command's last part, as it runs once its shell has printed (a shell may become its last command).
RUNNING = "sleep 3102"
# What her command prints all along, after its first line.
TICK = "A-TICK"


class Person:
    def __init__(self, name, email, password):
        self.name, self.email, self.password = name, email, password


ADA = Person("Ada Lind", "ada@lind.example", "pass-word-ada")
BOB = Person("Bob Falk", "bob@falk.example", "pass-word-bob")


class Field:
    """A field outside a dialog, the place it is in, and what each person types there."""

    def __init__(self, name, place, selector, typed):
        self.name, self.place, self.selector, self.typed = name, place, selector, typed


INVITE = 'form[aria-label="Invite someone"]'
FIELDS = (
    Field("the Chat composer", "Chat", 'textarea[aria-label="Message Pilot"]',
          {ADA: "Tell HR I am leaving in March", BOB: "Book the offsite in Bergen"}),
    Field("Today's ask", "Today", 'input[aria-label="Ask Pilot"]', {ADA: "salary of Ines", BOB: "the Falk quarter"}),
    Field("an invite's name", "Organisation", f'{INVITE} input[placeholder="Full name"]', {ADA: "Ines Vidal", BOB: "Jon Berg"}),
    Field("an invite's e-mail", "Organisation", f'{INVITE} input[type="email"]',
          {ADA: "ines@vidal.example", BOB: "jon@berg.example"}),
    Field("a memory", "What it knows", "#remember-text", {ADA: "My notice period is three months", BOB: "I take the train"}),
)


class Service:
    """The stand-in, driven through its standard input."""

    def __init__(self):
        self.process = subprocess.Popen([STANDIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()

    def tell(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        check(answer == f"done {line}", f"the stand-in answered {answer!r} to {line!r}")

    def stop(self):
        self.process.stdin.close()
        self.process.wait()


def invoke(w, name, args):
    """A native command called as the interface calls it; its answer record ({ok, value or error})."""
    return w.driver.request("POST", f"/session/{w.session}/execute/async", {
        "script": "window.__VORN_NATIVE__.invoke(arguments[0], arguments[1]).then(arguments[2]);",
        "args": [name, args]}, timeout=330)["value"]


def shown_as(w, person):
    w.until(f"{person.name} shown", """return [...document.querySelectorAll('button')].some(
        (b) => b.textContent.includes(arguments[0]))""", person.name)


def fill(w, selector, text):
    """Types `text` as the field's whole content: what a row found there does not stop the walk."""
    w.until(selector, """const el = document.querySelector(arguments[0]);
      if (!el) return false;
      if (el.value) {
        Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, '');
        el.dispatchEvent(new Event('input', {bubbles: true}));
      }
      el.focus();
      return true;""", selector)
    w.type_into_focus(text)
    w.until(f"{text!r} typed", "return document.querySelector(arguments[0])?.value === arguments[1]", selector, text)


def sign_in(w, person):
    w.until("the sign-in screen", SIGN_IN)
    fill(w, "#signin-email", person.email)
    fill(w, "#signin-password", person.password)
    w.click(".signin-form button[type=submit]", "Sign in")
    shown_as(w, person)


def go_to(w, place, selector):
    open_palette(w)
    choose(w, place)
    w.until(f"{selector} in {place}", "return !!document.querySelector(arguments[0])", selector)


def by_place():
    """The fields in the order of their places, each place once."""
    places = {}
    for field in FIELDS:
        places.setdefault(field.place, []).append(field)
    return places.items()


def type_everywhere(w, person):
    for place, fields in by_place():
        go_to(w, place, fields[0].selector)
        for field in fields:
            fill(w, field.selector, field.typed[person])


def what_shows(w):
    """What each field holds, place by place."""
    held = {}
    for place, fields in by_place():
        go_to(w, place, fields[0].selector)
        for field in fields:
            held[field.name] = w.script("return document.querySelector(arguments[0])?.value ?? null", field.selector)
    return held


def the_service_ends_the_session(w, service, person):
    """The service forgets the person's sessions; the window's next call to it answers 401 and the
    refresh is refused, and the window goes to sign-in by itself."""
    service.tell(f"end {person.email}")
    answer = invoke(w, "portal_api", {"req": {"method": "GET", "path": "/me"}})
    check(isinstance(answer, dict) and not answer.get("ok") and isinstance(answer.get("error"), dict)
          and answer["error"].get("status") == 401,
          f"the call after the session ended: {answer}")
    w.until("the sign-in screen", SIGN_IN)


def sign_out(w):
    open_palette(w)
    choose(w, "Settings")
    w.click(".settings-nav-foot button", "Sign out")
    w.click('[role="dialog"] button', "Sign out")
    w.until("the sign-in screen", SIGN_IN)


def another_signs_on_over(w, env, service, person):
    """A sign-on started in the window finishes in the browser as `person`: its link comes back to
    the running window, which is then that person's."""
    service.tell(f"sign-on {person.email}")
    started = invoke(w, "auth_sso_start", {"provider": "google"})
    check(isinstance(started, dict) and started.get("ok"), f"auth_sso_start: {started}")
    link = sign_on_return(started["value"]["address"])
    handed = subprocess.run([BINARY, link], env=env, capture_output=True, timeout=60)
    check(handed.returncode == 0, f"the second launch with the link: {handed.returncode}")
    shown_as(w, person)


def open_folder(w):
    open_palette(w)
    choose(w, "Library")
    w.click('[role="tab"]', "Code")
    w.click("button", "project")
    w.until("the folder's files", "return [...document.querySelectorAll('.tree-row')].some((r) => r.textContent.includes('README.md'))")


def terminal_text(w):
    w.click('.code-side [role="tab"]', "Terminal")
    w.until("the terminal", "return !!document.querySelector('.code-terminal-out, [aria-label=\"Run a command\"]')")
    return w.script("return document.querySelector('.code-terminal-out')?.textContent ?? ''")


def leave_work(w):
    """Ada's command, still running, and her unsaved line in README.md."""
    open_folder(w)
    terminal_text(w)
    fill(w, '[aria-label="Run a command"]', f"echo {SECRET}; while :; do echo {TICK}; sleep 0.5; done; {RUNNING}")
    w.keys("Return")
    w.until("her command's output", "return (document.querySelector('.code-terminal-out')?.textContent ?? '').includes(arguments[0] + '\\n')", SECRET)
    w.click(".tree-row", "README.md")
    w.until("the editor", "return !!document.querySelector('.cm-content')")
    w.script("document.querySelector('.cm-content').focus()")
    w.type_into_focus(EDIT)
    w.until("the unsaved mark", "return !!document.querySelector('[aria-label=\"Close README.md (unsaved changes)\"]')")


def native_side_for_bob(w, results):
    """Everything the native side hands Bob's page of the terminals while his own command prints for
    a few seconds and Ada's prints on: the events, and the listing of running commands."""
    w.script("window.__heard = []; window.__VORN_NATIVE__.listen('terminal-event', (e) => window.__heard.push(e));")
    started = invoke(w, "terminal_run", {"folderId": FOLDER_ID, "command": "for i in $(seq 1 12); do echo B-$i; sleep 0.5; done"})
    check(started.get("ok"), f"Bob's terminal_run: {started}")
    own = started["value"]
    wait_for("Bob's command's exit", lambda: w.script(
        "return window.__heard.some((e) => e.term_id === arguments[0] && e.type === 'exit')", own), limit=120)
    heard = w.script("return window.__heard")
    listed = invoke(w, "terminal_list", {})
    others = [e for e in heard if e.get("term_id") != own]
    mine = "".join(e.get("data", "") for e in heard if e.get("term_id") == own)
    wanted_mine = "".join(f"B-{i}\n" for i in range(1, 13))
    wrong = []
    if others:
        wrong.append(f"{len(others)} events of another's command, first {others[0]}")
    if not listed.get("ok") or [c["term_id"] for c in listed["value"]] != []:
        wrong.append(f"the listing: {listed}")
    if mine != wanted_mine:
        wrong.append(f"his own output: {mine!r}")
    if not command_runs():
        wrong.append("her command no longer runs")
    results.append(("Bob's page while Ada's command prints on (native side)",
                    f"failed: {wrong}" if wrong else "none of her output or listing reaches him; his own does"))


def command_runs():
    return subprocess.run(["pgrep", "-f", RUNNING], capture_output=True).returncode == 0


def what_work_shows(w):
    open_folder(w)
    edited = w.script("return !!document.querySelector('[aria-label=\"Close README.md (unsaved changes)\"]')")
    return {"terminal": SECRET in terminal_text(w), "edit": edited, "command runs": command_runs()}


def compare_work(results, row, shown, hers):
    wanted = {"terminal": hers, "edit": hers, "command runs": True}
    wrong = {k: v for k, v in shown.items() if v != wanted[k]}
    results.append((row + " (Code)", f"failed: {wrong}" if wrong else
                    ("her command and edit shown to her" if hers else "nothing of hers shown; her command runs on")))


def compare(results, row, held, person):
    """The row passes when every field holds what `person` typed there (nobody: empty)."""
    wanted = {f.name: f.typed[person] if person else "" for f in FIELDS}
    wrong = {name: value for name, value in held.items() if value != wanted[name]}
    results.append((row, f"failed: {wrong}" if wrong else
                    ("every field empty" if person is None else f"every field holds {person.name}'s own text")))


def walk(w, env, service, results):
    sign_in(w, ADA)
    type_everywhere(w, ADA)
    leave_work(w)

    the_service_ends_the_session(w, service, ADA)
    sign_in(w, BOB)
    compare(results, "the service ended Ada's session, then Bob signs in", what_shows(w), None)
    compare_work(results, "the service ended Ada's session, then Bob signs in", what_work_shows(w), False)
    native_side_for_bob(w, results)
    type_everywhere(w, BOB)

    the_service_ends_the_session(w, service, BOB)
    sign_in(w, ADA)
    compare(results, "Ada signs in again after her session ended", what_shows(w), ADA)
    compare_work(results, "Ada signs in again after her session ended", what_work_shows(w), True)
    w.click(".code-terminal-running button", "Stop")
    wait_for("her command stopped", lambda: not command_runs(), limit=120)

    another_signs_on_over(w, env, service, BOB)
    compare(results, "Bob signs on while Ada is shown", what_shows(w), BOB)

    # Bob leaves by his own word: what he typed goes; what Ada typed is not his to end.
    sign_out(w)
    sign_in(w, ADA)
    compare(results, "Bob signed out, then Ada signs in", what_shows(w), ADA)


def main():
    results = []
    service = Service()
    try:
        with tempfile.TemporaryDirectory(prefix="vorn-two-accounts-") as root:
            env = private_env(root)
            data = os.path.join(env["XDG_DATA_HOME"], BUNDLE)
            os.makedirs(data)
            project = os.path.join(root, "project")
            os.makedirs(project)
            with open(os.path.join(project, "README.md"), "w") as f:
                f.write("# Site\n")
            with open(os.path.join(data, "settings.json"), "w") as f:
                json.dump({"server": service.address, "folders": [{"id": FOLDER_ID, "path": project, "name": "project"}]}, f)
            driver = Driver(env)
            try:
                answer = driver.new_session(["--automation"], timeout=60)
                session = answer.get("value", {}).get("sessionId")
                check(session, f"no session: {answer}")
                w = Window(driver, session, env)
                driver.request("POST", f"/session/{session}/timeouts", {"script": 300_000})
                walk(w, env, service, results)
            except (AssertionError, KeyError, OSError, RuntimeError, TypeError, subprocess.SubprocessError) as error:
                results.append(("the walk", f"failed: stopped: {error!r}"))
            finally:
                driver.stop()
    finally:
        service.stop()
    failed = [row for row, outcome in results if outcome.startswith("failed")]
    for row, outcome in results:
        print(f"{'FAIL' if row in failed else 'PASS'}: {row}: {outcome}")
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
