"""Side-by-side run of the exact spatial likelihood and of shared-system kriging against their peers,
on each vector path of the dense linear algebra (not run by CI; the peers are never dependencies of
this project).

Our figures come from the native benchmarks (bench_spatial_likelihood, bench_kriging, built with
-DVELQUARION_BENCH=ON), the peers' from an environment of their own, on the same points:

    python3 -m venv /tmp/peers && /tmp/peers/bin/pip install numpy pykrige    # spreg libpysal for --spreg
    python3 bench/speed_peers.py --peer-python /tmp/peers/bin/python --bench-dir build/release/bench \\
        --paths avx512,avx2 --rounds 3

- NumPy's slogdet (an OpenBLAS LU) of the same dense I - 0.5 W (king-contiguity grid,
  row-standardised) at n 1000 and 2000 against one of our log-determinants, on one thread and on
  every core;
- one likelihood evaluation of our spatial lag and error fits at n 1000 (the fit's time over its 283
  evaluations) against one slogdet at n 1000, on one thread and on every core;
- PyKrige's OrdinaryKriging (exponential model, the faster of its vectorised and loop backends) on
  the 2000 observations and 10,000 targets of bench_kriging, against our shared-system kriging, on
  one thread and on every core;
- with --spreg, spreg's ML_Lag and ML_Error (method "full") at n 1000, for information.

The peers run once per OpenBLAS thread count of --peer-threads and --pykrige-threads, and our
all-core figures are set against the peer's best of them: on a busy machine OpenBLAS's spinning
workers lose most of their time on every core (a 7 ms log-determinant took 6-20 s at a load of
17-60), where one thread is the peer's better figure (--pykrige-threads 1 saves minutes there).

Each path runs ours under VELQUARION_CPU=<path> and the peers with OpenBLAS held to the same
instruction set (OPENBLAS_CORETYPE: Haswell for avx2, Nehalem for generic). avx512 is the
processor's own: our widest forms and OpenBLAS's own choice of kernels (AVX-512 only where the
processor has it). The paths alternate within each round, and the table at the end
keeps each figure's best over the rounds, so on a shared machine compare figures of one run; the
bits of our results must be the same on every path (a line says when they are not).
"""

import argparse
import os
import re
import subprocess
import sys

