"""Cells end to end: magics, variables, and SQL through a scripted query service.

SQL cells run on the test build of the kernel (korvelinkernel_scripted), whose
query service plays scripts chosen by the SQL text instead of reaching a
database: "SELECT ROWS n", "SELECT EMPTY", "UPDATE ...", "LONG" (waits for an
interrupt after its first chunk), "CONNFAIL" (a connection failure).
"""
import json
import os
import queue
import subprocess
import time

import pytest

from conftest import KERNEL_BIN, SOURCE_DIR, wait_until_ready

TIMEOUT = 30
# A cell's whole run, from its request to its reply: far more than the
# longest cell takes on a loaded machine, far less than the suite's own limit.
RUN_DEADLINE = 180
SCRIPTED_BIN = os.environ.get("KORVELIN_SCRIPTED_KERNEL_BIN",
                              os.path.join(SOURCE_DIR, "build", "bin", "korvelinkernel_scripted"))
MIME = "application/vnd.korvelin.resultset"


def start(kernel_env, kernel_manager, tmp_path, binary, args=()):
    """Starts `binary` as the "korvelin" kernel, with `args` added to its command line."""
    spec_dir = kernel_env.jupyter_path / "kernels" / "korvelin"
    env = dict(os.environ, KORVELIN_KERNEL_BIN=binary)
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install-kernelspec"), str(spec_dir)],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    if args:
        spec = json.loads((spec_dir / "kernel.json").read_text())
        spec["argv"] += list(args)
        (spec_dir / "kernel.json").write_text(json.dumps(spec))
    out = open(tmp_path / "kernel.out", "w")
    kernel_manager.start_kernel(stdout=out, stderr=subprocess.STDOUT)
    client = kernel_manager.client()
    client.start_channels()
    wait_until_ready(client, TIMEOUT)
    return client, out


@pytest.fixture
def kernel(kernel_env, kernel_manager, tmp_path):
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    yield client
    client.stop_channels()
    out.close()


@pytest.fixture
def scripted(kernel_env, kernel_manager, tmp_path, monkeypatch):
    monkeypatch.setenv("KV_SCRIPTED_LOGMECH", "")
    client, out = start(kernel_env, kernel_manager, tmp_path, SCRIPTED_BIN)
    yield client
    client.stop_channels()
    out.close()


def run(client, code, on_iopub=None, stdin=None, deadline=RUN_DEADLINE):
    """Executes `code`; returns (reply content, iopub messages up to idle).
    Fails the test, naming it, when the idle status or the reply has not come
    within `deadline` seconds of the request."""
    msg_id = client.execute(code, allow_stdin=stdin is not None)
    start = time.monotonic()

    def fail(awaited):
        test = os.environ.get("PYTEST_CURRENT_TEST", "").split(" ")[0]
        pytest.fail("%s: no %s for %r after %.0f s" % (test, awaited, code, time.monotonic() - start),
                    pytrace=False)

    def time_left(awaited):
        left = start + deadline - time.monotonic()
        if left <= 0:
            fail(awaited)
        return left

    msgs = []
    while True:
        if stdin is not None:
            try:
                req = client.get_stdin_msg(timeout=0.05)
                stdin(client, req)
            except Exception:
                pass
        try:
            m = client.get_iopub_msg(timeout=min(0.1 if stdin is not None else TIMEOUT, time_left("idle status")))
        except queue.Empty:
            continue
        if m["parent_header"].get("msg_id") != msg_id:
            continue
        msgs.append(m)
        if on_iopub:
            on_iopub(client, m)
        if m["msg_type"] == "status" and m["content"]["execution_state"] == "idle":
            break
    # Replies to control requests (interrupt_reply) also come on the shell.
    while True:
        try:
            reply = client.get_shell_msg(timeout=min(TIMEOUT, time_left("execute_reply")))
        except queue.Empty:
            fail("execute_reply")
        if reply["parent_header"].get("msg_id") == msg_id:
            return reply["content"], msgs


def of_type(msgs, t):
    return [m for m in msgs if m["msg_type"] == t]


