"""Data-dictionary magics through the driver, logged on to the test gateway,
whose SQLite session has a small catalog database attached as DBC."""
import json
import os
import sqlite3
import subprocess
import time

import pytest

from conftest import KERNEL_BIN, SOURCE_DIR, free_port
from test_cells import of_type, run, start
from test_magics import answering

GATEWAY_BIN = os.environ.get("KORVELIN_TESTGATEWAY_BIN",
                             os.path.join(SOURCE_DIR, "build", "bin", "testgateway"))

CATALOG = """
CREATE TABLE TablesVX (DataBaseName TEXT COLLATE NOCASE, TableName TEXT, TableKind TEXT,
  AccessCount INTEGER, LastAccessTimeStamp TEXT, QueueFlag TEXT, ProtectionType TEXT, Version INTEGER,
  CreatorName TEXT, CommentString TEXT, RequestText TEXT, CommitOpt TEXT, CheckOpt TEXT, JournalFlag TEXT,
  TVMFlavor TEXT);
INSERT INTO TablesVX VALUES ('shop', 'customers', 'T', 4, '2024-05-01 10:00:00', 'N', 'N', 1, 'dbc',
  'who buys', NULL, 'N', 'N', 'N', NULL);
INSERT INTO TablesVX VALUES ('shop', 'orders', 'O', 0, NULL, 'N', 'F', 1, 'dbc', NULL, NULL, 'N', 'N', 'N', NULL);
INSERT INTO TablesVX VALUES ('shop', 'recent', 'V', 0, NULL, 'N', 'N', 1, 'dbc', NULL, 'SELECT 1', 'N', 'N',
  'N', NULL);
"""


@pytest.fixture
def gateway(tmp_path):
    dbc = tmp_path / "dbc.db"
    db = sqlite3.connect(str(dbc))
    db.executescript(CATALOG)
    db.commit()
    db.close()
    port = free_port()
    log = open(tmp_path / "gateway.log", "w")
    proc = subprocess.Popen([GATEWAY_BIN, "--listen", "127.0.0.1:%d" % port, "--sqlite",
                             str(tmp_path / "shop.db"), "--attach", "DBC=%s" % dbc],
                            stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 10
    while "listening on" not in (tmp_path / "gateway.log").read_text():
        assert proc.poll() is None and time.time() < deadline, (tmp_path / "gateway.log").read_text()
        time.sleep(0.05)
    yield port
    proc.terminate()
    proc.wait(timeout=10)
    log.close()


def test_tables_of_a_database_through_the_gateway(gateway, kernel_env, kernel_manager, tmp_path, monkeypatch):
    site = tmp_path / "site.yaml"
    site.write_text("""connectionManagementAllowed: "true"
connectionProfiles:
  - connectionName: shop
    databaseHostOrIP: 127.0.0.1
    databaseUserName: clerk
    defaultDatabase: shop
    creationOption: Create
    connectionProperties:
      dbsport: "%d"
""" % gateway)
    monkeypatch.setenv("KV_CONFIG", str(site))
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        # Before the profile is connected the magic names what is missing.
        reply, _ = run(client, "%tables connectname=shop, dbname=shop")
        assert reply["status"] == "error" and "Profile=shop does not exist" in reply["evalue"], reply

        reply, _ = run(client, "%connect shop", stdin=answering("pw", []))
        assert reply["status"] == "ok", reply

        reply, msgs = run(client, "%tables connectname=shop, dbname=shop")
        assert reply["status"] == "ok", reply
        result = of_type(msgs, "execute_result")
        assert result, msgs
        tables = json.loads(result[0]["content"]["data"]["application/json"])["tables"]
        assert [t["name"] for t in tables] == ["customers", "orders"]
        assert tables[0]["commentString"] == "who buys" and tables[0]["accessCount"] == 4
        assert tables[1]["type"] == "T" and tables[1]["rawTableKind"] == "O" and tables[1]["check"] == ""

        reply, _ = run(client, "%columns connectname=shop, dbname=shop")
        assert (reply["status"], reply["evalue"]) == ("error", "tablename or view name is required")
    finally:
        client.stop_channels()
        out.close()
