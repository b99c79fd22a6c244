#!/usr/bin/python3
"""Disk syncs on the road of a one-row cell: the real kernel under
jupyter_client against the test gateway, traced by strace from outside.

For each of --cells one-row cells (after a few untraced ones), the kernel's
threads are traced for the system calls that wait for the disk (fsync,
fdatasync, sync_file_range, msync) beside the socket calls that carry the
cell: the execute_request read from the shell socket, the first write to
the gateway's port (the request leaving for the database) and the
execute_reply. Printed per cell: the syncs between the execute_request and
the request leaving, and the syncs after it up to the reply; a sync on the
first stretch delays the first rows by whatever the disk is busy with.

The cell's result is checked against the gateway's file.

Usage: tools/bench/disk_syncs.py [--build DIR] [--cells N] [--query SQL] [--cpus LIST]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_streaming import Kernel, check_one_row, labelled_builds, make_data, one_row_expected  # noqa: E402

SYNCS = ("fsync", "fdatasync", "sync_file_range", "msync")
SOCKET_WRITES = ("write", "writev", "send", "sendto", "sendmsg")
SOCKET_READS = ("read", "readv", "recv", "recvfrom", "recvmsg")
# "N HH:MM:SS.ffffff name(fd<TCP:[a:p->b:q]>, ..." as strace -f -tt -yy -o writes it.
CALL = re.compile(r"^(?:\d+\s+)?(\d+:\d+:\d+\.\d+)\s+(\w+)\((.*)$")


def trace(pid, path):
    argv = ["strace", "-f", "-tt", "-yy", "-s", "64", "-o", path, "-p", str(pid),
            "-e", "trace=%s,%s,%s" % (",".join(SYNCS), ",".join(SOCKET_WRITES), ",".join(SOCKET_READS))]
    proc = subprocess.Popen(argv, stderr=subprocess.PIPE, text=True)
    # strace says it attached (one line per thread) before it traces.
    deadline = time.time() + 10
    while time.time() < deadline:
        line = proc.stderr.readline()
        if "attached" in line:
            time.sleep(0.3)  # the remaining threads
            return proc
        if proc.poll() is not None:
            sys.exit("strace could not attach: %s%s" % (line, proc.stderr.read()))
    sys.exit("strace did not attach in time")


def events(path, shell_port, gateway_port):
    """The traced calls as (kind, text): "request" (a read from the shell
    socket: only execute_requests go there while tracing), "sent" (a write
    to the gateway), "reply" (a write to the shell socket), "sync"."""
    out = []
    with open(path) as f:
        for line in f:
            m = CALL.match(line)
            if not m:
                continue
            name, rest = m.group(2), m.group(3)
            if name in SYNCS:
                out.append(("sync", line.strip()))
            elif name in SOCKET_READS and "<TCP:[127.0.0.1:%d->" % shell_port in rest:
                out.append(("request", line.strip()))
            elif name in SOCKET_WRITES and "->127.0.0.1:%d]" % gateway_port in rest:
                out.append(("sent", line.strip()))
            elif name in SOCKET_WRITES and "<TCP:[127.0.0.1:%d->" % shell_port in rest:
                out.append(("reply", line.strip()))
    return out


def cells(evs):
    """Per cell (from one execute_request to its reply): the syncs before the
    first write to the gateway, those after it, and whether it was seen."""
    out, cur = [], None
    for kind, text in evs:
        if kind == "request":
            cur = {"before": [], "after": [], "sent": False}
        elif cur is None:
            continue
        elif kind == "sent":
            cur["sent"] = True
        elif kind == "sync":
            cur["after" if cur["sent"] else "before"].append(text)
        elif kind == "reply":
            out.append(cur)
            cur = None
    return out


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--cells", type=int, default=10)
    ap.add_argument("--query", default="SELECT id, name, amount FROM t100000 WHERE id = 4242")
    ap.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "korvelin-bench"))
    ap.add_argument("--cpus", help="cores to pin the benchmark and everything it starts to, e.g. 2,3")
    a = ap.parse_args()
    a.before = None
    if a.cpus:
        os.sched_setaffinity(0, {int(c) for c in a.cpus.split(",")})
    ((label, build),) = labelled_builds(a)
    os.makedirs(a.cache, exist_ok=True)
    data = os.path.join(a.cache, "streaming.db")
    make_data(data, [100000, 1000000])
    expected = one_row_expected(data, a.query)
    with tempfile.TemporaryDirectory() as tmp:
        k = Kernel(label, build, data, None, tmp)
        try:
            shell_port = k.km.shell_port

            def cell():
                reply, t = k.execute(a.query)
                if reply["status"] != "ok":
                    sys.exit("%s failed: %s" % (a.query, reply))
                check_one_row(label, a.query, t["data"], expected)

            for _ in range(3):
                cell()
            path = os.path.join(tmp, "strace.out")
            st = trace(k.pid, path)
            try:
                for _ in range(a.cells):
                    cell()
                    time.sleep(0.2)  # the store's work after the reply stays inside this cell's span
            finally:
                st.terminate()
                st.wait()
            seen = cells(events(path, shell_port, k.gateway.port))
        finally:
            k.close()
    print("Load average (1/5/15 min): %.2f / %.2f / %.2f" % os.getloadavg())
    print("%s: %d one-row cells traced (%s), %d seen from execute_request to execute_reply" % (
        label, a.cells, a.query, len(seen)))
    if not seen or not all(c["sent"] for c in seen):
        sys.exit("the trace did not show each cell's request leaving for the gateway")
    before = sum(len(c["before"]) for c in seen)
    after = sum(len(c["after"]) for c in seen)
    print("  disk syncs between execute_request and the request leaving for the database: %d" % before)
    print("  disk syncs after it, up to execute_reply: %d" % after)
    for c in seen:
        for line in c["before"]:
            print("    before: " + line)


if __name__ == "__main__":
    main()
