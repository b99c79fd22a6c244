"""The kernel's end and its faults, through jupyter_client against the real
kernel and the test gateway: shutdown and restart while work runs, a
database that stops answering mid-result, a disk that fills."""
import csv
import io
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import threading
import time

import pytest

from conftest import KERNEL_BIN, SOURCE_DIR, free_port, unavailable
from test_cells import of_type, run, start
from test_magics import answering

GATEWAY_BIN = os.environ.get("KORVELIN_TESTGATEWAY_BIN",
                             os.path.join(SOURCE_DIR, "build", "bin", "testgateway"))
LONG = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000) "
        "SELECT x, 'row ' || x AS t FROM c")
MIME = "application/vnd.korvelin.resultset"


def start_gateway(tmp_path, scenario=None, catalog=False, tls=False):
    """Starts the gateway over shop.db; with `catalog`, its tables are listed
    under the database "shop", where a load looks up their columns; with
    `tls`, it serves TLS only, with a certificate made for it."""
    port = free_port()
    args = [GATEWAY_BIN, "--listen", "127.0.0.1:%d" % port, "--sqlite", str(tmp_path / "shop.db")]
    if catalog:
        args += ["--database", "shop"]
    if scenario:
        (tmp_path / "scenario.json").write_text(json.dumps(scenario))
        args += ["--scenario", str(tmp_path / "scenario.json")]
    if tls:
        cert, key = str(tmp_path / "gateway.pem"), str(tmp_path / "gateway.key")
        if shutil.which("openssl") is None:
            unavailable("no openssl program to make the gateway's certificate")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        args += ["--tls", cert, key]
    log_path = tmp_path / "gateway.log"
    log = open(log_path, "w")
    proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 10
    while "listening on" not in log_path.read_text():
        assert proc.poll() is None and time.time() < deadline, log_path.read_text()
        time.sleep(0.05)
    return proc, log, port


def site_file(tmp_path, port, names=("shop",)):
    """A site profile file whose profiles (database "shop") reach the gateway at `port`."""
    entries = "".join("""  - connectionName: %s
    databaseHostOrIP: 127.0.0.1
    databaseUserName: clerk
    defaultDatabase: shop
    creationOption: Create
    connectionProperties:
      dbsport: "%d"
""" % (name, port) for name in names)
    path = tmp_path / "site.yaml"
    path.write_text('connectionManagementAllowed: "true"\nconnectionProfiles:\n' + entries)
    return path


def history_results(kernel_env, sql):
    """The results of the history entries of `sql`, oldest first."""
    db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
    try:
        return [r for (r,) in db.execute("SELECT result FROM historyItem WHERE sqlStatement = ? ORDER BY id", (sql,))]
    finally:
        db.close()


@pytest.fixture
def shop(tmp_path, kernel_env, kernel_manager, monkeypatch):
    """Starts a gateway (scenario given to the call) and a kernel whose
    profile "shop" points at it; yields (client, kernel process). Over TLS
    the profile is added in the kernel (a site file names no HTTPS port),
    and nothing listens on its plain port: in the default sslmode PREFER the
    HTTPS port is dialled first, so the session can only be a TLS one."""
    started = []

    def begin(scenario=None, tls=False):
        proc, log, port = start_gateway(tmp_path, scenario, tls=tls)
        started.append((proc, log))
        if tls:
            monkeypatch.delenv("KV_CONFIG", raising=False)
        else:
            monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, port)))
        client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
        started.append((None, out))
        if tls:
            reply, _ = run(client, '%%addconnect name=shop, host=127.0.0.1, user=clerk, database=shop, '
                                   'props="dbs_port=%d,https_port=%d"' % (free_port(), port))
            assert reply["status"] == "ok", reply
        return client, kernel_manager.provisioner.process

    yield begin
    for proc, f in started:
        if proc is not None:
            # The gateway answers a query whole before it sends a part, and
            # ends only once the one it is working on is done.
            proc.terminate()
            proc.wait(timeout=60)
        f.close()


def connect(client):
    reply, _ = run(client, "%connect shop", stdin=answering("pw", []))
    assert reply["status"] == "ok", reply


