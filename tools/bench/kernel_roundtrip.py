#!/usr/bin/python3
"""Kernel round-trip benchmark: the korvelin kernel beside a minimal kernel on
the xeus C++ library (build/bench/xeus_peer_kernel), both started through
jupyter_client in the same run. Reports per-request latency (median, p95)
for kernel_info_request and for an execute_request of a cell that does
nothing ("%nil" for korvelin, an empty cell for the peer), and the ratio.
The two kernels run side by side and take turns request by request.

Start-up: from spawning the kernel to its first kernel_info_reply, asked
over a bare ZeroMQ socket (no client library in the figure), --starts times
per kernel taking turns; min / median / max of the times and of the ratio
of each start to the peer's start of the same round. The korvelin kernel keeps its data
folder from start to start, as a user's does.

With --before DIR the kernel of a second build (e.g. of the commit before a
change) takes its turns in the start-up figure too.

--cpus pins the client and the kernels (which inherit it) to the same cores.

Usage: tools/bench/kernel_roundtrip.py [--requests N] [--starts N] [--build DIR] [--before DIR] [--cpus LIST]
"""
import argparse
import datetime
import hashlib
import hmac
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

import zmq
from jupyter_client import KernelManager

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_streaming import rounds  # noqa: E402


def make_spec(base, name, argv):
    d = os.path.join(base, "kernels", name)
    os.makedirs(d)
    with open(os.path.join(d, "kernel.json"), "w") as f:
        json.dump({"argv": argv, "display_name": name, "language": name}, f)


class Kernel:
    """One kernel under jupyter_client, and the request kinds measured."""

    def __init__(self, kernel_name, code):
        self.km = KernelManager(kernel_name=kernel_name)
        self.km.start_kernel()
        self.kc = self.km.client()
        self.kc.start_channels()
        self.kc.wait_for_ready(timeout=60)
        self.sends = {"kernel_info": lambda: self.kc.kernel_info(),
                      "execute": lambda: self.kc.execute(code, store_history=False)}

    def roundtrip(self, label):
        t0 = time.perf_counter()
        msg_id = self.sends[label]()
        while True:
            reply = self.kc.get_shell_msg(timeout=30)
            if reply["parent_header"].get("msg_id") == msg_id:
                break
        us = (time.perf_counter() - t0) * 1e6
        if reply["msg_type"] != label + "_reply" or reply["content"].get("status") != "ok":
            sys.exit(f"{label}: unexpected reply {reply['msg_type']}: {reply['content']}")
        return us

    def close(self):
        self.kc.stop_channels()
        self.km.shutdown_kernel(now=True)


def measure(kernels, n):
    """Latencies per kernel and request kind. The kernels take turns request
    by request, so that a change in the machine's load falls on both alike."""
    results = {}
    for label in ("kernel_info", "execute"):
        for _ in range(min(200, n)):  # warm-up
            for k in kernels:
                k.roundtrip(label)
        lat = [[] for _ in kernels]
        for i in range(n):
            order = range(len(kernels)) if i % 2 == 0 else reversed(range(len(kernels)))
            for j in order:
                lat[j].append(kernels[j].roundtrip(label))
        for j, l in enumerate(lat):
            l.sort()
            results.setdefault(j, {})[label] = (statistics.median(l), l[int(len(l) * 0.95) - 1])
    return results


def free_ports(n):
    socks = [socket.socket() for _ in range(n)]
    for sk in socks:
        sk.bind(("127.0.0.1", 0))
    ports = [sk.getsockname()[1] for sk in socks]
    for sk in socks:
        sk.close()
    return ports