PEER = r'''
import math, os, sys, time
import numpy as np

def king(n):
    side = math.ceil(math.sqrt(n)); w = np.zeros((n, n))
    for i in range(n):
        r, c = divmod(i, side); nb = []
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                rr, cc = r + dr, c + dc; j = rr * side + cc
                if (dr or dc) and rr >= 0 and 0 <= cc < side and j < n: nb.append(j)
        for j in nb: w[i, j] = 1.0 / len(nb)
    return w

def best(call, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter(); call(); times.append(time.perf_counter() - t)
    return min(times)

class Stream:
    def __init__(self, seed): self.state = seed
    def next(self, scale):
        self.state = (self.state * 0x5851f42d4c957f2d + 0x14057b7ef767814f) % (1 << 64)
        return ((self.state >> 11) * 2.0 ** -53 * 2.0 - 1.0) * scale

def openblas_core():
    # OpenBLAS's own name for the kernels it took (NumPy's wheel bundles it with a prefixed name).
    import ctypes, glob
    for path in glob.glob(os.path.join(os.path.dirname(np.__file__), os.pardir, "numpy.libs", "*openblas*")):
        for name in ("scipy_openblas_get_corename64_", "openblas_get_corename"):
            function = getattr(ctypes.CDLL(path), name, None)
            if function:
                function.restype = ctypes.c_char_p
                return function().decode()
    return "unknown"

what = sys.argv[1]
threads = os.environ.get("OPENBLAS_NUM_THREADS", "all")
if what == "logdet":
    print(f"numpy {np.__version__}, OpenBLAS kernels {openblas_core()}")
    for n in (1000, 2000):
        m = np.eye(n) - 0.5 * king(n)
        print(f"numpy slogdet n={n:5d} {threads:>3} threads {best(lambda: np.linalg.slogdet(m), 5) * 1e3:9.2f} ms")
elif what == "spreg":
    import libpysal, spreg
    n = 1000; w = king(n)
    neighbors = {i: [int(j) for j in np.nonzero(w[i])[0]] for i in range(n)}
    W = libpysal.weights.W(neighbors, silence_warnings=True); W.transform = "r"
    s = 7; x = np.zeros((n, 5)); y = np.zeros((n, 1))
    def u():
        global s
        s = (s * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (s >> 11) * 2.0 ** -53 * 2.0 - 1.0
    for i in range(n):
        acc = 1.0
        for k in range(5):
            x[i, k] = u(); acc += (k + 1) * 0.3 * x[i, k]
        y[i, 0] = acc + 0.2 * u()
    for name, cls in (("ML_Lag", spreg.ML_Lag), ("ML_Error", spreg.ML_Error)):
        t = time.perf_counter(); cls(y, x, W, method="full"); print(f"spreg {name:8s} n={n} {time.perf_counter() - t:8.3f} s")
elif what == "pykrige":
    # pykrige [observations [targets [backends]]]: bench_kriging's points.
    from pykrige.ok import OrdinaryKriging
    n_obs = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    n_targets = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    backends = sys.argv[4].split(",") if len(sys.argv) > 4 else ["vectorized", "loop"]
    pts, qs = Stream(1), Stream(2)
    obs = []
    for _ in range(n_obs):
        ox = 50.0 + pts.next(50.0); oy = 50.0 + pts.next(50.0)
        obs.append((ox, oy, math.sin(0.05 * ox) + math.cos(0.07 * oy) + pts.next(0.05)))
    tq = [(50.0 + qs.next(50.0), 50.0 + qs.next(50.0)) for _ in range(n_targets)]
    o = np.array(obs); q = np.array(tq)
    # PyKrige's exponential model reaches 95 % of the sill at its range; ours at three ranges.
    for backend in backends:
        def run():
            ok = OrdinaryKriging(o[:, 0], o[:, 1], o[:, 2], variogram_model="exponential",
                                 variogram_parameters={"sill": 1.0, "range": 60.0, "nugget": 0.01})
            ok.execute("points", q[:, 0], q[:, 1], backend=backend)
        print(f"pykrige {backend} {n_obs} observations {n_targets} targets {threads:>3} threads {best(run, 1):8.3f} s")
elif what == "solve":
    # solve size targets: LAPACK's LU solve of a size x size system for size x targets right-hand
    # sides, the factorisation and both triangular solves (NumPy's linalg.solve).
    m, t = int(sys.argv[2]), int(sys.argv[3])
    rng = np.random.default_rng(0)
    a = rng.standard_normal((m, m)) + m ** 0.5 * np.eye(m); b = rng.standard_normal((m, t))
    seconds = best(lambda: np.linalg.solve(a, b), 3)
    print(f"numpy solve {m} x {m} by {m} x {t} {threads:>3} threads {seconds:8.3f} s")
elif what == "dgemm":
    # dgemm size targets: the product of a size x size matrix with size x targets, the shape of the
    # substitution's work (2 size^2 targets floating-point operations).
    m, t = int(sys.argv[2]), int(sys.argv[3])
    rng = np.random.default_rng(0)
    a = rng.standard_normal((m, m)); b = rng.standard_normal((m, t))
    seconds = best(lambda: a @ b, 3)
    print(f"numpy dgemm {m} x {m} by {m} x {t} {threads:>3} threads {seconds:8.3f} s "
          f"{2.0 * m * m * t / seconds * 1e-9:7.1f} GFLOP/s")
'''

# OpenBLAS's kernels of each of our paths' instruction sets; None leaves OpenBLAS its own choice.
CORETYPE = {"avx512": None, "avx2": "Haswell", "generic": "Nehalem"}


