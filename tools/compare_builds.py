#!/usr/bin/env python3
"""Runs two builds of loopcut on the same archive and compares what they write.

usage: compare_builds.py ARCHIVE REFERENCE CANDIDATE RUN [RUN ...]

REFERENCE and CANDIDATE are commands, split on blanks, that start loopcut
(for instance "build/default/loopcut" and "qemu-aarch64 -L /usr/aarch64-linux-gnu
build/aarch64/loopcut"). Each RUN is one set of options, such as "T9 2 F30 P1".
For every run both builds must print the same lines (line ends aside), exit
alike, and write files of the same names and sizes whose bytes agree exactly,
except in the fade window, the last |fade| seconds of each file, where a curve
other than the linear one may differ by one in a sample: there the standard
pow and cos decide the last bits of the gain, which the platforms' libraries
are free to round differently.
"""

import os
import shlex
import struct
import subprocess
import sys
import tempfile

BYTES_PER_SECOND = 176400


def parse_fade(options):
    fade, pattern = 0, 0
    for word in options:
        if word[:1] in "fF":
            digits = word[1:].lstrip("+")
            value = int(digits) if digits.lstrip("-").isdigit() else 0
            fade = value if word[0] == "f" else -value
        elif word[:1] in "pP":
            pattern = int(word[1:] or 0)
    return abs(fade), pattern


def run(command, options, work, archive):
    os.makedirs(work)
    os.symlink(os.path.abspath(archive), os.path.join(work, "music.dat"))
    result = subprocess.run(command + options, cwd=work, capture_output=True)
    return result.returncode, result.stdout.replace(b"\r\n", b"\n")


def compare_files(a, b, window, exact):
    """Returns (samples, faded samples, faded samples differing, largest difference, problem)."""
    with open(a, "rb") as f:
        data_a = f.read()
    with open(b, "rb") as f:
        data_b = f.read()
    if len(data_a) != len(data_b):
        return 0, 0, 0, 0, f"sizes differ: {len(data_a)} and {len(data_b)}"
    fade_from = len(data_a) - window
    if data_a[:fade_from] != data_b[:fade_from]:
        first = next(i for i in range(fade_from) if data_a[i] != data_b[i])
        return 0, 0, 0, 0, f"byte {first} outside the fade window differs"
    count = window // 2
    samples_a = struct.unpack(f"<{count}h", data_a[fade_from:])
    samples_b = struct.unpack(f"<{count}h", data_b[fade_from:])
    differences = [abs(x - y) for x, y in zip(samples_a, samples_b) if x != y]
    largest = max(differences, default=0)
    problem = ""
    if largest > 1 or (exact and differences):
        problem = f"{len(differences)} faded samples differ, by up to {largest}"
    return (len(data_a) - 44) // 2, count, len(differences), largest, problem


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    # The runs happen in scratch folders: paths given relative to here must hold there.
    reference, candidate = ([os.path.abspath(w) if os.path.exists(w) else w for w in shlex.split(c)]
                            for c in sys.argv[2:4])
    archive = sys.argv[1]
    failures = 0
    total_samples = total_differences = 0
    with tempfile.TemporaryDirectory(prefix="loopcut-compare-") as scratch:
        for index, text in enumerate(sys.argv[4:]):
            options = text.split()
            seconds, pattern = parse_fade(options)
            dir_a = os.path.join(scratch, f"{index}-reference")
            dir_b = os.path.join(scratch, f"{index}-candidate")
            status_a, out_a = run(reference, options, dir_a, archive)
            status_b, out_b = run(candidate, options, dir_b, archive)
            problems = []
            if (status_a, out_a) != (status_b, out_b):
                problems.append(f"exit {status_a} and {status_b}, output {out_a!r} and {out_b!r}")
            names_a = sorted(os.listdir(dir_a))
            names_b = sorted(os.listdir(dir_b))
            if names_a != names_b:
                problems.append(f"file names differ: {names_a} and {names_b}")
            samples = faded = differing = largest = 0
            for name in names_a:
                if name == "music.dat" or name not in names_b:
                    continue
                n, f, d, worst, problem = compare_files(os.path.join(dir_a, name), os.path.join(dir_b, name),
                                                        seconds * BYTES_PER_SECOND, pattern == 1)
                samples, faded, differing, largest = samples + n, faded + f, differing + d, max(largest, worst)
                if problem:
                    problems.append(f"{name}: {problem}")
            total_samples += samples
            total_differences += differing
            verdict = "ok" if not problems else "FAILED: " + "; ".join(problems)
            print(f"loopcut {text}: {samples} samples compared, {faded} of them faded; {differing} differ"
                  f" (by at most {largest}): {verdict}")
            failures += bool(problems)
    print(f"in all: {total_samples} samples compared, {total_differences} differ; {failures} run(s) failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