def start_once(argv, env, workdir):
    """Seconds from spawning the kernel to its first kernel_info_reply."""
    key = uuid.uuid4().hex
    names = ("shell_port", "iopub_port", "stdin_port", "control_port", "hb_port")
    info = dict(zip(names, free_ports(len(names))), ip="127.0.0.1", transport="tcp",
                signature_scheme="hmac-sha256", key=key)
    path = os.path.join(workdir, "kernel-%s.json" % uuid.uuid4().hex[:8])
    with open(path, "w") as f:
        json.dump(info, f)
    ctx = zmq.Context.instance()
    shell = ctx.socket(zmq.DEALER)
    shell.setsockopt(zmq.LINGER, 0)
    # The socket connects before the kernel listens; it tries again every
    # millisecond (ZeroMQ's default waits 100 ms, which the figure would hold).
    shell.setsockopt(zmq.RECONNECT_IVL, 1)
    shell.connect("tcp://127.0.0.1:%d" % info["shell_port"])
    header = json.dumps({"msg_id": uuid.uuid4().hex, "username": "bench", "session": uuid.uuid4().hex,
                         "date": datetime.datetime.now(datetime.timezone.utc).isoformat(),
                         "msg_type": "kernel_info_request", "version": "5.3"}).encode()
    parts = [header, b"{}", b"{}", b"{}"]
    sig = hmac.new(key.encode(), b"".join(parts), hashlib.sha256).hexdigest().encode()
    t0 = time.perf_counter()
    proc = subprocess.Popen([a.replace("{connection_file}", path) for a in argv], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The request waits in the socket until the kernel has bound its port.
        shell.send_multipart([b"<IDS|MSG>", sig] + parts)
        if not shell.poll(30000):
            sys.exit("no kernel_info_reply from %s" % argv[0])
        frames = shell.recv_multipart()
        seconds = time.perf_counter() - t0
        reply_header = json.loads(frames[frames.index(b"<IDS|MSG>") + 2])
        if reply_header.get("msg_type") != "kernel_info_reply":
            sys.exit("%s answered %s, not kernel_info_reply" % (argv[0], reply_header.get("msg_type")))
        return seconds
    finally:
        proc.kill()
        proc.wait()
        shell.close()
        os.remove(path)


def measure_startup(kernels, n, workdir):
    """Start-up times in ms per kernel, start i of each kernel made in the
    same round (in the orders of `rounds`), so that start i of two kernels is a pair."""
    times = {name: [] for name, _, _ in kernels}
    for name, argv, env in kernels:  # warm-up: page cache, a first data folder
        start_once(argv, env, workdir)
    for order in rounds(kernels, n):
        for name, argv, env in order:
            times[name].append(start_once(argv, env, workdir) * 1e3)
    return times


def spread(values):
    """min / median / max."""
    return min(values), statistics.median(values), max(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--starts", type=int, default=30)
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--before", help="a second build whose kernel's start-up is timed beside")
    ap.add_argument("--cpus", help="cores to pin the client and every kernel to, e.g. 2,3")
    a = ap.parse_args()
    if a.cpus:
        os.sched_setaffinity(0, {int(c) for c in a.cpus.split(",")})
    ours = os.path.join(a.build, "bin", "korvelinkernel")
    peer = os.path.join(a.build, "bench", "xeus_peer_kernel")
    for b in (ours, peer):
        if not os.path.exists(b):
            sys.exit(f"missing {b}: build it first (scripts/build)")
    with tempfile.TemporaryDirectory() as tmp:
        make_spec(tmp, "korvelin-bench", [ours, "--jupyterconfig", "{connection_file}", "--loglevel", "error"])
        make_spec(tmp, "xeus-peer", [peer, "-f", "{connection_file}"])
        os.environ["JUPYTER_PATH"] = tmp
        os.environ["KORVELIN_JUPYTER_ROOTPATH"] = tmp
        os.environ["JUPYTER_RUNTIME_DIR"] = tmp
        starting = [("korvelin", [ours, "--jupyterconfig", "{connection_file}", "--loglevel", "error"],
                     dict(os.environ)),
                    ("xeus peer", [peer, "-f", "{connection_file}"], dict(os.environ))]
        if a.before:
            before = os.path.join(a.before, "bin", "korvelinkernel")
            if not os.path.exists(before):
                sys.exit(f"missing {before}")
            starting.append(("korvelin before", [before, "--jupyterconfig", "{connection_file}", "--loglevel",
                                                 "error"], dict(os.environ)))
        load_before = os.getloadavg()
        startup = measure_startup(starting, a.starts, tmp)
        kernels = []
        try:
            kernels.append(Kernel("korvelin-bench", "%nil"))
            kernels.append(Kernel("xeus-peer", ""))
            r = measure(kernels, a.requests)
        finally:
            for k in kernels:
                k.close()
        ours_r, peer_r = r[0], r[1]
    load_after = os.getloadavg()
    peer = startup["xeus peer"]
    print(f"load average (1/5/15 min): before {load_before[0]:.2f} / {load_before[1]:.2f} / {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} / {load_after[1]:.2f} / {load_after[2]:.2f}"
          + (f"; pinned to cores {a.cpus}" if a.cpus else ""))
    print(f"start-up, spawn to first kernel_info_reply over a bare ZeroMQ socket ({a.starts} starts each, "
          f"pairs taking turns), min / median / max:")
    print("  xeus peer        %.1f / %.1f / %.1f ms" % spread(peer))
    for name in ("korvelin", "korvelin before"):
        if name not in startup:
            continue
        ours = startup[name]
        ratios = [o / p for o, p in zip(ours, peer)]
        print(f"  {name:<16} " + "%.1f / %.1f / %.1f ms" % spread(ours)
              + ", ratio to the peer pair by pair %.2fx / %.2fx / %.2fx" % spread(ratios))
    print(f"{'request':<12} {'korvelin median/p95 (us)':>26} {'xeus peer median/p95 (us)':>27} {'ratio (peer/ours)':>18}")
    for label in ("kernel_info", "execute"):
        o, p = ours_r[label], peer_r[label]
        print(f"{label:<12} {o[0]:>12.0f} / {o[1]:<11.0f} {p[0]:>12.0f} / {p[1]:<12.0f} {p[0] / o[0]:>15.2f}x")


if __name__ == "__main__":
    main()
