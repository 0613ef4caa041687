"""Shared setup of the Python tests: makes the test-only extension `_native_testing` importable.

It is built beside `_native` when the tests are on (VELQUARION_TESTS) and never installed; it is
found in VELQUARION_TESTING_MODULE_DIR, else in the build tree of `make build`.
"""

import atexit
import os
import pathlib
import shutil
import sys
import tempfile

_root = pathlib.Path(__file__).resolve().parents[2]
_testing_dir = os.environ.get("VELQUARION_TESTING_MODULE_DIR", str(_root / "build" / "release" / "native" / "python"))
if _testing_dir not in sys.path:
    sys.path.append(_testing_dir)

# Every temporary a test makes, in this process or in a child it starts (which inherits TMPDIR),
# lands in one folder of this process's own, removed when the process ends: a run that writes saved
# states by the thousand leaves nothing behind on a disk other runs share. pytest's own tmp_path
# folders are made there too; pass --basetemp to keep a failing test's folder.
_temporaries = tempfile.mkdtemp(prefix="velquarion-tests-")
os.environ["TMPDIR"] = _temporaries
tempfile.tempdir = _temporaries
atexit.register(shutil.rmtree, _temporaries, ignore_errors=True)

# The reference's claims tried over generated values draw them from a fixed seed, a bounded number
# a property, so a run tries the same values every time; a value found failing is kept in its
# property as an explicit example.
from hypothesis import HealthCheck, settings

settings.register_profile("reference", derandomize=True, max_examples=12, deadline=None, database=None,
                          print_blob=False, suppress_health_check=list(HealthCheck))
settings.load_profile("reference")
