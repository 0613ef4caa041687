"""Where every saver of the package writes: one atomic road for all. The temporary has a short name
of its own, so a user's files beside the target (among them the names the shard files' and
checkpoints' temporaries once had) are never touched and a target name of any legal length saves;
a missing folder is refused, never made; a symbolic link is followed and stays a link; a save that
fails leaves the file it would have replaced as it was, and a set of files saved together (the
shard pair) that fails at any of its files leaves the whole earlier set. One saver per family of
writers."""

import math
import os
import resource
import signal

import numpy as np
import pytest

import velquarion as v
from booster_fixtures import regression_data

X, Y = regression_data(rows=60)
SMALL_TRANSFORMER = dict(lookback=6, hidden_size=4, attention_heads=2, experts=2, periodicity=4, recent_window=2,
                         epochs=1, batch_size=4)


def graph_frame(steps=30):
    t = np.arange(steps)[:, None]
    target = 10.0 + 3.0 * np.sin(0.4 * t + 0.7 * np.arange(3)[None, :])
    return v.GraphTemporalFrame.from_numpy(["n0", "n1", "n2"], list(range(steps)), target, [0, 2, 4, 6],
                                           [0, 1, 1, 2, 2, 0], [0.5, 1.0, 0.5, 2.0, 0.5, 3.0], 2, "weekly")


def booster():
    model = v.VelquarionRegressor(n_estimators=3, min_samples_leaf=5)
    model.fit_arrays(X, Y)
    return model


def naive():
    model = v.NaiveForecaster()
    model.fit(v.ForecastFrame([("s", f"2024-01-0{d}", float(d)) for d in range(1, 5)], "D"))
    return model


def spatial():
    n = 12
    rows = [i for i in range(n) for _ in (0, 1)]
    cols = [j for i in range(n) for j in ((i + 1) % n, (i - 1) % n)]
    weights = v.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))
    x = [[math.sin(2.1 * i * i + 0.3), math.cos(1.7 * i ** 3)] for i in range(n)]
    model = v.SpatialErrorRegressor()
    model.fit(x, [1.0 + a - 0.5 * b + 0.3 * math.sin(7.3 * i) for i, (a, b) in enumerate(x)], weights)
    return model


def dcrnn():
    model = v.DCRNNForecaster(hidden_size=4, epochs=2)
    model.fit(graph_frame())
    return model


def transformer():
    model = v.PaperGraphTransformerForecaster("long_short_fusion", **SMALL_TRANSFORMER)
    model.fit(graph_frame())
    return model


def encoder():
    model = v.GraphSageEncoder(4, epochs=1)
    model.fit(3, [(0, 1), (1, 2)], [[1.0, 0.0, 0.5, 0.2], [0.0, 1.0, 0.5, 0.1], [0.5, 0.5, 1.0, 0.0]])
    return model


def standalone():
    model = v.StandaloneNeuralEmbeddingRegressor(2, random_state=4, n_estimators=3, min_samples_leaf=1)
    model.fit([0, 1, 2, 3, 0, 1, 2, 3], [1.0, 2.0, 3.0, 4.0, 1.5, 2.5, 3.5, 4.5])
    return model


def shard_pair(model, path):
    """The three files of a pair, the first at `path` and the others beside it."""
    model.save_shard_pair(path, path.with_name("pair-shared.json"), path.with_name("pair-manifest.json"))


def checkpoint(model, path):
    v.PaperGraphTransformerForecaster("long_short_fusion", **SMALL_TRANSFORMER).fit_checkpointed(graph_frame(),
                                                                                                 path)


# (name, make, save(model, path)); a checkpoint is read before it is written, so it is given no
# earlier file of its own.
SAVERS = [
    ("booster model", booster, lambda m, p: m.save(p)),
    ("booster weights", booster, lambda m, p: m.save_weights(p)),
    ("naive artifact", naive, lambda m, p: m.save(p)),
    ("spatial regression", spatial, lambda m, p: m.save(p)),
    ("graph forecaster", dcrnn, lambda m, p: m.save(p)),
    ("transformer model", transformer, lambda m, p: m.save(p)),
    ("transformer shard pair", transformer, shard_pair),
    ("transformer checkpoint", transformer, checkpoint),
    ("neural encoder", encoder, lambda m, p: m.save_artifact_json(str(p))),
    ("standalone regressor", standalone, lambda m, p: m.save_artifact_json(str(p))),
    ("market state", v.MarketStructureForecaster, lambda m, p: m.save(p)),
]
IDS = [s[0] for s in SAVERS]
REWRITES_EARLIER_FILE = [s for s in SAVERS if s[0] != "transformer checkpoint"]


@pytest.fixture(scope="module")
def models():
    return {name: make() for name, make, _ in SAVERS}


