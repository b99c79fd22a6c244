"""Completion and inspection of SQL cells through a real Jupyter client."""
import subprocess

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
