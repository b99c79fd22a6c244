"""Connection-management, history and preference magics end to end, on the
stand-in build (real profile service, registry, query service and history;
an SQLite file in place of the database), logging at debug level so that a
secret reaching any log line would show.
"""
import json
import os
import sqlite3

import pytest

from test_cells import MIME, of_type, run, start
from test_magics import answering, stream_text
from test_sql_standin import STANDIN_BIN, prepare_standin

PASSWORD = "Pw-5521x-secret"


@pytest.fixture
def debug_standin(kernel_env, kernel_manager, tmp_path, monkeypatch):
    prepare_standin(tmp_path, monkeypatch, 5)
    client, out = start(kernel_env, kernel_manager, tmp_path, STANDIN_BIN, args=("--loglevel", "debug"))
    yield client
    client.stop_channels()
    out.close()


def everything_written(kernel_env, tmp_path, msgs):
    """The publications, the kernel's output, its logs and its store, as text."""
    text = json.dumps([m["content"] for m in msgs])
    text += (tmp_path / "kernel.out").read_text()
    for f in kernel_env.data_dir.rglob("*.log"):
        text += f.read_text()
    for f in (kernel_env.data_dir / "Config").iterdir():
        text += f.read_bytes().decode("latin-1")
    return text


def test_add_list_change_and_remove_a_profile(debug_standin, kernel_env, tmp_path):
    k = debug_standin
    msgs = []

    def cell(code, **kw):
        reply, m = run(k, code, **kw)
        msgs.extend(m)
        return reply, m

    _, m = cell("%lsmagic")
    listed = stream_text(m).splitlines()
    assert listed[:6] == ["%addconnect", "%connect", "%disconnect", "%rmconnect", "%chconnect", "%lsconnect"]
    assert "%history" in listed and "%rmhistory" in listed

    # No password is stored with a profile: the one given is dropped.
    reply, m = cell("%addconnect name=p1, host=127.0.0.1, user=alice, database=sales, password=" + PASSWORD
                    + ", props=\"encryptdata=false\"")
    assert reply["status"] == "ok", reply
    assert stream_text(m) == "Success: 'p1' connection added"

    reply, m = cell("%lsconnect name=p1")
    assert stream_text(m) == ("Disconnected: NAME=p1, USER=alice, HOST=127.0.0.1, DATABASE=sales, "
                              "PROPS=\"encryptdata=false\"\n")
    reply, m = cell("%lsconnect json=true")
    (result,) = of_type(m, "execute_result")
    profiles = json.loads(result["content"]["data"]["application/json"])
    assert [p["profilename"] for p in profiles] == ["demo", "p1"]
    assert profiles[1] == {"profilename": "p1", "type": "Korvelin", "username": "alice",
                           "dbaddress": "127.0.0.1", "defaultdb": "sales", "properties": "encryptdata=false"}
    assert stream_text(m) == ""

    reply, m = cell("%chconnect p1, user=bob, props=, dbviews=ViewsV")
    assert stream_text(m) == "Success: 'p1' connection modified\n"
    _, m = cell("%lsconnect name=p1")
    assert stream_text(m) == ("Disconnected: NAME=p1, USER=bob, HOST=127.0.0.1, DATABASE=sales, "
                              "DBVIEWS=\"ViewsV\"\n")
    reply, _ = cell("%chconnect p1, host=")
    assert reply["evalue"] == "Host value cannot be blank"

    # A connected profile is marked, and %disconnect closes it.
    prompts = []
    reply, _ = cell("%connect p1", stdin=answering("conn-pw-77", prompts))
    assert reply["status"] == "ok", reply
    _, m = cell("%lsconnect name=p1")
    assert stream_text(m) == ("*Connected:   NAME=p1, USER=bob, HOST=127.0.0.1, DATABASE=sales, "
                              "DBVIEWS=\"ViewsV\"\n")
    _, m = cell("%disconnect p1")
    assert stream_text(m) == "Success: 'p1' disconnected"
    reply, _ = cell("%disconnect p1")
    assert reply["evalue"] == "Profile p1 not connected"

    _, m = cell("%rmconnect p1")
    assert stream_text(m) == "Success: connection removed\n"
    _, m = cell("%lsconnect name=p1")
    assert stream_text(m) == "No connections defined. Use %addconnect to define a connection.\n"

    written = everything_written(kernel_env, tmp_path, msgs)
    assert "paramMap = " in written  # the magic parameters were logged (masked)
    assert PASSWORD not in written and "conn-pw-77" not in written
    with sqlite3.connect(kernel_env.data_dir / "Config" / "userinfo.db") as con:
        assert con.execute("SELECT count(*) FROM connectionprofile WHERE profilename = 'p1'").fetchone() == (0,)


