"""The wheel configuration and the workflows, checked without building anything (the
header of .ci/wheels-config.sh says what). Run by the venv with check-jsonschema and
zizmor, offline where the machine allows:

    python wheels_config.py WORK OLD NEW

WORK holds the venvs cibuildwheel-OLD, cibuildwheel-NEW and workflow-checks.
"""
import collections
import os
import re
import subprocess
import sys
import tomllib

from ruamel.yaml import YAML

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORK, OLD, NEW = sys.argv[1:4]
# What the older release runs with, so that it leaves 3.9 and later to the newer one.
OLD_ENV = {"CIBW_PROJECT_REQUIRES_PYTHON": "<3.9"}
RELEASE = ".github/workflows/release.yml"
WORKFLOWS = [RELEASE, ".github/workflows/ci.yml"]
PLATFORMS = ("linux", "windows", "macos")
# The runners the release workflow uses: the platform of each, and the architectures of
# the wheels cibuildwheel tests there (Apple Silicon runs x86_64 under Rosetta).
RUNNER_PLATFORM = {"ubuntu-latest": "linux", "ubuntu-24.04-arm": "linux",
                   "windows-latest": "windows", "macos-15-intel": "macos", "macos-15": "macos"}
RUNNER_TESTS = {"ubuntu-latest": {"x86_64"}, "ubuntu-24.04-arm": {"aarch64"},
                "windows-latest": {"amd64", "win32"}, "macos-15-intel": {"x86_64"},
                "macos-15": {"arm64", "x86_64"}}
bad = 0


def say(text):
    print("\n=== wheels-config: " + text, flush=True)


def report(ok, text):
    global bad
    bad += not ok
    print("%s: %s" % ("ok" if ok else "FAIL", text), flush=True)


def same_set(expected, actual, ok, fail):
    """Reports two lists as equal, or their difference (< intended, > selected)."""
    expected, actual = collections.Counter(expected), collections.Counter(actual)
    report(expected == actual, ok if expected == actual else fail + ":")
    for item in sorted((expected - actual).elements()):
        print("  < " + item)
    for item in sorted((actual - expected).elements()):
        print("  > " + item)


with open(os.path.join(REPO, ".ci", "interpreters.txt")) as lines:
    MINORS = [line.split()[0] for line in lines if line.strip() and not line.startswith("#")]
OLD_PYS = ["cp" + m.replace(".", "") for m in MINORS if m in ("3.7", "3.8")]
# The free-threaded builds that get wheels, built by the newer release.
NEW_PYS = ["cp" + m.replace(".", "") for m in MINORS if m not in ("3.7", "3.8")] + ["cp314t", "cp315t"]


def wheels(platform, pys):
    """The intended identifiers on PLATFORM for the CPython tags given, sorted."""
    found = []
    for py in pys:
        if platform == "linux":
            found += ["%s-%s_%s" % (py, libc, arch)
                      for libc in ("manylinux", "musllinux") for arch in ("x86_64", "aarch64")]
        # cryptography has no free-threaded 3.15 wheel for 32-bit Windows or Intel macOS,
        # so the suite cannot test one there; CPython 3.7 has no Apple Silicon build.
        elif platform == "windows":
            found += [py + "-win_amd64"] + ([py + "-win32"] if py != "cp315t" else [])
        else:
            found += ([py + "-macosx_x86_64"] if py != "cp315t" else []) + \
                     ([py + "-macosx_arm64"] if py != "cp37" else [])
    return sorted(found)


def cibw(version, command, env=None):
    """Runs a command of the venv of cibuildwheel VERSION in the repository, with the
    environment that release runs with, or ENV; returns the completed process."""
    full_env = dict(os.environ, CI="true", **(OLD_ENV if env is None and version == OLD else env or {}))
    return subprocess.run([os.path.join(WORK, "cibuildwheel-" + version, "bin", command[0])]
                          + command[1:], cwd=REPO, env=full_env, capture_output=True, text=True)


def identifiers(version, platform, env=None):
    """What cibuildwheel VERSION selects on PLATFORM, sorted; None if it refuses."""
    proc = cibw(version, ["cibuildwheel", "--print-build-identifiers", "--platform", platform, "."],
                env)
    if proc.returncode:
        print(proc.stdout + proc.stderr)
        return None
    return sorted(proc.stdout.split())


# ---- each release selects exactly its wheels, with the intended options ------------
for platform in PLATFORMS:
    for version, pys in ((OLD, OLD_PYS), (NEW, NEW_PYS)):
        say("cibuildwheel %s --print-build-identifiers --platform %s" % (version, platform))
        actual = identifiers(version, platform)
        if actual is None:
            report(False, "cibuildwheel %s refused the configuration for %s" % (version, platform))
            continue
        print("\n".join(actual))
        expected = wheels(platform, pys)
        same_set(expected, actual,
                 "%s selects the intended %d wheels for %s" % (version, len(expected), platform),
                 "%s's %s identifiers differ from the intended set (< intended, > selected)"
                 % (version, platform))
