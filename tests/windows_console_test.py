#!/usr/bin/env python3
"""loopcut.exe under Wine: when it has a console of its own, it shows what a
run will do and asks for more options before it (a format's name alone, help
and a refused line each answered, the last two by the question again), and
asks for Enter before it ends; with no archive found there, the Open dialog
chooses one, or, cancelled, the program says how to give it. Started from a
console someone else holds, or with standard input or output redirected, it
never asks nor waits. Its progress line fits the console's width.

usage: windows_console_test.py WINE LOOPCUT_EXE [--open-dialog]

With --open-dialog, only Wine's own Open dialog instead, on a virtual
display (Xvfb) of its own, answered by typing into it (xdotool): its title,
the folder it starts in, and the archive chosen there. Exits 77 (skipped)
where either program is missing, unless CI is set: then that fails.

Started on a terminal of its own, Wine gives the program a console with no
other process in it, as Windows does on a double-click or a dropped file.
Started through cmd /c, the console holds cmd too, as when a user types the
command. The dialog is answered through the test-only variable that stands
in for it (LOOPCUT_TEST_OPEN_DIALOG_ANSWER); without it, Wine's own dialog is
called, and fails at once where there is no display. Exits 77 (skipped)
where there is no pseudo-terminal, unless CI is set: then that fails.
"""

import glob
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

PROMPT = "Press Enter to close."
QUESTION = "Options (Enter to go ahead):"
DROP_HINT = "music.dat not found.\nDrop the game's music.dat on loopcut.exe, or start it again and choose it.\n"
# The folder made beside a dropped archive for its files.
DROP_FOLDER = "loopcut files"
# The test-only variable that answers the Open dialog in its place.
DIALOG_ANSWER = "LOOPCUT_TEST_OPEN_DIALOG_ANSWER"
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
    """What became of the question before a run: whether it was asked and how
    often, and whether the program was still waiting for the first answer
    PAUSE seconds later, the run not begun; and all that the terminal
    received."""
    def __init__(self):
        self.asked = False
        self.count = 0
        self.waited = None
        self.raw = b""


