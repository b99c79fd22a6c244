#!/usr/bin/python3
"""Language-service round trips through jupyter_client: the korvelin kernel
beside the xeus peer kernel (build/bench/xeus_peer_kernel, the floor of the
client, the sockets and a kernel library), and with --before DIR the kernel
of a second build, all in the same run, taking turns.

First completion: a kernel started afresh, left alone for --after seconds
(3 by default: the warm-up runs meanwhile), then one complete_request on a
cell of first_completion_cells.sql (cells written apart from the warm-up and
the grammar tests, so none of their shapes was met before; "@@" marks the
cursor; --cells first_completion_cells_2.sql takes a second set, written
apart from both, and first_completion_cells_3.sql a third, written before
the warm-up's statements of built-in functions and apart from the first
two), and the same request again as soon as it is answered;
with the page faults the kernel took during the first (a page first written,
or written again after the allocator handed it back to the system, costs
5-10 us here; --after 15 lets the allocator's 10 s decay hand freed pages
back before the request).
Each cell gets --starts fresh kernels of each build.

Warm requests, one kernel of each build kept running: completion on a
200-line cell at four cursors, the same cell edited between requests (one
character of its first statement changed each time, as while typing), on a
2,000-item and a 500-item select list, and inspect_request on a 200-line cell
with one syntax error, edited between requests (within a name, and so that
its tokens change) and then asked again for the same text (as a front end
asks at every move of the cursor; the kernel may answer that from what it
found last). Each kind is asked --requests times per
kernel, the kernels taking turns. With --connected the korvelin kernels are
connected to a test gateway of their build through a profile with a default
database, as a user's session is: completion then also makes the parses
that find the object kinds at the cursor and the statement's aliases, and
looks up catalog names (a session without a connection spares them).

Figures are round trips in milliseconds (min / median / max, or median /
p95) and the ratios of the korvelin kernel's figures to the peer's (and to
the before build's) in the same run.

--cpus pins the client and the kernels (which inherit it) to the same cores.

Usage: tools/bench/language_roundtrip.py [--build DIR] [--before DIR] [--starts N] [--requests N] [--after S]
                                         [--cpus LIST] [--connected]
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

from jupyter_client import KernelManager

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import result_streaming  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def read_cells(path):
    """The cells of the file, each as (title, code, cursor in code points)."""
    cells, title, lines = [], None, []

    def flush():
        if title is None:
            return
        code = "\n".join(lines)
        at = code.index("@@")
        cells.append((title, code.replace("@@", "", 1), at))

    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("-- cell:"):
                flush()
                title, lines = line[len("-- cell:"):].strip(), []
            elif title is not None:
                lines.append(line)
    flush()
    return cells


def cell_200_lines(with_error=False):
    stmts = []
    for i in range(40):
        stmts.append(f"SELECT x.a{i}, SUM(y.b) AS total, MAX(c)\nFROM db.t{i % 7} x JOIN u y ON x.k = y.k\n"
                     f"WHERE c = {i} AND d LIKE 'x%'\nGROUP BY 1\nORDER BY 1;")
    if with_error:
        stmts[20] = stmts[20].replace("GROUP BY 1", "GROUP 1")
    return "\n".join(stmts)


def cursors_200_lines(cell):
    n = len(cell)
    return [cell.index("FROM db.t", n // 2) + 5, cell.index("x.a", n // 3) + 2, cell.index("WHERE c", n // 4) + 6, n]


def edited(code, n):
    """The code with one character of its first statement changed to the
    n-th of ten, as while typing: a kernel taking every other turn still
    never meets the text it was asked about last."""
    at = code.index("x.a0") + 3
    return code[:at] + str(n % 10) + code[at + 1:]


def edited_types(code, n):
    """The code with one to nine terms added to the first statement's MAX(c),
    a different number each time: unlike `edited`, the edit changes the
    tokens (their number and types) from one request to the next."""
    at = code.index("MAX(c)") + 5
    return code[:at] + " + 1" * (n % 9 + 1) + code[at:]


def select_list(items):
    s = "SELECT " + ", ".join(f"c{i}" for i in range(items)) + "\nFROM db.t\nWHERE "
    return s, [len(s), s.index(f", c{items // 2}") + 2]


class Kernel:
    def __init__(self, name):
        self.name = name
        self.km = KernelManager(kernel_name=name)
        self.started = time.monotonic()
        self.km.start_kernel()
        self.kc = self.km.client()
        self.kc.start_channels()
        self.kc.wait_for_ready(timeout=60)

    def ask(self, kind, code, pos=None, full=True):
        """(milliseconds from sending the request to its reply, reply
        content). Unless `full` is false, the korvelin kernels' replies must
        hold what was asked for (the peer answers every request with
        nothing): a completion with items, an inspection found; a fast empty
        answer would otherwise pass for a fast one."""
        t0 = time.perf_counter()
        msg_id = self.kc.complete(code, pos) if kind == "complete" else self.kc.inspect(code, len(code))
        while True:
            reply = self.kc.get_shell_msg(timeout=60)
            if reply["parent_header"].get("msg_id") == msg_id:
                ms = (time.perf_counter() - t0) * 1e3
                break
        c = reply["content"]
        if c.get("status") != "ok":
            sys.exit(f"{self.name}: {kind} failed: {c}")
        if full and self.name != "xeus-peer" and not (c.get("matches") if kind == "complete" else c.get("found")):
            sys.exit(f"{self.name}: empty {kind} reply at {pos} of {code[:60]!r}...: {c}")
        return ms, c

    def close(self):
        self.kc.stop_channels()
        self.km.shutdown_kernel(now=True)


class Connected(Kernel):
    """A korvelin kernel connected (%connect) to a test gateway of its build
    through a profile with a default database, as a user's session is:
    completion then also looks for the object kinds at the cursor, the
    statement's aliases and the catalog's names."""

    def __init__(self, name, build, data, workdir):
        self.name = name
        self.started = time.monotonic()
        self.session = result_streaming.Kernel(name, build, data, None, workdir)
        self.km, self.kc = self.session.km, self.session.kc

    def close(self):
        self.session.close()


def make_spec(base, name, argv):
    result_streaming.write_spec(base, name, {"argv": argv, "display_name": name, "language": name})


def mmm(v):
    return f"{min(v):7.2f} / {statistics.median(v):7.2f} / {max(v):7.2f}"


def p95(v):
    v = sorted(v)
    return v[max(0, int(len(v) * 0.95) - 1)]


def minor_faults(pid):
    """The minor page faults process `pid` has taken so far: pages it wrote
    or read for the first time (or again after the allocator gave them back
    to the system)."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def first_completions(names, cells, starts, after):
    """Per kernel name, the round trips of each cell's first request and of
    the same request sent again as soon as the first is answered (as a
    second Tab), in the order of the cells and starts, and the page faults
    the kernel took during the first request."""
    out = {n: [] for n in names}
    again_out = {n: [] for n in names}
    faults_out = {n: [] for n in names}
    orders = result_streaming.rounds(names, len(cells) * starts)
    for title, code, at in cells:
        for _ in range(starts):
            for n in next(orders):
                k = Kernel(n)
                try:
                    time.sleep(max(0.0, after - (time.monotonic() - k.started)))
                    # Some cells rightly have nothing to offer (a column of a
                    # table the cell itself creates): the first answer must be
                    # the one the warmed kernel gives again.
                    pid = k.km.provisioner.process.pid
                    faults = minor_faults(pid)
                    ms, first = k.ask("complete", code, at, full=False)
                    faults_out[n].append(minor_faults(pid) - faults)
                    again_ms, again = k.ask("complete", code, at, full=False)
                    if first["matches"] != again["matches"]:
                        sys.exit(f"{n}: the first completion of {title!r} differs from the next: "
                                 f"{first['matches'][:10]} against {again['matches'][:10]}")
                    out[n].append(ms)
                    again_out[n].append(again_ms)
                finally:
                    k.close()
    return out, again_out, faults_out


