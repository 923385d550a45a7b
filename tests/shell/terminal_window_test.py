#!/usr/bin/env python3
"""The terminal and the real window under a flood: `yes` and `seq 1 2000000` run from the page while
another command keeps answering, the application's memory stays within bounds and is given back,
and the end and the exit arrive; the page is loaded again while a server runs, and its terminal shows
the server's earlier and later output and its Stop; then the window's web process is killed and the
interface comes back in the same window (the page's own line saying so is a walk of the interface).

Usage: terminal_window_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_daemons_test import BINARY, FOLDER_ID, alive, cmdline, demo_with_a_folder, end_everything_of, pids_of  # noqa: E402
from webdriver_test import Driver, check, exit_status_of, free_port, once_signed_in, wait_for  # noqa: E402

WRITTEN_IN_TURN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "workspace", "terminal",
                               "written_in_turn.py")

# What the application may grow by while a flood runs; it measured 1.4 GB for ten seconds of `yes`
# when output was read without waiting for the window.
GROWTH_BOUND_KIB = 100 * 1024


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class Window:
    """One start of the application, driven through WebDriver; the page counts the terminal's output
    instead of keeping it, so that the recording itself stays small."""

    def __init__(self, env):
        self.driver = Driver(env)
        answer = self.driver.new_session(["--automation"], timeout=90)
        self.session = answer["value"]["sessionId"]
        self.pid = next(p for p in pids_of(env["HOME"], BINARY) if "--automation" in cmdline(p))
        self.listen()

    def listen(self):
        wait_for("the interface", lambda: self.script("return document.getElementById('root')?.childElementCount ?? 0"),
                 limit=90)
        self.script("window.__shown = {}; window.__exits = {}; window.__VORN_NATIVE__.listen('terminal-event', e => {"
                    " if (e.type === 'exit') window.__exits[e.term_id] = e;"
                    " else window.__shown[e.term_id] = (window.__shown[e.term_id] || '').concat(e.data).slice(-64); });")

    def script(self, source, asynchronous=False):
        path = "async" if asynchronous else "sync"
        value = self.driver.request("POST", f"/session/{self.session}/execute/{path}", {"script": source, "args": []},
                                    timeout=60)["value"]
        check(not (isinstance(value, dict) and "error" in value), f"script failed: {value}")
        return value

    def invoke(self, name, args):
        return self.script("window.__VORN_NATIVE__.invoke(%s, %s).then(arguments[0]);" % (json.dumps(name), json.dumps(args)),
                           asynchronous=True)

    def run(self, command):
        call = "window.__VORN_NATIVE__.invoke('terminal_run', %s).then(arguments[0]);" % json.dumps(
            {"folderId": FOLDER_ID, "command": command})
        started = once_signed_in(f"terminal_run {command!r}", lambda: self.driver.request(
            "POST", f"/session/{self.session}/execute/async", {"script": call, "args": []}, timeout=60)["value"])
        check(started.get("ok"), f"terminal_run {command!r}: {started}")
        return started["value"]

    def click(self, selector, text):
        """Clicks the first element matching the selector whose text starts with `text`."""
        wait_for(f"{selector} {text}", lambda: self.script(
            "const el = [...document.querySelectorAll(%s)].find((e) => e.textContent.trim().startsWith(%s));"
            " if (el) el.click(); return Boolean(el);" % (json.dumps(selector), json.dumps(text))), limit=120)

    def open_terminal(self):
        """The folder's terminal: the Code tab of the Library, the folder, its Terminal tab."""
        self.click(".sidebar button", "Library")
        self.click("[role=tab]", "Code")
        self.click("button", "project")
        self.click(".code-side [role=tab]", "Terminal")

    def reload(self):
        """Loads the page again, as the window does once its web process ended (WebDriver's session
        would end with that process)."""
        self.driver.request("POST", f"/session/{self.session}/refresh", {}, timeout=120)
        self.listen()

    def terminal_text(self):
        return self.script("return document.querySelector('.code-terminal-out')?.textContent ?? ''")

    def exit_of(self, term_id):
        return wait_for(f"the end of {term_id}", lambda: self.script(
            "return window.__exits[%s] || null" % json.dumps(term_id)), limit=120)

    def web_processes(self):
        """The web processes below the application (inside WebKit's sandbox, below its launchers)."""
        def below(pid):
            while pid > 1:
                pid = parent_of(pid)
                if pid == self.pid:
                    return True
            return False
        return [int(p) for p in os.listdir("/proc") if p.isdigit() and comm(p) == "WebKitWebProces" and below(int(p))]


