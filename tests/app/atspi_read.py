#!/usr/bin/python3
"""Reads a running Kalvo or Mirtan over AT-SPI, as a screen reader does, and checks what it finds.

Usage: atspi_read.py kalvo PID TIMEOUT
       atspi_read.py mirtan PID TIMEOUT

kalvo: every box the program raises while it starts is read (its label texts) and answered with its default
button through AT-SPI's action, until the main window is up; one of the boxes must hold the certificate
warning. Then the object with the focus must be the first memo.
mirtan: waits until the run's summary is shown and checks that its text reaches AT-SPI, not only its name.

Every wait ends after TIMEOUT seconds; a failure says what AT-SPI showed instead. Exit status 0 when all
checks hold, 1 otherwise.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

WARNING = "POZOR : NAROČITE NOVO KARTICO!"
MAIN_TITLE = "Upravljanje PIN-ov"
FIRST_MEMO = "Poročilo nekvalificiranih digitalnih potrdil"
SUMMARY_NAME = "Povzetek"
SUMMARY_START = "Povzetek: na novo nameščeni: "

BOX_ROLES = {Atspi.Role.DIALOG, Atspi.Role.ALERT}
TEXT_ROLES = {Atspi.Role.LABEL, Atspi.Role.STATIC, Atspi.Role.TEXT}


class Failure(Exception):
    pass


def say(text):
    print(f"atspi: {text}", flush=True)


def safe(call, default=None):
    """AT-SPI calls fail while an object goes away (a box closing); such an object counts as gone."""
    try:
        return call()
    except GLib.Error:
        return default


def has_state(node, state):
    states = safe(node.get_state_set)
    return states is not None and states.contains(state)


def text_of(node):
    """What a screen reader reads of a node: its Text interface, else its name."""
    if "Text" in (safe(node.get_interfaces) or []):
        count = safe(lambda: Atspi.Text.get_character_count(node), 0)
        value = safe(lambda: Atspi.Text.get_text(node, 0, count), "")
        if value:
            return value
    return safe(node.get_name, "") or ""


def describe(node):
    role = safe(node.get_role_name, "?")
    name = safe(node.get_name, "")
    return f"{role} \"{name}\""


def identity(node):
    """The object's path on the bus: two proxies of one object are equal in it."""
    return safe(lambda: node.path), safe(node.get_name, "")


def walk(node, depth=0):
    yield node
    if depth > 40:
        return
    for i in range(safe(node.get_child_count, 0)):
        child = safe(lambda: node.get_child_at_index(i))
        if child is not None:
            yield from walk(child, depth + 1)


def application(pid):
    """The program's application object on the registry's desktop, with caching off so that every state and
    text is asked of the program itself."""
    desktop = Atspi.get_desktop(0)
    for i in range(safe(desktop.get_child_count, 0)):
        app = safe(lambda: desktop.get_child_at_index(i))
        if app is not None and safe(app.get_process_id) == pid:
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def wait_for(what, timeout, probe, shown):
    """Calls probe until it returns something, or fails after timeout seconds with shown() in the message."""
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() >= deadline:
            raise Failure(f"no {what} within {timeout:g} s; AT-SPI showed: {shown()}")
        time.sleep(0.1)


def windows(app):
    return [safe(lambda: app.get_child_at_index(i)) for i in range(safe(app.get_child_count, 0))]


def windows_shown(app):
    if app is None:
        return "no application of that process on the accessibility bus"
    return "; ".join(describe(w) for w in windows(app) if w is not None) or "an application without windows"


def focused(app):
    for window in windows(app):
        if window is None:
            continue
        for node in walk(window):
            if has_state(node, Atspi.StateType.FOCUSED):
                return node
    return None


def box_texts(box):
    return [t for t in (text_of(n) for n in walk(box) if safe(n.get_role) in TEXT_ROLES) if t.strip()]


def default_button(box):
    buttons = [n for n in walk(box) if safe(n.get_role) == Atspi.Role.PUSH_BUTTON]
    for button in buttons:
        if has_state(button, Atspi.StateType.IS_DEFAULT):
            return button
    return buttons[0] if len(buttons) == 1 else None


def press(button):
    if "Action" not in (safe(button.get_interfaces) or []):
        raise Failure(f"the button {describe(button)} has no action")
    count = safe(lambda: Atspi.Action.get_n_actions(button), 0)
    # The untranslated names ("Press"); the bindings mark the call deprecated for no replacement in this version.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [safe(lambda: Atspi.Action.get_action_name(button, i), "") for i in range(count)]
    for i, name in enumerate(names):
        if name in ("Press", "press", "click"):
            return safe(lambda: Atspi.Action.do_action(button, i), False)
    raise Failure(f"the button {describe(button)} offers no press action, only {names}")


