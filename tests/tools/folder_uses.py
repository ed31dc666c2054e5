#!/usr/bin/env python3
"""Holds every folder to the "may use" line of its README.md.

Each folder of the sources with a README.md says in it which other folders
its units may use ("... may use base/, text/." or "... uses no other
folder."). This reads that line, and every #include "..." of the folder's
own units (the files directly in it), finds the folder that holds each
included header and reports every header from a folder the line does not
name. A folder's units may always include their own headers; headers found
nowhere in the sources (system, third-party and generated ones) are not
judged. A header name held by two folders is reported too: an #include of
it would depend on the order of the include folders.

Usage: folder_uses.py SOURCE_ROOT    exit 0 when every folder keeps to its
line, 1 with one line per offending use otherwise.
"""

import os
import re
import sys

# The folders whose READMEs are read and whose headers are indexed.
SOURCE_TOPS = ("app", "driverlink", "lib", "sim", "tools", "trust")
UNIT_SUFFIXES = (".cpp", ".h", ".hpp", ".inc")
PORTABLE_QORLIB = ("base", "text", "kernel", "system", "forms", "records", "report")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# The sentence that names the uses: "may use X, Y and Z." or "uses X.".
USES = re.compile(r"\b(?:may use|uses)\b(.*?)(?:\.(?:\s|$)|$)", re.DOTALL | re.IGNORECASE)


class FolderError(Exception):
    pass


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def readme_folders(root):
    """Folders (relative, with /) that hold a README.md, below SOURCE_TOPS."""
    found = []
    for top in SOURCE_TOPS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            if "README.md" in filenames:
                found.append(os.path.relpath(dirpath, root).replace(os.sep, "/"))
    return found


def header_index(root):
    """Header file name -> the folders holding one of that name."""
    index = {}
    for top in SOURCE_TOPS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            for name in filenames:
                if name.endswith((".h", ".hpp", ".inc")):
                    rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
                    index.setdefault(name, []).append(rel)
    return index


def uses_line(readme_text):
    """The part of the README that says what the folder may use."""
    # The first paragraph after the heading is the folder's description; a
    # table below it (lib/qorlib, app/analysis) describes the subfolders.
    body = []
    for line in readme_text.splitlines():
        if line.startswith("#"):
            continue
        if line.startswith("|") or (body and not line.strip()):
            break
        if line.strip():
            body.append(line.strip())
    text = " ".join(body)
    matches = USES.findall(text)
    if not matches:
        return None
    return matches[-1]


def split_items(text):
    text = re.sub(r"\([^)]*\)", "", text)  # remarks in parentheses name no use
    items = re.split(r",|\band\b|;", text)
    return [i.strip().strip("`").strip() for i in items if i.strip()]


def resolve_item(root, folder, item, portable=False):
    """The folders (relative) that one item of a uses line names; qorlib
    is only its portable folders for a folder that calls itself portable."""
    low = item.lower()
    low = re.sub(r"^(?:the|in \S+ only)\s+", "", low)
    if low in ("nothing", "no other folder"):
        return []
    if low in ("qorlib", "lib/qorlib", "lib/qorlib/"):
        return ["lib/qorlib/" + f for f in PORTABLE_QORLIB] if portable else ["lib/qorlib"]
    if low == "portable folders":
        return ["lib/qorlib/" + f for f in PORTABLE_QORLIB]
    if low in ("driver link", "driverlink", "driverlink/"):
        return ["driverlink"]
    if low == "every analysis folder":
        return ["app/analysis"]
    path = low.rstrip("/")
    if re.fullmatch(r"[a-z0-9_./-]+", path):
        # A path from the root, or from the folder's parent or a folder above.
        parts = folder.split("/")
        for depth in range(len(parts) - 1, -1, -1):
            base = "/".join(parts[:depth])
            candidate = (base + "/" + path) if base else path
            if os.path.exists(os.path.join(root, candidate)):
                return [candidate]
    raise FolderError(f"{folder}/README.md: the use '{item}' names no folder")


def allowed_folders(root, folder):
    text = read_text(os.path.join(root, folder, "README.md"))
    line = uses_line(text)
    if line is None:
        raise FolderError(f"{folder}/README.md: no 'may use ...' or 'uses ...' line")
    portable = re.search(r"\bPortable\b", text) is not None
    allowed = []
    for item in split_items(line):
        allowed += resolve_item(root, folder, item, portable)
    return allowed


def within(header, allowed):
    """Whether the header (relative path) lies in an allowed folder or is an allowed file."""
    return any(header == a or header.startswith(a + "/") for a in allowed)


def units(directory):
    return [n for n in sorted(os.listdir(directory))
            if n.endswith(UNIT_SUFFIXES) and os.path.isfile(os.path.join(directory, n))]


def check_folder(root, folder, index):
    """The offending uses of one folder, as lines of text."""
    directory = os.path.join(root, folder)
    if not units(directory):
        return []  # a folder of folders: its README describes them
    allowed = allowed_folders(root, folder)
    problems = []
    for name in units(directory):
        path = os.path.join(directory, name)
        for included in INCLUDE.findall(read_text(path)):
            target = os.path.normpath(os.path.join(directory, included))
            if os.path.isfile(target) and "/" in included:
                holders = [os.path.relpath(os.path.dirname(target), root).replace(os.sep, "/")]
            else:
                holders = index.get(os.path.basename(included), [])
            if not holders or folder in holders:
                continue
            if len(holders) > 1:
                problems.append(f"{folder}: {name} includes \"{included}\", a name held by "
                                f"{' and '.join(holders)}")
                continue
            if not within(holders[0] + "/" + os.path.basename(included), allowed):
                problems.append(f"{folder}: {name} includes \"{included}\" from {holders[0]}, "
                                f"which {folder}/README.md does not say it may use")
    return problems


def check_tree(root):
    index = header_index(root)
    problems = []
    for folder in readme_folders(root):
        try:
            problems += check_folder(root, folder, index)
        except FolderError as e:
            problems.append(str(e))
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: folder_uses.py SOURCE_ROOT", file=sys.stderr)
        return 64
    problems = check_tree(argv[1])
    for p in problems:
        print(p)
    if problems:
        print(f"folder uses: {len(problems)} use(s) not allowed by the folders' README.md")
        return 1
    print("folder uses: every folder keeps to its README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