def run_on_terminal(argv, cwd, stdin_pipe=False, stdout_file=None, answer=True, options=None, columns=None,
                    asked=None, env=None):
    """Runs argv with a pseudo-terminal as its console (standard input on a pipe
    that stays open, if stdin_pipe; standard output into stdout_file, if
    given; the terminal `columns` wide, if given; the environment changed by
    `env`, a value None removing its variable). Answers the question before
    a run with `options` (bytes, then Enter; None: no answer; CLOSE: closes the
    terminal, which the program outlives as under nohup; a list: one of
    these for each time the question is asked, in turn, and a question
    beyond them ends the program at once, with status None) once it has kept
    waiting for PAUSE seconds, noting that in `asked`; and the prompt at the
    end with Enter, likewise. Returns (exit status, text shown, whether it was
    still waiting PAUSE seconds after the prompt or None)."""
    read_end, write_end = os.pipe() if stdin_pipe else (None, None)
    asked = asked if asked is not None else Asked()
    answers = options if isinstance(options, list) or options is None else [options]
    environment = dict(os.environ)
    for name, value in (env or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        if CLOSE in (answers or []):
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        if columns is not None:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, columns, 0, 0))
        if stdin_pipe:
            os.dup2(read_end, 0)
        if stdout_file is not None:
            os.dup2(os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
        os.execve(argv[0], argv, environment)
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
        while answers is not None and asked.count < visible_text(raw).count(QUESTION):
            asked.asked = True
            asked.count += 1
            if asked.count > len(answers):  # asked again, where the run should have gone ahead
                time.sleep(PAUSE)
                os.kill(pid, signal.SIGKILL)
                wait_status(pid)
                os.close(terminal)
                return None, visible_text(raw), still_waiting
            options = answers[asked.count - 1]
            if asked.count == 1:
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
        if answers is None and QUESTION in visible_text(raw):
            asked.asked = True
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


def file_kind(folder, name):
    """The format a made file holds, by its first bytes; None for another."""
    path = os.path.join(folder, DROP_FOLDER, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        start = f.read(4)
    return {b"RIFF": "wav", b"fLaC": "flac", b"ID3\x04": "mp3", b"ID3\x03": "mp3", b"OggS": "ogg"}.get(start)


def folder_windows(folder):
    return "Z:" + folder.replace("/", "\\")


def made(folder):
    """The files a run made beside the archive."""
    made_folder = os.path.join(folder, DROP_FOLDER)
    return sorted(os.listdir(made_folder)) if os.path.isdir(made_folder) else []


TRACK_31 = "タイトル画面"


def skip(reason):
    print(reason)
    sys.exit(1 if os.environ.get("CI") else 77)


def answer_the_dialog(found, name, display):
    """Waits for a window called `name` on `display` (xdotool), then types
    music.dat into it and Enter, as a user who knows the archive is in the
    folder the dialog starts in; notes in `found` that it was there."""
    env = dict(os.environ, DISPLAY=display)
    end = time.monotonic() + STARTUP_LIMIT
    pattern = "^" + re.escape(name) + "$"
    while time.monotonic() < end:
        windows = subprocess.run(["xdotool", "search", "--name", pattern], capture_output=True, text=True,
                                 env=env).stdout.split()
        if windows:
            found.append(windows[0])
            time.sleep(PAUSE)  # the dialog drawn and its file name box focused
            for command in (["windowfocus", "--sync", windows[0]], ["type", "--delay", "20", "music.dat"],
                            ["key", "Return"]):
                subprocess.run(["xdotool"] + command, capture_output=True, env=env)
            return
        time.sleep(0.2)


def open_dialog_on_a_display(wine, exe):
    """Wine's own Open dialog, on a display of its own (Xvfb) and in a Wine
    prefix of its own: called the program's title, it starts in the program's
    folder, where typing music.dat chooses the one beside the program, whose
    files then go beside it."""
    missing = [tool for tool in ("Xvfb", "xdotool") if shutil.which(tool) is None]
    if missing:
        skip("not installed: " + ", ".join(missing))
    with tempfile.TemporaryDirectory() as work:
        program, _ = game_folder(work, "program")
        for name in [exe] + glob.glob(os.path.join(os.path.dirname(exe), "*.dll")):
            shutil.copy(name, program)
        elsewhere = os.path.join(work, "elsewhere")
        os.mkdir(elsewhere)
        prefix = os.path.join(work, "prefix")
        read_end, write_end = os.pipe()
        display = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                    "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        env = {"WINEPREFIX": prefix, "DISPLAY": None, DIALOG_ANSWER: None}
        wineserver = os.path.join(os.path.dirname(wine), "wineserver")
        try:
            number = b""
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], STARTUP_LIMIT)
                piece = os.read(read_end, 16) if ready else b""
                if not piece:
                    break
                number += piece
            if not number.strip().isdigit():
                check(False, f"Xvfb gave no display: {number!r}")
                return
            environment = dict(os.environ, WINEPREFIX=prefix)
            environment.pop("DISPLAY", None)
            # The prefix made whole, and its processes gone: a desktop that
            # the prefix started without a display would serve the dialog too.
            subprocess.run([wine, "wineboot", "--init"], env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=STARTUP_LIMIT)
            subprocess.run([wineserver, "-w"], env=environment, timeout=STARTUP_LIMIT)
            env["DISPLAY"] = ":" + number.strip().decode()
            found = []
            answering = threading.Thread(target=answer_the_dialog,
                                         args=(found, "Choose the game's music.dat", env["DISPLAY"]))
            answering.start()
            status, text, waiting = run_on_terminal([wine, os.path.join(program, os.path.basename(exe)), "T31", "1"],
                                                    elsewhere, options=b"", env=env)
            answering.join()
            check(bool(found), f"real dialog: no window called \"Choose the game's music.dat\": {text!r}")
            check(f"Writing into {folder_windows(program)}\\{DROP_FOLDER}\n" in text and status == 0
                  and made(program) == [TRACK_31 + ".wav"] and os.listdir(elsewhere) == [],
                  f"real dialog: status {status}, made {made(program)}, here {os.listdir(elsewhere)}: {text!r}")
        finally:
            subprocess.run([wineserver, "-k"],
                           env=dict(os.environ, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)
            display.terminate()
            display.wait()
            os.close(read_end)


def main():
    wine, exe = sys.argv[1:3]
    exe = os.path.abspath(exe)
    if pty is None or not os.path.exists("/dev/ptmx"):
        skip("no pseudo-terminals here")
    if sys.argv[3:] == ["--open-dialog"]:
        open_dialog_on_a_display(wine, exe)
        for failure in failures:
            print("FAIL:", failure)
        if not failures:
            print("Wine's own Open dialog: its title, the program's folder, the archive chosen there")
        sys.exit(1 if failures else 0)
    with tempfile.TemporaryDirectory() as work:
        # A console of its own: what the run will do, then the question; the
        # program waits for it. Enter goes ahead; the prompt comes last, the
        # program waits, and Enter ends it with the run's own status (1: the
        # archive it was given is not there).
        asked = Asked()
        status, text, waiting = run_on_terminal([wine, exe, "T1", "-a", "game.dat"], work, options=b"", asked=asked)
        here = "Z:" + os.path.realpath(work).replace("/", "\\")
        check(asked.waited is True, f"own console: it did not wait for options: {text!r}")
        preview = f"Writing into {here}\ntrack=1-1 , repeat=2 , fade=0 , fade pattern=0\n{QUESTION}"
        check(preview in text, f"own console: not what the run will do, then the question: {text!r}")
        check("game.dat not found." in text, f"own console: the run's message is missing: {text!r}")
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
        drop_preview = (f"Writing into {folder_windows(folder)}\\{DROP_FOLDER}\n"
                        f"track=31-31 , repeat=1 , fade=0 , fade pattern=0\n{QUESTION}")
        check(asked.waited is True, f"typed options: it did not wait for them: {text!r}")
        check(drop_preview in text, f"typed options: not what the run will do, then the question: {text!r}")
        check(status == 0 and made(folder) == [TRACK_31 + ".mp3"],
              f"typed options: status {status}, made {made(folder)}: {text!r}")
        if made(folder) == [TRACK_31 + ".mp3"]:
            with open(os.path.join(folder, DROP_FOLDER, TRACK_31 + ".mp3"), "rb") as mp3:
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

        # What people type: a format's name alone is that format; help shows
        # the commonest options, one screen, and asks again; a line that the
        # checks refuse, as given ones are, says why and asks again, and the
        # next line counts.
        for name, answers, shown, made_file in (
                ("a format alone", [b"mp3"], "", TRACK_31 + ".mp3"),
                ("help", [b"help", b""], "--loop-points", TRACK_31 + ".wav"),
                ("refused, then a good line", [b"--format=mp4", b"FLAC"], "unknown format: mp4 (", TRACK_31 + ".flac"),
                ("refused, then Enter", [b"go", b""], "repeat must be 1-10\n", TRACK_31 + ".wav")):
            folder, archive = game_folder(work, name.replace(" ", "-").replace(",", ""))
            asked = Asked()
            status, text, waiting = run_on_terminal([wine, exe, archive, "T31", "1"], folder, options=answers,
                                                    asked=asked)
            check(status == 0 and asked.count == len(answers) and made(folder) == [made_file],
                  f"{name}: status {status}, asked {asked.count} times, made {made(folder)}: {text!r}")
            between = text.split(QUESTION)[1] if asked.count > 1 else ""
            check(shown in between, f"{name}: {shown!r} is not shown before the question again: {text!r}")
            check(len(between.splitlines()) <= 21, f"{name}: more than a screen: {between!r}")
            check(file_kind(folder, made_file) == made_file.rsplit(".", 1)[1],
                  f"{name}: {made_file} holds {file_kind(folder, made_file)}")

        # A double-click in a folder without music.dat: the Open dialog (its
        # answer given through the test-only variable that stands in for it)
        # chooses the archive, which is then read as a dropped one: what the
        # run will do with it, then the question; its files go beside it.
        folder, archive = game_folder(work, "chosen")
        elsewhere = os.path.join(work, "elsewhere")
        os.mkdir(elsewhere)
        asked = Asked()
        status, text, waiting = run_on_terminal([wine, exe], elsewhere, options=b"T31 1", asked=asked,
                                                env={DIALOG_ANSWER: archive})
        chosen_preview = (f"Writing into {folder_windows(folder)}\\{DROP_FOLDER}\n"
                          f"track=1-31 , repeat=2 , fade=0 , fade pattern=0\n{QUESTION}")
        check(chosen_preview in text, f"chosen archive: not what its run will do, then the question: {text!r}")
        check(status == 0 and made(folder) == [TRACK_31 + ".wav"] and os.listdir(elsewhere) == [],
              f"chosen archive: status {status}, made {made(folder)}, here {os.listdir(elsewhere)}: {text!r}")

        # The dialog cancelled, or a dialog that cannot be shown (Wine's own,
        # with no display to show it on: called, it fails at once): how to
        # give the archive, the prompt, and the status of a missing archive;
        # no question, since there is nothing to run.
        for name, env in (("cancelled", {DIALOG_ANSWER: ""}),
                          ("no display", {DIALOG_ANSWER: None, "DISPLAY": None, "WAYLAND_DISPLAY": None,
                                          "WINEDEBUG": "-all,+commdlg"})):
            asked = Asked()
            status, text, waiting = run_on_terminal([wine, exe], elsewhere, options=[], asked=asked, env=env)
            called = "trace:commdlg:GetOpenFileNameW" in text
            text = re.sub(r"(?m)^[0-9a-f]+:trace:.*\n", "", text)  # Wine's own lines, to tell it was called
            check(status == 1 and waiting is True and not asked.asked,
                  f"dialog {name}: status {status}, waited {waiting}, asked {asked.asked}: {text!r}")
            check(DROP_HINT in text and text.rstrip().endswith(PROMPT), f"dialog {name}: no hint: {text!r}")
            check(called == (name == "no display"), f"dialog {name}: the system's dialog called {called}: {text!r}")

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
        print("asks, guides and waits in a console of its own only; the progress fits the console")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
