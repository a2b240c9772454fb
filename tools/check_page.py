#!/usr/bin/env python3
"""Checks a one-file page (loopcut.html) for what it must be to work opened
from a folder: nothing but itself.

usage: check_page.py PAGE

The page must hold exactly one script, an inline module script, and one
inline style sheet; every src or href must be a data: URL; its
Content-Security-Policy (a meta element before any script, style or link) must allow
nothing but that script and that style by their SHA-256 hashes, blob:
workers and data: images, with no 'unsafe-inline', 'unsafe-eval' or 'self'
and no host; and the wasm must be inside (the base64 of its first bytes).
Prints what it checked; exits 1 on the first list of failures. As a module:
page_failures(BYTES) gives the list.
"""

import base64
import hashlib
import sys
from html.parser import HTMLParser

# A module's first eight bytes (magic and version 1) as base64 starts them.
WASM_BASE64 = base64.b64encode(b"\0asm\1\0\0\0")[:10].decode()

# What each directive may allow; a source not listed is a failure.
ALLOWED = {
    "default-src": {"'none'"},
    "script-src": {"'wasm-unsafe-eval'", "hash"},
    "style-src": {"hash"},
    "worker-src": {"blob:"},
    "img-src": {"data:", "blob:"},
    "media-src": {"blob:"},
    "object-src": {"'none'"},
    "base-uri": {"'none'"},
    "form-action": {"'none'"},
}


class Page(HTMLParser):
    """The page's elements that matter here, as the parser meets them."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.policies, self.scripts, self.styles, self.references = [], [], [], []
        self.before_policy = []
        self._inside = None
        self._text = []

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag in ("script", "style", "link") and not self.policies:
            self.before_policy.append(tag)
        if tag == "meta" and (attributes.get("http-equiv") or "").lower() == "content-security-policy":
            self.policies.append(attributes.get("content") or "")
        for name in ("src", "href"):
            if name in attributes:
                self.references.append((tag, name, attributes[name] or ""))
        if tag in ("script", "style"):
            self._inside = (tag, attributes)
            self._text = []

    def handle_data(self, data):
        if self._inside:
            self._text.append(data)

    def handle_endtag(self, tag):
        if self._inside and tag == self._inside[0]:
            entry = (self._inside[1], "".join(self._text))
            (self.scripts if tag == "script" else self.styles).append(entry)
            self._inside = None


def sha256_source(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


def page_failures(data):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        return [f"the page is not UTF-8: {error}"]
    page = Page()
    page.feed(text)
    page.close()
    failures = []
    if len(page.scripts) != 1 or page.scripts[0][0].get("type") != "module" or "src" in page.scripts[0][0]:
        failures.append(f"{len(page.scripts)} scripts, not one inline module script")
    if len(page.styles) != 1:
        failures.append(f"{len(page.styles)} style elements, not one")
    for tag, name, value in page.references:
        if not value.startswith("data:"):
            failures.append(f"<{tag} {name}=\"{value[:60]}\"> names something outside the page")
    # A policy in a meta element covers only what comes after it.
    if page.before_policy:
        failures.append(f"<{page.before_policy[0]}> stands before the Content-Security-Policy")
    if len(page.policies) != 1:
        return failures + [f"{len(page.policies)} Content-Security-Policy meta elements, not one"]
    directives = {}
    for part in page.policies[0].split(";"):
        words = part.split()
        if words:
            directives[words[0]] = words[1:]
    for name in ALLOWED:
        if name not in directives:
            failures.append(f"the policy has no {name}")
    hashes = {"script-src": [sha256_source(body) for _, body in page.scripts],
              "style-src": [sha256_source(body) for _, body in page.styles]}
    for name, sources in directives.items():
        allowed = ALLOWED.get(name)
        if allowed is None:
            failures.append(f"the policy's {name} is not one this page needs")
            continue
        for source in sources:
            if source.startswith("'sha256-") and "hash" in allowed:
                if source not in hashes.get(name, []):
                    failures.append(f"{name} {source} is the hash of none of the page's inline elements")
            elif source not in allowed:
                failures.append(f"{name} allows {source}")
        for wanted in hashes.get(name, []):
            if wanted not in sources:
                failures.append(f"{name} lacks {wanted}, the hash of the page's own element")
    if page.scripts and WASM_BASE64 not in page.scripts[0][1]:
        failures.append("the script holds no wasm module (its base64)")
    return failures


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    failures = page_failures(data)
    print(f"{path}: {len(data)} bytes, one inline script and style under their hashes, nothing outside")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
