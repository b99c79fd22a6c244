#!/usr/bin/python3
"""Kernel round-trip benchmark: the korvelin kernel beside a minimal kernel on
the xeus C++ library (build/bench/xeus_peer_kernel), both started through
jupyter_client in the same run. Reports per-request latency (median, p95)
for kernel_info_request and for an execute_request of a cell that does
nothing ("%nil" for korvelin, an empty cell for the peer), and the ratio.
The two kernels run side by side and take turns request by request.

Usage: tools/bench/kernel_roundtrip.py [--requests N] [--build DIR]
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time

from jupyter_client import KernelManager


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
        return (time.perf_counter() - t0) * 1e6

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=2000)
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--build", default=os.path.join(root, "build"))
    a = ap.parse_args()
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
        kernels = []
        try:
            kernels.append(Kernel("korvelin-bench", "%nil"))
            kernels.append(Kernel("xeus-peer", ""))
            r = measure(kernels, a.requests)
        finally:
            for k in kernels:
                k.close()
        ours_r, peer_r = r[0], r[1]
    print(f"{'request':<12} {'korvelin median/p95 (us)':>26} {'xeus peer median/p95 (us)':>27} {'ratio (peer/ours)':>18}")
    for label in ("kernel_info", "execute"):
        o, p = ours_r[label], peer_r[label]
        print(f"{label:<12} {o[0]:>12.0f} / {o[1]:<11.0f} {p[0]:>12.0f} / {p[1]:<12.0f} {p[0] / o[0]:>15.2f}x")


if __name__ == "__main__":
    main()
