#!/usr/bin/env python3
"""Reads the Debian package's copyright file with python3-debian's parser of
Debian's machine-readable copyright format, strictly: loopcut's own paragraph
must carry the LICENSE's terms, and every licence the build records must
have a paragraph whose text is that licence file's.

usage: debian_copyright_test.py COPYRIGHT PACKAGE_CONTENTS LICENSE

PACKAGE_CONTENTS is the build's package_contents.txt ("license NAME=PATH"
lines). Exits 77 (skipped) when python3-debian is missing, unless CI is set:
then that fails.
"""

import os
import sys

try:
    from debian import copyright as dep5
except ImportError:
    print("python3-debian is not installed")
    sys.exit(1 if os.environ.get("CI") else 77)


def words(text):
    """A licence text's words: what must survive the format's folding, which
    keeps neither the blank lines nor the trailing blanks."""
    return text.split()


def main():
    copyright_path, contents_path, license_path = sys.argv[1:4]
    failures = []
    with open(copyright_path, encoding="utf-8") as f:
        raw = f.read()
    # A line of nothing but blanks ends a paragraph for some readers (dpkg's
    # among them): an empty line inside a text must be written " .".
    for number, line in enumerate(raw.split("\n"), 1):
        if line != "" and line.strip() == "":
            failures.append(f"line {number} holds only blanks")
            break
    with open(copyright_path, encoding="utf-8") as f:
        try:
            parsed = dep5.Copyright(f, strict=True)
        except (dep5.Error, ValueError) as error:
            failures.append(f"not in the machine-readable format: {error}")
            for failure in failures:
                print("FAIL:", failure)
            sys.exit(1)
    with open(license_path, encoding="utf-8") as f:
        license_text = f.read()

    header = parsed.header
    if header.upstream_name != "loopcut":
        failures.append(f"Upstream-Name is {header.upstream_name!r}")

    own = parsed.find_files_paragraph("src/driver/main.cpp")
    if own is None:
        failures.append("no Files paragraph covers loopcut's sources")
    else:
        notice = next(line for line in license_text.splitlines() if line.startswith("Copyright"))
        if not notice.endswith(own.copyright.strip()):
            failures.append(f"Copyright {own.copyright!r} is not the LICENSE's {notice!r}")
        if own.license.synopsis != "Expat":
            failures.append(f"loopcut's licence is {own.license.synopsis!r}, not Expat")
        terms = license_text[license_text.index("Permission is hereby granted"):]
        if words(own.license.text) != words(terms):
            failures.append("loopcut's licence text is not the LICENSE's terms")
        if "\n\n" in terms and "\n\n" not in own.license.text:
            failures.append("the paragraphs of loopcut's licence text ran together")

    standalone = {paragraph.license.synopsis: paragraph.license.text
                  for paragraph in parsed.all_license_paragraphs()}
    recorded = []
    with open(contents_path, encoding="utf-8") as f:
        for line in f:
            kind, _, value = line.rstrip("\n").partition(" ")
            if kind != "license":
                continue
            name, _, path = value.partition("=")
            recorded.append(name)
            with open(path, encoding="utf-8") as licence:
                expected = licence.read()
            if name not in standalone:
                failures.append(f"no licence paragraph for {name}")
            elif [line.rstrip() for line in standalone[name].strip("\n").splitlines()] != \
                    [line.rstrip() for line in expected.strip("\n").splitlines()]:
                failures.append(f"the text for {name} is not {path}'s, line for line")
    for name in sorted(set(standalone) - set(recorded)):
        failures.append(f"a licence paragraph for {name}, which the build does not record")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"copyright: loopcut (Expat), then {', '.join(recorded) or 'no libraries'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