for version, pys in ((OLD, OLD_PYS), (NEW, NEW_PYS)):
    say("cibuildwheel %s: resolved options per wheel" % version)
    proc = cibw(version, ["python", os.path.join(REPO, ".ci", "checks", "cibuildwheel_options.py"),
                          version] + pys)
    print(proc.stdout + proc.stderr, end="")
    report(proc.returncode == 0, "cibuildwheel %s resolves every case as intended" % version)


# ---- the release workflow's wheel jobs ---------------------------------------------
def load(name):
    with open(os.path.join(REPO, ".github", "workflows", name)) as workflow:
        return YAML(typ="safe").load(workflow)


jobs = load("release.yml")["jobs"]
intended_all = sorted(w for p in PLATFORMS for w in wheels(p, OLD_PYS + NEW_PYS))


def check_jobs(job, rule):
    """Each entry of the wheel job JOB selects, under the environment it runs with, wheels
    that its runner can test. With `all`, the entries together select every intended
    wheel once; with `linux-subset`, JOB is one Linux entry whose wheels are intended."""
    say("the wheel job %s of %s" % (job, RELEASE))
    entries = jobs[job]["strategy"]["matrix"]["include"]
    selected, others = [], 0
    for entry in entries:
        runner, archs = entry["os"], entry["archs"]
        version, requires = entry["cibuildwheel"], entry["requires-python"]
        if runner not in RUNNER_PLATFORM:
            report(False, "a job runs on %s, a runner this check does not know" % runner)
            continue
        others += RUNNER_PLATFORM[runner] != "linux"
        actual = identifiers(version, RUNNER_PLATFORM[runner],
                             {"CIBW_ARCHS": archs, "CIBW_PROJECT_REQUIRES_PYTHON": requires})
        if actual is None:
            report(False, "cibuildwheel %s refuses the job on %s (%s)" % (version, runner, archs))
            actual = []
        print("%s, cibuildwheel %s, archs %s, Python %s: %s"
              % (runner, version, archs, requires, " ".join(actual)))
        if not actual:
            report(False, "that job builds nothing")
        for ident in actual:
            arch = ident.split("-", 1)[1]
            arch = arch.split("_", 1)[1] if "_" in arch else arch
            if arch not in RUNNER_TESTS[runner]:
                report(False, "%s cannot be tested on %s" % (ident, runner))
            selected.append(ident)
    if rule == "all":
        same_set(intended_all, selected,
                 "the jobs build the intended %d wheels, each once and tested" % len(intended_all),
                 "the jobs' wheels differ from the intended set (< intended, > built)")
    elif len(entries) != 1 or others:
        report(False, "%s is not one Linux job (%d entries, %d not on Linux)"
               % (job, len(entries), others))
    else:
        same_set(selected, [s for s in selected if s in intended_all],
                 "%s is one Linux job of %d intended wheels" % (job, len(selected)),
                 "%s builds wheels that are not intended (< not intended of them)" % job)
    # Built from the sdist of the sdist job, not from a checkout: a file missing from the
    # sdist fails here, before anything is uploaded.
    steps = jobs[job].get("steps", [])
    runs = [str(s.get("run", "")) for s in steps if "cibuildwheel --output-dir" in str(s.get("run", ""))]
    report("sdist" in jobs[job].get("needs", [])
           and any(str(s.get("uses", "")).startswith("actions/download-artifact@")
                   and (s.get("with") or {}).get("name") == "dist-sdist" for s in steps)
           and not any(str(s.get("uses", "")).startswith("actions/checkout@") for s in steps)
           and len(runs) == 1 and runs[0].strip().endswith(".tar.gz"),
           "%s builds its wheels from the sdist job's artifact, with no checkout" % job)


check_jobs("wheels", "all")
check_jobs("wheels-pr", "linux-subset")

# ---- which jobs run on which event, permissions, pins and the tag check ------------
say("the workflows' events, permissions, pins and tag check")
# Per workflow and event (a push of a v* tag, a pull request, a run by hand): its jobs.
INTENDED = {
    "ci.yml": {"tag": {"full-check"}, "pull_request": {"full-check"},
               "workflow_dispatch": set()},
    "release.yml": {"tag": {"sdist", "wheels", "publish"},
                    "pull_request": {"sdist", "wheels-pr"},
                    "workflow_dispatch": {"sdist", "wheels"}},
}
TAG_STEP = "the tag names the version in pyproject.toml"


def triggered(on, event):
    """Whether the workflow's `on` starts a run for the event."""
    if isinstance(on, str):
        on = [on]
    if isinstance(on, list):
        on = dict.fromkeys(on)
    if event != "tag":
        return event in on
    if "push" not in on:
        return False
    push = on["push"] or {}
    if not push:
        return True
    return any(pattern in ("v*", "*", "**") for pattern in push.get("tags", []))


