"""SQL cells end to end on the real query service, connection registry and
profile service, with an SQLite file standing in for the database (the
stand-in build, korvelinkernel_standin, opens every profile on KV_STANDIN_DB).
"""
import json
import os
import sqlite3

import pytest

from conftest import SOURCE_DIR
from test_cells import MIME, of_type, run, start
from test_magics import answering

STANDIN_BIN = os.environ.get("KORVELIN_STANDIN_KERNEL_BIN",
                             os.path.join(SOURCE_DIR, "build", "bin", "korvelinkernel_standin"))


def prepare_standin(tmp_path, monkeypatch, customers):
    """The stand-in database with `customers` rows and a site file with the profile "demo"."""
    db = tmp_path / "standin.db"
    con = sqlite3.connect(db)
    con.execute("CREATE TABLE customers (id INTEGER, name TEXT)")
    con.executemany("INSERT INTO customers VALUES (?, ?)", [(i, "c%d" % i) for i in range(1, customers + 1)])
    con.commit()
    con.close()
    site = tmp_path / "site.yaml"
    site.write_text("connectionManagementAllowed: \"true\"\n"
                    "connectionProfiles:\n"
                    "  - connectionName: demo\n"
                    "    databaseHostOrIP: 127.0.0.1\n"
                    "    databaseUserName: demo\n"
                    "    creationOption: Create\n")
    monkeypatch.setenv("KV_STANDIN_DB", str(db))
    monkeypatch.setenv("KV_CONFIG", str(site))


@pytest.fixture
def standin(kernel_env, kernel_manager, tmp_path, monkeypatch):
    prepare_standin(tmp_path, monkeypatch, 2500)
    client, out = start(kernel_env, kernel_manager, tmp_path, STANDIN_BIN)
    prompts = []
    reply, _ = run(client, "%connect demo", stdin=answering("demo-pw", prompts))
    assert reply["status"] == "ok", reply
    assert [p["prompt"] for p in prompts] == ["Password:"]
    yield client
    client.stop_channels()
    out.close()


def history(kernel_env):
    con = sqlite3.connect(kernel_env.data_dir / "Config" / "userinfo.db")
    rows = con.execute("SELECT result, rowCount, resultSetId, sqlStatement FROM historyItem ORDER BY id").fetchall()
    con.close()
    return rows


def test_select_publishes_the_first_chunk_and_records_success(standin, kernel_env):
    reply, msgs = run(standin, "SELECT id, name FROM customers ORDER BY id")
    assert reply["status"] == "ok", reply
    results = of_type(msgs, "execute_result")
    assert len(results) == 1
    data = results[0]["content"]["data"][MIME]
    assert data.startswith('"id","name"\n"1","c1"\n') and data.count("\n") == 1000
    md = json.loads(results[0]["content"]["metadata"][MIME])
    assert [c["columnName"] for c in md["columnMetadata"]] == ["id", "name"]
    result, rows, folder, sql = history(kernel_env)[-1]
    assert result.startswith("Success: ") and rows == 2500
    on_disk = folder.replace("\\", "/")
    assert os.path.dirname(on_disk) == str(kernel_env.data_dir / "Resultsets")
    for name in ("results.csv", ".csvindex", "metadata.json"):
        assert os.path.exists(os.path.join(on_disk, name)), name
    with open(os.path.join(on_disk, "results.csv")) as f:
        assert sum(1 for _ in f) == 2501


def test_errors_and_interrupts(standin, kernel_env):
    reply, msgs = run(standin, "SELECT * FROM no_such_table")
    assert reply["status"] == "error" and reply["ename"] == "ERROR"
    assert "no such table" in reply["evalue"]
    assert history(kernel_env)[-1][0].startswith("Failed: ")

    def interrupt_after_first_chunk(client, m):
        if m["msg_type"] == "execute_result":
            client.session.send(client.control_channel.socket,
                                client.session.msg("interrupt_request", {}))

    long_query = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<50000000) "
                  "SELECT x FROM c")
    reply, msgs = run(standin, long_query, on_iopub=interrupt_after_first_chunk)
    assert reply["status"] == "error"
    assert "Request Canceled" in [m["content"]["evalue"] for m in of_type(msgs, "error")]
    reply, _ = run(standin, "SELECT 1 AS one")  # the kernel serves on
    assert reply["status"] == "ok"
    results = [r for r, *_ in history(kernel_env)]
    assert any(r.startswith("Canceled: ") for r in results), results

    reply, msgs = run(standin, "CREATE TABLE t (a INTEGER)")
    assert reply["status"] == "ok"
    reply, msgs = run(standin, "INSERT INTO t VALUES (1), (2), (3)")
    assert "Success: 3 rows affected" in "".join(
        json.dumps(m["content"]) for m in of_type(msgs, "execute_result") + of_type(msgs, "stream"))
