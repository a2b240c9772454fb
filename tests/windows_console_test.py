#!/usr/bin/env python3
"""loopcut.exe under Wine: when it has a console of its own, it asks for Enter
before it ends; started from a console someone else holds, or with standard
input redirected, it never waits.

usage: windows_console_test.py WINE LOOPCUT_EXE

Started on a terminal of its own, Wine gives the program a console with no
other process in it, as Windows does on a double-click or a dropped file.
Started through cmd /c, the console holds cmd too, as when a user types the
command. Exits 77 (skipped) where there is no pseudo-terminal, unless CI is
set: then that fails.
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

PROMPT = "Press Enter to close."
STARTUP_LIMIT = 90  # seconds: Wine may be setting up its prefix
PAUSE = 2.0  # seconds the program must keep waiting once it asked

failures = []

try:
    import pty
except ImportError:
    pty = None


def visible_text(raw):
    """What a terminal shows: Wine's console draws with escape sequences and
    moves the cursor over the blanks."""
    text = re.sub(rb"\x1b\[1C", b" ", raw)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    return text.decode("utf-8", "replace").replace("\r", "")


def wait_status(pid):
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def run_on_terminal(argv, cwd, stdin_pipe=False, stdout_file=None, answer=True):
    """Runs argv with a pseudo-terminal as its console (standard input on a pipe
    that stays open, if stdin_pipe; standard output into stdout_file, if
    given). Answers the prompt with Enter once it has kept waiting for PAUSE
    seconds. Returns (exit status, text shown, whether it was still waiting
    PAUSE seconds after the prompt or None)."""
    read_end, write_end = os.pipe() if stdin_pipe else (None, None)
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        if stdin_pipe:
            os.dup2(read_end, 0)
        if stdout_file is not None:
            os.dup2(os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
        os.execv(argv[0], argv)
    if stdin_pipe:
        os.close(read_end)
    raw = b""
    still_waiting = None
    start = time.monotonic()
    while time.monotonic() - start < STARTUP_LIMIT:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                data = os.read(terminal, 4096)
            except OSError:
                data = b""
            if not data:
                break
            raw += data
        if still_waiting is None and PROMPT in visible_text(raw):
            time.sleep(PAUSE)
            done, raw_status = os.waitpid(pid, os.WNOHANG)
            still_waiting = done == 0
            if done != 0:
                os.close(terminal)
                return os.waitstatus_to_exitcode(raw_status), visible_text(raw), still_waiting
            if not answer:
                break
            os.write(terminal, b"\r")
    else:
        os.kill(pid, signal.SIGKILL)
        wait_status(pid)
        os.close(terminal)
        return None, visible_text(raw), still_waiting
    status = wait_status(pid)
    os.close(terminal)
    if write_end is not None:
        os.close(write_end)
    return status, visible_text(raw), still_waiting


def check(condition, message):
    if not condition:
        failures.append(message)


def main():
    wine, exe = sys.argv[1:3]
    exe = os.path.abspath(exe)
    if pty is None or not os.path.exists("/dev/ptmx"):
        print("no pseudo-terminals here")
        sys.exit(1 if os.environ.get("CI") else 77)
    with tempfile.TemporaryDirectory() as work:
        # A console of its own: the prompt comes last, the program waits, and
        # Enter ends it with the run's own status (1: there is no music.dat).
        status, text, waiting = run_on_terminal([wine, exe, "T1"], work)
        check("music.dat not found." in text, f"own console: the run's message is missing: {text!r}")
        check(text.rstrip().endswith(PROMPT), f"own console: the prompt is not last: {text!r}")
        check(waiting is True, "own console: it did not wait for Enter")
        check(status == 1, f"own console: exit status {status} after Enter, not 1")

        status, text, waiting = run_on_terminal([wine, exe, "--version"], work)
        check(waiting is True and status == 0, f"own console, --version: waited {waiting}, status {status}")

        # The same console, but standard input redirected: no prompt, no wait.
        status, text, waiting = run_on_terminal([wine, exe, "--version"], work, stdin_pipe=True)
        check(PROMPT not in text, f"redirected input: it asked for Enter: {text!r}")
        check(status == 0 and "loopcut " in text, f"redirected input: status {status}, shown {text!r}")

        # The same console, but standard output redirected: no prompt that
        # nobody would see, no wait; the output is all in the file.
        log = os.path.join(work, "out.txt")
        status, text, waiting = run_on_terminal([wine, exe, "--version"], work, stdout_file=log)
        with open(log, "rb") as f:
            logged = f.read()
        check(PROMPT.encode() not in logged and PROMPT not in text, "redirected output: it asked for Enter")
        check(status == 0 and logged.startswith(b"loopcut "), f"redirected output: status {status}, {logged!r}")

        # Typed in a console that cmd holds: no prompt, no wait.
        status, text, waiting = run_on_terminal([wine, "cmd", "/c", exe, "--version"], work)
        check(PROMPT not in text, f"started from cmd: it asked for Enter: {text!r}")
        check(status == 0 and "loopcut " in text, f"started from cmd: status {status}, shown {text!r}")

        # No console at all, as the test harness starts it: input on a pipe
        # that stays open, output captured. It must end by itself.
        with tempfile.TemporaryFile() as out, subprocess.Popen(
                [wine, exe, "--version"], cwd=work, stdin=subprocess.PIPE, stdout=out,
                stderr=subprocess.DEVNULL) as child:
            try:
                child.wait(timeout=STARTUP_LIMIT)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            child.stdin.close()
            out.seek(0)
            shown = out.read()
            check(child.returncode == 0 and PROMPT.encode() not in shown,
                  f"harness: status {child.returncode}, output {shown!r}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("waits in a console of its own only")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
