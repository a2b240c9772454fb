#!/usr/bin/env python3
"""Checks the folder of release files that tools/package.sh makes.

usage: check_release.py FOLDER SITE_DIR

FOLDER must hold exactly the Windows zip, the Debian package, the site's
zip, loopcut.html and SHA256SUMS, whose lines give the SHA-256 of each of
the other four (as sha256sum writes them). loopcut.html must be a one-file
page (check_page.py), and the same bytes in the Windows zip and in the
Debian package. The Debian package must hold the program, its manual page,
the page as /usr/share/loopcut/loopcut.html, and a desktop entry that
desktop-file-validate passes, whose command opens that page and whose icon
the package holds. The site's zip must hold exactly SITE_DIR's files, at
its top, byte for byte. The Windows zip's other contents are
check_windows_zip.py's to check. Prints what it checked; exits 1 on the
first list of failures.
"""

import hashlib
import io
import os
import shlex
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from check_page import page_failures

PAGE = "loopcut.html"
DEB_PAGE = "usr/share/loopcut/loopcut.html"
DEB_FILES = ["usr/bin/loopcut", "usr/share/man/man1/loopcut.1.gz", DEB_PAGE, "usr/share/applications/loopcut.desktop"]


def deb_members(path):
    """The Debian package's files, name (without "./") to bytes."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True, capture_output=True).stdout
    members = {}
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        for member in archive.getmembers():
            if member.isfile():
                members[member.name.removeprefix("./")] = (member, archive.extractfile(member).read())
    return members


def desktop_failures(entry, members):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "loopcut.desktop")
        with open(path, "wb") as f:
            f.write(entry)
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        if result.returncode != 0 or result.stdout.strip():
            failures.append(f"desktop-file-validate: {result.stdout.strip() or result.returncode}")
    keys = dict(line.split("=", 1) for line in entry.decode("utf-8").splitlines() if "=" in line)
    command = shlex.split(keys.get("Exec", ""))
    if command[1:] != ["/" + DEB_PAGE]:
        failures.append(f"the desktop entry's command {keys.get('Exec')!r} does not open /{DEB_PAGE}")
    icon = f"usr/share/icons/hicolor/scalable/apps/{keys.get('Icon')}.svg"
    if icon not in members:
        failures.append(f"the desktop entry's icon {keys.get('Icon')!r} is not in the package as {icon}")
    return failures


def main():
    folder, site = sys.argv[1:3]
    failures = []
    names = sorted(os.listdir(folder))
    kinds = {
        "the Windows zip": [n for n in names if n.endswith("-windows-x86_64.zip")],
        "the Debian package": [n for n in names if n.endswith(".deb")],
        "the site's zip": [n for n in names if n.endswith("-site.zip")],
    }
    for kind, found in kinds.items():
        if len(found) != 1:
            failures.append(f"{folder} holds {len(found)} of {kind}: {found}")
    wanted = sorted([PAGE, "SHA256SUMS"] + [n for found in kinds.values() for n in found])
    if names != wanted:
        failures.append(f"{folder} holds {names}, not {wanted}")
    if failures:
        for failure in failures:
            print("FAIL:", failure)
        sys.exit(1)
    windows, deb, site_zip = (found[0] for found in kinds.values())

    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    sums = {}
    for line in read("SHA256SUMS").decode().splitlines():
        digest, _, name = line.partition("  ")
        sums[name] = digest
    for name in sorted(set(names) - {"SHA256SUMS"}):
        if sums.get(name) != hashlib.sha256(read(name)).hexdigest():
            failures.append(f"SHA256SUMS gives {name} {sums.get(name)}, not its SHA-256")
    for name in sorted(set(sums) - set(names)):
        failures.append(f"SHA256SUMS names {name}, which is not there")

    page = read(PAGE)
    failures += page_failures(page)

    with zipfile.ZipFile(os.path.join(folder, windows)) as archive:
        pages = [n for n in archive.namelist() if n.endswith("/" + PAGE)]
        if len(pages) != 1 or archive.read(pages[0]) != page:
            failures.append(f"{windows} does not hold {PAGE} as it is in {folder}")

    members = deb_members(os.path.join(folder, deb))
    for name in DEB_FILES:
        if name not in members:
            failures.append(f"{deb} lacks /{name}")
    if "usr/bin/loopcut" in members and not members["usr/bin/loopcut"][0].mode & 0o111:
        failures.append(f"{deb}: /usr/bin/loopcut is not executable")
    if DEB_PAGE in members and members[DEB_PAGE][1] != page:
        failures.append(f"{deb}: /{DEB_PAGE} differs from {PAGE}")
    if "usr/share/applications/loopcut.desktop" in members:
        failures += desktop_failures(members["usr/share/applications/loopcut.desktop"][1], members)

    site_files = sorted(os.path.relpath(os.path.join(d, f), site).replace(os.sep, "/") for d, _, fs in os.walk(site) for f in fs)
    with zipfile.ZipFile(os.path.join(folder, site_zip)) as archive:
        held = sorted(n for n in archive.namelist() if not n.endswith("/"))
        if held != site_files:
            failures.append(f"{site_zip} holds {held}, not {site}'s {site_files}")
        for name in set(held) & set(site_files):
            with open(os.path.join(site, name), "rb") as f:
                if archive.read(name) != f.read():
                    failures.append(f"{site_zip}: {name} differs from {site}'s")

    print(f"{folder}: {', '.join(names)}; {deb}: {len(members)} files; {site_zip}: {len(site_files)} files")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
