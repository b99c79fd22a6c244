#!/usr/bin/python3
"""Data load benchmark: `%dataload` of a CSV file through the real kernel.

The road a user takes: a Jupyter client (jupyter_client) sends the cell, the
kernel reads the CSV file under its root and loads it through its driver into
the test gateway, which stores the rows in an SQLite file. Each round loads
the same file into empty tables, once as a bulk load (`mode=fast`) and once by
batch inserts (`mode=batch`: without a mode, a file of 100,000 lines or more
tries a bulk load), and in the same round the peer a user might pick instead:
`sqlite3 .import` of the same file into an empty table of a fresh file.

The file has six columns: an integer, two texts, a decimal, a date and a
float (--rows rows, default 200,000, about 15.4 MB, with a header line).

Rates count what was stored: after every load the table is read back and
must hold, row for row and value for value, what `sqlite3 .import` of the
same file stores (all of it for a bulk load; for batch inserts the rows up to
the kernel's `rowlimit`, 100,000 by default), and every rate and CPU figure is
taken from that count. A process's CPU time is read from its CPU-time clock
(every thread, those that ended included) just before the cell is sent and
just after its reply.

Printed: rows per second of each case (median of --repeat rounds; the builds
take turns, the first one alternating), the ratio of each load to the
`sqlite3 .import` of the same round (min / median / max over the rounds), and
the CPU time per stored row of the kernel and of the gateway. Then memory:
the kernel's peak (VmHWM, reset before each load) during one bulk load of each
of --memory-rows file sizes, so that a peak that grows with the file shows;
and its resident memory after each of --rss-loads bulk loads of one kernel,
so that growth from one load to the next shows. The machine's load average is
printed before and after.

--cpus pins the benchmark and everything it starts (kernels, gateways,
sqlite3) to the same cores.

With --before DIR a second build (its kernel and its gateway) runs beside
--build in the same run, and every figure is printed for both.

Usage: tools/bench/data_load.py [--build DIR] [--before DIR] [--rows N]
                                [--repeat N] [--rss-loads N]
                                [--memory-rows N,M] [--cpus LIST]
"""
import argparse
import hashlib
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_streaming import Kernel, labelled_builds, proc_stat, reset_peak, spread  # noqa: E402

COLUMNS = ("(id INTEGER, name VARCHAR(40), city VARCHAR(40), amount DECIMAL(12,2), day DATE, "
           "score FLOAT)")
ROWLIMIT = 100000  # the kernel's default rowlimit, where batch inserts stop
CITIES = ["Amsterdam", "Buenos Aires", "Cape Town", "Dubrovnik", "Edinburgh", "Fukuoka", "Guadalajara",
          "Helsinki"]


def make_csv(path, rows):
    with open(path, "w") as f:
        f.write("id,name,city,amount,day,score\n")
        for x in range(1, rows + 1):
            f.write("%d,customer no. %d,%s %d,%d.%02d,%04d-%02d-%02d,%.17g\n"
                    % (x, x, CITIES[x % len(CITIES)], x % 997, (x * 7919) % 100000, x % 100,
                       2000 + x % 20, 1 + x % 12, 1 + x % 28, x / 7.0))


def cell(kernel, code):
    reply, t = kernel.execute(code)
    if reply["status"] != "ok":
        sys.exit("%s: %r failed: %s" % (kernel.label, code, reply.get("evalue", reply)))
    return t["seconds"]


def stored(db, table, limit=None):
    """(rows, digest of their values in id order) of `table` in an SQLite file, of its first `limit` rows."""
    con = sqlite3.connect(db)
    try:
        digest = hashlib.sha256()
        n = 0
        query = "SELECT * FROM %s ORDER BY id" % table + ("" if limit is None else " LIMIT %d" % limit)
        for row in con.execute(query):
            digest.update(repr(row).encode())
            n += 1
        return n, digest.hexdigest()
    finally:
        con.close()


