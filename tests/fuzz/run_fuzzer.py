#!/usr/bin/env python3
"""Fuzzes one target for a bounded time, as CI runs it.

run_fuzzer.py TARGET SECONDS WORK DICTIONARY INPUT...

Runs the libFuzzer program TARGET for SECONDS on the folders INPUT (its seed
corpus and regressions, which it only reads) and on what it finds, which
goes into WORK/corpus, with DICTIONARY where that is not "". Any crash,
leak, sanitizer report, timeout or broken property fails: each input that
failed is printed in hex and as text, to be added to the target's
regressions once mended. Prints libFuzzer's closing numbers either way.
"""

import os
import re
import subprocess
import sys

SHOWN_BYTES = 4096


def show(path):
    with open(path, "rb") as f:
        data = f.read()
    print(f"== {path}: {len(data)} bytes")
    shown = data[:SHOWN_BYTES]
    for at in range(0, len(shown), 16):
        row = shown[at:at + 16]
        hex_part = " ".join(f"{b:02x}" for b in row)
        text = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in row)
        print(f"{at:08x}  {hex_part:<47}  {text}")
    if len(data) > SHOWN_BYTES:
        print(f"... {len(data) - SHOWN_BYTES} bytes more")
    # Control characters escaped (the arguments' NULs among them), so that the log stays text.
    text = shown.decode("utf-8", errors="backslashreplace")
    print("as text:", "".join(c if c.isprintable() or c in "\n\t" else f"\\x{ord(c):02x}" for c in text))


def main():
    target, seconds, work, dictionary, *inputs = sys.argv[1:]
    corpus = os.path.join(work, "corpus")
    artifacts = os.path.join(work, "artifacts")
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    for name in os.listdir(artifacts):
        os.remove(os.path.join(artifacts, name))
    # Longer inputs sooner than libFuzzer's default: the slower targets (the
    # page's sequences of calls) reach their deeper calls only so.
    command = [target, f"-max_total_time={seconds}", "-timeout=20", "-rss_limit_mb=2560", "-len_control=20",
               "-print_final_stats=1", f"-artifact_prefix={artifacts}{os.sep}"]
    if dictionary:
        command.append(f"-dict={dictionary}")
    command += [corpus, *inputs]
    environment = dict(os.environ, UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    run = subprocess.run(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, env=environment)
    log = run.stderr.decode("utf-8", errors="replace")
    lines = log.splitlines()
    done = [line for line in lines if re.match(r"#\d+\s+DONE", line)]
    stats = [line for line in lines if line.startswith("stat::")]
    failed = sorted(os.listdir(artifacts))
    if run.returncode != 0 or failed:
        print("\n".join(lines[-120:]))
        for name in failed:
            show(os.path.join(artifacts, name))
        print(f"FAILED: {os.path.basename(target)} exited with {run.returncode}; add each input above to "
              f"tests/fuzz/regressions/{os.path.basename(target).removesuffix('_fuzz')}/ once it is mended")
        return 1
    print("\n".join(done + stats))
    return 0


if __name__ == "__main__":
    sys.exit(main())
