"""A connection that breaks under a cell, through jupyter_client against the
real kernel, with the fault proxy between it and the test gateway: what the
cell then says ran (checked against the rows in SQLite), and how every
session (the cell's own, the catalog's) comes back without %disconnect."""
import re
import sqlite3
import threading
import time

import pytest

from conftest import KERNEL_BIN
from fault_proxy import CONTINUE, START, FaultProxy
from test_cells import of_type, run, start
from test_lifecycle import start_gateway, wait_for_event
from test_magics import answering

REPROMPT = "Connection failure detected. Reconnect required for connection: %s.\nRe-enter Password"
BIG = 200000
# A message holds some 1,300 of big's rows: a result of it takes many
# Continues, and "the 30th" falls inside it.
SMALL_MESSAGES = {"limits": {"maxResponseSize": 32768}}


@pytest.fixture
def shop(tmp_path, kernel_env, kernel_manager, monkeypatch):
    """Starts the gateway over shop.db (scenario given to the call) and the
    kernel, with profiles "shop" (ANSI) and "shopk" (KORV) that reach it
    through the fault proxy; every request is protected. The call returns
    (client, proxy, the path of shop.db)."""
    started = []

    def begin(scenario):
        path = tmp_path / "shop.db"
        db = sqlite3.connect(str(path))
        db.execute("CREATE TABLE ledger (id INTEGER, t VARCHAR(10))")
        db.execute("CREATE TABLE big (id INTEGER, t VARCHAR(20))")
        db.executemany("INSERT INTO big VALUES (?, ?)", (((i, "row %d" % i) for i in range(BIG))))
        db.commit()
        db.close()
        proc, log, port = start_gateway(tmp_path, scenario, catalog=True)
        proxy = FaultProxy(port)
        started.append((proc, log, proxy))
        profiles = "".join("""  - connectionName: %s
    databaseHostOrIP: 127.0.0.1
    databaseUserName: clerk
    defaultDatabase: shop
    creationOption: Create
    connectionProperties:
      dbsport: "%d"
      encryptdata: "true"
      tmode: "%s"
""" % (name, proxy.port, mode) for name, mode in (("shop", "ANSI"), ("shopk", "KORV")))
        site = tmp_path / "site.yaml"
        site.write_text('connectionManagementAllowed: "true"\nconnectionProfiles:\n' + profiles)
        monkeypatch.setenv("KV_CONFIG", str(site))
        client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
        started.append((client, out, None))
        return client, proxy, path

    yield begin
    for a, b, proxy in reversed(started):
        if proxy is None:
            a.stop_channels()
            b.close()
        else:
            proxy.stop()
            a.terminate()
            a.wait(timeout=60)
            b.close()


def ledger(path):
    db = sqlite3.connect(str(path))
    try:
        return sorted(db.execute("SELECT id FROM ledger").fetchall())
    finally:
        db.close()


def connect(client, profile, prompts):
    reply, _ = run(client, "%connect " + profile, stdin=answering("pw", prompts))
    assert reply["status"] == "ok", reply


def views(msgs):
    return [m["content"]["data"]["text/plain"] for m in msgs
            if m["msg_type"] in ("execute_result", "update_display_data")]


HEAD = "Connection '%s' re-established"
ANSWERED = ". The connection was lost while the cell's answers came; the cell was not run again.\n"
CUT = "Statement %d was cut after (\\d+) of 200000 rows: the result shown is a part\\."


