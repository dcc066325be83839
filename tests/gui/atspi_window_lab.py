#!/usr/bin/python3
"""Drives the window through AT-SPI, by accessible names and roles only, as a
screen reader or a keyboard user would: Search, pick the device of a model in
the device list, open Assign IP, check that it lists that device, Cancel, Exit.
With a folder given, takes screenshots of the window after the search in the
Light and the Dark theme, chosen in View > Theme.

Usage: atspi_window_lab.py SORVEL_SEARCH MODEL [SHOT_FOLDER]
Runs inside a session bus (dbus-run-session) and an X server (xvfb-run)."""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

STEP_TIMEOUT = 60.0


class LabFailure(Exception):
    pass


def step(text):
    print(f"atspi-lab: {text}", flush=True)


def walk(node, depth=0):
    if node is None or depth > 14:
        return
    yield node
    try:
        children = list(node)
    except Exception:  # a node that went away while walked
        return
    for child in children:
        yield from walk(child, depth + 1)


def wait_for(what, find, timeout=STEP_TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            found = find()
        except Exception:
            found = None
        if found is not None and found is not False:   # a row number may be 0
            return found
        time.sleep(0.25)
    raise LabFailure(f"timed out waiting for {what}")


def named(root, role, name):
    for node in walk(root):
        try:
            if node.getRoleName() == role and node.name == name:
                return node
        except Exception:
            continue
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("press", "click", "Press", "Click"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    if not names:
        raise LabFailure(f"{node.getRoleName()} '{node.name}' offers no action")
    action.doAction(0)


def column(listing, header):
    headers = [c.name for c in listing if c is not None and c.getRoleName() == "table column header"]
    if header not in headers:
        raise LabFailure(f"the list has no column '{header}' (it has {headers})")
    return headers.index(header)


def cell_text(table, row, col):
    cell = table.getAccessibleAt(row, col)
    return cell.name if cell is not None else ""


def choose_theme(app, name):
    item = wait_for(f"menu item '{name}'", lambda: named(app, "menu item", name) or
                    named(app, "radio menu item", name) or named(app, "check menu item", name))
    press(item)
    time.sleep(1.0)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)
    step(f"screenshot {path}")


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    program, model = argv[1], argv[2]
    shots = argv[3] if len(argv) == 4 else ""
    home_dir = tempfile.TemporaryDirectory(prefix="sorvel-atspi-")
    home = home_dir.name
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1", XDG_CONFIG_HOME=f"{home}/config",
               XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=home,
               # The names below are the English ones.
               LANGUAGE="", LC_ALL="C.UTF-8")
    if "ASAN_OPTIONS" in env:
        # libxkbcommon-x11 (the X keyboard map, read at the start of every
        # program on X) hands strndup a length-bounded buffer without a NUL,
        # which strict_string_checks reports although strndup reads no
        # further than the length; the other checks stay on.
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    if shots:
        # Xvfb has no desktop to set the font: the default 9 pt font is drawn
        # at 96 * 11 / 9 dots per inch, the size 11 pt has at 96.
        env["QT_FONT_DPI"] = "117"
    window = subprocess.Popen([program], env=env)
    try:
        app = wait_for("the program on the accessibility bus", lambda: next(
            (a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "sorvel-search"),
            None))
        frame = wait_for("the main window", lambda: named(app, "frame", "Sorvel Search Utility"))
        step("main window found")

        press(wait_for("the Search button", lambda: named(frame, "push button", "Search")))
        step("Search pressed")
        devices = wait_for("the device list", lambda: named(frame, "tree", "Devices") or
                           named(frame, "tree table", "Devices") or named(frame, "table", "Devices"))
        table = devices.queryTable()
        model_col = column(devices, "Model")
        try:
            row = wait_for(f"a row of model '{model}'", lambda: next(
                (r for r in range(table.nRows) if cell_text(table, r, model_col) == model), None))
        except LabFailure as e:
            models = [cell_text(table, r, model_col) for r in range(table.nRows)]
            raise LabFailure(f"{e}; the list shows {models}") from None
        # The configuration load has finished when its progress dialog is gone.
        wait_for("the end of the search and the configuration load", lambda: not any(
            named(app, "dialog", title) for title in ("Searching", "Processing")))
        step(f"{table.nRows} device(s) listed; '{model}' in row {row}")

        if not table.addRowSelection(row):
            raise LabFailure(f"row {row} could not be selected")
        wait_for("the selection", lambda: table.isRowSelected(row))
        step(f"row {row} selected")

        if shots:
            os.makedirs(shots, exist_ok=True)
            for theme, file in (("Light", "window-light.png"), ("Dark", "window-dark.png")):
                choose_theme(app, theme)
                screenshot(os.path.join(shots, file))
            choose_theme(app, "System")

        assign = wait_for("an enabled Assign IP button", lambda: next(
            (b for b in walk(frame) if b.getRoleName() == "push button" and b.name == "Assign IP" and
             b.getState().contains(pyatspi.STATE_SENSITIVE)), None))
        press(assign)
        dialog = wait_for("the Assign IP dialog", lambda: named(app, "dialog", "Assign IP address"))
        grid = wait_for("the dialog's address grid", lambda: named(dialog, "table", "Addresses"))
        rows = grid.queryTable().nRows
        if rows != 1:
            raise LabFailure(f"Assign IP lists {rows} devices, wanted the one selected")
        step("Assign IP open with the selected device")
        if shots:
            screenshot(os.path.join(shots, "assign-ip.png"))

        press(wait_for("the dialog's Cancel button", lambda: named(dialog, "push button", "Cancel")))
        wait_for("the dialog to close", lambda: named(app, "dialog", "Assign IP address") is None or
                 not showing(named(app, "dialog", "Assign IP address")))
        step("Assign IP cancelled")

        press(wait_for("the Exit button", lambda: named(frame, "push button", "Exit")))
        window.wait(timeout=20)
        step(f"window closed with status {window.returncode}")
        return 0 if window.returncode == 0 else 1
    except LabFailure as e:
        print(f"atspi-lab: FAIL: {e}", file=sys.stderr)
        return 1
    finally:
        if window.poll() is None:
            window.terminate()
            window.wait(timeout=10)
        home_dir.cleanup()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
