"""The headless set-up of scripts/run: demo database, gateway, site profile."""
import json
import os
import socket
import sqlite3
import time
import subprocess

import pytest

from conftest import KERNEL_BIN, SOURCE_DIR, free_port
from test_cells import of_type, run, start
from test_magics import answering

SETUP = os.path.join(SOURCE_DIR, "scripts", "demo-setup")
GATEWAY_BIN = os.environ.get("KORVELIN_TESTGATEWAY_BIN",
                             os.path.join(SOURCE_DIR, "build", "bin", "testgateway"))


@pytest.fixture
def demo(tmp_path, kernel_env):
    env = dict(os.environ, HOME=str(kernel_env.home), KORVELIN_DEMO_DIR=str(tmp_path / "demo"),
               KORVELIN_DEMO_PORT=str(free_port()), KORVELIN_TESTGATEWAY_BIN=GATEWAY_BIN)
    yield env
    subprocess.run([SETUP, "--stop"], env=env, check=True, timeout=30)


def set_up(env):
    return subprocess.run([SETUP], env=env, check=True, capture_output=True, text=True,
                          timeout=60).stdout.strip()


def test_demo_setup_is_idempotent_and_serves_the_profile(demo, kernel_env, kernel_manager, tmp_path,
                                                         monkeypatch):
    site = set_up(demo)
    state = tmp_path / "demo"
    assert site == str(state / "site.yaml")
    text = open(site).read()
    assert "connectionName: demo" in text and 'dbsport: "%s"' % demo["KORVELIN_DEMO_PORT"] in text
    pid = (state / "gateway.pid").read_text()

    # Once: a second run reuses the gateway, the database and the file.
    assert set_up(demo) == site
    assert (state / "gateway.pid").read_text() == pid
    assert open(site).read() == text
    with socket.create_connection(("127.0.0.1", int(demo["KORVELIN_DEMO_PORT"])), timeout=5):
        pass

    password = (state / "password").read_text()
    assert len(password) >= 12 and (state / "password").stat().st_mode & 0o077 == 0
    assert (state / "users.json").stat().st_mode & 0o077 == 0

    # A kernel started with the file knows the profile: it asks for its
    # password, and the gateway refuses a wrong one.
    monkeypatch.setenv("KV_CONFIG", site)
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    published = []
    try:
        prompts = []
        reply, msgs = run(client, "%connect demo", stdin=answering("wrong-pw-4417", prompts))
        published += msgs
        assert [(p["prompt"], p["password"]) for p in prompts] == [("Password:", True)]
        assert reply["status"] == "error", reply
        assert reply["evalue"] == "Ping failed: The UserId, Password or Account is invalid", reply
        # The kernel stays usable and the right password connects.
        _, msgs = run(client, "%lsmagic")
        assert "%connect\n" in "".join(m["content"]["text"] for m in of_type(msgs, "stream"))
        prompts.clear()
        reply, msgs = run(client, "%connect demo", stdin=answering(password, prompts))
        published += msgs
        assert [p["prompt"] for p in prompts] == ["Password:"]
        assert reply["status"] == "ok", reply
        # SQL now runs through the driver, logged on to the gateway, into a
        # result-set folder with its history entry.
        reply, msgs = run(client, "SELECT 1 AS one, 'x' AS two")
        assert reply["status"] == "ok", reply
        result = of_type(msgs, "execute_result")
        assert result and result[0]["content"]["data"]["application/vnd.korvelin.resultset"] == '"one","two"\n"1","x"'
        folders = list((kernel_env.data_dir / "Resultsets").iterdir())
        assert len(folders) == 1 and (folders[0] / "results.csv").exists()
        reply, msgs = run(client, "SELECT nosuchcol FROM nosuch")
        assert reply["status"] == "error" and "Object 'nosuch' does not exist." in reply["evalue"], reply
        # An interrupt while a long result streams cancels the run.
        def interrupt_on_first_result(client, m):
            if m["msg_type"] == "execute_result":
                client.control_channel.send(client.session.msg("interrupt_request", {}))

        long_sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 2000000) SELECT x FROM c"
        reply, _ = run(client, long_sql, on_iopub=interrupt_on_first_result)
        assert (reply["status"], reply["evalue"]) == ("error", "Request Canceled"), reply
        reply, _ = run(client, "SELECT 2 AS two")
        assert reply["status"] == "ok", reply
        db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
        try:
            rows = db.execute("SELECT sqlStatement, result FROM historyItem ORDER BY id").fetchall()
        finally:
            db.close()
        results = dict(rows)
        assert results["SELECT 1 AS one, 'x' AS two"].startswith("Success")
        assert results["SELECT nosuchcol FROM nosuch"].startswith("Failed")
        deadline = time.time() + 10  # the canceled run records its end a moment after the reply
        while not results.get(long_sql, "").startswith("Canceled") and time.time() < deadline:
            time.sleep(0.1)
            db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
            try:
                results = dict(db.execute("SELECT sqlStatement, result FROM historyItem").fetchall())
            finally:
                db.close()
        assert results[long_sql].startswith("Canceled"), results[long_sql]
        # Neither password reaches a publication, a log or the history.
        seen = json.dumps([m["content"] for m in published])
        logs = (tmp_path / "kernel.out").read_text()
        for f in kernel_env.data_dir.rglob("*.log"):
            logs += f.read_text()
        db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
        try:
            history = json.dumps(db.execute("SELECT * FROM historyItem").fetchall())
        finally:
            db.close()
        for secret in ("wrong-pw-4417", password):
            assert secret not in seen and secret not in logs and secret not in history
    finally:
        client.stop_channels()
        out.close()

    subprocess.run([SETUP, "--stop"], env=demo, check=True, timeout=30)
    assert not (state / "gateway.pid").exists()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", int(demo["KORVELIN_DEMO_PORT"])), timeout=2).close()


