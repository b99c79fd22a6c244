"""The kernel's store locked by another process and the disk of the results
filling up, through jupyter_client against the real kernel and the test
gateway: every run ends with its entry finished, and no result folder is
left that no entry names."""
import math
import os
import sqlite3
import subprocess
import threading
import time

from conftest import KERNEL_BIN, KernelEnv, unavailable
from test_cells import of_type, run, start
from test_lifecycle import connect, site_file, start_gateway, why_no_tmpfs

LOCK_SECONDS = 30
ROWS = 3000  # three chunks of 1,000 rows
QUERY = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT %d) "
         "SELECT x, 'row ' || x AS t FROM c" % ROWS)
PAGE = 4096
OUTCOMES = ("Success: ", "Failed: ", "Canceled: ")


def entries(store):
    """(id, result, result set folder) of every history entry."""
    db = sqlite3.connect(str(store))
    try:
        return list(db.execute("SELECT id, result, resultSetId FROM historyItem ORDER BY id"))
    finally:
        db.close()


def check_every_folder_has_an_entry_and_every_entry_an_outcome(store, results, when):
    rows = entries(store)
    named = {(folder or "").replace("\\", "/").rsplit("/", 1)[-1] for _, _, folder in rows}
    for f in results.iterdir():
        if f.is_dir():
            assert f.name in named, (when, "a folder no entry names", f.name, rows)
    for i, result, _ in rows:
        assert result.startswith(OUTCOMES), (when, "an entry without its outcome", i, result)


def hold_the_store(store, seconds, held, let_go, whole=False):
    """Holds the store's write lock for `seconds`, as another process's long
    transaction does; `whole`: the store itself, so that no session can read
    it either (an exclusive transaction of a tool, while no kernel runs)."""
    db = sqlite3.connect(str(store), isolation_level=None, timeout=60)
    try:
        if whole:
            db.execute("PRAGMA locking_mode=EXCLUSIVE")
        db.execute("BEGIN EXCLUSIVE" if whole else "BEGIN IMMEDIATE")
        held.set()
        time.sleep(seconds)
        db.execute("COMMIT")
    finally:
        db.close()
        let_go.append(time.monotonic())


def holding(store, whole=False):
    held, let_go = threading.Event(), []
    threading.Thread(target=hold_the_store, args=(store, LOCK_SECONDS, held, let_go, whole), daemon=True).start()
    assert held.wait(10)
    return let_go


def stream_text(msgs):
    return "".join(m["content"].get("text", "") for m in of_type(msgs, "stream"))


def start_elsewhere(tmp_path, env, name):
    """Starts a kernel whose folders (its store above all) are those of `env`;
    returns (manager, client, output file)."""
    from jupyter_client import KernelManager

    km = KernelManager(kernel_name="korvelin")
    out = open(tmp_path / ("%s.out" % name), "w")
    km.start_kernel(stdout=out, stderr=subprocess.STDOUT,
                    env=dict(os.environ, HOME=str(env.home), KORVELIN_JUPYTER_ROOTPATH=str(env.root)))
    client = km.client()
    client.start_channels()
    client.wait_for_ready(timeout=LOCK_SECONDS + 60)
    return km, client, out


def test_a_store_locked_by_another_process_during_a_cell_and_at_a_start(tmp_path, kernel_env, kernel_manager,
                                                                        monkeypatch):
    sqlite3.connect(str(tmp_path / "shop.db")).close()
    proc, log, port = start_gateway(tmp_path)
    monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, port)))
    store = kernel_env.data_dir / "Config" / "userinfo.db"
    results = kernel_env.data_dir / "Resultsets"
    # Another user's folders, whose store is held while their kernel starts.
    (tmp_path / "other").mkdir()
    other = KernelEnv(tmp_path / "other")
    other_store = other.data_dir / "Config" / "userinfo.db"
    other_results = other.data_dir / "Resultsets"
    started = []
    try:
        # The other kernel makes its store and a result, then stops. A kill
        # while it swapped a file of the result in would have left a
        # temporary file, which the next start removes (no process has a pid
        # of 2 ** 23).
        km, client, out = start_elsewhere(tmp_path, other, "other_first")
        try:
            connect(client)
            reply, _ = run(client, "SELECT 'first' AS f")
            assert reply["status"] == "ok", reply
        finally:
            client.stop_channels()
            km.shutdown_kernel()
            out.close()
        (folder,) = [f for f in other_results.iterdir() if f.is_dir()]
        left = folder / ("metadata.json.tmp%d.17" % (1 << 23))
        left.write_text("{}")
        old = time.time() - 3600
        os.utime(left, (old, old))

        client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
        started.append((kernel_manager, client, out))
        connect(client)

        # At once: a process holds the write lock of this kernel's store
        # while a cell runs, and another holds the whole store of the other
        # folders (no session can even read it: a tool's exclusive
        # transaction, while no kernel runs) while their kernel starts. Both
        # wait for the lock, the cell saying so.
        let_go = holding(store)
        other_let_go = holding(other_store, whole=True)
        second = {}
        def start_other():
            second["k"] = start_elsewhere(tmp_path, other, "other")
            second["ready"] = time.monotonic()

        starter = threading.Thread(target=start_other, daemon=True)
        starter.start()
        reply, msgs = run(client, QUERY, deadline=LOCK_SECONDS + 60)
        assert reply["status"] == "ok", reply
        assert let_go, "the cell ended while the store was held"
        text = stream_text(msgs)
        assert ("The store %s is locked by another process: waiting for its write lock (at most 60 s)" % store) \
            in text, text
        reply, _ = run(client, "SELECT 'after' AS a")
        assert reply["status"] == "ok", reply

        starter.join(LOCK_SECONDS + 90)
        assert "k" in second, "the other kernel did not start"
        started.append(second["k"])
        assert second["ready"] >= other_let_go[0], "the other kernel started while its store was held"
        other_log = "".join(f.read_text() for f in other.data_dir.rglob("*.log"))
        assert "The store %s is locked by another process" % other_store in other_log
        client2 = second["k"][1]
        connect(client2)
        reply, _ = run(client2, "SELECT 'other' AS o")
        assert reply["status"] == "ok", reply
        assert not left.exists()
    finally:
        for km, client, out in started:
            client.stop_channels()
            km.shutdown_kernel(now=True)
            out.close()
        proc.terminate()
        proc.wait()
        log.close()
    for db, folders, count in ((store, results, 2), (other_store, other_results, 2)):
        outcomes = [r.split("\n")[0] for _, r, _ in entries(db)]
        assert outcomes == ["Success: Executed as a single statement"] * count, entries(db)
        check_every_folder_has_an_entry_and_every_entry_an_outcome(db, folders, "after the locks")