def x_windows(pid):
    found = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True, timeout=30)
    return sorted(found.stdout.split())


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def ask(port, path):
    """A request to the server, whatever it answers; whether it answered."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10):
            return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


def flood(window, command, seconds=None):
    """Runs the command while another command is answered over and over; answers the slowest answer,
    the most the application grew, and what it kept once the command ended."""
    before = resident_kib(window.pid)
    term = window.run(command)
    slowest, grown = 0.0, 0
    began = time.monotonic()
    while not window.script("return window.__exits[%s] || null" % json.dumps(term)):
        asked = time.monotonic()
        check(window.invoke("terminal_stop", {"termId": "not-a-terminal"}).get("value") is False, "another command")
        slowest = max(slowest, time.monotonic() - asked)
        grown = max(grown, resident_kib(window.pid) - before)
        if seconds is not None and time.monotonic() - began > seconds:
            check(window.invoke("terminal_stop", {"termId": term}).get("value") is True, "the stop")
            seconds = None
        time.sleep(0.2)
    end = window.exit_of(term)
    kept = resident_kib(window.pid) - before
    return term, end, slowest, grown, kept


def type_and_run(window, command):
    """Types the command into the terminal's field with WebDriver's key presses and runs it. Each key
    reaches the page as a person's does, its events before the field changes: a value set from a
    script and an input event sent after it let the page's pending work (a folder listing answered
    after a command ended) draw the field again between the two, from its state before the typing."""
    field = window.driver.request("POST", f"/session/{window.session}/element",
                                  {"using": "css selector", "value": ".code-terminal-form input"})["value"]
    check(isinstance(field, dict) and "error" not in field, f"the terminal's field: {field}")
    answer = window.driver.request("POST", f"/session/{window.session}/element/{next(iter(field.values()))}/value",
                                   {"text": command}, timeout=120)
    check(not (isinstance(answer.get("value"), dict) and "error" in answer["value"]), f"typing failed: {answer}")
    typed = window.script("return [document.querySelector('.code-terminal-form input').value,"
                          " document.querySelector('.code-terminal-form button').disabled]")
    check(typed == [command, False], f"typed {command!r}: the field holds {typed[0]!r}, Run disabled: {typed[1]}")
    window.click(".code-terminal-form button", "Run")


def click_answers(window, seconds):
    """Clicks the Terminal tab's own heading twice a second for the given time; answers each click's
    time from the script's send to the frame after its handler, sorted."""
    answers = []
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        sent = time.monotonic()
        window.script("const tab = [...document.querySelectorAll('.code-side [role=tab]')]"
                      ".find((el) => el.textContent.trim().startsWith('Terminal')); tab.click();"
                      " requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](true)));", asynchronous=True)
        answers.append(time.monotonic() - sent)
        time.sleep(0.5)
    return sorted(answers)


