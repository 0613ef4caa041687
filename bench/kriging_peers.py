"""Many-target kriging beside PyKrige and NumPy's solve of the same shape, all pinned to the same
cores at the same thread count, and the substitution's rate beside NumPy's DGEMM on those cores
(not run by CI; the peers are never dependencies of this project).

    python3 -m venv /tmp/peers && /tmp/peers/bin/pip install numpy pykrige
    python3 bench/kriging_peers.py --peer-python /tmp/peers/bin/python --bench-dir build/bench/bench \\
        --cores 0-7,0 --sizes 2000,5000 --paths native,avx2 --rounds 3

Ours is bench_kriging (built with -DVELQUARION_BENCH=ON) under `taskset -c CORES`, its pool taking
as many threads as the cores it is given: ordinary kriging of `size` observations at 10,000 targets
(exponential variogram, every target from all observations), then the substitution alone. The
peers run under the same taskset with OPENBLAS_NUM_THREADS set to the number of cores: PyKrige's
OrdinaryKriging with its vectorised backend (its faster one: the loop backend multiplies the
inverse into one target at a time), NumPy's linalg.solve of a system of size + 1 for the targets'
right-hand sides (LAPACK's LU and its two triangular solves: the solve alone, no covariances), and
a DGEMM of the substitution's shape (size + 1 square by size + 1 x targets). On the avx2 path
OpenBLAS is held to its Haswell kernels, as ours to AVX2; `native` leaves both their own.
--cores takes several core lists, split by commas between lists ("0-7,0": eight cores, then one),
each run in turn within a round. The paths alternate within each round and the table keeps each
figure's best over the rounds and its range; the load average is printed before each run, since
on a shared machine only figures of one run compare. The bits hash of every run must agree.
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


def core_lists(text):
    """"0-7,0" -> ["0-7", "0"]: each list a range or a single core."""
    return [part for part in text.split(",") if part]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer-python", required=True)
    parser.add_argument("--bench-dir", default="build/bench/bench")
    parser.add_argument("--cores", default="0-7", help="taskset core lists, each a range or one core, e.g. 0-7,0")
    parser.add_argument("--sizes", default="2000,5000", help="observations")
    parser.add_argument("--targets", type=int, default=10000)
    parser.add_argument("--paths", default="native,avx2", help="vector paths: native, avx2, generic")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pykrige-backends", default="vectorized")
    args = parser.parse_args()

    def environment(path, threads):
        env = dict(os.environ)
        env.pop("OPENBLAS_CORETYPE", None)
        env["OPENBLAS_NUM_THREADS"] = threads
        env["VELQUARION_CPU"] = "" if path == "native" else path
        if CORETYPE[path]:
            env["OPENBLAS_CORETYPE"] = CORETYPE[path]
        return env

    def run(cores, command, env):
        print(load(), flush=True)
        out = subprocess.run(["taskset", "-c", cores] + command, check=True, env=env, capture_output=True,
                             text=True).stdout
        print(out, end="", flush=True)
        return out

    figures = {}  # (path, cores, size) -> {figure: [values]}
    hashes = {}

    def keep(path, cores, size, figure, value):
        figures.setdefault((path, cores, size), {}).setdefault(figure, []).append(value)

    for round_ in range(args.rounds):
        for cores in core_lists(args.cores):
            threads = str(core_count(cores))
            for path in args.paths.split(","):
                env = environment(path, threads)
                for size in (int(s) for s in args.sizes.split(",")):
                    print(f"round {round_ + 1}, path {path}, {size} observations, cores {cores}", flush=True)
                    ours = run(cores, [os.path.join(args.bench_dir, "bench_kriging"), str(size), str(args.targets),
                                       "1", "all"], env)
                    seconds, hash_ = re.search(r"all cores\s+([\d.]+) s\s+bits hash (\w+)", ours).groups()
                    keep(path, cores, size, "ours", float(seconds))
                    hashes.setdefault(size, set()).add(hash_)
                    keep(path, cores, size, "substitution", float(re.search(r"([\d.]+) GFLOP/s", ours).group(1)))
                    peer = run(cores, [args.peer_python, "-c", PEER, "pykrige", str(size), str(args.targets),
                                       args.pykrige_backends], env)
                    keep(path, cores, size, "pykrige",
                         min(float(s) for s in re.findall(r"threads\s+([\d.]+) s", peer)))
                    solve = run(cores, [args.peer_python, "-c", PEER, "solve", str(size + 1), str(args.targets)], env)
                    keep(path, cores, size, "solve", float(re.search(r"threads\s+([\d.]+) s", solve).group(1)))
                    dgemm = run(cores, [args.peer_python, "-c", PEER, "dgemm", str(size + 1), str(args.targets)], env)
                    keep(path, cores, size, "dgemm", float(re.search(r"([\d.]+) GFLOP/s", dgemm).group(1)))
    print(load())

    def shown(values, better, digits=3):
        return f"{better(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"

    print(f"\nbest of {args.rounds} round(s) (range in brackets), ours / peer of the best figures")
    print(f"{'path':7s} {'cores':6s} {'obs':>5s} {'ours s':>20s} {'PyKrige s':>20s} {'ratio':>5s} "
          f"{'NumPy solve s':>20s} {'ratio':>5s} {'subst GFLOP/s':>20s} {'DGEMM GFLOP/s':>20s} {'ratio':>5s}")
    for (path, cores, size), row in figures.items():
        best = {k: (max(v) if k in ("substitution", "dgemm") else min(v)) for k, v in row.items()}
        print(f"{path:7s} {cores:6s} {size:5d} {shown(row['ours'], min):>20s} {shown(row['pykrige'], min):>20s} "
              f"{best['ours'] / best['pykrige']:5.2f} {shown(row['solve'], min):>20s} "
              f"{best['ours'] / best['solve']:5.2f} {shown(row['substitution'], max, 1):>20s} "
              f"{shown(row['dgemm'], max, 1):>20s} {best['substitution'] / best['dgemm']:5.2f}")
    for size, values in hashes.items():
        if len(values) > 1:
            print(f"bits of kriging at {size} observations differ between runs: {sorted(values)}")

if __name__ == "__main__":
    sys.exit(main())
