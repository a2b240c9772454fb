#!/usr/bin/env python3
"""Checks that every relative link in the project's Markdown documents leads
somewhere: the file it names exists, and the anchor after '#' is a heading
of the Markdown file it points into (as a forge makes anchors of headings).

usage: check_doc_links.py SOURCE_DIR

Reads README.md and doc/*.md under SOURCE_DIR. Links in code (fenced blocks
and `spans`) are not links; links with a scheme (https:, mailto:) are not
checked, since the network is not to be relied on. Prints each broken link
with its file and line, and exits 1 where there is any.
"""

import glob
import os
import re
import sys
import unicodedata

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target) and ![alt](target), the target up to a blank or ')'.
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def outside_fences(path):
    """The file's lines outside fenced code, each with its number."""
    inside = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                inside = not inside
            elif not inside:
                yield number, line.rstrip("\n")


def prose_lines(path):
    """The file's lines outside fenced code, with code spans blanked, each
    with its number."""
    for number, line in outside_fences(path):
        yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """A heading's anchor as forges make it: the text without its markup,
    in lower case, without punctuation but '-' and '_', blanks as '-'."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link: its text
    text = text.replace("`", "").replace("*", "")
    text = text.lower()
    kept = []
    for c in text:
        category = unicodedata.category(c)
        if c in "-_" or category[0] in "LN" or category == "Mn":
            kept.append(c)
        elif c == " ":
            kept.append("-")
    return "".join(kept)


def anchors(path):
    """Every anchor of a Markdown file's headings; a repeated one gets -1,
    -2, ... as forges number them."""
    seen = {}
    found = set()
    for _, line in markdown_headings(path):
        base = slug(line)
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def markdown_headings(path):
    for number, line in outside_fences(path):
        match = HEADING.match(line)
        if match:
            yield number, match.group(2)


def check(source):
    documents = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "doc", "*.md")))
    broken = []
    links = 0
    for document in documents:
        if not os.path.exists(document):
            broken.append(f"{os.path.relpath(document, source)}: missing")
            continue
        for number, line in prose_lines(document):
            for match in LINK.finditer(line):
                target = match.group(1)
                if not target or SCHEME.match(target):
                    continue
                links += 1
                where = f"{os.path.relpath(document, source)}:{number}: {target}"
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                if not os.path.exists(resolved):
                    broken.append(f"{where}: no such file")
                    continue
                if anchor:
                    if not resolved.endswith(".md"):
                        broken.append(f"{where}: an anchor into a file that is not Markdown")
                    elif anchor not in anchors(resolved):
                        broken.append(f"{where}: no heading makes the anchor #{anchor}")
    return documents, links, broken


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    documents, links, broken = check(sys.argv[1])
    for line in broken:
        print(line)
    print(f"{len(documents)} documents, {links} relative links, {len(broken)} broken")
    sys.exit(1 if broken or links == 0 else 0)


if __name__ == "__main__":
    main()
