"""Checks the core metadata of a wheel against that of the sdist it was built from, as
the rules for sdists ask: a field the sdist does not mark Dynamic is in the wheel as in
the sdist, and a field the sdist lacks is in the wheel only if marked Dynamic there. The
licence fields must agree even where marked Dynamic, as a wheel built by an older
setuptools (CPython 3.7, 3.8) writes them its own way. Prints the licence fields of both.

    python sdist_metadata.py SDIST WHEEL
"""
import email.parser
import sys
import tarfile
import zipfile

from packaging.requirements import Requirement

LICENCE = ("license", "license-expression", "license-file")


def fields(text):
    """{lower-case field name: sorted values}, with Requires-Dist in one spelling."""
    message = email.parser.Parser().parsestr(text)
    found = {}
    for name, value in message.items():
        name = name.lower()
        if name == "requires-dist":
            value = str(Requirement(value))
        found.setdefault(name, []).append(value)
    if message.get_payload():
        found.setdefault("description", []).append(message.get_payload())
    return {name: sorted(values) for name, values in found.items()}


with tarfile.open(sys.argv[1]) as sdist:
    member = next(m for m in sdist.getmembers()
                  if m.name.count("/") == 1 and m.name.endswith("/PKG-INFO"))
    sdist_fields = fields(sdist.extractfile(member).read().decode("utf-8"))
with zipfile.ZipFile(sys.argv[2]) as wheel:
    name = next(n for n in wheel.namelist() if n.endswith(".dist-info/METADATA"))
    wheel_fields = fields(wheel.read(name).decode("utf-8"))

dynamic = set(v.lower() for v in sdist_fields.pop("dynamic", []))
wheel_fields.pop("dynamic", None)
problems = []
for name in sorted((set(sdist_fields) | set(wheel_fields)) - {"metadata-version"}):
    in_sdist, in_wheel = sdist_fields.get(name), wheel_fields.get(name)
    if in_sdist == in_wheel:
        continue
    if name in LICENCE:
        problems.append("%s: %s in the sdist, %s in the wheel"
                        % (name.title(), in_sdist, in_wheel))
    elif name not in dynamic:
        problems.append("%s, not Dynamic in the sdist: %s there, %s in the wheel"
                        % (name.title(), in_sdist, in_wheel))
for label, found in (("sdist", sdist_fields), ("wheel", wheel_fields)):
    shown = ["%s: %s" % (n.title(), ", ".join(found[n])) for n in LICENCE if n in found]
    print("  %s licence fields: %s" % (label, "; ".join(shown)))
print("  Dynamic in the sdist: %s" % (", ".join(sorted(d.title() for d in dynamic)) or "-"))
for problem in problems:
    print("FAIL: " + problem)
sys.exit(1 if problems else 0)