def clicks_during_a_flood(window, command, seconds):
    """The clicks' answers with the Terminal tab idle, then while it renders the command's output
    (run from the tab, then stopped)."""
    idle = click_answers(window, 3)
    type_and_run(window, command)
    wait_for("the flood on screen", lambda: "y\ny\n" in window.terminal_text(), limit=120)
    flooded = click_answers(window, seconds)
    window.click(".code-terminal-running button", "Stop")
    wait_for("the flood's end", lambda: window.terminal_text().rstrip().endswith("[stopped]"), limit=120)
    return idle, flooded


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vorn-terminal-window-") as root:
        env, project = demo_with_a_folder(root)
        window = None
        try:
            window = Window(env)
            _, end, slowest, grown, kept = flood(window, "yes", seconds=10)
            check(end["stopped"], f"yes: {end}")
            check(grown < GROWTH_BOUND_KIB, f"yes: the application grew by {grown} KiB")
            print(f"PASS: `yes` for 10 s, then Stop: another command answered throughout (slowest {slowest:.2f} s), "
                  f"the application grew by {grown} KiB at most and kept {kept} KiB")

            term, end, slowest, grown, kept = flood(window, "seq 1 2000000")
            check(end["code"] == 0 and not end["stopped"], f"seq: {end}")
            last = window.script("return window.__shown[%s]" % json.dumps(term))
            check(last.endswith("1999999\n2000000\n"), f"seq: the last lines shown: {last!r}")
            check(grown < GROWTH_BOUND_KIB, f"seq: the application grew by {grown} KiB")
            print(f"PASS: `seq 1 2000000`: its last line and exit arrived, another command answered throughout "
                  f"(slowest {slowest:.2f} s), the application grew by {grown} KiB at most and kept {kept} KiB")

            # The page is loaded again while a server runs and another, left by a command that ended,
            # prints below that command's exit: its terminal shows both with what they printed before
            # and print after, and the running one's Stop.
            left_port, port = free_port(), free_port()
            left = window.run(f"python3 -u -m http.server {left_port} --bind 127.0.0.1 &")
            check(window.exit_of(left)["code"] == 0, "the command that left a server ended")
            wait_for("the server left running", lambda: ask(left_port, "/left-before-the-reload"), limit=120)
            server = window.run(f"python3 -u -m http.server {port} --bind 127.0.0.1")
            wait_for("the server", lambda: ask(port, "/before-the-reload"), limit=120)
            for term, path in ((left, "/left-before-the-reload"), (server, "/before-the-reload")):
                wait_for(f"the request log of {path}", lambda: path in (window.script(
                    "return window.__shown[%s] || ''" % json.dumps(term)) or ""), limit=120)
            window.reload()
            window.open_terminal()
            shown = wait_for("the earlier output", lambda: (lambda text: text if "/before-the-reload" in text and
                                                            "/left-before-the-reload" in text else None)(
                window.terminal_text()), limit=120)
            check(f"Serving HTTP on 127.0.0.1 port {port}" in shown, f"what the server printed first: {shown!r}")
            # Shown again, the terminal shows its end, not the oldest line it keeps.
            wait_for("the end in view", lambda: window.script(
                "const v = document.querySelector('.code-terminal-out');"
                " return v.scrollHeight - v.scrollTop - v.clientHeight < 4;"), limit=30)
            check(shown.index("[exit 0]") < shown.index("/left-before-the-reload"),
                  f"the left server's log below its command's exit: {shown!r}")
            stops = window.script("return [...document.querySelectorAll('.code-terminal-running li')]"
                                  ".map((row) => row.textContent.trim())")
            check(stops == [f"$ python3 -u -m http.server {port} --bind 127.0.0.1Stop"], f"the running command's Stop: {stops}")
            check(ask(port, "/after-the-reload") and ask(left_port, "/left-after-the-reload"), "the servers answer")
            wait_for("the later output", lambda: "/after-the-reload" in window.terminal_text() and
                     "/left-after-the-reload" in window.terminal_text(), limit=120)
            window.click(".code-terminal-running button", "Stop")
            wait_for("the server's end", lambda: window.terminal_text().rstrip().endswith("[stopped]"), limit=120)
            wait_for("the server to stop serving", lambda: not ask(port, "/"), limit=60)
            check(ask(left_port, "/"), "the server left running still serves")
            print("PASS: the page loaded again while a server ran and another printed below its command's exit: its "
                  "terminal shows both servers' earlier and later output, and the running one's Stop stops it")

            # The page's own answer to a click while its Terminal tab renders a flood: measured and
            # logged, not held to a time (that is the bench's business on a quiet machine).
            idle, answers = clicks_during_a_flood(window, "yes", seconds=10)
            print(f"MEASURE: a click to the next frame, sent over WebDriver: idle median {idle[len(idle) // 2]:.3f} s, "
                  f"slowest {idle[-1]:.3f} s; while the Terminal tab renders `yes` for 10 s ({len(answers)} clicks) "
                  f"median {answers[len(answers) // 2]:.3f} s, slowest {answers[-1]:.3f} s")

            # What a program writes to its standard output and error in turn is drawn in that order:
            # alternating lines, then a traceback and the next command's line.
            transcript = os.path.join(project, "written")
            type_and_run(window, f"python3 {WRITTEN_IN_TURN} {transcript} alternating")
            drawn = wait_for("the ordered output", lambda: (lambda text: text if "py-rc=1" in text else None)(
                window.terminal_text()), limit=120)
            with open(transcript) as f:
                written = f.read()
            check(written in drawn, f"drawn in another order: {drawn[-600:]!r}, written {written!r}")
            print("PASS: lines written in turn to standard output and error, and a traceback before the next "
                  "command's line, are drawn in the order written")

            # A binary printed by mistake is drawn as a terminal draws one: its text, and each run of
            # what is no text (NULs, other controls, bytes that are no UTF-8) as one mark.
            type_and_run(window, "head -c 20000 /usr/bin/perl; printf '\\nbefore\\nx\\0\\0\\1\\377\\302\\205y\\tz\\n'; "
                                 "echo after-$((6 * 7))")
            drawn = wait_for("the binary's end", lambda: (lambda text: text if "after-42\n" in text else None)(
                window.terminal_text()), limit=120)
            check("before\nx\ufffdy\tz\n" in drawn, f"the text around a run of no text: {drawn[:400]!r}")
            unprintable = sorted({hex(ord(c)) for c in drawn if c < " " and c not in "\a\t\n\r\x1b"
                                  or "\x7f" <= c <= "\x9f"})
            check(not unprintable, f"control characters drawn: {unprintable}")
            print("PASS: a binary's output is drawn as its text with one mark for each run of what is no text")

            # Letters of two bytes in one write longer than the pieces it is read in, one of them cut by
            # a piece's end: drawn whole, not as marks.
            type_and_run(window, "python3 -c \"import sys; sys.stdout.write('x' * 7001 + '\u00e9' * 2000 + '\\n')\"; echo letters-$((6 * 7))")
            drawn = wait_for("the letters", lambda: (lambda text: text if "letters-42\n" in text else None)(
                window.terminal_text()), limit=120)
            drawn = drawn[:drawn.rindex("letters-42\n")][-2002:]
            check(drawn == "x" + "\u00e9" * 2000 + "\n", f"letters drawn: {drawn!r}")
            print("PASS: a long line of two-byte letters is drawn whole")
            type_and_run(window, "printf 'cut-%s\\303' $((6 * 7))")
            drawn = wait_for("the cut output's end", lambda: (lambda text: text if "cut-42" in text and
                                                              "[exit" in text[text.rindex("cut-42"):] else None)(
                window.terminal_text()), limit=120)
            check(drawn[drawn.rindex("cut-42"):].startswith("cut-42\ufffd\n"), f"a cut last character: {drawn[-60:]!r}")
            print("PASS: output ending inside a character shows a mark for it")

            # The page that shows a running command is killed. WebDriver ends its session with the page,
            # so the window is watched from outside: the same application and window, a new web process.
            running = window.run("echo $$ > shell.pid; sleep 1000")
            shell = int(wait_for("the command's shell", lambda: open(os.path.join(project, "shell.pid")).read().strip()
                                 if os.path.exists(os.path.join(project, "shell.pid")) else None))
            gone = window.web_processes()
            check(gone, "the window's web process")
            windows = x_windows(window.pid)
            for pid in gone:
                os.kill(pid, signal.SIGKILL)
            wait_for("a new web process in the same window",
                     lambda: [p for p in window.web_processes() if p not in gone], limit=120)
            check(alive(window.pid), "the application lives on")
            check(x_windows(window.pid) == windows, "the same window")
            check(alive(shell), "the command started before goes on")
            os.kill(window.pid, signal.SIGTERM)
            wait_for("the application to end", lambda: not alive(window.pid), limit=60)
            check(not alive(shell), "the quit ended the running command")
            print(f"PASS: the window's web process killed: the application and its window {windows} live on with a "
                  f"new web process; the running command {running} went on until Quit")
        except (AssertionError, KeyError, OSError, RuntimeError, StopIteration, subprocess.TimeoutExpired,
                TypeError) as error:
            failures += 1
            print(f"FAIL: {error!r}")
            # What the page showed: whether it draws frames, its field, Run and the output's end.
            if window is not None:
                try:
                    print("The page:", window.script(
                        "const input = document.querySelector('.code-terminal-form input');"
                        " const began = performance.now();"
                        " requestAnimationFrame(() => arguments[0]({visibility: document.visibilityState,"
                        " focus: document.hasFocus(), frame_ms: performance.now() - began, value: input?.value,"
                        " disabled: document.querySelector('.code-terminal-form button')?.disabled,"
                        " tail: document.querySelector('.code-terminal-out')?.textContent.slice(-300)}));"
                        " setTimeout(() => arguments[0]({visibility: document.visibilityState, no_frame: true,"
                        " tail: document.querySelector('.code-terminal-out')?.textContent.slice(-300)}), 5000);",
                        asynchronous=True), flush=True)
                except Exception as unreadable:  # noqa: BLE001 - the failure above is the one reported
                    print("The page could not be read:", repr(unreadable))
        finally:
            if window is not None:
                window.driver.stop()
            end_everything_of(env["HOME"])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
