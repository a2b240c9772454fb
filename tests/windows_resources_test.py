#!/usr/bin/env python3
"""Reads loopcut.exe's resources back with pefile, a reader the project did
not write: the version information must carry the project's version, name
and copyright, and the icon group must hold the icon file's four sizes, each
image byte for byte as the icon file has it.

usage: windows_resources_test.py LOOPCUT_EXE ICON_FILE VERSION LICENSE_FILE

Exits 77 (skipped) when pefile is missing, unless CI is set: then that fails.
"""

import os
import struct
import sys

try:
    import pefile
except ImportError:
    print("python3-pefile is not installed")
    sys.exit(1 if os.environ.get("CI") else 77)

EXPECTED_SIZES = [16, 32, 48, 256]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def icon_file_images(path):
    """{size: image bytes} from an .ico file, read here on its own terms."""
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert reserved == 0 and kind == 1, "not an icon file"
    images = {}
    for i in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images[width or 256] = data[offset:offset + size]
    return images


def image_width(image):
    """The width an icon image declares inside itself: a PNG's IHDR, or a
    bitmap's header."""
    if image.startswith(b"\x89PNG\r\n\x1a\n"):
        return struct.unpack_from(">I", image, 16)[0]
    return struct.unpack_from("<i", image, 4)[0]


def resources_of_type(pe, kind):
    """{id: bytes} of the resources of one type, whatever their language."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            for language in named.directory.entries:
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                found[named.id] = pe.get_data(rva, size)
    return found


def main():
    exe, icon, version, license_file = sys.argv[1:5]
    major, minor, patch = (int(part) for part in (version.split(".") + ["0", "0"])[:3])
    with open(license_file, encoding="utf-8") as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright"))

    pe = pefile.PE(exe)

    fixed = pe.VS_FIXEDFILEINFO[0]
    for what in ("File", "Product"):
        ms, ls = getattr(fixed, what + "VersionMS"), getattr(fixed, what + "VersionLS")
        check((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == (major, minor, patch, 0),
              f"{what}Version is {ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}, not {version}")

    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check(strings.get("FileVersion") == version, f"FileVersion string {strings.get('FileVersion')!r}")
    check(strings.get("ProductVersion") == version, f"ProductVersion string {strings.get('ProductVersion')!r}")
    check(strings.get("ProductName") == "loopcut", f"ProductName {strings.get('ProductName')!r}")
    check(strings.get("OriginalFilename") == "loopcut.exe", f"OriginalFilename {strings.get('OriginalFilename')!r}")
    check("music" in strings.get("FileDescription", ""), f"FileDescription {strings.get('FileDescription')!r}")
    check(strings.get("LegalCopyright") == copyright_line,
          f"LegalCopyright {strings.get('LegalCopyright')!r}, LICENSE says {copyright_line!r}")

    groups = resources_of_type(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    icons = resources_of_type(pe, pefile.RESOURCE_TYPE["RT_ICON"])
    expected_images = icon_file_images(icon)
    check(sorted(expected_images) == EXPECTED_SIZES, f"the icon file holds {sorted(expected_images)}")
    check(len(groups) == 1, f"{len(groups)} icon groups")
    for group in groups.values():
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        check(kind == 1, "the icon group is not of icons")
        sizes = []
        for i in range(count):
            width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            width, height = width or 256, height or 256
            sizes.append(width)
            check(width == height, f"icon {icon_id} is {width}x{height}")
            check(bits == 32, f"icon {icon_id} has {bits} bits a pixel")
            image = icons.get(icon_id)
            if image is None:
                check(False, f"icon {icon_id} of the group is missing")
                continue
            check(len(image) == size, f"icon {icon_id}: {len(image)} bytes, the group says {size}")
            check(image_width(image) == width, f"icon {icon_id}'s image is {image_width(image)} px wide")
            check(image == expected_images.get(width), f"the {width} px image differs from the icon file's")
        check(sorted(sizes) == EXPECTED_SIZES, f"the icon group holds the sizes {sorted(sizes)}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"version {version}, icon sizes {EXPECTED_SIZES}: as expected")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
