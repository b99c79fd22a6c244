"""Cells of many statements through jupyter_client against the real kernel
and the test gateway: answers that span many messages, and a history whose
entries each hold their own statement."""
import sqlite3

from conftest import KERNEL_BIN
from test_cells import of_type, run, start
from test_lifecycle import MIME, connect, site_file, start_gateway


def store_bytes(kernel_env):
    """The store's size as its pages count it (those still in its write-ahead
    log included): what it holds, not how far its log has run."""
    db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
    try:
        return db.execute("PRAGMA page_count").fetchone()[0] * db.execute("PRAGMA page_size").fetchone()[0]
    finally:
        db.close()


def entries(kernel_env, after):
    db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
    try:
        return db.execute("SELECT sqlStatement, result FROM historyItem WHERE id > ? ORDER BY id", (after,)).fetchall()
    finally:
        db.close()


def last_entry(kernel_env):
    db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
    try:
        return db.execute("SELECT COALESCE(MAX(id), 0) FROM historyItem").fetchone()[0]
    finally:
        db.close()


def test_a_cell_of_many_statements(tmp_path, kernel_env, kernel_manager, monkeypatch):
    sqlite3.connect(str(tmp_path / "shop.db")).close()
    # Small messages: a statement's answer (its success, its description, its
    # row) is cut across messages wherever the limit falls.
    proc, log, port = start_gateway(tmp_path, {"limits": {"maxResponseSize": 4096}})
    monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, port)))
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        connect(client)
        for count in (100, 1000):
            statements = ["SELECT %d AS n%d;" % (i, i) for i in range(1, count + 1)]
            cell = "\n".join(statements)
            before, size = last_entry(kernel_env), store_bytes(kernel_env)
            reply, msgs = run(client, cell)
            assert reply["status"] == "ok", (count, reply.get("evalue"))
            results = [m["content"]["data"][MIME] for m in of_type(msgs, "execute_result")]
            assert results == ['"n%d"\n"%d"' % (i, i) for i in range(1, count + 1)], (count, results[:3], len(results))
            got = entries(kernel_env, before)
            assert [s for s, _ in got] == statements, (count, got[:3])
            assert all(r.startswith("Success") for _, r in got), got[:3]
            # The store grows with the cell, not with its square.
            grown = store_bytes(kernel_env) - size
            assert grown < 50 * len(cell), (count, grown, len(cell))

        # The list of entries cuts each command as the table view does.
        reply, _ = run(client, "SELECT 1 AS a /* %s */" % ("x" * 5000))
        assert reply["status"] == "ok", reply
        reply, msgs = run(client, "%history all")
        listed = of_type(msgs, "execute_result")[0]["content"]["data"][MIME]
        assert max(len(line) for line in listed.splitlines()) < 200, max(listed.splitlines(), key=len)
    finally:
        client.stop_channels()
        out.close()
        proc.terminate()
        proc.wait(timeout=60)
        log.close()
