#!/usr/bin/python3
"""Reads a running Kalvo or Mirtan over AT-SPI, as a screen reader does, and checks what it finds.

Usage: atspi_read.py kalvo PID TIMEOUT
       atspi_read.py kalvo-notice PID TIMEOUT
       atspi_read.py keypad PID TIMEOUT
       atspi_read.py mirtan PID TIMEOUT

kalvo: every box the program raises while it starts is read (its label texts) and answered with its default
button through AT-SPI's action, until the main window is up; one of the boxes must hold the certificate
warning. Then the object with the focus must be the first memo. Tab, pressed as a user presses it (through
the registry's synthetic keys), must walk the window's controls in their order; then the certificate details
(the tool-bar button), the About box (Alt+P, O), the diagnostics (Alt+P, D) and the PIN dialog ("Preveri PIN",
left with "Prekini", and the box that says so) are opened and read.
kalvo-notice: Kalvo over a store without the issuer: the notice's words in its frame's name, and Shift+Tab from
the first memo into the notice (a screen reader says the frame's name as the focus enters it).
keypad: the keypad's guidance (tests/app/show_keypad_window): its text, and "Prekini" with the focus.
mirtan: waits until the run's summary is shown and checks that its name, which is what a screen reader reads of a
label, holds its lines, and that it has the focus; its window, its status line and its tab order.

Every window read is swept: each control shown must have a name, in Slovenian and without its mnemonic's "&", a
description that is not its name again, and a combo box (which Qt names by its value on Linux) a label tied to
it. Such findings are all gathered and reported together.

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
WINDOW_ROLES = {Atspi.Role.FRAME, Atspi.Role.DIALOG, Atspi.Role.ALERT}
# What a user operates or reads with the keyboard; each must say what it is.
CONTROL_ROLES = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.RADIO_BUTTON,
                 Atspi.Role.COMBO_BOX, Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT, Atspi.Role.ENTRY,
                 Atspi.Role.SPIN_BUTTON, Atspi.Role.SLIDER, Atspi.Role.PROGRESS_BAR, Atspi.Role.MENU_ITEM}
# Qt's own texts that stayed English.
ENGLISH = {"OK", "Cancel", "Close", "Yes", "No", "Save", "Open", "Apply", "Help", "Abort", "Retry", "Ignore"}
KEY_TAB = 0xFF09
ALT = 1 << 3  # X's Mod1Mask
SHIFT = 1 << 0  # X's ShiftMask
NOTICE_NAME = "Obvestilo o potrdilu izdajatelja"
NOTICE_TEXT = "Potrdilo izdajatelja vaše kartice ni nameščeno v tem računalniku"
STYLE_LABEL = "Slog okna"
DETAILS = "Podrobnosti potrdila"
ABOUT = "O programu"
DIAGNOSTICS = "Diagnostika"
VERIFY_PIN = "Preveri PIN"
PIN_CANCELLED = "Preverjanje PIN prekinjeno!"
# The window's controls in the order Tab reaches them, from the first memo, on the demo card as it is made:
# "Odkleni PIN" and "Spremeni SPIN" are disabled, the issuer notice is hidden. The style box is named by its
# value.
KALVO_TAB_ORDER = [
    ("text", FIRST_MEMO), ("push button", VERIFY_PIN), ("push button", "Spremeni PIN"),
    ("text", "Poročilo kvalificiranih digitalnih potrdil"), ("push button", "Preveri SPIN"),
    ("push button", "Aktiviraj SPIN"), ("combo box", "Windows"),
]
# After the certificates' combo box; the unreadable stores' row is hidden while every store could be read.
DETAILS_TAB_ORDER = [("text", name) for name in (
    "Imetnik", "Izdajatelj", "Serijska številka", "Veljavno od", "Veljavno do", "Uporaba ključa",
    "Razširjena uporaba ključa", "Prstni odtis SHA-1", "Prstni odtis SHA-256", "Izdajatelj v tem računalniku",
    "Programi brez izdajatelja")] + [("push button", "Shrani potrdilo"), ("push button", "Zapri")]
KEYPAD_TITLE = "Spremeni PIN"
MIRTAN_TITLE = "ORVA certifikati - OnLine"
# After the summary, which takes the focus when the run ends (named by its lines).
MIRTAN_TAB_ORDER = [("push button", "Izhod"), ("text", "Dnevnik namestitve")]
MIRTAN_STATUS = "Stanje: Končano"


class Failure(Exception):
    pass


# What the sweeps and the walks found, reported together at the end: a broken build shows all its faults at once.
findings = []


def finding(text):
    findings.append(text)
    print(f"atspi: FINDING: {text}", file=sys.stderr, flush=True)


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


def labels_of(node):
    """The names of the labels tied to node (AT-SPI's labelled-by), as a screen reader reads them before it."""
    names = []
    for relation in safe(node.get_relation_set, []) or []:
        if relation.get_relation_type() != Atspi.RelationType.LABELLED_BY:
            continue
        for i in range(relation.get_n_targets()):
            target = relation.get_target(i)
            if safe(target.get_role) == Atspi.Role.LABEL:
                names.append((safe(target.get_name, "") or "").strip().rstrip(":"))
    return [n for n in names if n]


def sweep(window, where):
    """Each control shown in window says what it is: a name, Slovenian, no "&"; no description that only
    repeats the name; a combo box tied to a label. The window itself is a window with a name."""
    role = safe(window.get_role)
    if role not in WINDOW_ROLES:
        finding(f"{where}: the window {describe(window)} has the role \"{safe(window.get_role_name, '?')}\", "
                "not a frame, dialog or alert")
    if not (safe(window.get_name, "") or "").strip():
        finding(f"{where}: the window {describe(window)} has no name")
    for node in walk(window):
        if safe(node.get_role) not in CONTROL_ROLES or not has_state(node, Atspi.StateType.SHOWING):
            continue
        name = (safe(node.get_name, "") or "").strip()
        description = (safe(node.get_description, "") or "").strip()
        if not name:
            parent = safe(node.get_parent)
            finding(f"{where}: a {safe(node.get_role_name, '?')} without a name"
                    + (f", in {describe(parent)}" if parent is not None else ""))
        elif name in ENGLISH:
            finding(f"{where}: {describe(node)} is named in English")
        elif "&" in name:
            finding(f"{where}: {describe(node)} keeps its mnemonic's \"&\" in its name")
        if description and description == name:
            finding(f"{where}: {describe(node)} has a description that repeats its name")
        if safe(node.get_role) == Atspi.Role.COMBO_BOX and not labels_of(node):
            finding(f"{where}: {describe(node)} is named only by its value: no label is tied to it")


def press_keys(*keys):
    """Keys (X key symbols) as a user types them; a key given as (modifiers, key) is typed with the modifiers
    (an X modifier mask) held."""
    for key in keys:
        if isinstance(key, tuple):
            modifiers, key = key
            Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.LOCKMODIFIERS)
            Atspi.generate_keyboard_event(key, None, Atspi.KeySynthType.SYM)
            Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.UNLOCKMODIFIERS)
        else:
            Atspi.generate_keyboard_event(key, None, Atspi.KeySynthType.SYM)
        time.sleep(0.2)


