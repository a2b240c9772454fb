#!/usr/bin/env python3
"""Runs two builds of loopcut on the same archive and compares what they write.

usage: compare_builds.py ARCHIVE REFERENCE CANDIDATE RUN [RUN ...]

REFERENCE and CANDIDATE are commands, split on blanks, that start loopcut
(for instance "build/default/loopcut" and "qemu-aarch64 -L /usr/aarch64-linux-gnu
build/aarch64/loopcut", or "node build/web/loopcut.js"); a word that names an
existing file is taken as its absolute path. Each RUN is one set of options, such as "T9 2 F30 P1";
{archive} in it stands for the archive's absolute path. Each run happens in a
scratch folder of its own that holds music.dat, a link to ARCHIVE.
For every run both builds must print the same lines (line ends aside), exit
alike, and write files of the same names whose bytes agree exactly. Where
they differ, the first differing byte is named, and whether it lies in the
fade window (the last |fade| seconds of the file), taking the fade from the
summary line that loopcut itself printed. FLAC files are decoded as well
(with the flac tool), and their samples must agree: two builds of libFLAC
may encode the same samples into other bytes, but here none has so far.
Ogg Vorbis, Opus and MP3 files come from the same samples on every platform,
but their encoders' floating point may round otherwise: where their bytes
differ, both are decoded (with ffmpeg, at 44.1 kHz) and must have the same
length, and the candidate's samples at least 40 dB SNR against the
reference's.
"""

import array
import math
import os
import re
import shlex
import subprocess
import sys
import tempfile

BYTES_PER_SECOND = 176400
LOSSY_EXTENSIONS = (".ogg", ".opus", ".mp3")
LOSSY_SNR_DB = 40.0


def summary_fade(output):
    """The fade's length in seconds, from loopcut's summary line (0 if none)."""
    match = re.search(rb"fade=(-?\d+) , fade pattern=", output)
    return abs(int(match.group(1))) if match else 0


def files_below(top):
    """The files below a folder, as sorted paths relative to it."""
    found = []
    for folder, _, names in os.walk(top):
        found += [os.path.relpath(os.path.join(folder, name), top) for name in names]
    return sorted(found)


def run(command, options, work, archive):
    os.makedirs(work)
    os.symlink(os.path.abspath(archive), os.path.join(work, "music.dat"))
    result = subprocess.run(command + options, cwd=work, capture_output=True)
    return result.returncode, result.stdout.replace(b"\r\n", b"\n")


def decode_flac(path):
    """The samples of a FLAC file as 16-bit little-endian PCM, with a 44-byte
    stand-in header, so that they compare like a WAV file's."""
    result = subprocess.run(["flac", "-d", "-s", "--force-raw-format", "--endian=little", "--sign=signed", "-c",
                             path], capture_output=True, check=True)
    return bytes(44) + result.stdout


def decode_lossy(path):
    """The samples of a lossy file as 16-bit stereo at 44.1 kHz, by ffmpeg."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ar", "44100", "-ac", "2", "-f", "s16le",
                             "-acodec", "pcm_s16le", "-"], capture_output=True, check=True)
    samples = array.array("h")
    samples.frombytes(result.stdout)
    if sys.byteorder == "big":
        samples.byteswap()
    return samples


def snr_db(reference, candidate):
    """The reference's power over that of the difference, in dB."""
    signal = sum(x * x for x in reference)
    noise = sum((x - y) * (x - y) for x, y in zip(reference, candidate))
    if noise == 0:
        return math.inf
    return 10 * math.log10(signal / noise) if signal > 0 else -math.inf


