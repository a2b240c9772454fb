#!/usr/bin/env python3
"""Checks that the usage text, the README's options table and the manual
page name the same options and formats.

usage: check_documented_options.py [--every-format] README MANUAL COMMAND...

COMMAND starts loopcut (an emulator's words may come first); its --help
output is the usage text. Every named option there (long and short) must
be in the first column of the README's table of named options and among
the headings of the manual page's NAMED OPTIONS, and every format of its
"Formats:" list in the README's --format row and the manual's --format
paragraph. With --every-format (a build with every format's library), the
other way round too: the README's table and the manual page name no option
and no format that the usage text lacks.
"""

import re
import subprocess
import sys

SHORT = re.compile(r"(?<![\w-])-([a-zA-Z?])(?![\w-])")
LONG = re.compile(r"--([a-z][a-z0-9-]*)")


def options_in(text):
    """The options a piece of text names: '--name' and '-x' (and '/?')."""
    found = {"--" + name for name in LONG.findall(text)}
    found |= {"-" + letter for letter in SHORT.findall(LONG.sub(" ", text))}
    if "/?" in text:
        found.add("/?")
    return found


def usage(command):
    text = subprocess.run(command + ["--help"], capture_output=True, text=True, check=True).stdout
    options = set()
    formats = []
    in_formats = False
    for line in text.splitlines():
        if line == "Formats:":
            in_formats = True
            continue
        if in_formats:
            match = re.match(r"^  ([a-z0-9]+)\s", line)
            if not match:
                break
            formats.append(match.group(1))
            continue
        # An option's line: "  -o, --output-dir=DIR   ...", "      --list[=FORMAT]  ...".
        match = re.match(r"^  (-[a-zA-Z?], )?\s*(--[a-z][a-z0-9-]*)", line)
        if match:
            options.add(match.group(2))
            if match.group(1):
                options.add(match.group(1)[:2])
            if "(also -? and /?)" in line:
                options |= {"-?", "/?"}
    return options, formats


def readme_table(path):
    """The first column of each row of the README's named options table,
    and the --format row's whole text."""
    lines = open(path, encoding="utf-8").read().splitlines()
    start = lines.index("| Option | Meaning |")
    names = []
    format_row = ""
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        first = re.split(r"(?<!\\)\|", line)[1]
        names.append(first)
        if "--format=" in first:
            format_row = line
    return names, format_row


def manual_headings(path):
    """The heading lines of the manual's NAMED OPTIONS (those after .TP or
    .TQ), with roff's escapes undone, and its --format paragraph."""
    text = open(path, encoding="utf-8").read()
    section = text.split(".SH NAMED OPTIONS", 1)[1].split("\n.SH ", 1)[0]
    lines = section.replace("\\-", "-").splitlines()
    headings = [lines[i + 1] for i in range(len(lines) - 1) if lines[i] in (".TP", ".TQ")]
    paragraph = ""
    for i, line in enumerate(lines):
        if line in (".TP", ".TQ") and i + 1 < len(lines) and lines[i + 1].startswith(".BR --format"):
            rest = lines[i + 2:]
            end = rest.index(".TP") if ".TP" in rest else len(rest)
            paragraph = "\n".join(rest[:end])
    return headings, paragraph


def main():
    args = sys.argv[1:]
    every_format = bool(args) and args[0] == "--every-format"
    if every_format:
        args = args[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    readme, manual, command = args[0], args[1], args[2:]
    problems = []
    help_options, help_formats = usage(command)
    if not help_options or not help_formats:
        problems.append("the usage text lists no options or no formats")

    names, format_row = readme_table(readme)
    readme_options = set().union(*(options_in(name) for name in names)) if names else set()
    headings, format_paragraph = manual_headings(manual)
    manual_options = set().union(*(options_in(h) for h in headings)) if headings else set()

    for option in sorted(help_options - readme_options):
        problems.append(f"README.md: the options table lacks {option}")
    for option in sorted(help_options - manual_options):
        problems.append(f"loopcut.1: NAMED OPTIONS lacks {option}")
    readme_formats = set(re.findall(r"`([a-z0-9]+)`", format_row))
    manual_formats = set(re.findall(r"^\.BR? ([a-z0-9]+)", format_paragraph, re.M))
    for name in help_formats:
        if name not in readme_formats:
            problems.append(f"README.md: the --format row lacks the format {name}")
        if name not in manual_formats:
            problems.append(f"loopcut.1: the --format paragraph lacks the format {name}")
    if every_format:
        for option in sorted(readme_options - help_options):
            problems.append(f"README.md: the options table names {option}, which the usage text lacks")
        for option in sorted(manual_options - help_options):
            problems.append(f"loopcut.1: NAMED OPTIONS names {option}, which the usage text lacks")
        for name in sorted(readme_formats - set(help_formats)):
            problems.append(f"README.md: the --format row names {name}, which the usage text lacks")
        for name in sorted(manual_formats - set(help_formats)):
            problems.append(f"loopcut.1: the --format paragraph names {name}, which the usage text lacks")

    for problem in problems:
        print(problem)
    print(f"{len(help_options)} options and {len(help_formats)} formats in the usage text; "
          f"{len(problems)} disagreements")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
