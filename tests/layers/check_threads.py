#!/usr/bin/env python3
"""Fails when the program starts a thread other than through plat::Thread.

Only platform/os, where the launcher lives, may name std::thread, std::jthread, std::async or
pthread_create; everywhere else in the program's folders a thread without the launcher would miss
its alternate signal stack and its name. std::thread::id and the like stay allowed. Tests are not
the program and are not checked.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import owner, read_layers, tracked_sources  # noqa: E402

ALLOWED = "platform/os"
RAW_THREAD = re.compile(r"\bstd::(?:j?thread\b(?!::)|async\b)|\bpthread_create\b")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def without_comments(text):
    # Keeps the line breaks so the reported line numbers stay right.
    return COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    folders = [folder for folder, _ in read_layers(root).values()]
    faults = []
    for src in tracked_sources(root):
        if owner(src, folders) is None or src == ALLOWED or src.startswith(ALLOWED + "/"):
            continue
        try:
            text = open(os.path.join(root, src), encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        code = without_comments(text)
        for match in RAW_THREAD.finditer(code):
            line_no = code.count("\n", 0, match.start()) + 1
            faults.append(f"{src}:{line_no}: {match.group(0)} outside {ALLOWED}; start threads with plat::Thread")
    for f in faults:
        print(f)
    print(f"{len(faults)} raw thread(s)" if faults else "threads: every thread starts through plat::Thread")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
