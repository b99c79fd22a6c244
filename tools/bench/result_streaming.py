#!/usr/bin/python3
"""Result streaming benchmark: `SELECT * FROM t` through the real kernel.

Measures the whole road a user takes: a Jupyter client (jupyter_client) sends
the cell, the kernel runs it through its driver against the test gateway,
which answers from an SQLite file, and the kernel writes the result-set folder
(1000-row CSV chunks, index, metadata). In the same run, on the same file, it
times the peers a user might pick instead: `sqlite3 -csv data.db 'select *
from t' > out.csv` and a few lines of Python (sqlite3 module + csv writer).

The table has an integer, a text, a decimal and a date column; it is built
once into the cache folder (--cache) at 100,000 and 1,000,000 rows.

Printed per size (medians of --repeat runs, the cases taking turns):
  - end to end: execute_request to execute_reply, and the ratio to each peer;
  - first result: execute_request to the first execute_result (first rows);
  - the kernel's CPU per row, and the kernel's and the gateway's peak RSS
    during the run (VmHWM, reset before each run).
Then the kernel's resident memory after 1 and after --rss-runs large SELECTs
(RSS after each of them, same kernel), and one-row SQL cells: each cell's
execute_request to execute_reply against a whole `sqlite3 -csv` process
running the same query on the same file right before it (processes and cells
alternating strictly), --one-row pairs per query; the ratio of each pair, min / median / max.
Beside `SELECT 1`, the empty cell of the minimal xeus kernel (bench/xeus_peer_kernel of --build, when built)
takes its turn in the same way: what the client, the sockets and the protocol cost a cell of any kernel.
Every ratio printed is taken pair by pair in the same run; the machine's
load average is printed before and after.

With --before DIR a second build (its kernel and its gateway, e.g. a build of
the commit before a change) runs beside --build in the same run, and every
figure is printed for both.

Usage: tools/bench/result_streaming.py [--build DIR] [--before DIR] [--repeat N]
                                       [--sizes 100000,1000000] [--cache DIR]
                                       [--gateway-scenario FILE] [--cpus LIST]
"""
import argparse
import json
import os
import queue
import random
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from jupyter_client import KernelManager

CLK_TCK = os.sysconf("SC_CLK_TCK")
PYTHON_PEER = r"""
import csv, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
with open(sys.argv[3], "w", newline="") as f:
    w = csv.writer(f)
    cur = con.execute(sys.argv[2])
    w.writerow([d[0] for d in cur.description])
    while True:
        rows = cur.fetchmany(10000)
        if not rows:
            break
        w.writerows(rows)
"""


def table_name(rows):
    return "t" if rows == 1000000 else "t%d" % rows


def make_data(path, sizes):
    """The benchmark's SQLite file: one table per size, built once."""
    want = {table_name(n): n for n in sizes}
    if os.path.exists(path):
        con = sqlite3.connect(path)
        have = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        con.close()
        if set(want) <= have:
            return
        os.remove(path)
    con = sqlite3.connect(path)
    for name, n in want.items():
        con.execute("CREATE TABLE %s (id INTEGER, name VARCHAR(40), amount DECIMAL(12,2), day DATE)" % name)
        con.execute(
            "INSERT INTO %s WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < %d) "
            "SELECT x, 'customer ' || x, round((x * 7919) %% 1000000 / 100.0, 2), "
            "date('2000-01-01', '+' || (x %% 9000) || ' days') FROM s" % (name, n))
    con.commit()
    con.close()


def cpu_seconds(pid):
    """CPU seconds of a process, every thread it ran counted (those that ended too): its CPU-time clock,
    to the nanosecond; where that clock cannot be read, /proc's clock ticks, up to two ticks (20 ms) short."""
    try:
        return time.clock_gettime(((~pid) << 3) | 2)  # the process's CPU clock (Linux's CPUCLOCK_SCHED id)
    except OSError:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK


def proc_stat(pid):
    """(CPU seconds, VmHWM MB, VmRSS MB) of a process."""
    cpu = cpu_seconds(pid)
    hwm = rss = 0.0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1]) / 1024
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024
    return cpu, hwm, rss