def test_history_after_running_cells(debug_standin, kernel_env, tmp_path):
    k = debug_standin
    reply, _ = run(k, "%connect demo", stdin=answering("demo-pw", []))
    assert reply["status"] == "ok", reply
    reply, _ = run(k, "SELECT id, name FROM customers ORDER BY id")
    assert reply["status"] == "ok", reply
    reply, _ = run(k, "SELECT \"name\" FROM customers WHERE id = 2")
    assert reply["status"] == "ok", reply

    reply, msgs = run(k, "%history")
    assert reply["status"] == "ok", reply
    (result,) = of_type(msgs, "execute_result")
    lines = result["content"]["data"][MIME].split("\n")
    assert len(lines) == 2
    newest = lines[0].split("\",\"")
    assert newest[0] == "\"2" and newest[2] == "demo" and newest[3] == "1" and newest[5] == "Success"
    assert newest[6] == "SELECT \"\"name\"\" FROM customers WHERE id = 2\""
    assert newest[1].startswith("<") and newest[1].endswith(">")
    md = json.loads(result["content"]["metadata"][MIME])
    assert (md["historyRequest"], md["totalRowCount"], len(md["columnMetadata"])) == ("true", 2, 7)

    _, msgs = run(k, "%history id=1")
    detail = stream_text(msgs)
    assert detail.startswith("History ID:       1\nResult Set Path:  ")
    assert "Row Count:        5\n" in detail
    assert detail.endswith("\nCommand:\nSELECT id, name FROM customers ORDER BY id\n")

    # Removing asks first; the entry's result-set folder goes with it.
    with sqlite3.connect(kernel_env.data_dir / "Config" / "userinfo.db") as con:
        (folder,) = con.execute("SELECT resultSetId FROM historyItem WHERE id = 1").fetchone()
    folder = folder.replace("\\", "/")
    assert os.path.isdir(folder)
    prompts = []
    _, msgs = run(k, "%rmhistory 1", stdin=answering("yes", prompts))
    assert [p["prompt"] for p in prompts] == [
        "Are you sure you want to remove history item with id 1 and it's associated result set? yes/no"]
    assert stream_text(msgs) == "Successfully removed 1 history item\n"
    assert not os.path.exists(folder)
    _, msgs = run(k, "%history")
    assert "History ID:       2\n" in stream_text(msgs)


def test_preferences(debug_standin):
    k = debug_standin
    _, msgs = run(k, "%setpreference prefs=\"Alpha=1, beta = two\"")
    assert stream_text(msgs) == "Success: setting multiple preferences\n"
    _, msgs = run(k, "%lspreference alpha, beta")
    assert stream_text(msgs) == "alpha = \"1\"\nbeta = \"two\"\n"
    _, msgs = run(k, "%rmpreference alpha, beta")
    assert stream_text(msgs) == "Preference(s) removed"
    reply, _ = run(k, "%lspreference alpha")
    assert reply["evalue"] == "Error trying to retrieve preference, 'alpha', Key Not Found"
