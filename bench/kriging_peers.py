"""Many-target kriging beside PyKrige, both pinned to the same cores at the same thread count, and
the substitution's rate beside NumPy's DGEMM on those cores (not run by CI; the peers are never
dependencies of this project).

    python3 -m venv /tmp/peers && /tmp/peers/bin/pip install numpy pykrige
    python3 bench/kriging_peers.py --peer-python /tmp/peers/bin/python --bench-dir build/bench/bench \\
        --cores 0-7 --sizes 2000,5000 --paths native,avx2 --rounds 3

Ours is bench_kriging (built with -DVELQUARION_BENCH=ON) under `taskset -c CORES`, its pool taking
as many threads as the cores it is given: ordinary kriging of `size` observations at 10,000 targets
(exponential variogram, every target from all observations), then the substitution alone. The
peers run under the same taskset with OPENBLAS_NUM_THREADS set to the number of cores: PyKrige's
OrdinaryKriging with its vectorised backend (its faster one: the loop backend multiplies the
inverse into one target at a time), and a DGEMM of the substitution's shape (size + 1 square by
size + 1 x targets). On the avx2 path OpenBLAS is held to its Haswell kernels, as ours to AVX2;
`native` leaves both their own. The paths alternate within each round and the table keeps each
figure's best over the rounds; the load average is printed before each run, since on a shared
machine only figures of one run compare. The bits hash of every path and round must agree.
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speed_peers import PEER, load  # noqa: E402

CORETYPE = {"native": None, "avx2": "Haswell", "generic": "Nehalem"}


def core_count(cores):
    count = 0
    for part in cores.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer-python", required=True)
    parser.add_argument("--bench-dir", default="build/bench/bench")
    parser.add_argument("--cores", default="0-7", help="taskset's core list for every run")
    parser.add_argument("--sizes", default="2000,5000", help="observations")
    parser.add_argument("--targets", type=int, default=10000)
    parser.add_argument("--paths", default="native,avx2", help="vector paths: native, avx2, generic")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pykrige-backends", default="vectorized")
    args = parser.parse_args()
    threads = str(core_count(args.cores))
    pin = ["taskset", "-c", args.cores]

    def environment(path):
        env = dict(os.environ)
        env.pop("OPENBLAS_CORETYPE", None)
        env["OPENBLAS_NUM_THREADS"] = threads
        env["VELQUARION_CPU"] = "" if path == "native" else path
        if CORETYPE[path]:
            env["OPENBLAS_CORETYPE"] = CORETYPE[path]
        return env

    def run(command, env):
        print(load(), flush=True)
        out = subprocess.run(pin + command, check=True, env=env, capture_output=True, text=True).stdout
        print(out, end="", flush=True)
        return out

    best = {}  # (path, size) -> {figure: best}
    hashes = {}

    def keep(path, size, figure, value, better=min):
        row = best.setdefault((path, size), {})
        row[figure] = better(row.get(figure, value), value)

    for round_ in range(args.rounds):
        for path in args.paths.split(","):
            env = environment(path)
            for size in (int(s) for s in args.sizes.split(",")):
                print(f"round {round_ + 1}, path {path}, {size} observations, cores {args.cores}", flush=True)
                ours = run([os.path.join(args.bench_dir, "bench_kriging"), str(size), str(args.targets), "1", "all"],
                           env)
                seconds, hash_ = re.search(r"all cores\s+([\d.]+) s\s+bits hash (\w+)", ours).groups()
                keep(path, size, "ours", float(seconds))
                hashes.setdefault(size, set()).add(hash_)
                keep(path, size, "substitution", float(re.search(r"([\d.]+) GFLOP/s", ours).group(1)), max)
                peer = run([args.peer_python, "-c", PEER, "pykrige", str(size), str(args.targets),
                            args.pykrige_backends], env)
                keep(path, size, "pykrige", min(float(s) for s in re.findall(r"threads\s+([\d.]+) s", peer)))
                dgemm = run([args.peer_python, "-c", PEER, "dgemm", str(size + 1), str(args.targets)], env)
                keep(path, size, "dgemm", float(re.search(r"([\d.]+) GFLOP/s", dgemm).group(1)), max)
    print(load())

    print(f"\nbest of {args.rounds} round(s), every run under taskset -c {args.cores} at {threads} threads")
    print(f"{'path':8s} {'observations':>12s} {'ours s':>8s} {'PyKrige s':>10s} {'ratio':>6s} "
          f"{'subst GFLOP/s':>14s} {'DGEMM GFLOP/s':>14s} {'ratio':>6s}")
    for (path, size), row in best.items():
        print(f"{path:8s} {size:12d} {row['ours']:8.3f} {row['pykrige']:10.3f} {row['ours'] / row['pykrige']:6.2f} "
              f"{row['substitution']:14.1f} {row['dgemm']:14.1f} {row['substitution'] / row['dgemm']:6.2f}")
    for size, values in hashes.items():
        if len(values) > 1:
            print(f"bits of kriging at {size} observations differ between runs: {sorted(values)}")


if __name__ == "__main__":
    sys.exit(main())