class Reference:
    """What `sqlite3 .import` of each file stores, imported once, read back by number of rows."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.dbs = {}
        self.digests = {}

    def rows(self, csv_path, n):
        if csv_path not in self.dbs:
            db = os.path.join(self.workdir, "reference%d.db" % len(self.dbs))
            subprocess.run(["sqlite3", db, "CREATE TABLE t %s" % COLUMNS], check=True)
            subprocess.run(["sqlite3", db, "-cmd", ".mode csv", ".import --skip 1 %s t" % csv_path], check=True)
            self.dbs[csv_path] = db
        if (csv_path, n) not in self.digests:
            self.digests[(csv_path, n)] = stored(self.dbs[csv_path], "t", n)
        return self.digests[(csv_path, n)]


def load(kernel, table, csv_name, mode, rows, reference):
    """{seconds, rows stored, kernel CPU s, gateway CPU s, kernel peak MB, kernel RSS MB before} of one load
    of a file of `rows` rows. Exits unless the table holds the file's first rows as sqlite3 .import of it
    stores them: all of them for a bulk load, the kernel's row limit or all for batch inserts."""
    cell(kernel, "DROP TABLE IF EXISTS %s" % table)
    cell(kernel, "CREATE TABLE %s %s" % (table, COLUMNS))
    reset_peak(kernel.pid)
    k0, _, rss0 = proc_stat(kernel.pid)
    g0 = proc_stat(kernel.gateway.proc.pid)[0]
    seconds = cell(kernel, "%%dataload %s, %s, database=main, skiprows=1, mode=%s" % (table, csv_name, mode))
    k1, hwm, _ = proc_stat(kernel.pid)
    n, digest = stored(kernel.data, table)
    if n != rows and (mode == "fast" or n != ROWLIMIT):
        sys.exit("%s: %s load of %s stored %d rows of %d" % (kernel.label, mode, csv_name, n, rows))
    if (n, digest) != reference.rows(os.path.join(kernel.root, csv_name), n):
        sys.exit("%s: %s load of %s stored %d rows, not those sqlite3 .import stores" % (kernel.label, mode,
                                                                                        csv_name, n))
    return {"seconds": seconds, "rows": n, "kernel_cpu": k1 - k0,
            "gateway_cpu": proc_stat(kernel.gateway.proc.pid)[0] - g0, "peak": hwm, "rss_before": rss0}


def sqlite_import(workdir, csv_path, rows):
    """(seconds, rows stored) of `sqlite3 .import` into a fresh file."""
    db = os.path.join(workdir, "import.db")
    if os.path.exists(db):
        os.remove(db)
    subprocess.run(["sqlite3", db, "CREATE TABLE t %s" % COLUMNS], check=True)
    t0 = time.perf_counter()
    subprocess.run(["sqlite3", db, "-cmd", ".mode csv", ".import --skip 1 %s t" % csv_path], check=True)
    seconds = time.perf_counter() - t0
    con = sqlite3.connect(db)
    n = con.execute("SELECT COUNT(*) FROM t").fetchone()[0]
    con.close()
    if n != rows:
        sys.exit("sqlite3 .import stored %d rows of %d" % (n, rows))
    return {"seconds": seconds, "rows": n}


