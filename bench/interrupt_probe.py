"""How late each long call stops on Ctrl-C at the sizes users have.

Runs the interrupt tables' cases (tests/python/interrupt_table_*.py, test_interrupts.py,
test_interrupt_families.py), a case made at two sizes taken at `--factor` times its smaller size
(ten times the tables' larger by default), plus the cases of `users()` below, each in a child pinned to
two cores with `taskset -c` and its address space capped (`RLIMIT_AS`). SIGINT goes 0.3 s after the
child's "started"; the probe records the seconds from the signal to KeyboardInterrupt, the child's
whole time, and whether its probe of the state afterwards printed what the table expects.

    .venv/bin/python bench/interrupt_probe.py [--factor 100] [--at-once 3] [--cap-gib 4]
        [--only SUBSTRING ...] [--out build/interrupt_probe/results.jsonl]

A set-up that does not start at the factor (memory, a refused size) is tried again at the tables'
larger size. Results go one JSON line per case to --out, and the calls later than --late seconds are
printed last, slowest first.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

import test_interrupts  # noqa: E402  (the tables import its helpers)

SIGNAL_AFTER = 0.3
REPLY_TIMEOUT = 60.0

# Calls whose users' sizes the tables do not reach: (set-up, call, probe, expected) as in the tables.
def users():
    return {
        "utility_ordinary_kriging_leave_one_out 9000": (
            "import velquarion as v\n"
            "observations = [(float(i % 90), float(i // 90), float((i * 7) % 13)) for i in range(9000)]",
            "v.utility_ordinary_kriging_leave_one_out(observations)", "print('done')", "done"),
    }


def scaled_tables(factor):
    """{name: (case, fallback case or None)}: every table case, those made at two sizes at `factor`
    times the smaller (falling back to the larger), the other pairs at their larger only."""
    made = {}

    def two_sizes(name, case_at, size):
        made[name] = (case_at(size * factor), case_at(size * 10))
        return {name: made[name][0], f"{name} {test_interrupts.LARGER}": made[name][1]}

    test_interrupts.two_sizes = two_sizes
    import interrupt_table_classes
    import interrupt_table_functions
    import interrupt_table_records
    import test_interrupt_families
    tables = [test_interrupts.CASES, test_interrupt_families.CASES, interrupt_table_functions.CASES,
              interrupt_table_classes.CASES, interrupt_table_records.CASES]
    cases = {}
    larger = f" {test_interrupts.LARGER}"
    for table in tables:
        keys = set(table)
        for key, case in table.items():
            base = key.removesuffix(larger)
            if base in made:
                cases[f"{base} x{factor}"] = (made[base][0], made[base][1])
            elif key.endswith(larger) or f"{key}{larger}" not in keys:
                cases[key] = (case, None)
    return cases


def run_child(name, case, cores, cap, work):
    """Runs one case in a folder of its own, removed afterwards with whatever a stopped call left."""
    directory = tempfile.mkdtemp(dir=work)
    try:
        return run_child_in(name, case, cores, cap, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def run_child_in(name, case, cores, cap, directory):
    setup, call, probe, expected = case
    # The tables' child, which also keeps itself to the cores `taskset` gave it.
    script = test_interrupts.CHILD.format(cores=f"{{{cores}}}", setup=setup, call=textwrap.indent(call, "    "),
                                          probe=textwrap.dedent(probe))

    def capped():
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    began = time.monotonic()
    child = subprocess.Popen(["taskset", "-c", cores, sys.executable, "-c", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, cwd=directory, preexec_fn=capped)
    watchdog = threading.Timer(300, child.kill)
    watchdog.start()
    try:
        started = child.stdout.readline().strip()
        ready = time.monotonic()
        if started != "started":
            child.wait()
            return {"name": name, "outcome": "no start", "stderr": child.stderr.read()[-400:]}
        time.sleep(SIGNAL_AFTER)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        reply = [None]
        reader = threading.Thread(target=lambda: reply.__setitem__(0, child.stdout.readline().strip()))
        reader.start()
        reader.join(REPLY_TIMEOUT)
        delay = time.monotonic() - sent
        if reader.is_alive():
            child.kill()
            reader.join()
            return {"name": name, "outcome": "no reply", "delay": delay, "setup": ready - began}
        rest = [line.strip() for line in child.stdout]
        child.wait(timeout=60)
        ok = reply[0] == "interrupted" and rest == [expected] and child.returncode == 0
        return {"name": name, "outcome": "stopped" if ok else "wrong", "delay": round(delay, 3),
                "setup": round(ready - began, 2), "whole": round(time.monotonic() - began, 2),
                "lines": [reply[0], *rest][:3], "code": child.returncode,
                "stderr": "" if ok else child.stderr.read()[-400:]}
    finally:
        watchdog.cancel()
        if child.poll() is None:
            child.kill()
            child.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--factor", type=int, default=100)
    parser.add_argument("--at-once", type=int, default=3)
    parser.add_argument("--cap-gib", type=float, default=4.0)
    parser.add_argument("--first-core", type=int, default=0)
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--late", type=float, default=1.0)
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "interrupt_probe", "results.jsonl"))
    args = parser.parse_args()

    cases = scaled_tables(args.factor)
    cases.update({name: (case, None) for name, case in users().items()})
    if args.only:
        cases = {name: case for name, case in cases.items() if any(part in name for part in args.only)}
    cap = int(args.cap_gib * 2**30)
    pending = iter(sorted(cases.items()))
    taking = threading.Lock()
    results = []
    work = os.path.join(ROOT, "build", "interrupt_probe")
    os.makedirs(work, exist_ok=True)

    def slot(k):
        cores = f"{args.first_core + 2 * k},{args.first_core + 2 * k + 1}"
        while True:
            with taking:
                name, (case, fallback) = next(pending, (None, (None, None)))
            if name is None:
                return
            try:
                result = run_child(name, case, cores, cap, work)
                if result["outcome"] == "no start" and fallback is not None:
                    result = run_child(name, fallback, cores, cap, work)
                    result["fallback"] = True
            except Exception as error:  # noqa: BLE001 (reported as the case's outcome)
                result = {"name": name, "outcome": f"runner failed: {error!r}"}
            with taking:
                results.append(result)
                print(json.dumps(result), flush=True)

    threads = [threading.Thread(target=slot, args=(k,)) for k in range(args.at_once)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    with open(args.out, "w") as out:
        for result in sorted(results, key=lambda r: r["name"]):
            out.write(json.dumps(result) + "\n")
    late = sorted((r for r in results if r.get("delay", 0) > args.late or r["outcome"] != "stopped"),
                  key=lambda r: -r.get("delay", 0))
    print(f"\n{len(results)} cases; late or not stopped:")
    for r in late:
        print(f"  {r.get('delay', float('nan')):7.2f} s  {r['outcome']:9}  {r['name']}")


if __name__ == "__main__":
    main()