def condition(expression, event):
    """The value of a job's or step's `if` for the event, in the forms used here."""
    if expression is None:
        return True
    text = re.sub(r"^\$\{\{(.*)\}\}$", r"\1", str(expression).strip())
    text = text.replace("github.event_name", repr("push" if event == "tag" else event))
    text = text.replace("github.ref_type", repr("tag" if event == "tag" else "branch"))
    text = re.sub(r"startsWith\(github\.ref, '([^']*)'\)",
                  lambda m: repr(event == "tag" and "refs/tags/v".startswith(m.group(1))), text)
    text = text.replace("&&", " and ").replace("||", " or ")
    if re.search(r"[A-Za-z_.]+\(|github\.|!(?!=)", text):
        raise SystemExit("FAIL: cannot read the condition %r" % expression)
    return eval(text, {"__builtins__": {}}, {"True": True, "False": False})


workflows = {name: load(name) for name in INTENDED}
for name, workflow in workflows.items():
    on = workflow.get("on", workflow.get(True))  # YAML 1.1 reads a bare `on` as true
    for event, intended in INTENDED[name].items():
        ran = {job for job, settings in workflow["jobs"].items()
               if triggered(on, event) and condition(settings.get("if"), event)}
        report(ran == intended, "%s on %s runs %s%s" % (
            name, event, ", ".join(sorted(ran)) or "nothing",
            "" if ran == intended else "; intended: " + (", ".join(sorted(intended)) or "nothing")))
    report(workflow.get("permissions") == {}, "%s grants nothing at the top" % name)
    for job, settings in workflow["jobs"].items():
        if any(str(step.get("uses", "")).startswith("actions/checkout@")
               for step in settings.get("steps", [])):
            contents = (settings.get("permissions") or {}).get("contents")
            report(contents in ("read", "write"),
                   "%s: %s checks out with contents: %s" % (name, job, contents))

# The tag step: in a job that publishing needs, on tags only; it passes on the tag that
# names pyproject.toml's version and stops on others.
holders = [(job, step) for job, settings in jobs.items() for step in settings.get("steps", [])
           if step.get("name") == TAG_STEP]
report(len(holders) == 1, "release.yml has one step %r" % TAG_STEP)
if holders:
    job, step = holders[0]
    report(job in jobs["publish"].get("needs", []), "publish needs %s, where it runs" % job)
    report(condition(step.get("if"), "tag") and not condition(step.get("if"), "pull_request")
           and not condition(step.get("if"), "workflow_dispatch"), "it runs on tags only")
    with open(os.path.join(REPO, "pyproject.toml"), "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    for tag, passes in (("v" + version, True), ("v" + version + ".1", False), (version, False)):
        result = subprocess.run(["bash", "-e", "-c", step["run"]], cwd=REPO,
                                env=dict(os.environ, TAG=tag), capture_output=True, text=True)
        report((result.returncode == 0) == passes, "it %s on the tag %s: %s" % (
            "passes" if result.returncode == 0 else "stops", tag,
            (result.stdout + result.stderr).strip().replace("\n", " ")))

# The jobs that publish or attest (an OIDC token) run only actions pinned by commit.
for job, settings in jobs.items():
    if (settings.get("permissions") or {}).get("id-token") == "write":
        uses = [str(s["uses"]) for s in settings.get("steps", []) if "uses" in s]
        loose = [u for u in uses if not re.fullmatch(r"[^@]+@[0-9a-f]{40}", u)]
        report(uses and not loose, "%s, which holds id-token: write, pins every action by "
               "commit%s" % (job, "; not: " + ", ".join(loose) if loose else ""))

texts = {}
for name in WORKFLOWS:
    with open(os.path.join(REPO, name)) as f:
        texts[name] = f.read()
for version in (OLD, NEW):
    report('cibuildwheel: "%s"' % version in texts[RELEASE],
           "the release workflow runs cibuildwheel %s" % version)
# Whatever a workflow pip-installs is pinned: every word after the options is NAME==VERSION.
unpinned = ["%s:%d: %s" % (name, n, line.strip()) for name, text in texts.items()
            for n, line in enumerate(text.splitlines(), 1)
            if "pip install" in line and not re.search(
                r'pip install( -[A-Za-z-]+)*( "?[A-Za-z0-9_.-]+==[^ ]+)+$', line)]
report(not unpinned, "every pip install in the workflows pins its versions"
       + "".join("\n  " + u for u in unpinned))

say("the workflows " + " ".join(WORKFLOWS))
tools = os.path.join(WORK, "workflow-checks", "bin")
for command in ([os.path.join(tools, "check-jsonschema"), "--builtin-schema",
                 "vendor.github-workflows"] + WORKFLOWS,
                [os.path.join(tools, "zizmor"), "--offline", "--config", ".github/zizmor.yml"]
                + WORKFLOWS):
    print("+ " + " ".join(command), flush=True)
    report(subprocess.run(command, cwd=REPO).returncode == 0, os.path.basename(command[0]))

say("FAILED (%d check(s))" % bad if bad else "all checks passed")
sys.exit(1 if bad else 0)