def warm(names, requests, start=None):
    """`start` (name -> kernel) makes the kernels; by default Kernel."""
    cell = cell_200_lines()
    bad = cell_200_lines(with_error=True)
    big, big_at = select_list(2000)
    mid, mid_at = select_list(500)
    # (label, kind, code, cursors, the edit between requests or None)
    kinds = [("200-line cell", "complete", cell, cursors_200_lines(cell), None),
             ("200-line cell, edited", "complete", cell, cursors_200_lines(cell), edited),
             ("2,000-item select list", "complete", big, big_at, None),
             ("500-item select list", "complete", mid, mid_at, None),
             ("inspect, edited cell", "inspect", bad, [None], edited),
             ("inspect, tokens changed", "inspect", bad, [None], edited_types),
             ("inspect, same text again", "inspect", bad, [None], None)]
    kernels = [(start or Kernel)(n) for n in names]
    out = {}
    try:
        for label, kind, code, cursors, edit in kinds:
            found = {}
            for k in kernels:  # fills the caches, as a session's first requests do
                for c in cursors:
                    _, found[k.name] = k.ask(kind, code, c)
            lat = {k.name: [] for k in kernels}
            for i, order in enumerate(result_streaming.rounds(kernels, requests)):
                text = edit(code, i) if edit else code
                for k in order:
                    ms, reply = k.ask(kind, text, cursors[i % len(cursors)])
                    # The edits are in the first line, before the error: the
                    # error found stays the same, where it was.
                    if kind == "inspect" and k.name != "xeus-peer" and reply["data"] != found[k.name]["data"]:
                        sys.exit(f"{k.name}: inspect of the edited cell found {reply['data']}, "
                                 f"not {found[k.name]['data']}")
                    lat[k.name].append(ms)
            out[label] = lat
    finally:
        for k in kernels:
            k.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    root = os.path.abspath(os.path.join(HERE, "..", ".."))
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--before", help="a second build whose kernel takes its turns beside")
    ap.add_argument("--cells", default=os.path.join(HERE, "first_completion_cells.sql"))
    ap.add_argument("--starts", type=int, default=3)
    ap.add_argument("--requests", type=int, default=200)
    ap.add_argument("--after", type=float, default=3.0)
    ap.add_argument("--skip", choices=("first", "warm"), help="leave out one of the two parts")
    ap.add_argument("--cpus", help="cores to pin the client and every kernel to, e.g. 2,3")
    ap.add_argument("--connected", action="store_true",
                    help="warm requests to korvelin kernels connected to a test gateway, as a user's session")
    a = ap.parse_args()
    if a.cpus:
        os.sched_setaffinity(0, {int(c) for c in a.cpus.split(",")})
    builds = [("korvelin", a.build)] + ([("korvelin-before", a.before)] if a.before else [])
    peer = os.path.join(a.build, "bench", "xeus_peer_kernel")
    with tempfile.TemporaryDirectory() as tmp:
        for name, build in builds:
            binary = os.path.join(build, "bin", "korvelinkernel")
            if not os.path.exists(binary):
                sys.exit(f"missing {binary}: build it first (scripts/build)")
            make_spec(tmp, name, [binary, "--jupyterconfig", "{connection_file}", "--loglevel", "error"])
        if not os.path.exists(peer):
            sys.exit(f"missing {peer}: build it first (scripts/build)")
        make_spec(tmp, "xeus-peer", [peer, "-f", "{connection_file}"])
        os.environ.update(JUPYTER_PATH=tmp, KORVELIN_JUPYTER_ROOTPATH=tmp, JUPYTER_RUNTIME_DIR=tmp,
                          JUPYTER_DATA_DIR=tmp, HOME=tmp)
        names = [n for n, _ in builds] + ["xeus-peer"]
        print("load average at start (1/5/15 min): %.2f / %.2f / %.2f" % os.getloadavg()
              + (f", pinned to cores {a.cpus}" if a.cpus else ""))
        if a.skip != "first":
            cells = read_cells(a.cells)
            first, again, faults = first_completions(names, cells, a.starts, a.after)
            print(f"first complete_request of a fresh kernel, {a.after:g} s after start, {len(cells)} cells x "
                  f"{a.starts} starts (ms, min / median / max):")
            for n in names:
                print(f"  {n:<16} {mmm(first[n])}")
            for n, _ in builds:
                r = [x / p for x, p in zip(first[n], first["xeus-peer"])]
                print(f"  {n} / peer, pair by pair: {min(r):.2f} / {statistics.median(r):.2f} / {max(r):.2f}")
            if a.before:
                r = [x / b for x, b in zip(first["korvelin"], first["korvelin-before"])]
                print(f"  korvelin / korvelin-before, pair by pair: {min(r):.3f} / {statistics.median(r):.3f} / "
                      f"{max(r):.3f}")
            print("  the same request again at once (ms, min / median / max):")
            for n in names:
                print(f"  {n:<16} {mmm(again[n])}")
            print("  page faults of the kernel during the first request (min / median / max):")
            for n in names:
                f = faults[n]
                print(f"  {n:<16} {min(f)} / {statistics.median(f):g} / {max(f)}")
            print("  per cell, median of the starts (ms):")
            for i, (title, _, _) in enumerate(cells):
                row = "  ".join(f"{n} {statistics.median(first[n][i * a.starts:(i + 1) * a.starts]):7.2f}"
                                for n in names)
                print(f"    {title:<40} {row}")
        if a.skip != "warm":
            start = None
            if a.connected:
                data = os.path.join(tmp, "catalog.db")
                result_streaming.make_data(data, [100])
                dirs = dict(builds)
                start = lambda n: Connected(n, dirs[n], data, tmp) if n in dirs else Kernel(n)  # noqa: E731
            w = warm(names, a.requests, start)
            print(f"warm round trips, {a.requests} requests per kernel"
                  f"{' (korvelin kernels connected)' if a.connected else ''} (ms, median / p95):")
            for label, lat in w.items():
                row = "  ".join(f"{n} {statistics.median(v):6.2f} / {p95(v):6.2f}" for n, v in lat.items())
                ratios = "  ".join(f"{n}/peer {statistics.median(lat[n]) / statistics.median(lat['xeus-peer']):.2f}x"
                                   f" (p95 {p95(lat[n]) / p95(lat['xeus-peer']):.2f}x)" for n, _ in builds)
                print(f"  {label:<24} {row}\n  {'':<24} {ratios}")
        print("load average at end (1/5/15 min): %.2f / %.2f / %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