def test_magics_and_variables(kernel):
    reply, msgs = run(kernel, "%nil")
    assert reply["status"] == "ok"
    assert not of_type(msgs, "execute_result") and not of_type(msgs, "error")
    assert [m["msg_type"] for m in msgs] == ["status", "execute_input", "status"]

    reply, msgs = run(kernel, "%foo")
    assert (reply["status"], reply["ename"], reply["evalue"]) == (
        "error", "ERROR", "'%foo' is not a supported command")
    assert reply["traceback"] == ["'%foo' is not a supported command"]
    err = of_type(msgs, "error")[0]["content"]
    assert (err["ename"], err["evalue"], err["traceback"]) == (
        "ERROR", "'%foo' is not a supported command", ["'%foo' is not a supported command"])

    reply, _ = run(kernel, "%var a=1")
    assert reply["status"] == "ok"
    reply, msgs = run(kernel, "%lsvar")
    assert reply["status"] == "ok"
    assert "".join(m["content"]["text"] for m in of_type(msgs, "stream")) == 'a = "1"\n'
    # ${a} is replaced in a magic's parameters before dispatch.
    run(kernel, "%var b=${a}2")
    _, msgs = run(kernel, "%lsvar b")
    assert of_type(msgs, "stream")[0]["content"]["text"] == 'b = "12"\n'

    reply, _ = run(kernel, '%var a="x')
    assert reply["status"] == "error"
    assert reply["evalue"] == "Unterminated Quoted Value, Line: 1, Column: 2, Text: '\"x'"


def test_sql_results_activity_and_warnings(scripted):
    reply, msgs = run(scripted, "SELECT ROWS 2500")
    assert reply["status"] == "ok"
    results = of_type(msgs, "execute_result")
    assert len(results) == 1
    data = results[0]["content"]["data"][MIME]
    assert data.startswith("id,name\n1,row1\n") and data.count("\n") == 1001
    md = json.loads(results[0]["content"]["metadata"][MIME])
    assert list(md)[:4] == ["resultSetID", "historyID", "chunkID", "sessionid"]
    assert (md["chunkID"], md["chunkCount"], md["totalRowCount"]) == ("00001", 0, 2500)
    assert results[0]["content"]["execution_count"] == reply["execution_count"]

    reply, msgs = run(scripted, "UPDATE t SET a = 1")
    assert reply["status"] == "ok"
    assert of_type(msgs, "execute_result")[0]["content"]["data"] == {
        "text/plain": "Success: 3 rows affected"}

    reply, msgs = run(scripted, "SELECT EMPTY")
    assert reply["status"] == "ok"
    w = of_type(msgs, "error")[0]["content"]
    assert (w["ename"], w["evalue"]) == ("WARNING", "Warning: Empty Result Set")

    # Variables reach the SQL that runs.
    run(scripted, "%var n=7")
    _, msgs = run(scripted, "SELECT ROWS ${n}")
    md = json.loads(of_type(msgs, "execute_result")[0]["content"]["metadata"][MIME])
    assert md["totalRowCount"] == 7


def test_interrupt_cancels_a_long_run(scripted):
    def interrupt_on_first_result(client, m):
        if m["msg_type"] == "execute_result":
            client.control_channel.send(client.session.msg("interrupt_request", {}))

    reply, msgs = run(scripted, "LONG", on_iopub=interrupt_on_first_result)
    assert (reply["status"], reply["evalue"]) == ("error", "Request Canceled")
    # The kernel goes on serving cells.
    reply, _ = run(scripted, "UPDATE t")
    assert reply["status"] == "ok"


def test_connection_failure_prompts_and_says_what_ran(scripted):
    prompts = []

    def answer(client, req):
        prompts.append(req["content"])
        client.input("secret")  # the reconnect password, as jupyter console sends it

    reply, msgs = run(scripted, "CONNFAIL", stdin=answer)
    assert prompts and prompts[0]["password"] is True
    assert prompts[0]["prompt"] == (
        "Connection failure detected. Reconnect required for connection: prod.\nRe-enter Password")
    text = "".join(m["content"]["text"] for m in of_type(msgs, "stream"))
    assert "Success: 'prod' connection re-established" in text
    assert reply["status"] == "error"
    # The scripted loss tells nothing of the request: it may have run.
    assert "re-established" in reply["evalue"] and "the database may have run it" in reply["evalue"], reply
    assert "secret" not in json.dumps([m["content"] for m in msgs]) + reply["evalue"]
