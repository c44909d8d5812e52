"""Import-time life of the module: one module per process, its namespace, failed imports.

Every case runs in a fresh interpreter, since an import leaves process-wide state behind.
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

REPO_ROOT = Path(__file__).resolve().parent.parent

INTERPRETER_CHANGE = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)

# cryptography may warn about old interpreters when it is imported; these cases are about
# the module's own warnings, so that import happens first, with warnings ignored.
QUIET_CRYPTO_IMPORT = """
import warnings
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import cryptography.hazmat.backends, cryptography.hazmat.primitives.ciphers
"""


def script(code, prelude="", **values):
    """`code` preceded by assignments of `values` (written with repr) and by `prelude`."""
    head = "".join("{} = {!r}\n".format(name, value) for name, value in values.items())
    return head + prelude + textwrap.dedent(code)


def env_without_pythonpath(**extra):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(extra)
    return env


@pytest.fixture(scope="session")
def extension_file():
    module_spec = importlib.util.find_spec("velloran")
    assert module_spec is not None and module_spec.origin, "velloran is not installed"
    return module_spec.origin


@pytest.mark.parametrize(
    "import_again",
    [
        "del sys.modules['velloran']\nimport velloran as again",
        "again = importlib.reload(velloran)",
    ],
    ids=["reimport-after-del", "reload"],
)
def test_second_import_returns_the_same_module_and_runs_nothing(python, import_again):
    python(
        textwrap.dedent(
            """
            import importlib, sys
            import velloran
            import cryptography.hazmat.backends as backends

            first, backend, original_default_backend = velloran, velloran._backend, velloran.default_backend
            calls = []
            backends.default_backend = lambda: calls.append("called")
            velloran.intervals = (("hours", 3600),)
            velloran.json = "host value"
            del velloran.__test__
            """
        )
        + import_again
        + textwrap.dedent(
            """
            assert again is first
            assert sys.modules["velloran"] is first
            assert calls == [], "the module statements ran again"
            assert first._backend is backend
            assert first.default_backend is original_default_backend
            assert first.intervals == (("hours", 3600),)
            assert first.json == "host value"
            assert not hasattr(first, "__test__")
            assert first.display_time(7260) == "2 hours"
            """
        )
    )


def test_namespace_after_import(python):
    python(
        """
        import builtins, json, sys, types
        import velloran
        from cryptography.hazmat.backends import default_backend
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

        ns = vars(velloran)
        statements = ["json", "default_backend", "hashes", "Cipher", "algorithms", "modes",
                      "_backend", "intervals", "display_time", "get_password_hash",
                      "gen_auth_token", "decrypt_auth_token", "__test__"]
        import_system = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
        assert set(ns) == import_system | {"__builtins__"} | set(statements), sorted(ns)
        # __builtins__ first, then the statements' names in the order they ran.
        assert list(ns)[-len(statements) - 1:] == ["__builtins__"] + statements, list(ns)

        assert velloran.__doc__ is None
        assert velloran.__name__ == "velloran"
        assert velloran.__package__ == ""
        assert velloran.__file__ == velloran.__spec__.origin
        assert velloran.__loader__ is velloran.__spec__.loader
        assert sys.modules["velloran"] is velloran

        assert ns["__builtins__"] is builtins
        assert velloran.json is json
        assert velloran.default_backend is default_backend
        assert velloran.hashes is hashes
        assert velloran.Cipher is Cipher
        assert velloran.algorithms is algorithms
        assert velloran.modes is modes
        assert velloran._backend is default_backend()
        assert velloran.intervals == (("weeks", 604800), ("days", 86400), ("hours", 3600),
                                      ("minutes", 60), ("seconds", 1))
        assert type(velloran.__test__) is dict and velloran.__test__ == {}

        for name in ["display_time", "get_password_hash", "gen_auth_token", "decrypt_auth_token"]:
            func = ns[name]
            assert type(func) is types.BuiltinFunctionType, (name, type(func))
            assert func.__name__ == name
            assert func.__module__ == "velloran"
            assert func.__doc__ is None, name
            assert func.__self__ is None, name
        """
    )


def test_create_step_copies_the_spec_attributes(python):
    python(
        """
        import importlib.machinery, importlib.util, sys, traceback, types

        origin = importlib.util.find_spec("velloran").origin
        loader = importlib.machinery.ExtensionFileLoader("velloran", origin)
        host_loader = object()

        full = types.SimpleNamespace(name="velloran", origin=origin, loader=host_loader,
                                     parent=None, submodule_search_locations=["somewhere"])
        made = loader.create_module(full)
        assert made.__name__ == "velloran"
        assert made.__loader__ is host_loader
        assert made.__file__ == origin
        assert made.__package__ is None          # a None parent is copied as it is
        assert made.__path__ == ["somewhere"]

        # Missing ModuleSpec attributes are skipped; a None search location sets no __path__.
        bare = types.SimpleNamespace(name="velloran", origin=origin, submodule_search_locations=None)
        other = loader.create_module(bare)
        assert other is not made
        assert other.__file__ == origin and not hasattr(other, "__path__")
        assert other.__loader__ is None and other.__package__ is None  # left as made

        class BrokenParent(types.SimpleNamespace):
            @property
            def parent(self):
                raise LookupError("no parent here")

        try:
            loader.create_module(BrokenParent(name="velloran", origin=origin, loader=None))
        except LookupError as exc:
            assert str(exc) == "no parent here"
        else:
            raise AssertionError("a failing ModuleSpec read was ignored")

        # None of these modules was executed, so a real import still makes a new one.
        import velloran
        assert velloran is not made and velloran is not other
        assert velloran.display_time(61, 1) == "1 minute"

        # Executing a second module object once one is imported is refused, without an entry.
        try:
            loader.exec_module(made)
        except RuntimeError as exc:
            err = exc
        else:
            raise AssertionError("a second module object was executed")
        assert str(err) == ("Module 'velloran' has already been imported. "
                            "Re-initialisation is not supported."), str(err)
        names = [entry.name for entry in traceback.extract_tb(err.__traceback__)]
        assert "init velloran" not in names, names
        assert not hasattr(made, "display_time")
        assert sys.modules["velloran"] is velloran
        del sys.modules["velloran"]
        import velloran as again
        assert again is velloran
        """
    )


def test_subinterpreter_import_is_refused(python, tmp_path):
    if importlib.util.find_spec("_testcapi") is None:
        pytest.skip("this interpreter has no _testcapi module to run a sub-interpreter")
    sub_code = textwrap.dedent(
        """
        import sys
        sys.path[:] = MAIN_PATH
        try:
            import velloran
        except ImportError as exc:
            outcome = "ImportError: %s" % exc
        except BaseException as exc:
            outcome = "unexpected: %r" % (exc,)
        else:
            outcome = "imported"
        with open(OUTCOME, "w") as f:
            f.write(outcome)
        """
    )
    python(
        script(
            """
            import sys, _testcapi
            import velloran
            backend = velloran._backend

            code = "MAIN_PATH = %r\\nOUTCOME = %r\\n" % (sys.path, OUTCOME) + SUB_CODE
            assert _testcapi.run_in_subinterp(code) == 0
            with open(OUTCOME) as f:
                assert f.read() == "ImportError: " + INTERPRETER_CHANGE

            assert sys.modules["velloran"] is velloran
            assert velloran._backend is backend
            assert velloran.display_time(3600) == "1 hour"
            del sys.modules["velloran"]
            import velloran as again
            assert again is velloran
            """,
            OUTCOME=str(tmp_path / "outcome.txt"),
            SUB_CODE=sub_code,
            INTERPRETER_CHANGE=INTERPRETER_CHANGE,
        )
    )


def test_import_without_cryptography_fails_then_succeeds_fresh(python, tmp_path, extension_file):
    # A copy of the extension alone on the path, without site-packages: cryptography is
    # really missing until its directory is put back on the path.
    shutil.copy(extension_file, str(tmp_path))
    crypto_spec = importlib.util.find_spec("cryptography")
    crypto_dir = os.path.dirname(crypto_spec.submodule_search_locations[0])
    python(
        script(
            """
            import sys, traceback
            sys.path.insert(0, LIB)
            try:
                import velloran
            except ImportError as exc:
                err = exc
            else:
                raise AssertionError("imported without cryptography")
            assert type(err) is ModuleNotFoundError and err.name == "cryptography", repr(err)

            frames = []
            tb = err.__traceback__
            while tb is not None:
                frames.append(tb.tb_frame)
                tb = tb.tb_next
            names = [f.f_code.co_name for f in frames]
            assert names.count("init velloran") == 1, names
            printed = "".join(traceback.format_exception(type(err), err, err.__traceback__))
            assert ", in init velloran" in printed, printed

            failed_ns = frames[names.index("init velloran")].f_globals
            assert failed_ns["__name__"] == "velloran"
            assert "json" in failed_ns and "default_backend" not in failed_ns
            assert "_backend" not in failed_ns and "display_time" not in failed_ns
            assert "velloran" not in sys.modules

            sys.path.append(CRYPTO_DIR)
            import velloran
            assert vars(velloran) is not failed_ns, "the failed module object came back"
            assert sys.modules["velloran"] is velloran
            from cryptography.hazmat.backends import default_backend
            assert velloran._backend is default_backend()
            assert velloran.display_time(3661) == "1 hour, 1 minute"
            """,
            LIB=str(tmp_path),
            CRYPTO_DIR=crypto_dir,
        ),
        "-S",
        "-s",
        env=env_without_pythonpath(),
    )


@pytest.mark.parametrize("name_taken", [False, True], ids=["name-free", "name-taken"])
def test_import_as_package_submodule(python, tmp_path, extension_file, name_taken):
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    shutil.copy(extension_file, str(pkg))
    python(
        script(
            """
            import sys
            sys.path.insert(0, ROOT)
            placeholder = object()
            if NAME_TAKEN:
                sys.modules["velloran"] = placeholder

            import pkg.velloran as mod
            assert mod.__name__ == "pkg.velloran"
            assert mod.__package__ == "pkg"
            assert not hasattr(mod, "__path__")
            assert mod.__file__.startswith(ROOT), mod.__file__
            assert sys.modules["pkg.velloran"] is mod
            assert sys.modules["velloran"] is (placeholder if NAME_TAKEN else mod)
            assert mod.display_time(61, 1) == "1 minute"
            """,
            ROOT=str(tmp_path),
            NAME_TAKEN=name_taken,
        ),
        env=env_without_pythonpath(),
    )


def test_failed_import_as_package_submodule_takes_back_its_plain_name(python, tmp_path,
                                                                     extension_file):
    # Only the copy inside the package is on the path, and cryptography is missing
    # until its directory is put back: the import fails after the module entered
    # sys.modules under its plain name as well.
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    shutil.copy(extension_file, str(pkg))
    crypto_spec = importlib.util.find_spec("cryptography")
    python(
        script(
            """
            import sys
            sys.path.insert(0, ROOT)
            try:
                import pkg.velloran
            except ImportError as exc:
                assert exc.name == "cryptography", repr(exc)
            else:
                raise AssertionError("imported without cryptography")
            assert "velloran" not in sys.modules and "pkg.velloran" not in sys.modules
            try:
                import velloran
            except ImportError:
                pass
            else:
                raise AssertionError("the half-made module came back: %s" % sorted(vars(velloran)))

            sys.path.append(CRYPTO_DIR)
            import pkg.velloran as mod
            assert sys.modules["velloran"] is mod
            assert mod.display_time(3661) == "1 hour, 1 minute"
            """,
            ROOT=str(tmp_path),
            CRYPTO_DIR=os.path.dirname(crypto_spec.submodule_search_locations[0]),
        ),
        "-S",
        "-s",
        env=env_without_pythonpath(),
    )


# The variant claims 3.7, the oldest supported release (2.7 where the suite itself
# runs on 3.7). The whole running version is named: 3.10 is not cut to "3.1".
CLAIMED_VERSION = "2.7" if sys.version_info[:2] == (3, 7) else "3.7"
MISMATCH_WARNING = {
    (3, 8): "compiletime version 3.7 of module 'velloran' does not match runtime version 3.8",
    (3, 10): "compiletime version 3.7 of module 'velloran' does not match runtime version 3.10",
}.get(
    sys.version_info[:2],
    "compiletime version {} of module 'velloran' does not match runtime version {}.{}".format(
        CLAIMED_VERSION, *sys.version_info[:2]),
)


@pytest.fixture(scope="session")
def mismatched_build(tmp_path_factory):
    """A build of the module that claims another interpreter version; returns its directory."""
    if importlib.util.find_spec("setuptools") is None:
        pytest.skip("setuptools is needed to build the variant for another interpreter version")
    if not (REPO_ROOT / "setup.py").is_file():
        pytest.skip("the build recipe is not next to the tests")
    out = tmp_path_factory.mktemp("mismatched")
    lib, temp = out / "lib", out / "temp"
    proc = subprocess.run(
        [sys.executable, "setup.py", "build_ext", "--build-lib", str(lib), "--build-temp", str(temp)],
        cwd=str(REPO_ROOT),
        env=dict(os.environ, VELLORAN_BUILT_FOR=CLAIMED_VERSION),
        capture_output=True,
        text=True,
        timeout=900,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return str(lib)


def test_version_mismatch_warns_and_import_goes_on(python, mismatched_build):
    python(
        script(
            """
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                import velloran
            assert velloran.__file__.startswith(LIB), velloran.__file__
            got = [(w.category, str(w.message)) for w in caught]
            assert got == [(RuntimeWarning, EXPECTED)], got
            assert velloran.display_time(61, 1) == "1 minute"
            """,
            prelude=QUIET_CRYPTO_IMPORT,
            LIB=mismatched_build,
            EXPECTED=MISMATCH_WARNING,
        ),
        env=env_without_pythonpath(PYTHONPATH=mismatched_build),
        cwd=mismatched_build,  # an in-place build in the work tree must not shadow the variant
    )


def test_version_warning_as_error_fails_import_and_records_nothing(python, mismatched_build):
    python(
        script(
            """
            import sys, traceback
            try:
                import velloran
            except RuntimeWarning as exc:
                err = exc
            else:
                raise AssertionError("imported although the warning is an error")
            assert type(err) is RuntimeWarning and str(err) == EXPECTED, repr(err)
            names = [entry.name for entry in traceback.extract_tb(err.__traceback__)]
            assert not [n for n in names if "velloran" in n], names
            assert "velloran" not in sys.modules

            # Nothing was recorded: the next import runs the whole execute step, warning again.
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                import velloran
            assert [str(w.message) for w in caught] == [EXPECTED]
            assert velloran.__file__.startswith(LIB), velloran.__file__
            assert velloran.display_time(61, 1) == "1 minute"
            """,
            prelude=QUIET_CRYPTO_IMPORT,
            LIB=mismatched_build,
            EXPECTED=MISMATCH_WARNING,
        ),
        "-W",
        "error::RuntimeWarning",
        env=env_without_pythonpath(PYTHONPATH=mismatched_build),
        cwd=mismatched_build,  # an in-place build in the work tree must not shadow the variant
    )


def test_matching_build_imports_without_warning(python):
    python(QUIET_CRYPTO_IMPORT + "import velloran\n", "-W", "error", env=env_without_pythonpath())


def test_import_compares_a_planted_key_only_where_the_statements_do(python):
    """A key planted in the namespace mid-import that hashes like "intervals" is compared
    when the statement binds the name, and by no lookup the import itself adds. The seed
    is fixed: under a few, the interpreter's own insertion restarts its probe and compares
    twice, as it does for the same statements in a Python module."""
    out = python(
        """
        import sys, warnings
        warnings.simplefilter("ignore")
        calls = []
        class Planted:
            def __hash__(self):
                return hash("intervals")
            def __eq__(self, other):
                calls.append(other)
                if len(calls) > 1:
                    raise LookupError("compared a second time")
                return False
        class Finder:
            def find_spec(self, name, path=None, target=None):
                m = sys.modules.get("velloran")
                if m is not None and not any(type(k) is Planted for k in vars(m)):
                    vars(m)[Planted()] = 1
        sys.meta_path.insert(0, Finder())
        import velloran
        sys.meta_path.remove(sys.meta_path[0])
        print(len(calls), velloran.get_password_hash("x")[:8])
        """,
        env=dict(os.environ, PYTHONHASHSEED="0"),
    )
    assert out.split() == ["1", "2d711642"]
