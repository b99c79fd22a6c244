"""Completion and inspection of SQL cells through a real Jupyter client."""
import subprocess
import time

import pytest

from conftest import wait_until_ready

TIMEOUT = 30


@pytest.fixture
def client(kernel_env, kernel_manager, tmp_path):
    out = open(tmp_path / "kernel.out", "w")
    kernel_manager.start_kernel(stdout=out, stderr=subprocess.STDOUT)
    c = kernel_manager.client()
    c.start_channels()
    wait_until_ready(c, TIMEOUT)
    yield c
    c.stop_channels()
    out.close()


def statuses_of(client, msg_id):
    states = []
    while True:
        m = client.get_iopub_msg(timeout=TIMEOUT)
        if m["parent_header"].get("msg_id") != msg_id or m["msg_type"] != "status":
            continue
        states.append(m["content"]["execution_state"])
        if states[-1] == "idle":
            return states


def reply_to(client, msg_id):
    """The shell reply to `msg_id`; replies to earlier requests (the extra
    kernel_info requests of wait_for_ready on a loaded machine) are passed over."""
    while True:
        m = client.get_shell_msg(timeout=TIMEOUT)
        if m["parent_header"].get("msg_id") == msg_id:
            return m


def test_complete_offers_keywords_with_cursor_range(client):
    code = "SELECT * FROM "
    msg_id = client.complete(code, len(code))
    reply = reply_to(client, msg_id)
    assert reply["msg_type"] == "complete_reply"
    c = reply["content"]
    assert c["status"] == "ok"
    assert (c["cursor_start"], c["cursor_end"]) == (len(code), len(code))
    assert "TABLE" in c["matches"]
    types = {m["text"]: m["type"] for m in c["metadata"]["_jupyter_types_experimental"]}
    assert types["TABLE"] == "keyword"
    assert len(c["metadata"]["_jupyter_types_experimental"]) == len(c["matches"])
    assert statuses_of(client, msg_id) == ["busy", "idle"]

    # A second statement: what may begin it, after the first one's end.
    code = "SELECT 1;\n"
    c = reply_to(client, client.complete(code, len(code)))["content"]
    assert "SELECT" in c["matches"]
    assert (c["cursor_start"], c["cursor_end"]) == (len(code), len(code))


def test_inspect_reports_syntax_errors(client):
    msg_id = client.inspect("SELECT * FRM t", 0)
    reply = reply_to(client, msg_id)
    assert reply["msg_type"] == "inspect_reply"
    c = reply["content"]
    assert (c["status"], c["found"]) == ("ok", True)
    assert c["data"]["text/plain"].startswith("Line: 1, at: 9 Encountered: FRM, Expected: ")
    assert statuses_of(client, msg_id) == ["busy", "idle"]

    # A clean cell is answered with nothing found.
    msg_id = client.inspect("SELECT * FROM t;", 0)
    c = reply_to(client, msg_id)["content"]
    assert (c["status"], c["found"], c["data"]) == ("ok", False, {})
    assert statuses_of(client, msg_id) == ["busy", "idle"]


def test_connect_cell_completion_never_runs_the_magic(client):
    # The profile does not exist: running the magic would fail, so a reply
    # at all shows it was not run; nothing is printed into any cell.
    code = "%%connect nosuch, rowcount=3\nSELECT * FROM "
    msg_id = client.complete(code, len(code))
    c = reply_to(client, msg_id)["content"]
    assert c["status"] == "ok"
    assert "TABLE" in c["matches"]
    assert (c["cursor_start"], c["cursor_end"]) == (len(code), len(code))
    assert statuses_of(client, msg_id) == ["busy", "idle"]

    # No body: an empty answer rather than none.
    code = "%%connect nosuch"
    c = reply_to(client, client.complete(code, len(code)))["content"]
    assert (c["status"], c["matches"]) == ("ok", [])
    # Inspecting a magic cell finds no syntax errors in it.
    c = reply_to(client, client.inspect("%lsmagic", 0))["content"]
    assert (c["status"], c["found"]) == ("ok", False)


def test_deeply_nested_cell_is_answered_and_the_kernel_lives(client):
    code = "SELECT " + "(" * 10000 + "1" + ")" * 10000 + " FROM "
    c = reply_to(client, client.complete(code, len(code)))["content"]
    assert c["status"] == "ok"
    c = reply_to(client, client.inspect(code + "FRM t", 0))["content"]
    assert c["status"] == "ok"
    assert reply_to(client, client.kernel_info())["content"]["status"] == "ok"


def test_kernel_info_is_answered_while_a_long_parse_runs(client):
    # A cell that takes seconds to inspect: thousands of statements, and a
    # syntax error at the end that makes the parse go over it twice.
    code = "SELECT a, b FROM db.t x JOIN u y ON x.k = y.k WHERE c = 1;\n" * 6000 + "SELECT FRM t"
    long_id = client.inspect(code, 0)
    started = time.monotonic()
    info_id = client.kernel_info()
    first = client.get_shell_msg(timeout=TIMEOUT)
    while first["parent_header"].get("msg_id") not in (long_id, info_id):
        first = client.get_shell_msg(timeout=TIMEOUT)
    # The kernel_info reply does not wait for the parse (a liveness check:
    # the bound is generous, the parse takes far longer).
    assert first["parent_header"]["msg_id"] == info_id
    assert time.monotonic() - started < 5

    # A newer request of the same kind supersedes the long one, which is
    # answered at once with nothing found.
    short_id = client.inspect("SELECT * FRM t", 0)
    replies = {}
    while len(replies) < 2:
        m = client.get_shell_msg(timeout=TIMEOUT)
        if m["parent_header"].get("msg_id") in (long_id, short_id):
            replies[m["parent_header"]["msg_id"]] = m["content"]
    assert replies[long_id]["found"] is False
    assert replies[short_id]["found"] is True
