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

import pytest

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
# a property (VELQUARION_PROPERTY_EXAMPLES, 12 unless set: the run under the second interpreter draws
# fewer, as the values reach the same native code), so a run tries the same values every time; a
# value found failing is kept in its property as an explicit example, which every run tries.
from hypothesis import HealthCheck, settings

settings.register_profile("reference", derandomize=True, max_examples=int(os.environ.get("VELQUARION_PROPERTY_EXAMPLES", "12")),
                          deadline=None, database=None, print_blob=False, suppress_health_check=list(HealthCheck))
settings.load_profile("reference")

# The tests that run longest, longest first (a whole module where one fixture of its own runs its
# cases): they are started before the rest, so that with few workers (-n auto on a small machine)
# no worker picks one up near the end while the others sit idle.
LONG_FIRST = (
    "test_every_call_stops.py::test_long_calls_of_the_tables_stop_on_sigint_and_leave_the_object_unchanged[classes]",
    "test_forecast_alignment.py::test_step_j_is_closest_to_row_t_plus_j[graph transformer heterogeneous_moe]",
    "test_every_call_stops.py::test_long_calls_of_the_tables_stop_on_sigint_and_leave_the_object_unchanged[functions]",
    "test_argument_sizes.py",
    "test_every_call_stops.py::test_long_calls_of_the_tables_stop_on_sigint_and_leave_the_object_unchanged[records]",
    "test_booster_fit_memory.py",
    "test_graph_transformer.py::test_a_running_fit_holds_the_object",
    "test_field_edits_corpus.py",
    "test_reconciliation_function.py::test_a_chain_of_a_million_nodes_is_valid_input",
    "test_output_sizes.py",
    "test_field_edits.py",
    "test_field_edits_graph.py",
    "test_time_counts.py",
)


def _long_rank(item):
    node = item.nodeid.rpartition("/")[2]
    return next((rank for rank, prefix in enumerate(LONG_FIRST)
                 if node == prefix or node.startswith((prefix + "::", prefix + "["))), len(LONG_FIRST))


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(items):
    # After pytest's own grouping by fixture scope; the sort is stable, so each group keeps its order.
    items.sort(key=_long_rank)
