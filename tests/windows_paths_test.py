#!/usr/bin/env python3
"""loopcut.exe under Wine: every path it prints of its files uses Windows'
separator, a backslash, throughout, whether the folder came with -o in
Windows' form, with forward slashes, or as the folder beside a dropped
archive: "loopcut files", or an earlier run's "loopcut" where only that is
there.

usage: windows_paths_test.py WINE LOOPCUT_EXE

Wine's drive Z: is the root of the Linux file system: the test's folder
/tmp/x is Z:\\tmp\\x to the program.
"""

import os
import subprocess
import sys
import tempfile

TRACK_1_END = 23472352  # the archive's bytes up to track 1's loop end
TITLE = "始まりの朝"

failures = []


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run(wine, exe, args, cwd):
    result = subprocess.run([wine, exe] + args, cwd=cwd, capture_output=True, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}:\n  got      {got!r}\n  expected {expected!r}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    wine, exe = sys.argv[1], os.path.abspath(sys.argv[2])
    summary = "track=1-1 , repeat=1 , fade=0 , fade pattern=0\n"
    with tempfile.TemporaryDirectory(prefix="loopcut-paths-") as work:
        archive = os.path.join(work, "music.dat")
        # Not silence, which the run would point out: a byte that is not 0
        # in every frame.
        with open(archive, "wb") as f:
            f.write(bytes([1, 0, 0, 0]) * (TRACK_1_END // 4))
        os.makedirs(os.path.join(work, "old", "loopcut"))
        os.link(archive, os.path.join(work, "old", "music.dat"))
        win_work = windows_path(work)
        cases = [
            # -o in Windows' own form: the file joins it with a backslash.
            (["-o", win_work + "\\out", "-a", "music.dat", "T1", "1"],
             summary + f"Create {win_work}\\out\\{TITLE}.wav ...\n"),
            # Forward slashes typed, or mixed, come out as backslashes.
            (["-o", "out/sub", "-a", "music.dat", "T1", "1"], summary + f"Create out\\sub\\{TITLE}.wav ...\n"),
            (["-o", win_work.replace("\\", "/") + "/mixed\\in/", "-a", "music.dat", "T1", "1", "--playlist"],
             summary + f"Create {win_work}\\mixed\\in\\{TITLE}.wav ...\nCreate {win_work}\\mixed\\in\\playlist.m3u8 ...\n"),
            # A dropped archive named with forward slashes: the folder beside it, and its files.
            ([win_work.replace("\\", "/") + "/music.dat", "T1", "1"],
             f"Writing into {win_work}\\loopcut files\n" + summary +
             f"Create {win_work}\\loopcut files\\{TITLE}.wav ...\n"),
            # Beside an earlier run's folder, which is still used.
            ([win_work + "\\old\\music.dat", "T1", "1"],
             f"Writing into {win_work}\\old\\loopcut\n" + summary + f"Create {win_work}\\old\\loopcut\\{TITLE}.wav ...\n"),
        ]
        for args, expected in cases:
            status, out = run(wine, exe, args, work)
            check(" ".join(args), (status, out), (0, expected))
        # A folder that cannot be made: its message names it with backslashes.
        with open(os.path.join(work, "taken"), "wb"):
            pass
        status, out = run(wine, exe, ["-o", "taken/sub", "-a", "music.dat", "T1", "1"], work)
        if status != 1 or not out.startswith(summary + "cannot create taken\\sub: "):
            failures.append(f"-o taken/sub: exit {status}, {out!r}")
        for folder in ("out/sub", "mixed/in", "loopcut files", "old/loopcut"):
            if not os.path.exists(os.path.join(work, folder, TITLE + ".wav")):
                failures.append(f"no file written into {folder}")
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failed" if failures else "all paths printed with backslashes")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