def test_demo_setup_replaces_a_gateway_whose_program_was_rebuilt(demo, tmp_path):
    # A rebuild replaces the program file while the old gateway still runs
    # it: set-up must not fail on the port it holds, and --stop must stop it.
    program = tmp_path / "bin" / "testgateway"
    program.parent.mkdir()
    subprocess.run(["cp", GATEWAY_BIN, str(program)], check=True)
    demo["KORVELIN_TESTGATEWAY_BIN"] = str(program)
    state = tmp_path / "demo"
    set_up(demo)
    old = int((state / "gateway.pid").read_text())

    subprocess.run(["cp", GATEWAY_BIN, str(program) + ".new"], check=True)
    os.replace(str(program) + ".new", str(program))
    assert os.readlink("/proc/%d/exe" % old).endswith(" (deleted)")

    set_up(demo)
    new = int((state / "gateway.pid").read_text())
    assert new != old
    assert not os.path.exists("/proc/%d" % old) or open("/proc/%d/stat" % old).read().split()[2] == "Z"
    with socket.create_connection(("127.0.0.1", int(demo["KORVELIN_DEMO_PORT"])), timeout=5):
        pass

    subprocess.run([SETUP, "--stop"], env=demo, check=True, timeout=30)
    assert not os.path.exists("/proc/%d" % new) or open("/proc/%d/stat" % new).read().split()[2] == "Z"


def test_demo_setup_follows_a_changed_port(demo, tmp_path):
    # After KORVELIN_DEMO_PORT changes, the gateway listens on the new port and
    # the site file names it, whether the gateway still ran or had been stopped.
    site = set_up(demo)
    for stopped in (False, True):
        if stopped:
            subprocess.run([SETUP, "--stop"], env=demo, check=True, timeout=30)
        old = demo["KORVELIN_DEMO_PORT"]
        demo["KORVELIN_DEMO_PORT"] = str(free_port())
        assert set_up(demo) == site
        assert 'dbsport: "%s"' % demo["KORVELIN_DEMO_PORT"] in open(site).read(), stopped
        with socket.create_connection(("127.0.0.1", int(demo["KORVELIN_DEMO_PORT"])), timeout=5):
            pass
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", int(old)), timeout=2).close()