def wait_for(client, msg_id, msg_type, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            m = client.get_iopub_msg(timeout=1)
        except Exception:
            continue
        if m["parent_header"].get("msg_id") == msg_id and m["msg_type"] == msg_type:
            return m
    raise AssertionError("no %s for %s" % (msg_type, msg_id))


def shut_down(client, process, restart=False):
    """Sends shutdown_request as jupyter_client does; returns (exit status,
    seconds until the process ended)."""
    t0 = time.time()
    msg_id = client.shutdown(restart=restart)
    reply = client.get_shell_msg(timeout=10)
    while reply["parent_header"].get("msg_id") != msg_id:
        reply = client.get_shell_msg(timeout=10)
    assert reply["content"]["restart"] == restart and reply["content"]["status"] == "ok", reply
    status = process.wait(timeout=30)
    return status, time.time() - t0


def assert_store_and_folders_sound(kernel_env):
    db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
    try:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        db.execute("SELECT COUNT(*) FROM historyItem").fetchone()
    finally:
        db.close()
    # The results folder comes with the first result set stored.
    results = kernel_env.data_dir / "Resultsets"
    for folder in (results.iterdir() if results.exists() else ()):
        meta = json.loads((folder / "metadata.json").read_text())
        csv = folder / "results.csv"
        rows = sum(1 for _ in open(csv)) - 1 if csv.exists() else 0
        assert meta["rowCount"] == rows, (folder, meta["rowCount"], rows)


def test_shutdown_during_a_sql_cell(shop, kernel_env):
    client, process = shop()
    try:
        connect(client)
        msg_id = client.execute(LONG)
        wait_for(client, msg_id, "execute_result")
        status, took = shut_down(client, process)
        assert status == 0 and took < 3, (status, took)
    finally:
        client.stop_channels()
    assert_store_and_folders_sound(kernel_env)


def test_shutdown_while_a_prompt_waits(shop, kernel_env):
    client, process = shop()
    try:
        msg_id = client.execute("%connect shop", allow_stdin=True)
        req = client.get_stdin_msg(timeout=30)
        assert req["content"]["prompt"] == "Password:" and req["parent_header"]["msg_id"] == msg_id
        status, took = shut_down(client, process)
        assert status == 0 and took < 3, (status, took)
    finally:
        client.stop_channels()
    assert_store_and_folders_sound(kernel_env)


def test_shutdown_during_a_data_load(shop, kernel_env):
    with open(kernel_env.root / "big.csv", "w") as f:
        f.write("id,name\n")
        for i in range(300000):
            f.write("%d,name %d\n" % (i, i))
    client, process = shop()
    try:
        connect(client)
        reply, _ = run(client, "CREATE TABLE big (id INTEGER, name VARCHAR(40))")
        assert reply["status"] == "ok", reply
        msg_id = client.execute("%dataload big, big.csv, database=shop, skiprows=1")
        wait_for(client, msg_id, "stream")  # "Using database: shop": the load has begun
        time.sleep(0.5)
        status, took = shut_down(client, process)
        assert status == 0 and took < 3, (status, took)
    finally:
        client.stop_channels()
    assert_store_and_folders_sound(kernel_env)


def test_shutdown_during_a_long_inspection(shop, kernel_env):
    client, process = shop()
    try:
        # Seconds of parsing: thousands of statements and an error at the end.
        code = "SELECT a, b FROM db.t x JOIN u y ON x.k = y.k WHERE c = 1;\n" * 6000 + "SELECT FRM t"
        client.inspect(code, 0)
        time.sleep(0.5)
        status, took = shut_down(client, process)
        assert status == 0 and took < 3, (status, took)
    finally:
        client.stop_channels()
    assert_store_and_folders_sound(kernel_env)


def test_restart_while_a_sql_cell_runs(shop, kernel_env, kernel_manager):
    client, process = shop()
    try:
        connect(client)
        msg_id = client.execute(LONG)
        wait_for(client, msg_id, "execute_result")
        t0 = time.time()
        kernel_manager.restart_kernel(now=False)
        # The old kernel ended by itself (jupyter_client kills one that
        # outstays its wait, which gives a negative status).
        assert process.poll() == 0 and time.time() - t0 < 5, (process.poll(), time.time() - t0)
        client.wait_for_ready(timeout=60)
        connect(client)
        reply, msgs = run(client, "SELECT 2 AS two")
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result")[0]["content"]["data"][MIME] == '"two"\n"2"'
    finally:
        client.stop_channels()
    assert_store_and_folders_sound(kernel_env)


def wait_for_event(log_path, event, count=1, timeout=120):
    """Waits until the gateway has printed `event` `count` times: the moments
    a stalling scenario reaches, never guessed from the time."""
    deadline = time.time() + timeout
    while log_path.read_text().splitlines().count(event) < count:
        assert time.time() < deadline, "the gateway never printed %r %d times: %s" % (
            event, count, log_path.read_text())
        time.sleep(0.02)


def test_a_database_that_stops_answering(shop, kernel_env, kernel_manager, tmp_path):
    client, process = shop({"stallMidResult": True})
    gateway_log = tmp_path / "gateway.log"
    try:
        connect(client)
        interrupted = []

        def interrupt_once_stalled(client, m):
            # The gateway stops at the result's first Continue, before the
            # first chunk is complete: the interrupt comes once it has.
            if m["msg_type"] == "execute_input":
                def interrupt():
                    wait_for_event(gateway_log, "stalled at a Continue")
                    interrupted.append(time.time())
                    kernel_manager.interrupt_kernel()
                threading.Thread(target=interrupt, daemon=True).start()

        reply, _ = run(client, LONG, on_iopub=interrupt_once_stalled)
        took = time.time() - interrupted[0]
        assert (reply["status"], reply["evalue"]) == ("error", "Request Canceled"), reply
        # The cell ends at the grace (3 s), on a loaded machine too.
        assert took < 3 + 2, took
        # The kernel asked the database to abort the stalled request.
        wait_for_event(gateway_log, "an Abort while stalled")

        # The database never answers the abort: the next cell waits for it,
        # bounded, saying so; then the connection is dropped, and the cell
        # asks for the password, reconnects, says so and runs on the new
        # session (nothing of it was sent); then cells run again.
        prompts = []
        reply, msgs = run(client, "SELECT 1 AS one", stdin=answering("pw", prompts))
        streams = [m["content"]["text"] for m in of_type(msgs, "stream")]
        assert streams[:2] == ["Waiting for the database to answer the interrupt of an earlier cell (at most 10 s)\n",
                               "Success: 'shop' connection re-established\n\n"], msgs
        assert [p["prompt"] for p in prompts] == [
            "Connection failure detected. Reconnect required for connection: shop.\nRe-enter Password"], prompts
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result")[0]["content"]["data"][MIME] == '"one"\n"1"'
        reply, msgs = run(client, "SELECT 1 AS one")
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result")[0]["content"]["data"][MIME] == '"one"\n"1"'

        # A shutdown while the database stalls again (on the new session)
        # ends the kernel too.
        msg_id = client.execute(LONG)
        wait_for(client, msg_id, "execute_input")
        wait_for_event(gateway_log, "stalled at a Continue", count=2)
        status, took = shut_down(client, process)
        assert status == 0 and took < 4, (status, took)
    finally:
        client.stop_channels()
    results = history_results(kernel_env, LONG)
    assert results and results[0].startswith("Canceled"), results


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_an_interrupt_during_a_long_statement_keeps_the_session(shop, kernel_env, kernel_manager, tls):
    client, process = shop(tls=tls)
    try:
        connect(client)
        # Seconds in the database before the first row: the gateway counts
        # the rows of the result before it answers.
        slow = LONG.replace("1000000", "300000000")
        interrupted = []

        def interrupt_once_running(client, m):
            if m["msg_type"] == "execute_input":
                def interrupt():
                    interrupted.append(time.time())
                    kernel_manager.interrupt_kernel()
                threading.Timer(1.0, interrupt).start()

        reply, msgs = run(client, slow, on_iopub=interrupt_once_running)
        took = time.time() - interrupted[0]
        assert (reply["status"], reply["evalue"]) == ("error", "Request Canceled"), reply
        assert took < 2, took  # the database answered the abort: no grace waited out
        assert not of_type(msgs, "execute_result")
        # The session is the same: no password is asked (this client cannot
        # answer a prompt, and would be told so at once).
        reply, msgs = run(client, "SELECT 2 AS two")
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result")[0]["content"]["data"][MIME] == '"two"\n"2"'
        # The abort was answered: nothing is left to wait for, and no cell says so.
        assert not of_type(msgs, "stream"), of_type(msgs, "stream")

        # Interrupted while its rows come: the result shown says it was cut short.
        def interrupt_once_shown(client, m):
            if m["msg_type"] == "execute_result":
                kernel_manager.interrupt_kernel()

        reply, msgs = run(client, LONG.replace("1000000", "3000000"), on_iopub=interrupt_once_shown)
        assert (reply["status"], reply["evalue"]) == ("error", "Request Canceled"), reply
        (shown,) = of_type(msgs, "execute_result")
        (update,) = of_type(msgs, "update_display_data")
        assert update["content"]["transient"] == shown["content"]["transient"]
        assert update["content"]["data"]["text/plain"].startswith("Canceled: 50 of 3000000 rows shown; ")
        reply, _ = run(client, "SELECT 3 AS three")
        assert reply["status"] == "ok", reply
    finally:
        client.stop_channels()
    (result,) = history_results(kernel_env, slow)
    assert result.startswith("Canceled"), result


def why_no_tmpfs():
    """Why this process cannot mount the small disk that fills up, or None."""
    if os.geteuid() != 0:
        return "mounting the 2 MB tmpfs that fills up needs root (CI runs as root)"
    if shutil.which("mount") is None:
        return "no mount program"
    return None


def test_a_disk_that_fills_while_a_result_is_written(shop, kernel_env):
    why = why_no_tmpfs()
    if why:
        unavailable(why)
    results = kernel_env.data_dir / "Resultsets"
    results.mkdir(parents=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", str(results)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        unavailable("root, but the tmpfs did not mount (a container without the right to mount?): "
                    + mounted.stderr.strip())
    try:
        client, process = shop()
        try:
            connect(client)
            reply, _ = run(client, "SELECT 'kept' AS k")
            assert reply["status"] == "ok", reply
            kept = list(results.iterdir())
            assert len(kept) == 1

            reply, msgs = run(client, LONG)
            assert reply["status"] == "error", reply
            assert "No space left on device" in reply["evalue"] and str(results) in reply["evalue"], reply
            # Only the earlier result set is left, whole.
            assert list(results.iterdir()) == kept
            assert (kept[0] / "results.csv").read_text() == '"k"\n"kept"\n'
            # The next cell stores again once there is room.
            reply, _ = run(client, "SELECT 3 AS three")
            assert reply["status"] == "ok", reply
        finally:
            client.stop_channels()
        (result,) = history_results(kernel_env, LONG)
        assert result.startswith("Failed") and "No space left on device" in result, result
    finally:
        subprocess.run(["umount", "-l", str(results)])


# Starts the kernel through jupyter_client as a front end does, optionally
# with a SQL cell running, prints the kernel's pid and connection file, and
# waits to be killed.
PARENT = r"""
import subprocess, sys, time
from jupyter_client import KernelManager
km = KernelManager(kernel_name="korvelin")
km.start_kernel(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
kc = km.client()
kc.start_channels()
kc.wait_for_ready(timeout=90)
if sys.argv[1] == "running":
    reply = kc.execute_interactive("%connect shop, navflag=1, password=pw", timeout=60)
    assert reply["content"]["status"] == "ok", reply
    msg_id = kc.execute(sys.argv[2])
    while True:
        m = kc.get_iopub_msg(timeout=60)
        if m["parent_header"].get("msg_id") == msg_id and m["msg_type"] == "execute_result":
            break
print("kernel", km.provisioner.process.pid, km.connection_file, flush=True)
time.sleep(600)
"""


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_a_killed_parent_takes_the_kernel_with_it(tmp_path, kernel_env, monkeypatch):
    proc, log, port = start_gateway(tmp_path)
    monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, port)))
    longer = LONG.replace("1000000", "3000000")
    try:
        for state in ("idle", "running"):
            parent = subprocess.Popen(["/usr/bin/python3", "-c", PARENT, state, longer], stdout=subprocess.PIPE,
                                      text=True)
            try:
                line = parent.stdout.readline()
                while line and not line.startswith("kernel "):
                    line = parent.stdout.readline()
                _, pid, connection_file = line.split()
                pid = int(pid)
                record = kernel_env.data_dir / "KernelInfo" / (os.path.basename(connection_file)[7:-5] + ".json")
                assert record.exists() and process_alive(pid)
            finally:
                parent.kill()
                parent.wait()
            t0 = time.time()
            while process_alive(pid) and time.time() - t0 < 10:
                time.sleep(0.05)
            took = time.time() - t0
            assert took < 3, (state, took)
            assert not record.exists(), state
    finally:
        proc.terminate()
        proc.wait(timeout=60)
        log.close()
    # The cell's history entry was finished by the stop, not left open.
    results = history_results(kernel_env, longer)
    assert len(results) == 1 and results[0].startswith("Canceled"), results
    assert_store_and_folders_sound(kernel_env)