def test_a_lost_connection_says_what_ran(shop):
    client, proxy, path = shop(SMALL_MESSAGES)
    prompts = []
    connect(client, "shop", prompts)
    connect(client, "shopk", prompts)
    # (profile, cell, fault: kind and which answer of it is lost, the
    # evalue it ends with as a pattern, the ledger's ids afterwards, whether
    # a view shown was marked cut).
    cases = [
        # An ANSI session's request is committed only after its answer: the
        # database rolls it back with the lost session.
        ("shop", "INSERT INTO ledger VALUES (1, 'a')", START, 1,
         re.escape(HEAD % "shop" + "; the cell was not run. Run it again."), [], False),
        # A KORV request is committed before it is answered.
        ("shopk", "INSERT INTO ledger VALUES (2, 'b')", START, 1,
         re.escape(HEAD % "shopk" + ". The connection was lost before the database answered the cell: the "
                   "database may have run it. Look at what the cell changes before you run it again."),
         [(2,)], False),
        ("shop", "INSERT INTO ledger VALUES (3, 'c'); SELECT * FROM big ORDER BY id", CONTINUE, 1,
         re.escape(HEAD % "shop" + ANSWERED + "Statement 1 was answered: 1 row affected.\n") + CUT % 2,
         [(2,), (3,)], True),
        ("shop", "SELECT * FROM big ORDER BY id", CONTINUE, 30, re.escape(HEAD % "shop" + ANSWERED) + CUT % 1,
         [(2,), (3,)], True),
    ]
    for profile, cell, kind, n, want, rows, cut in cases:
        run(client, "%connect " + profile, stdin=answering("pw", prompts))
        proxy.cut(kind, n)
        prompts.clear()
        reply, msgs = run(client, cell, stdin=answering("pw", prompts))
        assert proxy.taken.is_set(), cell
        assert reply["status"] == "error" and re.fullmatch(want, reply["evalue"]), (cell, reply.get("evalue"))
        assert [p["prompt"] for p in prompts] == [REPROMPT % profile], (cell, prompts)
        assert ledger(path) == rows, cell
        shown = views(msgs)
        marked = [v for v in shown if v.startswith("Cut short, the connection was lost: ")]
        assert bool(marked) == cut, (cell, [v[:80] for v in shown])
        if cut:
            got = int(re.search(CUT % (1 if cell.startswith("SELECT") else 2), reply["evalue"]).group(1))
            assert 0 < got < BIG, reply["evalue"]
            # The mark goes on the view shown, as it was.
            assert marked[0].split(": ", 1)[1] in shown, marked[0][:120]


def test_every_session_comes_back_without_disconnect(shop):
    client, proxy, path = shop(SMALL_MESSAGES)
    prompts = []
    connect(client, "shop", prompts)
    tables = "%tables connectname=shop, dbname=shop"

    def reconnects_and_runs(code, check):
        prompts.clear()
        reply, msgs = run(client, code, stdin=answering("pw", prompts))
        assert reply["status"] == "ok", (code, reply)
        # %connect asks as a connect does; every other use as a reconnect.
        asked = "Password:" if code.startswith("%connect") else REPROMPT % "shop"
        assert [p["prompt"] for p in prompts] == [asked], (code, prompts)
        streams = "".join(m["content"]["text"] for m in of_type(msgs, "stream"))
        assert "'shop' connection re-established" in streams, (code, streams)
        check(code, msgs)

    def lists_tables(code, msgs):
        text = "".join(views(msgs))
        assert "ledger" in text and "big" in text, (code, text[:200])

    def counts(code, msgs):
        assert views(msgs)[0].endswith("\n200000"), (code, views(msgs))

    def connected(code, msgs):
        streams = "".join(m["content"]["text"] for m in of_type(msgs, "stream"))
        assert streams == "Success: 'shop' connection re-established for user 'clerk'\n", streams

    # Every session is lost at once (a gateway restart): the catalog's and
    # the cell's own come back at the next use of either.
    for code, check in ((tables, lists_tables), ("SELECT COUNT(*) FROM big", counts)):
        proxy.restart()
        reconnects_and_runs(code, check)

    # One garbled answer (a protection error) ends its session for good: the
    # cell says so, and the next use, whatever it is, logs on again.
    for code, check in (("SELECT COUNT(*) FROM big", counts), ("%connect shop", connected), (tables, lists_tables)):
        proxy.garble(CONTINUE)
        reply, _ = run(client, "SELECT * FROM big ORDER BY id", stdin=answering("pw", prompts))
        assert proxy.taken.is_set()
        assert reply["status"] == "error" and "gss_unwrap" in reply["evalue"], reply
        reconnects_and_runs(code, check)

    # The gateway is away: a reconnect fails and keeps the profile, lost, and
    # each use tries again until one succeeds.
    proxy.down()
    for code in ("SELECT COUNT(*) FROM big", tables):
        prompts.clear()
        reply, _ = run(client, code, stdin=answering("pw", prompts))
        assert reply["status"] == "error", (code, reply)
        assert "Connection 'shop' was lost and is not re-established (the next cell tries again)" in reply["evalue"], (
            code, reply["evalue"][:300])
        assert len(prompts) == 1, (code, prompts)
    reply, msgs = run(client, "%lsconnect")
    listing = "".join(m["content"]["text"] for m in of_type(msgs, "stream"))
    assert listing.startswith("*Lost:        NAME=shop, USER=clerk"), listing
    assert "Connected" not in listing.split("\n")[0], listing
    proxy.up()
    reconnects_and_runs("SELECT COUNT(*) FROM big", counts)
    reply, msgs = run(client, "%lsconnect")
    assert "".join(m["content"]["text"] for m in of_type(msgs, "stream")).startswith("*Connected:   NAME=shop")
    reply, msgs = run(client, tables)
    assert reply["status"] == "ok", reply
    lists_tables(tables, msgs)