def leave_room(results, pages):
    """Fills the disk of the results but for `pages` pages."""
    filler = results / ".filler"
    if filler.exists():
        filler.unlink()
    free = os.statvfs(str(results)).f_bavail
    assert free >= pages, (free, pages)
    fd = os.open(str(filler), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        left = (free - pages) * PAGE
        while left:
            left -= os.write(fd, b"\0" * min(left, 1 << 20))
    finally:
        os.close(fd)
    assert os.statvfs(str(results)).f_bavail == pages


def test_a_disk_that_fills_at_each_phase_of_a_result(tmp_path, kernel_env, kernel_manager, monkeypatch):
    why = why_no_tmpfs()
    if why:
        unavailable(why)
    results = kernel_env.data_dir / "Resultsets"
    results.mkdir(parents=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", str(results)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        unavailable("root, but the tmpfs did not mount (a container without the right to mount?): "
                    + mounted.stderr.strip())
    sqlite3.connect(str(tmp_path / "shop.db")).close()
    proc, log, port = start_gateway(tmp_path)
    monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, port)))
    store = kernel_env.data_dir / "Config" / "userinfo.db"
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        connect(client)
        # The result's sizes, with room to spare: each phase below leaves the
        # room that runs out at it.
        reply, _ = run(client, QUERY)
        assert reply["status"] == "ok", reply
        (whole,) = [f for f in results.iterdir() if f.is_dir()]
        csv_bytes = (whole / "results.csv").read_bytes()
        first_chunk = len(b"".join(csv_bytes.splitlines(keepends=True)[:1001]))
        assert (whole / "metadata.json").stat().st_size <= PAGE
        csv_pages = math.ceil(len(csv_bytes) / PAGE)
        phases = [
            # phase, room in pages, the file that did not fit
            ("the metadata at the beginning", 0, "metadata.json"),
            ("the first chunk", 1, "results.csv"),
            # the metadata, the first chunk, and the metadata's new text
            # beside the old one
            ("a later chunk", 1 + math.ceil(first_chunk / PAGE) + 1, "results.csv"),
            # every chunk and the metadata, without room for its last text
            ("the last metadata", 1 + csv_pages, "metadata.json"),
        ]
        for phase, pages, file in phases:
            leave_room(results, pages)
            before = {f.name for f in results.iterdir()}
            reply, msgs = run(client, QUERY)
            assert reply["status"] == "error", (phase, reply)
            assert "No space left on device" in reply["evalue"] and file in reply["evalue"], (phase, reply["evalue"])
            assert {f.name for f in results.iterdir()} == before, phase
            last = entries(store)[-1]
            assert last[1].startswith("Failed: ") and "No space left on device" in last[1] and not last[2], \
                (phase, last)
            check_every_folder_has_an_entry_and_every_entry_an_outcome(store, results, phase)
        # With room again the same cell is stored whole.
        (results / ".filler").unlink()
        reply, _ = run(client, QUERY)
        assert reply["status"] == "ok", reply
        check_every_folder_has_an_entry_and_every_entry_an_outcome(store, results, "with room again")
    finally:
        client.stop_channels()
        out.close()
        proc.terminate()
        proc.wait()
        log.close()
        kernel_manager.shutdown_kernel(now=True)
        subprocess.run(["umount", "-l", str(results)])
