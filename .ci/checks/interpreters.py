"""Holds pyproject.toml's requires-python and version classifiers against the releases
of .ci/interpreters.txt. Run from the repository root."""
import tomllib

with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)["project"]
with open(".ci/interpreters.txt") as f:
    ours = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
prefix = "Programming Language :: Python :: 3."
classified = [c[len(prefix) - 2:] for c in project["classifiers"] if c.startswith(prefix)]
requires = project["requires-python"]
problems = []
if classified != ours:
    problems.append("classifiers name %s, .ci/interpreters.txt %s" % (classified, ours))
if requires != ">=" + ours[0]:
    problems.append("requires-python is %r, the oldest interpreter %s" % (requires, ours[0]))
for problem in problems:
    print("FAIL:", problem)
if not problems:
    print("ok: requires-python %s and the classifiers for %s" % (requires, " ".join(ours)))
raise SystemExit(1 if problems else 0)