def point_at(window):
    """The pointer into the window: twm gives the keyboard to the window under it."""
    extents = safe(lambda: Atspi.Component.get_extents(window, Atspi.CoordType.SCREEN))
    if extents is None:
        raise Failure(f"the window {describe(window)} tells no place on the screen")
    Atspi.generate_mouse_event(extents.x + extents.width // 2, extents.y + extents.height // 2, "abs")


def settled_focus(app, timeout, before=None):
    """The object with the focus once it has moved away from before (when given) and stayed for a moment."""
    deadline = time.monotonic() + timeout
    node, since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = focused(app)
        if now is not None and (before is None or identity(now) != identity(before)):
            if node is None or identity(now) != identity(node):
                node, since = now, time.monotonic()
            elif time.monotonic() - since >= 0.3:
                return node
        time.sleep(0.05)
    return node


def tab_walk(app, timeout, where):
    """Presses Tab from the object with the focus until the focus is back on it: the stops as (role, name)."""
    start = settled_focus(app, timeout)
    if start is None:
        raise Failure(f"{where}: nothing has the focus; AT-SPI showed: {windows_shown(app)}")
    stops, node = [], start
    for _ in range(40):
        stops.append((safe(node.get_role_name, "?"), safe(node.get_name, "") or ""))
        press_keys(KEY_TAB)
        after = settled_focus(app, 3, node)
        if after is None:  # the only stop
            return stops
        if identity(after) == identity(start):
            return stops
        node = after
    raise Failure(f"{where}: Tab never came back to {describe(start)}; it went " + ", ".join(
        f"{role} \"{name}\"" for role, name in stops))


def expect_walk(stops, expected, where):
    if stops != expected:
        finding(f"{where}: Tab went " + ", ".join(f"{r} \"{n}\"" for r, n in stops) + "; expected " +
                ", ".join(f"{r} \"{n}\"" for r, n in expected))
    else:
        say(f"{where}: Tab walks " + ", ".join(f"{r} \"{n}\"" for r, n in stops))


def shown_window(app, timeout, title, roles=WINDOW_ROLES):
    def probe():
        for window in windows(app):
            if (window is not None and safe(window.get_role) in roles and has_state(window, Atspi.StateType.SHOWING)
                    and (safe(window.get_name, "") or "").startswith(title)):
                return window
        return None
    return wait_for(f"window \"{title}\"", timeout, probe, lambda: windows_shown(app))


def named(window, role, name):
    for node in walk(window):
        if safe(node.get_role) == role and safe(node.get_name, "") == name:
            return node
    raise Failure(f"no {role.value_nick} \"{name}\" in {describe(window)}; it holds: " +
                  ", ".join(describe(n) for n in walk(window) if safe(n.get_role) in CONTROL_ROLES))


def close_with(app, window, button, timeout):
    press(named(window, Atspi.Role.PUSH_BUTTON, button))
    wait_for(f"closing of {describe(window)}", timeout, lambda: not has_state(window, Atspi.StateType.SHOWING),
             lambda: windows_shown(app))


def read_kalvo_window(app, main, timeout):
    sweep(main, "the main window")
    style = next((n for n in walk(main) if safe(n.get_role) == Atspi.Role.COMBO_BOX), None)
    if style is None:
        finding("the main window has no combo box of the styles")
    else:
        if labels_of(style) != [STYLE_LABEL]:
            finding(f"the style box {describe(style)} is labelled {labels_of(style)}, not \"{STYLE_LABEL}\"")
        field = next((n for n in walk(style) if safe(n.get_role) == Atspi.Role.TEXT), None)
        value = text_of(field) if field is not None else ""
        # Qt's name of a combo box on Linux is its value: the style, read as such after the label.
        if not value or safe(style.get_name, "") != value:
            finding(f"the style box {describe(style)} does not read its value \"{value}\"")
        else:
            say(f"the style box reads \"{STYLE_LABEL}\", then its value \"{value}\"")
    point_at(main)
    expect_walk(tab_walk(app, timeout, "the main window"), KALVO_TAB_ORDER, "the main window")

    # The details from the tool bar, whose buttons take no focus but are reached as a screen reader's review
    # reaches them.
    press(named(main, Atspi.Role.PUSH_BUTTON, DETAILS))
    details = shown_window(app, timeout, DETAILS, {Atspi.Role.DIALOG})
    sweep(details, "the certificate details")
    box = next((n for n in walk(details) if safe(n.get_role) == Atspi.Role.COMBO_BOX), None)
    stops = tab_walk(app, timeout, "the certificate details")
    if box is None or not stops or stops[0][0] != "combo box":
        finding(f"the certificate details do not start in their combo box; Tab went {stops}")
    else:
        expect_walk(stops[1:], DETAILS_TAB_ORDER, "the certificate details")
    close_with(app, details, "Zapri", timeout)

    press_keys((ALT, ord("p")), ord("o"))
    about = shown_window(app, timeout, ABOUT, {Atspi.Role.DIALOG})
    sweep(about, "the About box")
    say("the About box reads: " + " | ".join(box_texts(about)))
    close_with(app, about, "Zapri", timeout)

    press_keys((ALT, ord("p")), ord("d"))
    diagnostics = shown_window(app, timeout, DIAGNOSTICS, {Atspi.Role.DIALOG})
    sweep(diagnostics, "the diagnostics")
    close_with(app, diagnostics, "Zapri", timeout)
    say("the diagnostics read")

    press(named(main, Atspi.Role.PUSH_BUTTON, VERIFY_PIN))
    dialog = shown_window(app, timeout, VERIFY_PIN, {Atspi.Role.DIALOG})
    sweep(dialog, "the PIN dialog")
    field = named(dialog, Atspi.Role.PASSWORD_TEXT, "PIN")
    if labels_of(field) != ["PIN"]:
        finding(f"the PIN field is labelled {labels_of(field)}, not \"PIN\"")
    start = settled_focus(app, timeout)
    if start is None or identity(start) != identity(field):
        finding(f"the PIN dialog starts on {describe(start) if start else 'nothing'}, not in the PIN field")
    close_with(app, dialog, "Prekini", timeout)
    cancelled = shown_window(app, timeout, PIN_CANCELLED, {Atspi.Role.ALERT})
    sweep(cancelled, "the box after Prekini")
    press(default_button(cancelled))
    say(f"the PIN dialog, left with Prekini, is followed by the box \"{PIN_CANCELLED}\"")


def start_kalvo(pid, timeout):
    """Kalvo's start as a user meets it: its boxes read and answered, then the focus in the first memo. Returns
    the application and the main window."""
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
    return app, main


def read_kalvo(pid, timeout):
    app, main = start_kalvo(pid, timeout)
    read_kalvo_window(app, main, timeout)


def read_kalvo_notice(pid, timeout):
    """Kalvo over a store without the issuer: the notice's words in its frame's name, which a screen reader says
    as the focus enters the frame (Shift+Tab from the first memo), since the label itself takes no focus."""
    app, main = start_kalvo(pid, timeout)
    notice = wait_for(f"notice \"{NOTICE_NAME}\" shown", timeout, lambda: next(
        (n for n in walk(main) if has_state(n, Atspi.StateType.SHOWING)
         and (safe(n.get_name, "") or "").startswith(NOTICE_NAME)), None), lambda: windows_shown(app))
    sweep(main, "the main window with the issuer notice")
    if not (safe(notice.get_name, "") or "").startswith(NOTICE_NAME + ": " + NOTICE_TEXT):
        finding(f"the issuer notice's frame is named \"{safe(notice.get_name, '')}\", without the notice's words")
    else:
        say(f"the issuer notice's frame reads \"{safe(notice.get_name, '')}\"")
    point_at(main)
    memo = settled_focus(app, timeout)
    press_keys((SHIFT, KEY_TAB))
    node = settled_focus(app, timeout, memo)
    parent = safe(node.get_parent) if node is not None else None
    if node is None or parent is None or identity(parent) != identity(notice):
        finding(f"Shift+Tab from the first memo goes to {describe(node) if node else 'nothing'}, not into the notice")
    else:
        say(f"Shift+Tab from the first memo enters {describe(parent)} at {describe(node)}")


def read_keypad(pid, timeout):
    app = wait_for("the keypad's guidance on the accessibility bus", timeout, lambda: application(pid),
                   lambda: "no such application")
    window = shown_window(app, timeout, KEYPAD_TITLE)
    point_at(window)
    sweep(window, "the keypad's guidance")
    texts = box_texts(window)
    if not any("tipkovnici čitalnika" in text for text in texts):
        finding(f"the keypad's guidance reads {texts}, not where to type the code")
    say("the keypad's guidance reads: " + " | ".join(texts))
    node = settled_focus(app, timeout)
    if node is None or safe(node.get_name, "") != "Prekini" or not safe(node.get_description, ""):
        finding(f"the keypad's guidance starts on {describe(node) if node else 'nothing'}, not on \"Prekini\" "
                "with what it does")


def summary(app):
    for window in windows(app):
        if window is None:
            continue
        for node in walk(window):
            if (safe(node.get_role) == Atspi.Role.LABEL and has_state(node, Atspi.StateType.SHOWING)
                    and (safe(node.get_name, "") or "").startswith(SUMMARY_NAME)):
                return node
    return None


def read_mirtan(pid, timeout):
    app = wait_for("Mirtan on the accessibility bus", timeout, lambda: application(pid),
                   lambda: "applications " + ", ".join(
                       f"{safe(a.get_name, '?')} (pid {safe(a.get_process_id)})"
                       for a in windows(Atspi.get_desktop(0)) if a is not None))
    say(f"Mirtan is on the accessibility bus as \"{safe(app.get_name, '')}\"")
    # Mirtan runs its job when its window is activated, which twm does for the window under the pointer.
    window = wait_for(f"window \"{MIRTAN_TITLE}\"", timeout,
                      lambda: next((w for w in windows(app) if w is not None and has_state(
                          w, Atspi.StateType.SHOWING) and safe(w.get_name, "") == MIRTAN_TITLE), None),
                      lambda: windows_shown(app))
    point_at(window)
    node = wait_for(f"summary \"{SUMMARY_NAME}\" shown", timeout, lambda: summary(app),
                    lambda: windows_shown(app))
    # A screen reader reads a label by its name alone (Orca reads neither its description nor, with Qt, a text).
    said = safe(node.get_name, "") or ""
    if SUMMARY_START not in said:
        finding(f"the summary {describe(node)} is read by its name, which lacks its lines (\"{SUMMARY_START}...\"); "
                f"its description: \"{safe(node.get_description, '') or ''}\"")
    else:
        say(f"the summary reads: {said}")
    sweep(window, "Mirtan's window")
    say(f"Mirtan's window is a {safe(window.get_role_name, '?')} \"{safe(window.get_name, '')}\"")
    status = [safe(n.get_name, "") for n in walk(window)
              if safe(n.get_role) == Atspi.Role.LABEL and (safe(n.get_name, "") or "").startswith("Stanje")]
    if status != [MIRTAN_STATUS]:
        finding(f"Mirtan's status line reads {status}, not \"{MIRTAN_STATUS}\"")
    else:
        say(f"Mirtan's status line reads \"{MIRTAN_STATUS}\"")
    # A screen reader hears what has the focus: Qt passes the summary's alert on to none.
    start = settled_focus(app, timeout)
    if start is None or identity(start) != identity(node):
        finding(f"Mirtan's summary has not the focus when the run ends; {describe(start) if start else 'nothing'} has")
    expect_walk(tab_walk(app, timeout, "Mirtan's window"), [("label", said)] + MIRTAN_TAB_ORDER, "Mirtan's window")


def main():
    readers = {"kalvo": read_kalvo, "kalvo-notice": read_kalvo_notice, "keypad": read_keypad, "mirtan": read_mirtan}
    if len(sys.argv) != 4 or sys.argv[1] not in readers:
        print(__doc__, file=sys.stderr)
        return 2
    program, pid, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    Atspi.init()
    try:
        readers[program](pid, timeout)
    except Failure as failure:
        print(f"atspi: {program}: {failure}", file=sys.stderr, flush=True)
        return 1
    if findings:
        print(f"atspi: {program}: {len(findings)} finding(s), listed above", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
