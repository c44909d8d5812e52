"""Checks that a wheel holds the one top-level velloran extension and the stub package,
and nothing else beside its dist-info.

    python wheel_contents.py WHEEL
"""
import re
import sys
import zipfile

names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
print("\n".join(names))
payload = [n for n in names if ".dist-info/" not in n]
extensions = [n for n in payload if re.fullmatch(r"velloran(\.[\w-]+)?\.(so|pyd)", n)]
problems = []
if len(extensions) != 1:
    problems.append("expected one top-level velloran extension, found %s" % extensions)
if "velloran-stubs/__init__.pyi" not in payload:
    problems.append("velloran-stubs/__init__.pyi is missing")
extra = sorted(set(payload) - set(extensions) - {"velloran-stubs/__init__.pyi"})
if extra:
    problems.append("unexpected files: %s" % extra)
for problem in problems:
    print("FAIL: " + problem)
sys.exit(1 if problems else 0)
