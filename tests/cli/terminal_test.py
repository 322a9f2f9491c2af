#!/usr/bin/env python3
"""kalvo-cli pin typed at a terminal: a pseudo-terminal (under Wine, the console Wine makes of it) gets the prompt,
the typed PIN reaches the module without being echoed, and on POSIX the terminal's echo is back afterwards.

Usage: terminal_test.py FAKE_PKCS11 FAKE_PCSC [EMULATOR...] KALVO_CLI
"""
import os
import pty
import re
import select
import sys
import termios
import time

WAIT = 30  # seconds; a first start of Wine takes a few


def run_typing(command, typed):
    """Runs command on a new pseudo-terminal, types `typed` and Enter once the prompt shows and the terminal's
    echo is off; (status, output, whether the terminal echoes afterwards)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["KALVO_FAKE_PKCS11_LABELS"] = "HPC-Qualified,HPC-Entry"
        os.environ["KALVO_FAKE_PKCS11_PIN"] = "1234"
        try:
            os.execv(command[0], command)
        finally:
            os._exit(127)
    output = b""
    typed_at = None
    status = None
    end = time.monotonic() + WAIT
    # Until the program has ended and its output is read: Wine's own services, when this program started them,
    # hold the terminal open after it has gone.
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the program has ended and its side of the terminal is gone
                break
            if not chunk:
                break
            output += chunk
        elif status is not None:
            break
        if status is None:
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            status = wait_status if done else None
        # Wine's console takes the terminal over (raw, without echo) only when the program reads, and drops
        # what was typed before; a POSIX program turns echo off before it prompts.
        if typed_at is None and b"PIN: " in strip(output) and not termios.tcgetattr(fd)[3] & termios.ECHO:
            os.write(fd, typed.encode() + b"\r")
            typed_at = len(output)
    echo_on = termios.tcgetattr(fd)[3] & termios.ECHO
    stop = time.monotonic() + 10
    while status is None and time.monotonic() < stop:
        done, wait_status = os.waitpid(pid, os.WNOHANG)
        status = wait_status if done else time.sleep(0.05)
    if status is None:
        os.kill(pid, 9)
        _, status = os.waitpid(pid, 0)
    os.close(fd)
    if typed_at is None:
        sys.exit(f"no prompt with the echo off within {WAIT} s: {output!r}")
    return os.waitstatus_to_exitcode(status), strip(output).decode("utf-8", "replace"), echo_on


def strip(text):
    """The text without the terminal control sequences that Wine's console writes; it moves the cursor forward
    where a blank stands."""
    text = re.sub(rb"\x1b\[([0-9]*)C", lambda m: b" " * int(m.group(1) or 1), text)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", b"", text)


def main():
    module, pcsc, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    # Wine's console keeps the terminal raw and echoes by itself; a POSIX program must give echo back.
    posix_program = len(command) == 1
    command += ["pin", "verify", "--module", module, "--pcsc-library", pcsc]
    failures = []
    for typed, status, message in [("1234", 0, "Preverjanje PIN uspelo!"), ("1235", 1, "Preverjanje PIN ni uspelo!")]:
        code, output, echo_on = run_typing(command, typed)
        if code != status or message not in output:
            failures.append(f"typed {typed}: status {code}, output {output!r}")
        if typed in output:
            failures.append(f"typed {typed}: the PIN was echoed: {output!r}")
        if posix_program and not echo_on:
            failures.append(f"typed {typed}: the terminal was left without echo")
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
