#!/usr/bin/env python3
"""loopcut.exe under Wine: when it has a console of its own, it shows what a
run will do and asks for more options before it, and asks for Enter before it
ends; started from a console someone else holds, or with standard input or
output redirected, it never asks nor waits. Its progress line fits the
console's width.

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
import struct
import subprocess
import sys
import tempfile
import time

PROMPT = "Press Enter to close."
QUESTION = "Options (Enter to go ahead):"
CLOSE = object()  # the answer that closes the console's terminal instead
ARCHIVE_BYTES = 567232908  # up to track 31's loop end
STARTUP_LIMIT = 90  # seconds: Wine may be setting up its prefix
PAUSE = 2.0  # seconds the program must keep waiting once it asked

failures = []

try:
    import fcntl
    import pty
    import termios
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


def wait_status_within(pid, seconds):
    """The exit status, or None for a process that was still running after
    `seconds` (and is then killed)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done != 0:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)
    wait_status(pid)
    return None


class Asked:
    """What became of the question before a run: whether it was asked, and
    whether the program was still waiting for the answer PAUSE seconds later,
    the run not begun; and all that the terminal received."""
    def __init__(self):
        self.asked = False
        self.waited = None
        self.raw = b""


def run_on_terminal(argv, cwd, stdin_pipe=False, stdout_file=None, answer=True, options=None, columns=None,
                    asked=None):
    """Runs argv with a pseudo-terminal as its console (standard input on a pipe
    that stays open, if stdin_pipe; standard output into stdout_file, if
    given; the terminal `columns` wide, if given). Answers the question before
    a run with `options` (bytes, then Enter; None: no answer; CLOSE: closes the
    terminal, which the program outlives as under nohup) once it has kept
    waiting for PAUSE seconds, noting that in `asked`; and the prompt at the
    end with Enter, likewise. Returns (exit status, text shown, whether it was
    still waiting PAUSE seconds after the prompt or None)."""
    read_end, write_end = os.pipe() if stdin_pipe else (None, None)
    asked = asked if asked is not None else Asked()
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        if options is CLOSE:
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        if columns is not None:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, columns, 0, 0))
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
            asked.raw = raw
        if not asked.asked and QUESTION in visible_text(raw):
            asked.asked = True
            if options is not None:
                time.sleep(PAUSE)
                done, raw_status = os.waitpid(pid, os.WNOHANG)
                asked.waited = done == 0 and "Create" not in visible_text(raw)
                if done != 0:
                    os.close(terminal)
                    return os.waitstatus_to_exitcode(raw_status), visible_text(raw), still_waiting
                if options is CLOSE:
                    os.close(terminal)
                    return wait_status_within(pid, STARTUP_LIMIT), visible_text(raw), still_waiting
                os.write(terminal, options + b"\r")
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


def pieces(raw):
    """What a terminal shows, piece by piece: the text between one return or
    line end and the next."""
    text = re.sub(rb"\x1b\[1C", b" ", raw)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    return re.split(r"[\r\n]", text.decode("utf-8", "replace"))


def game_folder(work, name):
    """A folder holding a music.dat as long as the tracks need (sparse: its
    audio is silence); returns the folder and the archive's path as the
    Windows program sees it, as Explorer hands over a dropped file."""
    folder = os.path.join(work, name)
    os.mkdir(folder)
    with open(os.path.join(folder, "music.dat"), "wb") as archive:
        archive.truncate(ARCHIVE_BYTES)
    return folder, "Z:" + os.path.join(folder, "music.dat").replace("/", "\\")


def folder_windows(folder):
    return "Z:" + folder.replace("/", "\\")


def made(folder):
    """The files a run made beside the archive."""
    made_folder = os.path.join(folder, "loopcut files")
    return sorted(os.listdir(made_folder)) if os.path.isdir(made_folder) else []


TRACK_31 = "タイトル画面"


