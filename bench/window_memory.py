#!/usr/bin/env python3
"""What the application keeps for the window while it sends a flood, and what it gives back: `yes`
for 30 s through the terminal, then 20,000 agent events of 4 KB, each through the real window (a
page that counts what it is sent). The application's resident memory before, at the end and 15 s
later, in KiB; one JSON line on standard output.

Usage: window_memory.py <path of vorn-desktop>   (under dbus-run-session and xvfb-run; bench/run)
"""
import json
import os
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "shell"))
from terminal_daemons_test import FOLDER_ID, demo_with_a_folder, end_everything_of  # noqa: E402
from terminal_window_test import Window, resident_kib  # noqa: E402
from webdriver_test import check, exit_status_of, wait_for  # noqa: E402

FLOOD_SECONDS = 30
SETTLE_SECONDS = 15
AGENT_EVENTS = 20_000
EVENT_BYTES = 4_096

# An agent that answers with one message of 4 KB per line, each its own.
AGENT = f"""#!/usr/bin/env python3
import json, sys
text = "x" * {EVENT_BYTES}
for i in range({AGENT_EVENTS}):
    line = {{"type": "assistant", "session_id": "bench",
             "message": {{"id": f"msg_{{i}}", "type": "message", "role": "assistant",
                         "content": [{{"type": "text", "text": text}}]}}}}
    sys.stdout.write(json.dumps(line) + "\\n")
sys.stdout.write(json.dumps({{"type": "result", "subtype": "success", "session_id": "bench", "result": "done"}}) + "\\n")
"""


def measured(window, flood):
    """Memory before the flood, at its end and once it settled."""
    before = resident_kib(window.pid)
    flood()
    end = resident_kib(window.pid)
    time.sleep(SETTLE_SECONDS)
    return {"before_kib": before, "end_kib": end, "later_kib": resident_kib(window.pid)}


def main():
    with tempfile.TemporaryDirectory(prefix="vorn-window-memory-") as root:
        env, _ = demo_with_a_folder(root)
        agents = os.path.join(root, "agents")
        os.makedirs(agents)
        with open(os.path.join(agents, "claude"), "w") as f:
            f.write(AGENT)
        os.chmod(os.path.join(agents, "claude"), stat.S_IRWXU)
        env["PATH"] = agents + ":" + env["PATH"]
        window = None
        try:
            window = Window(env)
            window.script("window.__events = 0; window.__VORN_NATIVE__.listen('session-event', () => { window.__events++; });")

            def yes():
                term = window.run("yes")
                time.sleep(FLOOD_SECONDS)
                check(window.invoke("terminal_stop", {"termId": term}).get("value") is True, "the stop")
                window.exit_of(term)

            def agent():
                started = window.invoke("session_start", {"args": {"folder_id": FOLDER_ID, "agent": "claude",
                                                                   "prompt": "go", "mode": "build"}})
                check(started.get("ok"), f"session_start: {started}")
                wait_for("the agent's events", lambda: window.script("return window.__events") >= AGENT_EVENTS, limit=600)

            result = {"yes": measured(window, yes), "agent": measured(window, agent),
                      "agent_events": window.script("return window.__events")}
            print(json.dumps(result))
            return 0
        finally:
            if window is not None:
                window.driver.stop()
            end_everything_of(env["HOME"])


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