def test_every_wait_on_the_database_can_be_interrupted(shop, kernel_env, kernel_manager, tmp_path):
    # The database stops answering once at each: the catalog session's query
    # band of a connect, a batch of a load, a Continue of a query.
    client, proxy, path = shop({"stallAt": [{"text": "SET QUERY_BAND", "at": "Start"},
                                            {"text": "INSERT INTO", "at": "Start"},
                                            {"text": "FROM big", "at": "Continue"}]})
    gateway_log = tmp_path / "gateway.log"
    (kernel_env.root / "rows.csv").write_text("".join("%d,r%d\n" % (i, i) for i in range(100)))
    prompts = []

    def interrupted(code, stall):
        """Runs `code`, interrupts it 5 s after the gateway stalled (the
        stall's count-th time), and gives its reply and how long the cell
        took after the interrupt."""
        sent = []

        def interrupt():
            wait_for_event(gateway_log, "stalled at a " + stall[0], count=stall[1])
            # The wait stays stalled for 5 s.
            time.sleep(5)
            sent.append(time.monotonic())
            kernel_manager.interrupt_kernel()

        def on_iopub(client, m):
            if m["msg_type"] == "execute_input":
                threading.Thread(target=interrupt, daemon=True).start()

        reply, msgs = run(client, code, on_iopub=on_iopub, stdin=answering("pw", prompts))
        assert sent, (code, reply)
        return reply, msgs, time.monotonic() - sent[0]

    # (cell, the stall it meets, what its error holds, the cell that shows the
    # session usable again, and what that one shows)
    cases = [
        ("%connect shop", ("Start", 1), "Unable to set QueryBand for structured connection: Unable to Execute SQL: "
                          "Request Canceled", "%connect shop", None),
        ("%dataload loaded, rows.csv, database=shop", ("Start", 2), "Data Load Canceled at: ",
         "SELECT COUNT(*) FROM loaded", "\n0"),
        ("SELECT * FROM big ORDER BY id", ("Continue", 1), "Request Canceled", "SELECT COUNT(*) FROM big",
         "\n200000"),
    ]
    for n, (code, stall, error, after, shows) in enumerate(cases, 1):
        if code.startswith("%dataload"):
            reply, _ = run(client, "CREATE TABLE loaded (id INTEGER, t VARCHAR(10))")
            assert reply["status"] == "ok", reply
        reply, msgs, took = interrupted(code, stall)
        assert reply["status"] == "error" and error in reply["evalue"], (code, reply.get("evalue"))
        # The kernel asked the database to abort, which it never answered:
        # the session was shut down after the grace, within 5 s.
        assert took < 5, (code, took)
        wait_for_event(gateway_log, "an Abort while stalled", count=n)
        prompts.clear()
        reply, msgs = run(client, after, stdin=answering("pw", prompts))
        assert reply["status"] == "ok", (after, reply)
        if shows is not None:
            assert views(msgs)[0].endswith(shows), (after, views(msgs))
