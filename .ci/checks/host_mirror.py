"""Prints the first enabled "deb" URI of the host's apt sources that serves SUITE, in
the one-line form (sources.list, *.list) or deb822 (*.sources); prints nothing if none.

    python host_mirror.py SUITE
"""
import glob
import os
import sys

suite = sys.argv[1]


def one_line(path):
    for line in open(path):
        words = line.split("#")[0].split()
        if words[:1] != ["deb"]:
            continue
        words = words[1:]
        if words and words[0].startswith("["):  # options: [arch=amd64 signed-by=...]
            while words and not words[0].endswith("]"):
                words = words[1:]
            words = words[1:]
        if len(words) >= 2 and words[1] == suite:
            yield words[0]


def deb822(path):
    for stanza in open(path).read().split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if line.lstrip().startswith("#") or ":" not in line or line[:1].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if (fields.get("enabled", ["yes"])[0].lower() != "no" and "deb" in fields.get("types", [])
                and suite in fields.get("suites", [])):
            yield from fields.get("uris", [])[:1]


lists = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
found = [uri for path in lists if os.path.isfile(path) for uri in one_line(path)]
found += [uri for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))
          for uri in deb822(path)]
if found:
    print(found[0])
