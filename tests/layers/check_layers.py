#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer its target does not link.

The layers and what each may see come from the jx_library() lines of CMakeLists.txt, so the build
and this check cannot drift apart: a folder sees itself and the transitive closure of its links.
Relative includes that climb out of a folder ("../") are refused outright.
"""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LIBRARY = re.compile(r'^\s*jx_library\(\s*(\S+)\s+(\S+)((?:\s+[^)\s]+)*)\s*\)', re.M)


def read_layers(root):
    text = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
    targets = {}
    for name, folder, links in LIBRARY.findall(text):
        targets[name] = (folder, links.split())
    return targets


def visible_folders(targets):
    def closure(name, seen):
        if name in seen or name not in targets:
            return seen
        seen.add(name)
        for dep in targets[name][1]:
            closure(dep, seen)
        return seen

    return {targets[n][0]: {targets[d][0] for d in closure(n, set())} for n in targets}


def owner(path, folders):
    best = None
    for f in folders:
        if path == f or path.startswith(f + "/"):
            if best is None or len(f) > len(best):
                best = f
    return best


def tracked_sources(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard", "*.h", "*.cpp", "*.c"],
                         capture_output=True, text=True, check=True).stdout
    return [p for p in out.split("\n") if p]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    visible = visible_folders(read_layers(root))
    folders = list(visible)
    faults = []
    for src in tracked_sources(root):
        layer = owner(src, folders)
        if layer is None:
            continue
        try:
            text = open(os.path.join(root, src), encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        for line_no, match in ((text.count("\n", 0, m.start()) + 1, m) for m in INCLUDE.finditer(text)):
            target = match.group(1)
            if ".." in target.split("/"):
                faults.append(f"{src}:{line_no}: relative include climbs out of its folder: {target}")
                continue
            used = owner(target, folders)
            if used is not None and used not in visible[layer]:
                faults.append(f"{src}:{line_no}: {layer} may not include {target} (layer {used})")
    for f in faults:
        print(f)
    print(f"{len(faults)} layer fault(s)" if faults else "layers: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