def compare_lossy(a, b):
    """Returns (samples compared, problem or "", note or "") for two lossy files."""
    with open(a, "rb") as f, open(b, "rb") as g:
        if f.read() == g.read():
            return len(decode_lossy(a)), "", ""
    decoded_a, decoded_b = decode_lossy(a), decode_lossy(b)
    if len(decoded_a) != len(decoded_b):
        return 0, f"decoded lengths differ: {len(decoded_a) // 2} and {len(decoded_b) // 2} frames", ""
    snr = snr_db(decoded_a, decoded_b)
    if snr < LOSSY_SNR_DB:
        return 0, f"decoded SNR {snr:.1f} dB, under {LOSSY_SNR_DB:.0f} dB", ""
    return len(decoded_a), "", f"encoded into other bytes, decoded SNR {snr:.1f} dB"


def compare_files(a, b, window):
    """Returns (samples compared, problem or "", note or "")."""
    if a.endswith(LOSSY_EXTENSIONS):
        return compare_lossy(a, b)
    if a.endswith(".flac"):
        decoded_a, decoded_b = decode_flac(a), decode_flac(b)
        if decoded_a != decoded_b:
            return 0, "decoded samples differ", ""
        with open(a, "rb") as f, open(b, "rb") as g:
            same_bytes = f.read() == g.read()
        return (len(decoded_a) - 44) // 2, "", "" if same_bytes else "samples identical, encoded into other bytes"
    with open(a, "rb") as f:
        data_a = f.read()
    with open(b, "rb") as f:
        data_b = f.read()
    if len(data_a) != len(data_b):
        return 0, f"sizes differ: {len(data_a)} and {len(data_b)}", ""
    if data_a != data_b:
        first = next(i for i in range(len(data_a)) if data_a[i] != data_b[i])
        where = "in the fade window" if first >= len(data_a) - window else "outside the fade window"
        differing = sum(1 for i in range(0, len(data_a), 2) if data_a[i:i + 2] != data_b[i:i + 2])
        return 0, f"byte {first} ({where}) differs first; {differing} samples differ", ""
    return (len(data_a) - 44) // 2, "", ""


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    # The runs happen in scratch folders: paths given relative to here must hold there.
    reference, candidate = ([os.path.abspath(w) if os.path.exists(w) else w for w in shlex.split(c)]
                            for c in sys.argv[2:4])
    archive = sys.argv[1]
    failures = 0
    total_samples = 0
    with tempfile.TemporaryDirectory(prefix="loopcut-compare-") as scratch:
        for index, text in enumerate(sys.argv[4:]):
            options = [word.replace("{archive}", os.path.abspath(archive)) for word in text.split()]
            dir_a = os.path.join(scratch, f"{index}-reference")
            dir_b = os.path.join(scratch, f"{index}-candidate")
            status_a, out_a = run(reference, options, dir_a, archive)
            status_b, out_b = run(candidate, options, dir_b, archive)
            # A Windows build prints its paths with backslashes ("Create out\\x.wav"), as Windows writes them.
            out_a, out_b = (out.replace(b"\\", b"/") for out in (out_a, out_b))
            problems = []
            if (status_a, out_a) != (status_b, out_b):
                problems.append(f"exit {status_a} and {status_b}, output {out_a!r} and {out_b!r}")
            names_a = files_below(dir_a)
            names_b = files_below(dir_b)
            if names_a != names_b:
                problems.append(f"file names differ: {names_a} and {names_b}")
            window = summary_fade(out_a) * BYTES_PER_SECOND
            samples = 0
            notes = []
            for name in names_a:
                if name == "music.dat" or name not in names_b:
                    continue
                n, problem, note = compare_files(os.path.join(dir_a, name), os.path.join(dir_b, name), window)
                samples += n
                if problem:
                    problems.append(f"{name}: {problem}")
                if note:
                    notes.append(f"{name}: {note}")
            total_samples += samples
            verdict = "identical" if not problems else "FAILED: " + "; ".join(problems)
            if notes:
                verdict += " (" + "; ".join(notes) + ")"
            print(f"loopcut {text}: {samples} samples compared: {verdict}")
            failures += bool(problems)
    print(f"in all: {total_samples} samples compared; {failures} run(s) failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