def main():
    wine, exe = sys.argv[1:3]
    exe = os.path.abspath(exe)
    if pty is None or not os.path.exists("/dev/ptmx"):
        print("no pseudo-terminals here")
        sys.exit(1 if os.environ.get("CI") else 77)
    with tempfile.TemporaryDirectory() as work:
        # A console of its own: what the run will do, then the question; the
        # program waits for it. Enter goes ahead; the prompt comes last, the
        # program waits, and Enter ends it with the run's own status (1: there
        # is no music.dat).
        asked = Asked()
        status, text, waiting = run_on_terminal([wine, exe, "T1"], work, options=b"", asked=asked)
        here = "Z:" + os.path.realpath(work).replace("/", "\\")
        check(asked.waited is True, f"own console: it did not wait for options: {text!r}")
        preview = f"Writing into {here}\ntrack=1-1 , repeat=2 , fade=0 , fade pattern=0\n{QUESTION}"
        check(preview in text, f"own console: not what the run will do, then the question: {text!r}")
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

        # A dropped archive, and options typed at the question: read after
        # the given ones, quotes and all.
        folder, archive = game_folder(work, "typed")
        asked = Asked()
        status, text, waiting = run_on_terminal([wine, exe, archive, "T31", "1"], folder,
                                                options=b'--format=mp3 --album="Game Music"', asked=asked)
        drop_preview = (f"Writing into {folder_windows(folder)}\\loopcut files\n"
                        f"track=31-31 , repeat=1 , fade=0 , fade pattern=0\n{QUESTION}")
        check(asked.waited is True, f"typed options: it did not wait for them: {text!r}")
        check(drop_preview in text, f"typed options: not what the run will do, then the question: {text!r}")
        check(status == 0 and made(folder) == [TRACK_31 + ".mp3"],
              f"typed options: status {status}, made {made(folder)}: {text!r}")
        if made(folder) == [TRACK_31 + ".mp3"]:
            with open(os.path.join(folder, "loopcut files", TRACK_31 + ".mp3"), "rb") as mp3:
                tag = mp3.read(4096)
            check(b"Game Music" in tag and b'"Game' not in tag, f"typed options: the album tag: {tag[:200]!r}")

        # Enter, and input that has closed, go ahead as given. (Wine's
        # console drops a Ctrl+Z from a line: there it reads as Enter.)
        for name, answer in (("enter", b""), ("closed", CLOSE)):
            folder, archive = game_folder(work, name)
            asked = Asked()
            status, text, waiting = run_on_terminal([wine, exe, archive, "T31", "1"], folder, options=answer,
                                                    asked=asked)
            check(asked.waited is True, f"{name}: it did not wait for options: {text!r}")
            check(status == 0 and made(folder) == [TRACK_31 + ".wav"],
                  f"{name}: status {status}, made {made(folder)}: {text!r}")

        # Typed options meet the same checks as given ones.
        folder, archive = game_folder(work, "refused")
        status, text, waiting = run_on_terminal([wine, exe, archive, "T31", "1"], folder, options=b"--format=mp4")
        check("unknown format: mp4 (" in text and status == 2 and made(folder) == [],
              f"refused options: status {status}, made {made(folder)}: {text!r}")

        # Started from cmd, or with input or output redirected: no question;
        # the run goes ahead at once.
        for name, argv, redirect in (("cmd", [wine, "cmd", "/c", exe], {}),
                                     ("redirected input", [wine, exe], {"stdin_pipe": True}),
                                     ("redirected output", [wine, exe], {"stdout_file": "out.txt"})):
            folder, archive = game_folder(work, name.replace(" ", "-"))
            if "stdout_file" in redirect:
                redirect = {"stdout_file": os.path.join(folder, "out.txt")}
            asked = Asked()
            status, text, waiting = run_on_terminal(argv + [archive, "T31", "1"], folder, asked=asked, **redirect)
            logged = ""
            if "stdout_file" in redirect:
                with open(redirect["stdout_file"], "rb") as f:
                    logged = f.read().decode("utf-8", "replace")
            check(not asked.asked and QUESTION not in logged, f"{name}: it asked for options: {text!r} {logged!r}")
            check(status == 0 and made(folder) == [TRACK_31 + ".wav"],
                  f"{name}: status {status}, made {made(folder)}: {text!r}")

        # The progress line fits the console: at 40 columns it drops the rate
        # where the time left is shown; at 80 it has room for all of it.
        for columns in (40, 80):
            folder, archive = game_folder(work, f"columns-{columns}")
            asked = Asked()
            status, text, waiting = run_on_terminal([wine, exe, archive, "T25-31", "1"], folder, options=b"",
                                                    columns=columns, asked=asked)
            draws = [piece for piece in pieces(asked.raw) if " %" in piece and "tracks" in piece]
            whole = [draw for draw in draws if "MB/s" in draw and "left" in draw]
            check(status == 0 and len(draws) >= 7, f"{columns} columns: status {status}, drawn {draws!r}")
            check(all(len(draw.rstrip()) < columns for draw in draws), f"{columns} columns: too wide: {draws!r}")
            check(bool(whole) == (columns == 80), f"{columns} columns: the whole line drawn {whole!r}")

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
        print("asks and waits in a console of its own only; the progress fits the console")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
