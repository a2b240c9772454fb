#!/usr/bin/env python3
"""Checks the Windows zip that `cpack -G ZIP` makes in a MinGW build.

usage: check_windows_zip.py ZIP PACKAGE_CONTENTS SOURCE_DIR

PACKAGE_CONTENTS is the build's package_contents.txt: lines "license
NAME=PATH" for each licence the build records, "dll PATH" for each DLL it
ships and "page PATH" for the one-file page. The zip must hold, in one top
folder, exactly loopcut.exe, README.md and LICENSE (as in SOURCE_DIR), the
guide READ ME.txt, loopcut.html (the bytes of the page's PATH, and a
one-file page as check_page.py checks it), licenses/NAME/<file> for every
licence (its bytes those of PATH) and every DLL, and nothing else. The
guide is for Notepad and a console: UTF-8 with a byte order mark, CRLF line
ends, one screen of at most GUIDE_LINES lines of at most GUIDE_COLUMNS
columns, and it names the program, the page, the archive, the folder the
files go into and where the full manual is. The licences of what
every MinGW program links statically must be there (GCC's runtime library
exception, mingw-w64's winpthreads), and libFLAC's if the program holds
libFLAC. loopcut.exe and the DLLs must be stripped, and import only DLLs of
Windows itself or DLLs that the zip ships. Prints what it checked; exits 1
on the first list of failures.
"""

import os
import sys
import unicodedata
import zipfile

import pefile

from check_page import page_failures

GUIDE = "READ ME.txt"
GUIDE_LINES = 40
# A line as wide as the console wraps there, leaving an empty line after it.
GUIDE_COLUMNS = 79
GUIDE_NAMES = ["loopcut.exe", "loopcut.html", "music.dat", '"loopcut files"', "README.md", "loopcut --help"]

# The DLLs every Windows installation has, which a program may import.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll",
    "user32.dll", "version.dll", "winmm.dll", "ws2_32.dll",
}

# Licences that must be there, and a phrase each must hold somewhere in its files.
REQUIRED_LICENSES = {
    "gcc-runtime": b"GCC RUNTIME LIBRARY EXCEPTION",
    "mingw-w64": b"winpthreads",
}

# Libraries recognisable inside the program, and the licence each then needs.
EMBEDDED_LIBRARIES = {
    b"reference libFLAC": "libflac",
}


def is_system_dll(name):
    name = name.lower()
    return name in SYSTEM_DLLS or name.startswith("api-ms-win-")


def imported_dlls(pe):
    names = []
    for attribute in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        names += [entry.dll.decode() for entry in getattr(pe, attribute, [])]
    return names


def unstripped_reasons(pe):
    """Why a PE file is not stripped: a COFF symbol table, or debug sections
    (long section names, such as .debug_info, show as "/N")."""
    reasons = []
    if pe.FILE_HEADER.PointerToSymbolTable != 0 or pe.FILE_HEADER.NumberOfSymbols != 0:
        reasons.append(f"a symbol table of {pe.FILE_HEADER.NumberOfSymbols} symbols")
    names = [section.Name.rstrip(b"\0").decode(errors="replace") for section in pe.sections]
    debug = [name for name in names if name.startswith((".debug", "/"))]
    if debug:
        reasons.append("debug sections " + " ".join(debug))
    return reasons