def read_kalvo(pid, timeout):
    app = wait_for("Kalvo on the accessibility bus", timeout, lambda: application(pid),
                   lambda: "applications " + ", ".join(
                       f"{safe(a.get_name, '?')} (pid {safe(a.get_process_id)})"
                       for a in windows(Atspi.get_desktop(0)) if a is not None))
    say(f"Kalvo is on the accessibility bus as \"{safe(app.get_name, '')}\"")

    # The card is read while the window starts, so its box comes before or after the main window shows: each
    # box is read, then answered as a user would, with its default button, until the warning's box has been.
    boxes = []
    deadline = time.monotonic() + timeout
    while True:
        shown = [w for w in windows(app) if w is not None and has_state(w, Atspi.StateType.SHOWING)]
        box = next((w for w in shown if safe(w.get_role) in BOX_ROLES), None)
        main = next((w for w in shown if MAIN_TITLE in (safe(w.get_name, "") or "")), None)
        if box is not None:
            texts = box_texts(box)
            if not texts:
                raise Failure(f"the box {describe(box)} shows no text to AT-SPI")
            say(f"box {describe(box)} reads: " + " | ".join(texts))
            boxes.append(texts)
            button = default_button(box)
            if button is None:
                raise Failure(f"the box {describe(box)} has no default button; AT-SPI showed: "
                              + ", ".join(describe(n) for n in walk(box)))
            press(button)
            wait_for(f"closing of the box {describe(box)}", timeout,
                     lambda: not has_state(box, Atspi.StateType.SHOWING), lambda: windows_shown(app))
            continue
        warned = any(WARNING in text for texts in boxes for text in texts)
        if main is not None and warned:
            break
        if time.monotonic() >= deadline:
            if main is None:
                raise Failure(f"no main window \"{MAIN_TITLE}\" within {timeout:g} s; AT-SPI showed: "
                              + windows_shown(app))
            raise Failure(f"no box held \"{WARNING}\" within {timeout:g} s; the boxes read: "
                          + (" / ".join(" | ".join(t) for t in boxes) or "none")
                          + "; AT-SPI showed: " + windows_shown(app))
        time.sleep(0.1)

    say(f"the warning box reads \"{WARNING}\"")

    node = wait_for("object with the focus", timeout, lambda: focused(app), lambda: windows_shown(app))
    # The focus may still move while the window settles: it counts once it stays for a moment.
    settle = time.monotonic() + 1.0
    while time.monotonic() < settle:
        now = focused(app)
        if now is not None and identity(now) != identity(node):
            node, settle = now, time.monotonic() + 1.0
        time.sleep(0.1)
    if safe(node.get_name, "") != FIRST_MEMO:
        raise Failure(f"the start focus is on {describe(node)}, not on the first memo \"{FIRST_MEMO}\"")
    say(f"the start focus is on {describe(node)}")


def summary(app):
    for window in windows(app):
        if window is None:
            continue
        for node in walk(window):
            if safe(node.get_name, "") == SUMMARY_NAME and has_state(node, Atspi.StateType.SHOWING):
                return node
    return None


def read_mirtan(pid, timeout):
    app = wait_for("Mirtan on the accessibility bus", timeout, lambda: application(pid),
                   lambda: "applications " + ", ".join(
                       f"{safe(a.get_name, '?')} (pid {safe(a.get_process_id)})"
                       for a in windows(Atspi.get_desktop(0)) if a is not None))
    say(f"Mirtan is on the accessibility bus as \"{safe(app.get_name, '')}\"")
    node = wait_for(f"summary \"{SUMMARY_NAME}\" shown", timeout, lambda: summary(app),
                    lambda: windows_shown(app))
    description = safe(node.get_description, "") or ""
    text = text_of(node)
    said = description if SUMMARY_START in description else text
    if SUMMARY_START not in said:
        raise Failure(f"the summary {describe(node)} exposes only description \"{description}\" and text "
                      f"\"{text}\", not its lines (\"{SUMMARY_START}...\")")
    say(f"the summary reads: {said}")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("kalvo", "mirtan"):
        print(__doc__, file=sys.stderr)
        return 2
    program, pid, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    Atspi.init()
    try:
        (read_kalvo if program == "kalvo" else read_mirtan)(pid, timeout)
    except Failure as failure:
        print(f"atspi: {program}: {failure}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
