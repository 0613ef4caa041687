"""Side-by-side run of the exact spatial likelihood and of shared-system kriging against their peers
(not run by CI; the peers are never dependencies of this project).

Our figures come from the native benchmarks (bench_spatial_likelihood, bench_kriging, built with
-DVELQUARION_BENCH=ON), the peers' from an environment of their own, on the same points:

    python3 -m venv /tmp/peers && /tmp/peers/bin/pip install numpy pykrige spreg libpysal
    python3 bench/speed_peers.py --peer-python /tmp/peers/bin/python --bench-dir build/release/bench

- NumPy's slogdet of the same dense I - 0.5 W (king-contiguity grid, row-standardised) at n 1000
  and 2000 against one of our log-determinants;
- spreg's ML_Lag and ML_Error (method "full", a dense log-determinant at each of its own, fewer,
  likelihood evaluations) at n 1000, printed for information beside our 283-evaluation fits;
- PyKrige's OrdinaryKriging (exponential model, vectorised backend) on the 2000 observations and
  10,000 targets of bench_kriging, against our shared-system kriging.

The load average is printed before each block: on a shared machine compare figures of one run.
On a busy machine OpenBLAS's spinning workers lose most of their time on every core (a 7 ms
log-determinant took 12-20 s at a load of 17-27): `--peer-threads 1` keeps the peers to one thread.
"""

import argparse
import os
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

what = sys.argv[1]
if what == "logdet":
    for n in (1000, 2000):
        m = np.eye(n) - 0.5 * king(n)
        threads = os.environ.get("OPENBLAS_NUM_THREADS", "all")
        print(f"numpy slogdet n={n:5d} {threads:>3} threads {best(lambda: np.linalg.slogdet(m), 3) * 1e3:9.2f} ms")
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
    from pykrige.ok import OrdinaryKriging
    pts, qs = Stream(1), Stream(2)
    obs = []
    for _ in range(2000):
        ox = 50.0 + pts.next(50.0); oy = 50.0 + pts.next(50.0)
        obs.append((ox, oy, math.sin(0.05 * ox) + math.cos(0.07 * oy) + pts.next(0.05)))
    tq = [(50.0 + qs.next(50.0), 50.0 + qs.next(50.0)) for _ in range(10000)]
    o = np.array(obs); q = np.array(tq)
    # PyKrige's exponential model reaches 95 % of the sill at its range; ours at three ranges.
    def run():
        ok = OrdinaryKriging(o[:, 0], o[:, 1], o[:, 2], variogram_model="exponential",
                             variogram_parameters={"sill": 1.0, "range": 60.0, "nugget": 0.01})
        ok.execute("points", q[:, 0], q[:, 1], backend="vectorized")
    threads = os.environ.get("OPENBLAS_NUM_THREADS", "all")
    print(f"pykrige 2000 observations 10000 targets {threads:>3} threads {best(run, 1):8.3f} s")
'''


def load():
    return "# load " + " ".join(f"{v:.1f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer-python", required=True)
    parser.add_argument("--bench-dir", default="build/release/bench")
    parser.add_argument("--peer-threads", default="1,all",
                        help="OpenBLAS thread counts of the peers, 'all' for every core")
    args = parser.parse_args()
    ours = lambda name, *a: subprocess.run([os.path.join(args.bench_dir, name), *a], check=True)

    def peer(what):
        for threads in args.peer_threads.split(","):
            env = dict(os.environ)
            if threads != "all":
                env["OPENBLAS_NUM_THREADS"] = threads
            subprocess.run([args.peer_python, "-c", PEER, what], check=True, env=env)

    print(load(), flush=True)
    ours("bench_spatial_likelihood", "1000,2000", "3", "0")
    peer("logdet")
    print(load(), flush=True)
    ours("bench_spatial_likelihood", "1000", "1", "1000")
    peer("spreg")
    print(load(), flush=True)
    ours("bench_kriging", "2000", "10000", "2")
    peer("pykrige")
    print(load(), flush=True)


if __name__ == "__main__":
    sys.exit(main())