# Work a kernel can be killed in: the cell that starts it, and the text its
# history entry holds until the run records its outcome.
KILLED_WORK = [
    ("sql run", LONG.replace("1000000", "3000000"), "Executed as a single statement"),
    ("batch load", "%dataload table=loaded_b, filepath=rows.csv, database=shop, mode=batch", "Data Load"),
    ("fast load", "%dataload table=loaded_f, filepath=rows.csv, database=shop, mode=fast", "Data Load"),
]


def open_entries(kernel_env):
    """{id: (command, result)} of the history."""
    db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
    try:
        return {i: (c, r) for i, c, r in db.execute("SELECT id, sqlStatement, result FROM historyItem")}
    finally:
        db.close()


def start_kernel(tmp_path, name):
    from jupyter_client import KernelManager

    km = KernelManager(kernel_name="korvelin")
    out = open(tmp_path / ("%s.out" % name), "w")
    km.start_kernel(stdout=out, stderr=subprocess.STDOUT)
    client = km.client()
    client.start_channels()
    client.wait_for_ready(timeout=90)
    return km, client, out


def test_entries_of_killed_kernels_finish_once_no_live_kernel_may_own_them(tmp_path, kernel_env, monkeypatch):
    proc, log, port = start_gateway(tmp_path, catalog=True)
    monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, port)))
    with open(kernel_env.root / "rows.csv", "w") as f:
        for i in range(400000):
            f.write("%d,row %d\n" % (i, i))
    # A kernel whose front end is a process of its own, to be orphaned.
    parent = subprocess.Popen(["/usr/bin/python3", "-c", PARENT, "idle", ""], stdout=subprocess.PIPE, text=True)
    started = []
    try:
        line = parent.stdout.readline()
        while line and not line.startswith("kernel "):
            line = parent.stdout.readline()
        orphan = int(line.split()[1])
        # Starts are compared to the second: the work below begins well after
        # the orphan's.
        time.sleep(3)
        killed = {}
        for kind, cell, start_text in KILLED_WORK:
            km, client, out = start_kernel(tmp_path, kind.replace(" ", "_"))
            started.append(out)
            try:
                connect(client)
                if "%dataload" in cell:
                    table = cell.split("table=")[1].split(",")[0]
                    reply, _ = run(client, "CREATE TABLE %s (id INTEGER, name VARCHAR(40))" % table)
                    assert reply["status"] == "ok", reply
                before = set(open_entries(kernel_env))
                client.execute(cell)
                deadline = time.time() + 60
                while not (set(open_entries(kernel_env)) - before):
                    assert time.time() < deadline, (kind, "no history entry")
                    time.sleep(0.02)
                km.provisioner.process.send_signal(signal.SIGKILL)
                km.provisioner.process.wait(timeout=30)
            finally:
                client.stop_channels()
            (entry,) = set(open_entries(kernel_env)) - before
            assert open_entries(kernel_env)[entry][1] == start_text, (kind, open_entries(kernel_env)[entry])
            killed[entry] = (kind, start_text)

        # While the orphan lives, a start cannot tell its runs from the
        # killed kernels': it leaves them open.
        km, client, out = start_kernel(tmp_path, "beside_the_orphan")
        started.append(out)
        client.stop_channels()
        km.shutdown_kernel()
        entries = open_entries(kernel_env)
        assert [entries[e][1] for e in killed] == [t for _, t in killed.values()], entries

        # Its front end gone, the orphan ends; the next start finishes them.
        parent.kill()
        parent.wait()
        deadline = time.time() + 10
        while process_alive(orphan):
            assert time.time() < deadline, "the orphan kernel did not end"
            time.sleep(0.05)
        km, client, out = start_kernel(tmp_path, "after_the_orphan")
        started.append(out)
        try:
            reply, msgs = run(client, "%history status=failed")
            assert reply["status"] == "ok", reply
            (result,) = of_type(msgs, "execute_result")
            listed = {int(r[0]): r for r in csv.reader(io.StringIO(result["content"]["data"][MIME]))}
        finally:
            client.stop_channels()
            km.shutdown_kernel()
        entries = open_entries(kernel_env)
        for e, (kind, start_text) in killed.items():
            finished = "Failed: %s\nInterrupted: the run ended without recording its outcome" % start_text
            assert entries[e][1] == finished, (kind, entries[e])
            # Listed as failed, with the connection it ran on.
            assert (listed[e][2], listed[e][5]) == ("shop", "Failed"), (kind, listed[e])
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait()
        proc.terminate()
        proc.wait(timeout=60)
        log.close()
        for f in started:
            f.close()