def rate(run):
    return run["rows"] / run["seconds"]


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--before", help="a second build to run beside --build")
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--rss-loads", type=int, default=3)
    ap.add_argument("--memory-rows", default="100000,400000",
                    help="file sizes (rows) whose bulk loads' peaks are compared")
    ap.add_argument("--cpus", help="cores to pin everything to, e.g. 2,3")
    a = ap.parse_args()
    if a.cpus:
        os.sched_setaffinity(0, {int(c) for c in a.cpus.split(",")})
    builds = labelled_builds(a)
    memory_rows = [int(n) for n in a.memory_rows.split(",")]
    load_before = os.getloadavg()

    with tempfile.TemporaryDirectory() as tmp:
        reference = Reference(tmp)
        kernels = []
        try:
            for label, b in builds:
                data = os.path.join(tmp, label + ".db")
                k = Kernel(label, b, data, None, tmp)
                k.data = data
                kernels.append(k)
            csv_name = "load.csv"
            for k in kernels:
                make_csv(os.path.join(k.root, csv_name), a.rows)
                for n in memory_rows:
                    make_csv(os.path.join(k.root, "memory%d.csv" % n), n)
            csv_path = os.path.join(kernels[0].root, csv_name)
            size_mb = os.path.getsize(csv_path) / 1e6

            for k in kernels:  # warm-up: page cache, first connection use, the bulk sessions' first logons
                load(k, "bench_fast", csv_name, "fast", a.rows, reference)
            runs = {(k.label, m): [] for k in kernels for m in ("fast", "batch")}
            imports = []
            for i in range(a.repeat):
                for k in (kernels if i % 2 == 0 else list(reversed(kernels))):
                    for m in ("fast", "batch"):
                        runs[(k.label, m)].append(load(k, "bench_" + m, csv_name, m, a.rows, reference))
                imports.append(sqlite_import(tmp, csv_path, a.rows))

            peaks = {}
            for k in kernels:
                for n in memory_rows:
                    peaks[(k.label, n)] = load(k, "bench_memory", "memory%d.csv" % n, "fast", n, reference)
            rss = {}
            for k in kernels:
                line = [proc_stat(k.pid)[2]]
                for _ in range(a.rss_loads):
                    load(k, "bench_rss", csv_name, "fast", a.rows, reference)
                    line.append(proc_stat(k.pid)[2])
                rss[k.label] = line
        finally:
            for k in kernels:
                k.close()

    print("Road measured: the real kernel under jupyter_client, %dataload through its driver over TCP to the test "
          "gateway, which stores into SQLite; sqlite3 .import of the same file in the same rounds.")
    print("Load average (1/5/15 min): before %.2f / %.2f / %.2f, after %.2f / %.2f / %.2f"
          % (load_before + os.getloadavg()))
    if a.cpus:
        print("Pinned to cores %s" % a.cpus)
    print("\n%d rows (%.1f MB), %d rounds; rates from the rows stored" % (a.rows, size_mb, a.repeat))
    peer = statistics.median(rate(r) for r in imports)
    print("  %-26s %10.0f rows/s (stored %d)" % ("sqlite3 .import", peer, imports[-1]["rows"]))
    print("  %-26s %10s %8s %22s %14s %15s" % ("", "rows/s", "stored", "/.import min/med/max", "kernel us/row",
                                              "gateway us/row"))
    for label, _ in builds:
        for m in ("fast", "batch"):
            rs = runs[(label, m)]
            ratios = [rate(r) / rate(p) for r, p in zip(rs, imports)]
            print("  %-26s %10.0f %8d %22s %14.2f %15.2f" % (
                "%s %%dataload %s" % (label, m), statistics.median(rate(r) for r in rs), rs[-1]["rows"],
                spread(ratios, "%.2fx"), statistics.median(r["kernel_cpu"] * 1e6 / r["rows"] for r in rs),
                statistics.median(r["gateway_cpu"] * 1e6 / r["rows"] for r in rs)))
        fast = statistics.median(rate(r) for r in runs[(label, "fast")])
        batch = statistics.median(rate(r) for r in runs[(label, "batch")])
        print("  %-26s %.2f" % ("%s fast/batch" % label, fast / batch))

    print("\nKernel memory during one bulk load per file size (MB; VmHWM reset before each load):")
    for label, _ in builds:
        print("  %-7s " % label + " | ".join(
            "%d rows: RSS before %.0f, peak %.0f (+%.0f)" % (n, p["rss_before"], p["peak"], p["peak"] - p["rss_before"])
            for n in memory_rows for p in [peaks[(label, n)]]))
    print("\nKernel RSS over %d bulk loads of %d rows each (MB):" % (a.rss_loads, a.rows))
    for label, _ in builds:
        r = rss[label]
        print("  %-7s before: %.0f | " % (label, r[0]) + " | ".join("load %d: %.0f" % (i + 1, v)
                                                                 for i, v in enumerate(r[1:])))


if __name__ == "__main__":
    main()
