#!/usr/bin/env python3
"""Checks that every folder of the program includes only what its layer may use.

Each folder may include its own headers and those of the folders it uses, directly or through
them; the engine, the settings and the command line include no Qt. docs/ARCHITECTURE.md draws
the same table. Run with the source tree's root, or with --self-test to see a crafted tree with
two faults refused.
"""

import os
import re
import sys
import tempfile

# Who may use whom: each folder and the folders it builds on directly.
USES = {
    "engine/core": [],
    "engine/files": ["engine/core"],
    "engine/text": ["engine/core"],
    "engine/xmp": ["engine/text"],
    "engine/listing": ["engine/text"],
    "engine/exif": ["engine/listing", "engine/xmp", "engine/files"],
    "engine/gpslog": ["engine/exif", "engine/places"],
    "engine/places": ["engine/core"],
    "settings": ["engine/gpslog", "engine/places"],
    "cli": ["settings"],
    "windows/base": [],
    "windows/widgets": ["windows/base", "engine/listing"],
    "windows/map": [],
    "windows/main": ["windows/widgets", "windows/map", "settings"],
    "windows/logtools": ["windows/widgets", "settings"],
    "windows/foldermap": ["windows/widgets", "windows/map", "settings"],
    "windows/dialogs": ["windows/main"],
    "windows/app": ["windows/dialogs", "windows/logtools", "windows/foldermap"],
}
WITHOUT_QT = ("engine/", "settings", "cli")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def reachable(folder):
    seen, todo = set(), [folder]
    while todo:
        for used in USES[todo.pop()]:
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def sources(root, folder):
    for directory, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(directory, name)


def faults(root):
    owner = {}  # header name -> folder
    for folder in USES:
        for path in sources(root, folder):
            if path.endswith(".h"):
                owner[os.path.basename(path)] = folder
    found = []
    for folder in USES:
        allowed = reachable(folder) | {folder}
        for path in sources(root, folder):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            shown = os.path.relpath(path, root)
            for kind, header in INCLUDE.findall(text):
                if kind == "<" and folder.startswith(WITHOUT_QT) and re.match(r"Qt|Q[A-Z]", header):
                    found.append(f"{shown}: includes Qt ({header})")
                used = owner.get(os.path.basename(header))
                if kind == '"' and used and used not in allowed:
                    found.append(f"{shown}: {folder} may not use {used} ({header})")
    return found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        files = {
            "engine/text/NumberText.h": "#include <QString>\n",
            "engine/exif/Exif.h": '#include "NumberText.h"\n',
            "engine/files/ByteStream.h": '#include "Exif.h"\n',
            "windows/main/Unit1.h": '#include "Exif.h"\n#include <QMainWindow>\n',
        }
        for name, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        got = faults(root)
    expected = [
        "engine/files/ByteStream.h: engine/files may not use engine/exif (Exif.h)",
        "engine/text/NumberText.h: includes Qt (QString)",
    ]
    if got != expected:
        print("the check found", got, "instead of", expected)
        return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print("usage: check_layers.py ROOT | --self-test", file=sys.stderr)
        return 2
    found = faults(sys.argv[1])
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
