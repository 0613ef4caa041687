"""Every file reader of the package given what is not a model file: a directory, a FIFO without a
writer, an endless device and a regular file that cannot be read. Each must refuse at once with its
family's input/output error (never wait on the pipe, read the device until memory runs out or raise
a stream panic); the graph transformer's shard round too, whose shared state is optional only in
that a path naming nothing starts the round without one. A large regular file of zeros is refused from its first byte with the parser's own
text, without being read whole. The walk runs in a child process under a memory cap and a deadline, so that a reader
that blocks or reads forever fails the test rather than stalling or exhausting the machine. Also
bytes that are not UTF-8: refused anywhere in a file read as text, only in the keys and texts kept
from a file read as bytes."""

import json
import subprocess
import sys

import pytest

import velquarion as v

# A fitted graph transformer with its shard pair in `work`, shared by the walk and the UTF-8 cases.
SHARDS = r"""
import json, os
import numpy as np
import velquarion as v

T = v.PaperGraphTransformerForecaster
t = np.arange(30)[:, None]
frame = v.GraphTemporalFrame.from_numpy(["n0", "n1", "n2"], list(range(30)), 10.0 + np.sin(0.4 * t + np.arange(3)),
                                        [0, 2, 4, 6], [0, 1, 1, 2, 2, 0], [0.5, 1.0, 0.5, 2.0, 0.5, 3.0], 2, "weekly")
small = dict(lookback=6, hidden_size=4, attention_heads=2, experts=2, periodicity=4, recent_window=2, epochs=1,
             batch_size=4)
identity = json.dumps({"backbone_id": "b", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "s", "graph_cutoff": "c", "shard_policy_fingerprint": "p",
                       "epoch": 1})
model = T("long_short_fusion", **small)
model.fit_shard_round(frame, os.path.join(work, "absent"), os.path.join(work, "ck0.json"), identity, 1.0)
pair = [os.path.join(work, name) for name in ("local.json", "shared.json", "manifest.json")]
model.save_shard_pair(*pair)
"""

WALK = r"""
import json, os, resource, tempfile
import velquarion as v

limit = 4 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
work = tempfile.mkdtemp()
exec(SHARDS)
fifo = os.path.join(work, "pipe")
os.mkfifo(fifo)
# A sparse file of 2 GiB of zeros, which fits under the cap: refused from its first byte, so the
# walk's peak resident size (reported below) stays far under the file's.
zeros = os.path.join(work, "zeros.json")
with open(zeros, "wb") as out:
    out.truncate(2 << 30)
BAD = {"directory": work, "fifo": fifo, "device": "/dev/zero", "unreadable": "/proc/self/mem", "zeros": zeros}
LOADERS = ("load", "load_weights", "load_artifact_json", "from_artifact")


def outcome(call):
    try:
        call()
    except Exception as error:
        return [type(error).__name__, str(error)]
    return ["ok", ""]


results = {}
for name in sorted(dir(v)):
    cls = getattr(v, name)
    if not isinstance(cls, type):
        continue
    for method in LOADERS:
        if callable(getattr(cls, method, None)):
            for kind, path in BAD.items():
                results[f"{name}.{method}/{kind}"] = outcome(lambda: getattr(cls, method)(path))
for kind, path in BAD.items():
    results[f"load_shard local/{kind}"] = outcome(lambda: T.load_shard(path, pair[1]))
    results[f"load_shard shared/{kind}"] = outcome(lambda: T.load_shard(pair[0], path))
    for k in range(3):
        paths = list(pair)
        paths[k] = path
        results[f"load_shard_pair {k}/{kind}"] = outcome(lambda: T.load_shard_pair(*paths))
    fresh = T("long_short_fusion", **small)
    results[f"fit_shard_round/{kind}"] = outcome(
        lambda: fresh.fit_shard_round(frame, path, os.path.join(work, f"ck-{kind}.json"), identity, 1.0))
results["fit_checkpointed/unreadable"] = outcome(
    lambda: T("long_short_fusion", **small).fit_checkpointed(frame, BAD["unreadable"]))
os.remove(fifo)
os.remove(zeros)
results["peak resident bytes"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps(results))
"""

# What the system says for each kind of path, inside the family's own error text.
SAYS = {"directory": "Is a directory (os error 21)", "fifo": "not a regular file", "device": "not a regular file",
        "unreadable": "Input/output error (os error 5)", "zeros": "expected value at line 1 column 1"}