def reset_peak(pid):
    """Resets VmHWM to the current RSS, so the next read is this run's peak."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
    except OSError:
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Gateway:
    def __init__(self, binary, data, scenario, workdir):
        self.port = free_port()
        self.log_path = os.path.join(workdir, "gateway-%d.log" % self.port)
        self.log = open(self.log_path, "w")
        argv = [binary, "--listen", "127.0.0.1:%d" % self.port, "--sqlite", data]
        if scenario:
            argv += ["--scenario", scenario]
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while "listening on" not in open(self.log_path).read():
            if self.proc.poll() is not None or time.time() > deadline:
                sys.exit("the gateway did not start: " + open(self.log_path).read())
            time.sleep(0.05)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()


def execute(kc, code, password=None):
    """The cell `code` on client `kc`, as a front end runs it: (reply content, {"first_result": seconds or
    None, "seconds": execute_request to execute_reply, "data": the first execute_result's data})."""
    t0 = time.perf_counter()
    msg_id = kc.execute(code, allow_stdin=password is not None, store_history=False)
    first = None
    data = None
    idle = False
    reply = None
    while reply is None or not idle:
        if password is not None:
            try:
                req = kc.get_stdin_msg(timeout=0.01)
                kc.stdin_channel.send(kc.session.msg("input_reply", {"value": password}, parent=req["header"]))
            except queue.Empty:
                pass
        if reply is None:
            try:
                m = kc.get_shell_msg(timeout=0.001)
                if m["parent_header"].get("msg_id") == msg_id:
                    reply = m["content"]
                    end = time.perf_counter()
            except queue.Empty:
                pass
        try:
            m = kc.get_iopub_msg(timeout=0.001)
        except queue.Empty:
            continue
        if m["parent_header"].get("msg_id") != msg_id:
            continue
        if m["msg_type"] == "execute_result" and first is None:
            first = time.perf_counter() - t0
            data = m["content"]["data"]
        if m["msg_type"] == "status" and m["content"]["execution_state"] == "idle":
            idle = True
    return reply, {"first_result": first, "seconds": end - t0, "data": data}


def write_spec(base, name, spec):
    """Kernel `name` under `base` (a folder of kernels/ as JUPYTER_PATH reads it), with spec `spec` (a
    kernel.json's content)."""
    os.makedirs(os.path.join(base, "kernels", name))
    with open(os.path.join(base, "kernels", name, "kernel.json"), "w") as f:
        json.dump(spec, f)


def start_kernel(base, name, spec, **popen):
    """The kernel of spec `spec` (a kernel.json's content), written as kernel `name` under `base`, started under
    jupyter_client with `popen` (env, stdout, ...): (manager, client), the client's channels ready."""
    write_spec(base, name, spec)
    km = KernelManager(kernel_name=name)
    km.kernel_spec_manager.kernel_dirs = [os.path.join(base, "kernels")]
    km.start_kernel(**popen)
    kc = km.client()
    kc.start_channels()
    kc.wait_for_ready(timeout=90)
    return km, kc


class Kernel:
    """The kernel of one build under jupyter_client, connected to its gateway."""

    def __init__(self, label, build, data, scenario, workdir):
        self.label = label
        self.gateway = Gateway(os.path.join(build, "bin", "testgateway"), data, scenario, workdir)
        base = os.path.join(workdir, label)
        self.root = os.path.join(base, "root")
        os.makedirs(self.root)
        binary = os.path.join(build, "bin", "korvelinkernel")
        site = os.path.join(base, "site.yaml")
        with open(site, "w") as f:
            f.write('connectionManagementAllowed: "true"\nconnectionProfiles:\n'
                    '  - connectionName: bench\n    databaseHostOrIP: 127.0.0.1\n'
                    '    databaseUserName: analyst\n    defaultDatabase: main\n    creationOption: Create\n'
                    '    connectionProperties:\n      dbsport: "%d"\n' % self.gateway.port)
        env = dict(os.environ, JUPYTER_PATH=base, KORVELIN_JUPYTER_ROOTPATH=self.root,
                   JUPYTER_RUNTIME_DIR=base, HOME=base, KV_CONFIG=site)
        self.out = open(os.path.join(base, "kernel.out"), "w")
        self.km, self.kc = start_kernel(
            base, "korvelin", {"argv": [binary, "--jupyterconfig", "{connection_file}", "--loglevel", "error"],
                               "display_name": label, "language": "sql"},
            env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.pid = self.km.provisioner.process.pid
        reply, _ = self.execute("%connect bench", password="pw")
        if reply["status"] != "ok":
            sys.exit("%s: %%connect failed: %s" % (label, reply))

    def execute(self, code, password=None):
        """(reply content, {"first_result": seconds or None, "seconds": end to end, "data": the first
        execute_result's data})."""
        return execute(self.kc, code, password)

    def select(self, sql, rows):
        """The figures of one SELECT whose result must hold `rows` rows."""
        reset_peak(self.pid)
        reset_peak(self.gateway.proc.pid)
        kcpu0, _, _ = proc_stat(self.pid)
        gcpu0, _, _ = proc_stat(self.gateway.proc.pid)
        reply, t = self.execute(sql)
        if reply["status"] != "ok":
            sys.exit("%s: %s failed: %s" % (self.label, sql, reply))
        check_rows(self.label, sql, t["data"], rows)
        kcpu1, khwm, krss = proc_stat(self.pid)
        gcpu1, ghwm, _ = proc_stat(self.gateway.proc.pid)
        t.update(kernel_cpu=kcpu1 - kcpu0, kernel_peak=khwm, kernel_rss=krss, gateway_cpu=gcpu1 - gcpu0,
                 gateway_peak=ghwm)
        return t

    def close(self):
        self.kc.stop_channels()
        self.km.shutdown_kernel(now=True)
        self.out.close()
        self.gateway.close()


class Floor:
    """The minimal kernel on the xeus C++ library (bench/xeus_peer_kernel of the build) under jupyter_client: its
    empty cell is what the client, the sockets and the protocol cost any kernel."""

    label = "xeus peer"

    def __init__(self, binary, workdir):
        base = os.path.join(workdir, "floor")
        self.km, self.kc = start_kernel(
            base, "xeus-peer", {"argv": [binary, "-f", "{connection_file}"], "display_name": "xeus peer",
                                "language": "none"},
            env=dict(os.environ, JUPYTER_RUNTIME_DIR=base))

    def cell(self):
        reply, t = execute(self.kc, "")
        if reply["status"] != "ok":
            sys.exit("the xeus peer's empty cell failed: %s" % reply)
        return t["seconds"]

    def close(self):
        self.kc.stop_channels()
        self.km.shutdown_kernel(now=True)


MIME = "application/vnd.korvelin.resultset"


def check_rows(label, sql, data, rows):
    """Exits unless the cell's result says it holds `rows` rows (its views
    show at most 50 and say of how many)."""
    note = (data or {}).get("text/plain", "").split("\n", 1)[0]
    if rows > 50:
        said = "50 of %d rows shown;" % rows
    else:
        said = "%d row%s;" % (rows, "" if rows == 1 else "s")
    if not note.startswith(said):
        sys.exit("%s: %s: the result says %r, not %r" % (label, sql, note, said))


def check_one_row(label, sql, data, expected):
    """Exits unless the one-row cell's result is `expected` (CSV lines)."""
    got = (data or {}).get(MIME)
    if got != expected:
        sys.exit("%s: %s gave %r, not %r" % (label, sql, got, expected))


def timed(argv, stdout=None):
    t0 = time.perf_counter()
    subprocess.run(argv, check=True, stdout=stdout)
    return time.perf_counter() - t0


def med(values):
    return statistics.median(values)


def spread(values, fmt):
    """min / median / max of `values`, each in `fmt`."""
    return " / ".join(fmt % v for v in (min(values), med(values), max(values)))


def rounds(items, n, seed=0):
    """The order of `items` in each of `n` rounds that hold nothing else: drawn anew each round, never starting
    with the item the last round ended with, so that no item's turn follows its own and none always follows the
    same other one. (Reversing the order every other round would give the first and the last item two turns in a
    row at every other change of round, the second one warm, and the middle ones never.)"""
    draw = random.Random(seed)
    order = list(range(len(items)))
    last = None
    for _ in range(n):
        while True:
            draw.shuffle(order)
            if len(order) == 1 or order[0] != last:
                break
        last = order[-1]
        yield [items[i] for i in order]


# One-row cells: a constant, and one row found by a scan of the 100,000-row
# table (no index, as a filter on a table that has none).
ONE_ROW_QUERIES = ["SELECT 1", "SELECT id, name, amount FROM t100000 WHERE id = 4242"]


def one_row_expected(data, q):
    """The CSV the kernel must show for one-row query `q`, read from the file."""
    con = sqlite3.connect(data)
    try:
        cur = con.execute(q)
        names = [d[0] for d in cur.description]
        (row,) = cur.fetchall()
    finally:
        con.close()
    return "\n".join(",".join('"%s"' % v for v in line) for line in (names, row))


def labelled_builds(a):
    """The --build and --before builds as ("after"/"before", folder); exits
    when one lacks the kernel or the gateway."""
    builds = [("after", a.build)] + ([("before", a.before)] if a.before else [])
    for _, b in builds:
        for exe in ("korvelinkernel", "testgateway"):
            if not os.path.exists(os.path.join(b, "bin", exe)):
                sys.exit("missing %s/bin/%s: build it first (scripts/build)" % (b, exe))
    return builds


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--before", help="a second build to run beside --build")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--sizes", default="100000,1000000")
    ap.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "korvelin-bench"))
    ap.add_argument("--gateway-scenario", help="a scenario file for the gateways (message limits, ...)")
    ap.add_argument("--rss-runs", type=int, default=10)
    ap.add_argument("--one-row", type=int, default=30)
    ap.add_argument("--cpus", help="cores to pin the benchmark and everything it starts to, e.g. 2,3")
    a = ap.parse_args()
    if a.cpus:
        os.sched_setaffinity(0, {int(c) for c in a.cpus.split(",")})
    sizes = [int(s) for s in a.sizes.split(",")]
    os.makedirs(a.cache, exist_ok=True)
    data = os.path.join(a.cache, "streaming.db")
    make_data(data, sizes)
    builds = labelled_builds(a)
    if 100000 not in sizes:
        make_data(data, sorted(set(sizes) | {100000}))  # the one-row cells read the 100,000-row table
    load_before = os.getloadavg()

    with tempfile.TemporaryDirectory() as tmp:
        kernels = []
        floor = None
        try:
            for label, b in builds:
                kernels.append(Kernel(label, b, data, a.gateway_scenario, tmp))
            peer_binary = os.path.join(builds[0][1], "bench", "xeus_peer_kernel")
            if os.path.exists(peer_binary):
                floor = Floor(peer_binary, tmp)
            results = {}  # (case, size) -> list of runs
            out = os.path.join(tmp, "out.csv")
            for n in sizes:
                sql = "SELECT * FROM %s" % table_name(n)
                for k in kernels:  # warm-up: page cache, first connection use
                    k.select(sql, n)
                for i in range(a.repeat):
                    order = kernels if i % 2 == 0 else list(reversed(kernels))
                    for k in order:
                        results.setdefault((k.label, n), []).append(k.select(sql, n))
                    with open(out, "w") as f:
                        results.setdefault(("sqlite3", n), []).append(
                            {"seconds": timed(["sqlite3", "-csv", data, sql.lower()], stdout=f)})
                    results.setdefault(("python", n), []).append(
                        {"seconds": timed([sys.executable, "-c", PYTHON_PEER, data, sql, out])})

            rss = {}
            big = "SELECT * FROM %s" % table_name(max(sizes))
            for k in kernels:
                rss[k.label] = [k.select(big, max(sizes))["kernel_rss"] for _ in range(a.rss_runs)]
            # Each cell is paired with the sqlite3 process right before it:
            # processes and cells alternate strictly, so that every cell
            # follows a process and every process a cell, and the kernels'
            # turns come in the orders of `rounds`. Beside the first query,
            # the xeus peer's empty cell takes its turn too: the floor of any
            # kernel's cell under this client.
            one_row = {}  # (query, label) -> [(cell seconds, sqlite3 seconds)]
            for qi, q in enumerate(ONE_ROW_QUERIES):
                expected = one_row_expected(data, q)

                def one_cell(k):
                    reply, t = k.execute(q)
                    if reply["status"] != "ok":
                        sys.exit("%s: %s failed: %s" % (k.label, q, reply))
                    check_one_row(k.label, q, t["data"], expected)
                    return t["seconds"]

                turns = [(k.label, lambda k=k: one_cell(k)) for k in kernels]
                if floor and qi == 0:
                    turns.append((floor.label, floor.cell))
                for _, cell in turns:
                    for _ in range(5):
                        cell()
                for order in rounds(turns, a.one_row, seed=qi):
                    for label, cell in order:
                        peer = timed(["sqlite3", "-csv", data, q], stdout=subprocess.DEVNULL)
                        one_row.setdefault((q, label), []).append((cell(), peer))
        finally:
            for k in kernels:
                k.close()
            if floor:
                floor.close()

    print("Road measured: the real kernel (driver over TCP to the test gateway, result-set folder written), "
          "under jupyter_client; peers on the same SQLite file in the same run.")
    print("Load average (1/5/15 min): before %.2f / %.2f / %.2f, after %.2f / %.2f / %.2f"
          % (load_before + os.getloadavg()))
    if a.cpus:
        print("Pinned to cores %s" % a.cpus)
    for n in sizes:
        peer_sql = med([r["seconds"] for r in results[("sqlite3", n)]])
        peer_py = med([r["seconds"] for r in results[("python", n)]])
        print("\n%d rows: sqlite3 -csv %.3f s, Python sqlite3+csv %.3f s (medians)" % (n, peer_sql, peer_py))
        print("  %-7s %9s %18s %18s %18s %10s %10s %11s %11s" % (
            "build", "e2e s", "/sqlite3 min/med/max", "/python min/med/max", "first s min/med/max",
            "cpu us/row", "kernel MB", "gateway s", "gateway MB"))
        for label, _ in builds:
            rs = results[(label, n)]
            e2e = med([r["seconds"] for r in rs])
            first = [r["first_result"] for r in rs if r["first_result"] is not None]
            to_sql = [r["seconds"] / p["seconds"] for r, p in zip(rs, results[("sqlite3", n)])]
            to_py = [r["seconds"] / p["seconds"] for r, p in zip(rs, results[("python", n)])]
            print("  %-7s %9.3f %18s %18s %18s %10.2f %10.0f %11.3f %11.0f" % (
                label, e2e, spread(to_sql, "%.2fx"), spread(to_py, "%.2fx"),
                spread(first, "%.3f") if first else "-",
                med([r["kernel_cpu"] for r in rs]) / n * 1e6, max(r["kernel_peak"] for r in rs),
                med([r["gateway_cpu"] for r in rs]), max(r["gateway_peak"] for r in rs)))
    print("\nKernel RSS after repeated SELECT * FROM %s (MB):" % table_name(max(sizes)))
    for label, _ in builds:
        r = rss[label]
        print("  %-7s after 1: %.0f, after %d: %.0f" % (label, r[0], len(r), r[-1]))
    print("\nOne-row SQL cells, execute_request to execute_reply, each against a whole sqlite3 -csv process on "
          "the same file (%d pairs):" % a.one_row)
    for q in ONE_ROW_QUERIES:
        print("  %s" % q)
        for label in [label for label, _ in builds] + [Floor.label]:
            if (q, label) not in one_row:
                continue
            pairs = one_row[(q, label)]
            print("    %-9s cell %.1f ms, sqlite3 %.1f ms (medians), ratio %s" % (
                label, med([c for c, _ in pairs]) * 1e3, med([p for _, p in pairs]) * 1e3,
                spread([c / p for c, p in pairs], "%.2fx")))
    if any(label == Floor.label for _, label in one_row):
        print("  (xeus peer: the empty cell of the minimal xeus kernel, what the client and the protocol cost any "
              "kernel's cell)")


if __name__ == "__main__":
    main()
