"""Counts the ThreadSanitizer reports in the files under DIR and prints those with a
frame in the module (its shared object NAME, or a source under SRC), the first ten in
full; fails if there is one.

    python tsan_report.py DIR NAME SRC
"""
import collections
import glob
import os
import re
import sys

folder, so_name, src = sys.argv[1:]
frame = re.compile(r"^\s+#\d+ ")
reports = []
for path in sorted(glob.glob(os.path.join(folder, "*"))):
    current = None
    with open(path, errors="replace") as lines:
        for line in lines:
            if re.search(r"(WARNING|ERROR): ThreadSanitizer:", line):
                current = [line]
                reports.append(current)
            elif current is not None:
                if line.startswith("=================="):
                    current = None
                else:
                    current.append(line)
ours = [r for r in reports
        if any(frame.match(line) and (so_name in line or src in line) for line in r)]
kinds = collections.Counter(re.sub(r"\(pid=\d+\)|\d+", "", r[0].split("ThreadSanitizer:")[1]).strip()
                            for r in reports)
for n, report in enumerate(ours[:10], 1):
    print("--- report %d of %d with a frame in the module" % (n, len(ours)))
    sys.stdout.write("".join(report))
print("TSan reports: %d in all, %d with a frame in the module (%s); files in %s"
      % (len(reports), len(ours), ", ".join("%s: %d" % kv for kv in sorted(kinds.items())) or "-",
         folder))
sys.exit(1 if ours else 0)