# One reader per family, at least: a class missing from the walk has lost its loader.
FAMILIES = {"VelquarionRegressor.load", "VelquarionRegressor.load_weights", "NaiveForecaster.load",
            "DCRNNForecaster.load", "GraphWaveNetForecaster.load", "STAEformerForecaster.load",
            "PropagationDelayGraphForecaster.load", "PaperGraphTransformerForecaster.load",
            "MarketStructureForecaster.load", "GraphSageEncoder.load_artifact_json",
            "Node2VecEncoder.load_artifact_json", "StandaloneHinSageLinkPredictor.load_artifact_json",
            "NeuralEmbeddingFeatures.from_artifact"}


def test_every_file_reader_refuses_what_is_not_a_regular_file_at_once():
    run = subprocess.run([sys.executable, "-c", f"SHARDS = {SHARDS!r}\n" + WALK], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    results = json.loads(run.stdout)
    # No reader took the 2 GiB file of zeros whole before refusing it.
    assert results.pop("peak resident bytes") < 1 << 30
    walked = {key.split("/")[0] for key in results}
    assert FAMILIES <= walked, FAMILIES - walked
    for key, (kind_of_error, message) in results.items():
        call, kind = key.split("/")
        assert kind_of_error in ("ValueError", "OSError", "RuntimeError"), (key, kind_of_error, message)
        # The shard pair's files are checked against the digests in its manifest before they are parsed.
        pair_digest = call.startswith("load_shard_pair") and kind == "zeros" and "does not match its commit manifest"
        assert SAYS[kind] in message or (pair_digest and pair_digest in message), (key, message)
        assert "basic_filebuf" not in message, (key, message)


def with_member(path, member, out):
    """The file at `path` with `member` (bytes) put first in its top object, written to `out`."""
    text = path.read_bytes()
    start = text.index(b"{") + 1
    out.write_bytes(text[:start] + member + b"," + text[start:])
    return out


NOT_UTF8 = "stream did not contain valid UTF-8"
UNKNOWN = b'"zz": "caf\xe9"'  # bytes that are not UTF-8 in the value of a key no record has
BAD_KEY = b'"caf\xe9": 1'  # the same bytes in a key


def test_text_files_refuse_bytes_that_are_not_utf8_and_byte_files_only_where_kept(tmp_path):
    shards = {"work": str(tmp_path)}
    exec(SHARDS, shards)
    T, frame, small, identity = shards["T"], shards["frame"], shards["small"], shards["identity"]
    pair = [tmp_path / name for name in ("local.json", "shared.json", "manifest.json")]
    encoder = v.GraphSageEncoder(4, epochs=1)
    encoder.fit(3, [(0, 1), (1, 2)], [[1.0, 0.0, 0.5, 0.2], [0.0, 1.0, 0.5, 0.1], [0.5, 0.5, 1.0, 0.0]])
    encoder.save_artifact_json(str(tmp_path / "encoder.json"))
    market = tmp_path / "market.json"
    market.write_text(v.MarketStructureForecaster().to_json())

    def round_with(shared):
        return T("long_short_fusion", **small).fit_shard_round(frame, shared, tmp_path / "ck2.json", identity, 1.0)

    cases = [
        # Whole files read as text: any byte that is not UTF-8 is the input/output refusal.
        (lambda: v.GraphSageEncoder.load_artifact_json(str(with_member(tmp_path / "encoder.json", UNKNOWN,
                                                                       tmp_path / "e.json"))), "io error: " + NOT_UTF8),
        (lambda: T.load(with_member(pair[0], UNKNOWN, tmp_path / "l.json")), "io error: " + NOT_UTF8),
        (lambda: T.load_shard(pair[0], with_member(pair[1], UNKNOWN, tmp_path / "s.json")), "io error: " + NOT_UTF8),
        # Byte files: refused only in a key or a text the reader keeps.
        (lambda: round_with(with_member(pair[1], UNKNOWN, tmp_path / "s1.json")), None),
        (lambda: round_with(with_member(pair[1], BAD_KEY, tmp_path / "s2.json")),
         "serialization error: invalid unicode code point"),
        (lambda: T.load_shard_pair(pair[0], pair[1], with_member(pair[2], UNKNOWN, tmp_path / "m1.json")), None),
        (lambda: T.load_shard_pair(pair[0], pair[1], with_member(pair[2], BAD_KEY, tmp_path / "m2.json")),
         "serialization error: invalid unicode code point"),
        (lambda: v.MarketStructureForecaster.load(with_member(market, UNKNOWN, tmp_path / "k1.json")), None),
        (lambda: v.MarketStructureForecaster.load(with_member(market, BAD_KEY, tmp_path / "k2.json")),
         "serialization error: invalid unicode code point"),
    ]
    for k, (call, refusal) in enumerate(cases):
        if refusal is None:
            call()
            continue
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value).startswith(refusal), (k, str(error.value))
