#!/usr/bin/env python3
"""The real executable as a desktop citizen, under a private session bus and Xvfb with fresh XDG
folders: its desktop entry and vorn: handler, a link from xdg-open reaching the running window, a
first launch with a link, the menu bar and icon, the context menu, and SIGTERM while a terminal
command runs.

Usage: desktop_citizen_test.py <path of vorn-desktop>   (run under dbus-run-session and tests/support/with-display)
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_test import Driver, check, ending, exit_status_of, once_signed_in, private_env, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
ENTRY_ID = "tech.molvari.vorn.desktop.desktop"


def run(args, env, **kw):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=30, **kw)


def app_windows(env):
    """(id, WM_CLASS text, has icon) of every top-level window of the application."""
    tree = run(["xwininfo", "-root", "-children"], env).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        props = run(["xprop", "-id", wid, "WM_CLASS", "_NET_WM_ICON"], env).stdout
        if "tech.molvari.vorn.desktop" in props:
            found.append((wid, props, "_NET_WM_ICON(CARDINAL) =" in props))
    return found


def viewable_popups(env):
    tree = run(["xwininfo", "-root", "-children"], env).stdout
    count = 0
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        kind = run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], env).stdout
        if "POPUP_MENU" in kind and "IsViewable" in run(["xwininfo", "-id", wid], env).stdout:
            count += 1
    return count


def pids_with_home(home, needle):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if needle in cmdline and f"HOME={home}".encode() in environ:
            found.append(int(entry))
    return found


def links_reach_the_running_window(root):
    env = private_env(os.path.join(root, "unique"))
    app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    monitor = None
    try:
        wait_for("the vorn: handler", lambda: run(["xdg-mime", "query", "default", "x-scheme-handler/vorn"],
                                                  env).stdout.strip() == ENTRY_ID)
        entry = open(os.path.join(env["XDG_DATA_HOME"], "applications", ENTRY_ID)).read()
        check(f"Exec={BINARY} %u" in entry, f"the entry points at this program: {entry}")
        # Where the README's undo step says the handler is recorded.
        cache = open(os.path.join(env["XDG_DATA_HOME"], "applications", "mimeinfo.cache")).read()
        check(f"x-scheme-handler/vorn={ENTRY_ID};" in cache, f"the handler is in mimeinfo.cache: {cache}")
        icon = os.path.join(env["XDG_DATA_HOME"], "icons/hicolor/256x256/apps/tech.molvari.vorn.desktop.png")
        check(os.path.getsize(icon) > 0, "the icon is installed")
        windows = wait_for("the window", lambda: [w for w in app_windows(env) if w[2]], limit=60)
        check('"tech.molvari.vorn.desktop", "Tech.molvari.vorn.desktop"' in windows[0][1], f"WM_CLASS: {windows}")
        print("PASS: the desktop entry, icon and vorn: handler are installed; the window has its class and icon")

        log = os.path.join(root, "bus.log")
        monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='org.gtk.Application'"], env=env,
                                   stdout=open(log, "w"), stderr=subprocess.DEVNULL)
        # The bus tells a monitor its own name is lost once it watches: only then can it see the link.
        wait_for("the bus monitor", lambda: "member=NameLost" in open(log).read())
        opened = run(["xdg-open", "vorn://settings"], env)
        check(opened.returncode == 0, f"xdg-open: {opened.stderr}")
        wait_for("the link at the running application", lambda: "vorn://settings" in open(log).read())
        check(app.poll() is None, "the first instance still runs")
        print("PASS: xdg-open hands a vorn: link to the running application")

        # A second start, as from another checkout, hands itself to the open window and says whose it is.
        second = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60)
        said = f"Vorn Desktop is already open (process {app.pid}, {os.path.realpath(BINARY)})"
        check(second.returncode == 0 and said in second.stderr, f"the second start: {second.returncode} {second.stderr!r}")
        check(app.poll() is None, "the first instance still runs")
        print("PASS: a second start says the window already open is brought forward, and whose it is")
    finally:
        if monitor:
            monitor.kill()
        os.killpg(app.pid, signal.SIGKILL)
        app.wait()


def first_launch_menu_context_menu_and_sigterm(root):
    env = private_env(os.path.join(root, "driven"))
    project = os.path.join(root, "project")
    os.makedirs(project)
    data = os.path.join(env["XDG_DATA_HOME"], "tech.molvari.vorn.desktop")
    os.makedirs(data)
    folder_id = "0d7c1c8e-1c9b-4a7e-9d41-3f1f2f0b6a11"
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"demo": True, "folders": [{"id": folder_id, "path": project, "name": "project"}]}, f)
    marker = "sleep 4242.5"
    driver = Driver(env)
    try:
        answer = driver.new_session(["--automation", "vorn://code"], timeout=60)
        session = answer["value"]["sessionId"]

        def script(source, asynchronous=False):
            path = "async" if asynchronous else "sync"
            return driver.request("POST", f"/session/{session}/execute/{path}", {"script": source, "args": []})["value"]

        wait_for("the Code page", lambda: "On this computer\nIn the cloud" in (script("return document.body.innerText") or ""))
        print("PASS: a first launch with vorn://code opens Code")

        windows = wait_for("the window", lambda: [w for w in app_windows(env) if w[2]], limit=60)
        height = int(re.search(r"Height:\s+(\d+)", run(["xwininfo", "-id", windows[0][0]], env).stdout).group(1))
        inner = script("return window.innerHeight")
        check(height - inner >= 20, f"a menu bar above the page: window {height}, page {inner}")
        print("PASS: the window shows its menu bar")

        # Right-clicks: nothing on the page's blank area, editing actions in a text field.
        wid = windows[0][0]
        run(["xdotool", "windowfocus", "--sync", wid], env)
        width = int(re.search(r"Width:\s+(\d+)", run(["xwininfo", "-id", wid], env).stdout).group(1))
        run(["xdotool", "mousemove", "--window", wid, str(width - 8), str(height - 8), "click", "3"], env)
        time.sleep(1)
        check(viewable_popups(env) == 0, "no menu on a blank area")
        run(["xdotool", "key", "Escape"], env)
        box = script("const i = document.createElement('input'); i.style.cssText = 'position:fixed;left:300px;top:300px;"
                     "width:200px;height:40px;z-index:99999'; document.body.append(i); i.focus(); "
                     "const r = i.getBoundingClientRect(); return [r.x + 20, r.y + 20];")
        run(["xdotool", "mousemove", "--window", wid, str(int(box[0])), str(int(box[1]) + (height - inner)), "click", "3"], env)
        wait_for("a menu in the text field", lambda: viewable_popups(env) == 1)
        run(["xdotool", "key", "Escape"], env)
        print("PASS: the context menu appears only where it has editing actions")

        started = once_signed_in("terminal_run", lambda: script(
            "window.__VORN_NATIVE__.invoke('terminal_run', {folderId: '%s', command: '%s'})"
            ".then(arguments[0]);" % (folder_id, marker), asynchronous=True))
        check(started.get("ok"), f"terminal_run: {started}")
        wait_for("the terminal command", lambda: pids_with_home(env["HOME"], marker))
        status = driver.end_application(signal.SIGTERM)
        check(status == 0, f"the application quit with {ending(status)}")
        check(not pids_with_home(env["HOME"], marker), "the terminal command ended with the application")
        print("PASS: SIGTERM runs the exit steps and leaves no terminal command behind")
    finally:
        driver.stop()


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vorn-desktop-") as root:
        for scenario in (links_reach_the_running_window, first_launch_menu_context_menu_and_sigterm):
            try:
                scenario(root)
            except (AssertionError, KeyError, OSError, RuntimeError, subprocess.TimeoutExpired, TypeError) as error:
                failures += 1
                print(f"FAIL: {scenario.__name__}: {error!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(exit_status_of(main))
