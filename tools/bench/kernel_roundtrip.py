#!/usr/bin/python3
"""Kernel round-trip benchmark: the korvelin kernel beside a minimal kernel on
the xeus C++ library (build/bench/xeus_peer_kernel), both started through
jupyter_client in the same run. Reports per-request latency (median, p95)
for kernel_info_request and for an execute_request of a cell that does
nothing ("%nil" for korvelin, an empty cell for the peer), and the ratio.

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


def measure(kernel_name, code, n):
    km = KernelManager(kernel_name=kernel_name)
    km.start_kernel()
    kc = km.client()
    kc.start_channels()
    try:
        kc.wait_for_ready(timeout=60)
        results = {}
        for label, send in (("kernel_info", lambda: kc.kernel_info()),
                            ("execute", lambda: kc.execute(code, store_history=False))):
            for _ in range(min(200, n)):  # warm-up
                send()
                kc.get_shell_msg(timeout=30)
            lat = []
            for _ in range(n):
                t0 = time.perf_counter()
                msg_id = send()
                while True:
                    reply = kc.get_shell_msg(timeout=30)
                    if reply["parent_header"].get("msg_id") == msg_id:
                        break
                lat.append((time.perf_counter() - t0) * 1e6)
            lat.sort()
            results[label] = (statistics.median(lat), lat[int(len(lat) * 0.95) - 1])
        return results
    finally:
        kc.stop_channels()
        km.shutdown_kernel(now=True)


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
        ours_r = measure("korvelin-bench", "%nil", a.requests)
        peer_r = measure("xeus-peer", "", a.requests)
    print(f"{'request':<12} {'korvelin median/p95 (us)':>26} {'xeus peer median/p95 (us)':>27} {'ratio (peer/ours)':>18}")
    for label in ("kernel_info", "execute"):
        o, p = ours_r[label], peer_r[label]
        print(f"{label:<12} {o[0]:>12.0f} / {o[1]:<11.0f} {p[0]:>12.0f} / {p[1]:<12.0f} {p[0] / o[0]:>15.2f}x")


if __name__ == "__main__":
    main()
