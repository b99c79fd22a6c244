#!/usr/bin/python3
"""Data load benchmark: `%dataload` of a CSV file through the real kernel.

The road a user takes: a Jupyter client (jupyter_client) sends the cell, the
kernel reads the CSV file under its root and loads it through its driver into
the test gateway, which stores the rows in an SQLite file. Each round loads
the same file twice into empty tables, once as a bulk load (`mode=fast`) and
once by batch inserts, and in the same run the peer a user might pick
instead: `sqlite3 .import` of the same file into an empty table of a fresh
file.

The file has an integer, a text, a decimal and a date column (--rows rows,
default 200,000, with a header line).

Printed: rows per second of each (median of --repeat rounds, the cases taking
turns), the ratios between them and the CPU time per row of the kernel and of
the gateway; then the kernel's resident memory (RSS
and its peak, VmHWM) after each of the --rss-loads bulk loads of one kernel,
so that growth from one load to the next shows.

With --before DIR a second build (its kernel and its gateway) runs beside
--build in the same run, and every figure is printed for both.

Usage: tools/bench/data_load.py [--build DIR] [--before DIR] [--rows N]
                                [--repeat N] [--rss-loads N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_streaming import Kernel, labelled_builds, proc_stat  # noqa: E402

COLUMNS = "(id INTEGER, name VARCHAR(40), amount DECIMAL(12,2), day DATE)"


def make_csv(path, rows):
    with open(path, "w") as f:
        f.write("id,name,amount,day\n")
        for x in range(1, rows + 1):
            f.write("%d,customer %d,%d.%02d,%04d-%02d-%02d\n"
                    % (x, x, (x * 7919) % 100000, x % 100, 2000 + x % 20, 1 + x % 12, 1 + x % 28))


def cell(kernel, code):
    reply, t = kernel.execute(code)
    if reply["status"] != "ok":
        sys.exit("%s: %r failed: %s" % (kernel.label, code, reply.get("evalue", reply)))
    return t["seconds"]


def load(kernel, table, csv_name, mode):
    """(seconds, the kernel's CPU seconds, the gateway's CPU seconds) of one load."""
    cell(kernel, "DROP TABLE IF EXISTS %s" % table)
    cell(kernel, "CREATE TABLE %s %s" % (table, COLUMNS))
    extra = ", mode=fast" if mode == "fast" else ""
    k0, g0 = proc_stat(kernel.pid)[0], proc_stat(kernel.gateway.proc.pid)[0]
    seconds = cell(kernel, "%%dataload %s, %s, database=main, skiprows=1%s" % (table, csv_name, extra))
    return seconds, proc_stat(kernel.pid)[0] - k0, proc_stat(kernel.gateway.proc.pid)[0] - g0


def sqlite_import(workdir, csv_path):
    db = os.path.join(workdir, "import.db")
    if os.path.exists(db):
        os.remove(db)
    subprocess.run(["sqlite3", db, "CREATE TABLE t %s" % COLUMNS], check=True)
    t0 = time.perf_counter()
    subprocess.run(["sqlite3", db, "-cmd", ".mode csv", ".import --skip 1 %s t" % csv_path], check=True)
    return time.perf_counter() - t0


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--before", help="a second build to run beside --build")
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--rss-loads", type=int, default=3)
    a = ap.parse_args()
    builds = labelled_builds(a)

    with tempfile.TemporaryDirectory() as tmp:
        kernels = []
        try:
            for label, b in builds:
                data = os.path.join(tmp, label + ".db")
                kernels.append(Kernel(label, b, data, None, tmp))
            csv_name = "load.csv"
            for k in kernels:
                make_csv(os.path.join(k.root, csv_name), a.rows)
            csv_path = os.path.join(kernels[0].root, csv_name)

            times = {(k.label, m): [] for k in kernels for m in ("fast", "batch")}
            imports = []
            for _ in range(a.repeat):
                for k in kernels:
                    for m in ("fast", "batch"):
                        times[(k.label, m)].append(load(k, "bench_" + m, csv_name, m))
                imports.append(sqlite_import(tmp, csv_path))

            rate = lambda runs: a.rows / statistics.median(r[0] for r in runs)  # noqa: E731
            cpu = lambda runs, i: statistics.median(r[i] for r in runs) * 1e6 / a.rows  # noqa: E731
            peer = a.rows / statistics.median(imports)
            print("%d rows, median of %d rounds (rows per second)" % (a.rows, a.repeat))
            print("  sqlite3 .import          %10.0f" % peer)
            for k in kernels:
                fast, batch = rate(times[(k.label, "fast")]), rate(times[(k.label, "batch")])
                for m, r in (("fast", fast), ("batch", batch)):
                    runs = times[(k.label, m)]
                    print("  %-6s %%dataload %-5s  %10.0f   /.import %.3f   CPU per row: kernel %.1f us, gateway %.1f us"
                          % (k.label, m, r, r / peer, cpu(runs, 1), cpu(runs, 2)))
                print("  %-6s fast/batch %.2f" % (k.label, fast / batch))

            print("kernel memory over %d bulk loads of %d rows each (MB)" % (a.rss_loads, a.rows))
            for k in kernels:
                _, hwm, rss = proc_stat(k.pid)
                line = "  %-6s before: RSS %.0f peak %.0f" % (k.label, rss, hwm)
                for i in range(a.rss_loads):
                    load(k, "bench_rss", csv_name, "fast")
                    _, hwm, rss = proc_stat(k.pid)
                    line += " | load %d: RSS %.0f peak %.0f" % (i + 1, rss, hwm)
                print(line)
        finally:
            for k in kernels:
                k.close()


if __name__ == "__main__":
    main()
