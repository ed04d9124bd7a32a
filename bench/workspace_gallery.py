"""The workspace database's filter keystroke and name sort in plain Python, the reference for bench_workspace_gallery.

Usage: workspace_gallery.py COUNT TEXT
Makes COUNT entries named and commented as the benchmark does, keeps those whose name or comment contains TEXT
(ignoring case) and sorts them by name with digit runs compared as numbers, ignoring case; prints the seconds the
filter and sort took (median of 5) and the number of entries kept.
"""

import re
import sys
import time

WORDS = ["liver", "Lung", "brain", "Heart", "kidney", "spine", "knee", "hip"]
DIGITS = re.compile(r"(\d+)")


def entries(count):
    return [("ws%d %s" % ((i * 7919) % count, WORDS[i % len(WORDS)]), "comment %d %s" % (i, WORDS[(i * 3) % len(WORDS)]))
            for i in range(count)]


def natural(name):
    return [int(part) if part.isdigit() else part.casefold() for part in DIGITS.split(name)]


def main():
    count = int(sys.argv[1])
    text = sys.argv[2].casefold()
    items = entries(count)
    times = []
    kept = 0
    for _ in range(5):
        start = time.perf_counter()
        shown = [item for item in items if text in item[0].casefold() or text in item[1].casefold()]
        shown.sort(key=lambda item: natural(item[0]))
        times.append(time.perf_counter() - start)
        kept = len(shown)
    times.sort()
    print(times[len(times) // 2])
    print(kept)


main()