def columns(line):
    """The columns a console gives a line: two for a wide character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def guide_failures(data):
    failures = []
    if not data.startswith(b"\xef\xbb\xbf"):
        failures.append(f"{GUIDE} does not start with UTF-8's byte order mark")
    try:
        text = data[3:].decode("utf-8")
    except UnicodeDecodeError as error:
        return failures + [f"{GUIDE} is not UTF-8: {error}"]
    if not text.endswith("\r\n"):
        failures.append(f"{GUIDE} does not end with a line end")
    lines = text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")
    for number, line in enumerate(lines, 1):
        if "\n" in line or "\r" in line:
            failures.append(f"{GUIDE} line {number} has a line end other than CRLF")
        elif columns(line) > GUIDE_COLUMNS:
            failures.append(f"{GUIDE} line {number} is {columns(line)} columns wide, over {GUIDE_COLUMNS}")
    if len(lines) > GUIDE_LINES:
        failures.append(f"{GUIDE} has {len(lines)} lines, over {GUIDE_LINES}")
    for name in GUIDE_NAMES:
        if name not in text:
            failures.append(f"{GUIDE} does not name {name}")
    return failures


def main():
    zip_path, contents_path, source = sys.argv[1:4]
    licenses, dlls, pages = {}, [], []
    with open(contents_path, encoding="utf-8") as f:
        for line in f:
            kind, _, value = line.rstrip("\n").partition(" ")
            if kind == "license":
                name, _, path = value.partition("=")
                licenses.setdefault(name, []).append(path)
            elif kind == "dll":
                dlls.append(value)
            elif kind == "page":
                pages.append(value)

    failures = []
    archive = zipfile.ZipFile(zip_path)
    files = {info.filename: info for info in archive.infolist() if not info.is_dir()}
    tops = {name.split("/")[0] for name in files}
    if len(tops) != 1:
        sys.exit(f"FAIL: the zip has {len(tops)} top folders: {sorted(tops)}")
    top = tops.pop() + "/"

    def read(name):
        return archive.read(top + name)

    expected = {"loopcut.exe": None, "README.md": os.path.join(source, "README.md"),
                "LICENSE": os.path.join(source, "LICENSE"), GUIDE: None}
    if len(pages) != 1:
        failures.append(f"{contents_path} names {len(pages)} pages, not one: the build was not given the page")
    for path in pages:
        expected["loopcut.html"] = path
    for name, paths in licenses.items():
        for path in paths:
            expected[f"licenses/{name}/{os.path.basename(path)}"] = path
    for path in dlls:
        expected[os.path.basename(path)] = path
    held = {name[len(top):] for name in files}
    for name in sorted(held - set(expected)):
        failures.append(f"{name} should not be in the zip")
    for name in sorted(set(expected) - held):
        failures.append(f"{name} is missing from the zip")
    for name, path in expected.items():
        if path is not None and name in held:
            with open(path, "rb") as f:
                if read(name) != f.read():
                    failures.append(f"{name} differs from {path}")

    if GUIDE in held:
        failures += guide_failures(read(GUIDE))
    if "loopcut.html" in held:
        failures += page_failures(read("loopcut.html"))

    for name, phrase in REQUIRED_LICENSES.items():
        texts = [read(f"licenses/{name}/{os.path.basename(path)}") for path in licenses.get(name, [])
                 if f"licenses/{name}/{os.path.basename(path)}" in held]
        if not any(phrase in text for text in texts):
            failures.append(f"licenses/{name} is missing or lacks \"{phrase.decode()}\"")

    shipped = {os.path.basename(path).lower() for path in dlls}
    for binary in ["loopcut.exe"] + sorted(os.path.basename(path) for path in dlls):
        if binary not in held:
            continue
        data = read(binary)
        pe = pefile.PE(data=data, fast_load=False)
        for reason in unstripped_reasons(pe):
            failures.append(f"{binary} is not stripped: {reason}")
        for dll in imported_dlls(pe):
            if not is_system_dll(dll) and dll.lower() not in shipped:
                failures.append(f"{binary} imports {dll}, which is neither Windows' own nor in the zip")
        for signature, license_name in EMBEDDED_LIBRARIES.items():
            if signature in data and license_name not in licenses:
                failures.append(f"{binary} holds {signature.decode()} but the zip has no licenses/{license_name}")
        print(f"{binary}: imports {', '.join(imported_dlls(pe))}")

    print(f"{zip_path}: {len(held)} files, licences {', '.join(sorted(licenses))}, "
          f"DLLs {', '.join(sorted(shipped)) or 'none'}")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