@pytest.mark.parametrize("name, make, save", SAVERS, ids=IDS)
def test_a_save_touches_no_file_of_the_users_and_takes_any_legal_name(tmp_path, models, name, make, save):
    target = tmp_path / "state.json"
    mine = {"state.part": b"mine", "state.json.part": b"mine too", "pair-shared.part": b"mine as well"}
    for file, content in mine.items():
        (tmp_path / file).write_bytes(content)
    save(models[name], target)
    assert {file: (tmp_path / file).read_bytes() for file in mine} == mine
    assert target.read_bytes()[:1] == b"{"
    saved = {p.name for p in tmp_path.iterdir()}
    # 255 bytes, the longest name a file may have, saves like any other; so does a name of bytes
    # that are not UTF-8, which reaches the system as os.fsencode gives it.
    longest = tmp_path / ("n" * 250 + ".json")
    undecodable = tmp_path / os.fsdecode(b"\xff\xfe-m.json")
    for other in (longest, undecodable):
        save(models[name], other)
        assert other.read_bytes() == target.read_bytes() or name == "transformer checkpoint"
    assert b"\xff\xfe-m.json" in os.listdir(os.fsencode(tmp_path))
    # Nothing but the targets is left behind.
    assert {p.name for p in tmp_path.iterdir()} - saved == {longest.name, undecodable.name}


@pytest.mark.parametrize("name, make, save", SAVERS, ids=IDS)
def test_a_missing_folder_is_refused_and_a_link_followed(tmp_path, models, name, make, save):
    with pytest.raises((OSError, RuntimeError, ValueError), match="No such file or directory"):
        save(models[name], tmp_path / "absent" / "state.json")
    assert not (tmp_path / "absent").exists()
    (tmp_path / "store").mkdir()
    real = tmp_path / "store" / "state.json"
    if name != "transformer checkpoint":
        real.write_text("old")
    link = tmp_path / "state.json"
    link.symlink_to(real)
    save(models[name], link)
    assert link.is_symlink() and os.readlink(link) == str(real)
    assert real.read_bytes()[:1] == b"{"


@pytest.mark.parametrize("name, make, save", REWRITES_EARLIER_FILE, ids=[s[0] for s in REWRITES_EARLIER_FILE])
def test_a_failed_save_leaves_the_earlier_file_whole(tmp_path, models, name, make, save):
    target = tmp_path / "state.json"
    target.write_bytes(b"earlier")
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    # Files may grow to 64 bytes: every save's text is longer, so its write fails part way.
    resource.setrlimit(resource.RLIMIT_FSIZE, (64, hard))
    try:
        with pytest.raises((OSError, RuntimeError, ValueError), match="File too large"):
            save(models[name], target)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, handler)
    assert target.read_bytes() == b"earlier"
    assert [p.name for p in tmp_path.iterdir()] == ["state.json"]


@pytest.fixture(scope="module")
def refitted():
    """Another fit of the shard pair's model, whose files differ from the first one's."""
    model = v.PaperGraphTransformerForecaster("long_short_fusion", **dict(SMALL_TRANSFORMER, epochs=2))
    model.fit(graph_frame())
    return model


# What stands in the way of one file of a set, given the folder and the earlier set's files: each
# returns the blocked target.
def a_missing_folder(folder, earlier, position):
    return folder / "absent" / "blocked.json"


def a_directory(folder, earlier, position):
    (folder / "blocked.json" / "inside").mkdir(parents=True)
    return folder / "blocked.json"


def a_pipe(folder, earlier, position):
    os.mkfifo(folder / "blocked.json")
    return folder / "blocked.json"


def another_file_of_the_set(folder, earlier, position):
    """Would leave the set holding one file's text under two names."""
    return earlier[(position + 1) % 3]


BLOCKED_TARGETS = [(a_missing_folder, "No such file or directory"), (a_directory, "not a regular file"),
                   (a_pipe, "not a regular file"), (another_file_of_the_set, "twice in one set of files")]


@pytest.mark.parametrize("position", [0, 1, 2], ids=["local", "shared", "manifest"])
@pytest.mark.parametrize("block, refusal", BLOCKED_TARGETS, ids=[b[0].__name__ for b in BLOCKED_TARGETS])
def test_a_refused_shard_pair_leaves_the_earlier_pair_loadable(tmp_path, models, refitted, block, refusal, position):
    earlier = [tmp_path / name for name in ("local.json", "shared.json", "manifest.json")]
    models["transformer model"].save_shard_pair(*earlier)
    saved = {p: p.read_bytes() for p in earlier}
    forecast = v.PaperGraphTransformerForecaster.load_shard_pair(*earlier).predict(2)
    targets = list(earlier)
    targets[position] = block(tmp_path, earlier, position)
    listing = sorted(p.name for p in tmp_path.iterdir())
    with pytest.raises(ValueError, match=refusal):
        refitted.save_shard_pair(*targets)
    # Every file as it was, no temporary beside them, and the pair loads to the same forecast.
    assert {p: p.read_bytes() for p in earlier} == saved
    assert sorted(p.name for p in tmp_path.iterdir()) == listing
    assert v.PaperGraphTransformerForecaster.load_shard_pair(*earlier).predict(2) == forecast