def load():
    return "# load " + " ".join(f"{v:.1f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer-python", required=True)
    parser.add_argument("--bench-dir", default="build/release/bench")
    parser.add_argument("--paths", default="avx512,avx2", help="vector paths: avx512, avx2, generic")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--peer-threads", default="1,all",
                        help="OpenBLAS thread counts of slogdet, 'all' for every core; the all-core rows take the best")
    parser.add_argument("--pykrige-threads", default="1,all", help="the same for PyKrige")
    parser.add_argument("--spreg", action="store_true", help="also time spreg's fits (needs spreg, libpysal)")
    args = parser.parse_args()
    paths = args.paths.split(",")
    for path in paths:
        if path not in CORETYPE:
            parser.error(f"unknown path {path!r}")

    def environment(path, openblas_threads="all"):
        env = dict(os.environ)
        for name in ("OPENBLAS_CORETYPE", "OPENBLAS_NUM_THREADS"):
            env.pop(name, None)
        env["VELQUARION_CPU"] = "" if path == "avx512" else path
        if CORETYPE[path]:
            env["OPENBLAS_CORETYPE"] = CORETYPE[path]
        if openblas_threads != "all":
            env["OPENBLAS_NUM_THREADS"] = openblas_threads
        return env

    def run(command, env):
        out = subprocess.run(command, check=True, env=env, capture_output=True, text=True).stdout
        print(out, end="", flush=True)
        return out

    # (path, case) -> [ours, peer, unit]; each keeps its best over the rounds.
    best = {}
    bits = {}

    def keep(path, case, ours, peer, unit):
        row = best.setdefault((path, case), [float("inf"), float("inf"), unit])
        row[0] = min(row[0], ours)
        row[1] = min(row[1], peer)

    for round_ in range(args.rounds):
        for path in paths:
            print(f"{load()}  round {round_ + 1}, path {path}, OPENBLAS_CORETYPE={CORETYPE[path] or 'default'}",
                  flush=True)
            env = environment(path)
            ours = run([os.path.join(args.bench_dir, "bench_spatial_likelihood"), "1000,2000", "3", "1000", "1,all"],
                       env)
            slogdet = {}
            for threads in args.peer_threads.split(","):
                out = run([args.peer_python, "-c", PEER, "logdet"], environment(path, threads))
                for n, ms in re.findall(r"slogdet n=\s*(\d+)\s+\S+ threads\s+([\d.]+) ms", out):
                    slogdet[(int(n), threads)] = float(ms)
            # On every core the peer's figure is its best of the thread counts it ran with.
            fastest = {n: min(ms for (m, _), ms in slogdet.items() if m == n) for n, _ in slogdet}
            for n, one, cores, value_bits in re.findall(
                    r"log det n=\s*(\d+)\s+1 thread\s+([\d.]+) ms.*?threads\s+([\d.]+) ms.*?bits (\w+)", ours):
                n = int(n)
                if (n, "1") in slogdet:
                    keep(path, f"log det n={n}, 1 thread", float(one), slogdet[(n, "1")], "ms")
                keep(path, f"log det n={n}, all cores", float(cores), fastest[n], "ms")
                bits.setdefault(f"log det n={n}", {})[path] = value_bits
            for kind, threads, per, ll_bits in re.findall(
                    r"(\w+)\s+fit n=1000\s+(1 thread|all cores).*?per evaluation\s+([\d.]+) ms.*?bits (\w+)", ours):
                if threads == "all cores":
                    keep(path, f"{kind} evaluation n=1000, all cores", float(per), fastest[1000], "ms")
                elif (1000, "1") in slogdet:
                    keep(path, f"{kind} evaluation n=1000, 1 thread", float(per), slogdet[(1000, "1")], "ms")
                bits.setdefault(f"{kind} log likelihood", {})[path] = ll_bits
            if args.spreg:
                run([args.peer_python, "-c", PEER, "spreg"], env)
            ours = run([os.path.join(args.bench_dir, "bench_kriging"), "2000", "10000", "2"], env)
            pykrige = {}
            for threads in args.pykrige_threads.split(","):
                out = run([args.peer_python, "-c", PEER, "pykrige"], environment(path, threads))
                pykrige[threads] = min(float(s) for s in re.findall(r"threads\s+([\d.]+) s", out))
            for threads, seconds, hash_ in re.findall(r"(all cores|1 thread)\s+([\d.]+) s\s+bits hash (\w+)", ours):
                if threads == "all cores":
                    keep(path, "kriging 2000 x 10000, all cores", float(seconds), min(pykrige.values()), "s")
                elif "1" in pykrige:
                    keep(path, "kriging 2000 x 10000, 1 thread", float(seconds), pykrige["1"], "s")
                bits.setdefault("kriging", {})[path] = hash_
    print(load())

    print(f"\nbest of {args.rounds} round(s); peers: NumPy slogdet, PyKrige's faster backend, each on all cores at"
          " its best of the thread counts it ran with")
    print(f"{'path':8s} {'case':40s} {'ours':>10s} {'peer':>10s} {'ours/peer':>9s}")
    for (path, case), (ours, peer, unit) in best.items():
        print(f"{path:8s} {case:40s} {ours:7.3f} {unit:2s} {peer:7.3f} {unit:2s} {ours / peer:9.2f}")
    for what, per_path in bits.items():
        if len(set(per_path.values())) > 1:
            print(f"bits of {what} differ between paths: {per_path}")


if __name__ == "__main__":
    sys.exit(main())
