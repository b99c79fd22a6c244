"""The Jupyter wire protocol end to end: a real jupyter_client against the kernel."""
import os
import signal
import subprocess

import pytest
import zmq
from jupyter_client.session import Session

from conftest import wait_until_ready

TIMEOUT = 30


@pytest.fixture
def kernel(kernel_env, kernel_manager, tmp_path):
    """A started kernel (stdout and stderr to a file) and a ready blocking client."""
    out = open(tmp_path / "kernel.out", "w")
    kernel_manager.start_kernel(stdout=out, stderr=subprocess.STDOUT)
    client = kernel_manager.client()
    client.start_channels()
    wait_until_ready(client, TIMEOUT)
    yield kernel_manager, client, tmp_path / "kernel.out"
    client.stop_channels()
    out.close()


def kernel_log(kernel_env, out_path):
    text = out_path.read_text()
    log_file = kernel_env.data_dir / "Log" / "kernel.log"
    if log_file.exists():
        text += log_file.read_text()
    return text


def drain_iopub(client):
    msgs = []
    while True:
        try:
            msgs.append(client.get_iopub_msg(timeout=0.2))
        except Exception:
            return msgs


def iopub_until_idle(client, parent_id):
    """The iopub messages of one request, up to and including its idle status."""
    msgs = []
    while True:
        m = client.get_iopub_msg(timeout=TIMEOUT)
        if m["parent_header"].get("msg_id") != parent_id:
            continue
        msgs.append(m)
        if m["msg_type"] == "status" and m["content"]["execution_state"] == "idle":
            return msgs


def statuses(msgs):
    return [(m["msg_type"], m["content"].get("execution_state")) for m in msgs]


def test_kernel_info_identity_bracketed_by_status(kernel):
    km, client, _ = kernel
    drain_iopub(client)
    msg_id = client.kernel_info()
    reply = client.get_shell_msg(timeout=TIMEOUT)
    assert reply["parent_header"]["msg_id"] == msg_id
    assert reply["header"]["msg_type"] == "kernel_info_reply"
    assert reply["header"]["version"] == "5.3"
    assert reply["header"]["session"] == client.session.session
    c = reply["content"]
    build = c["implementation_version"]
    assert build
    assert (c["protocol_version"], c["implementation"], c["status"]) == ("5.3", "korvelinkernel", "ok")
    assert c["banner"] == "Korvelin SQL Kernel - v" + build
    assert c["help_links"] == []
    assert c["language_info"] == {
        "name": "Korvelin SQL", "version": "16.20", "mimetype": "application/vnd.korvelin.resultset",
        "file_extension": ".kvrs", "pygments_lexer": "", "codemirror_mode": "Korvelin SQL",
        "nbconvert_exporter": "",
    }
    assert statuses(iopub_until_idle(client, msg_id)) == [("status", "busy"), ("status", "idle")]


def test_heartbeat_interrupt_and_shutdown(kernel):
    km, client, _ = kernel
    info = km.get_connection_info()

    ctx = zmq.Context.instance()
    hb = ctx.socket(zmq.REQ)
    hb.linger = 0
    hb.connect("tcp://%s:%d" % (info["ip"], info["hb_port"]))
    hb.send_multipart([b"ping", b"", b"\x00\xff"])
    assert hb.poll(TIMEOUT * 1000)
    assert hb.recv_multipart() == [b"ping", b"", b"\x00\xff"]
    hb.close()

    # An interrupt_request on the control channel is answered on the shell channel.
    req = client.session.msg("interrupt_request", {})
    client.control_channel.send(req)
    reply = client.get_shell_msg(timeout=TIMEOUT)
    assert reply["msg_type"] == "interrupt_reply"
    assert reply["parent_header"]["msg_id"] == req["header"]["msg_id"]
    assert reply["content"] == {"status": "ok"}

    # The console interrupt does not end the kernel.
    km.interrupt_kernel()
    client.kernel_info()
    assert client.get_shell_msg(timeout=TIMEOUT)["msg_type"] == "kernel_info_reply"

    msg_id = client.shutdown(restart=True)
    reply = client.get_shell_msg(timeout=TIMEOUT)
    assert reply["msg_type"] == "shutdown_reply"
    assert reply["parent_header"]["msg_id"] == msg_id
    assert reply["content"] == {"status": "ok", "restart": True}
    assert km.provisioner.process.wait(timeout=TIMEOUT) == 0


def test_wrongly_signed_request_is_dropped_and_logged(kernel, kernel_env):
    km, client, out = kernel
    info = km.get_connection_info()
    ctx = zmq.Context.instance()
    shell = ctx.socket(zmq.DEALER)
    shell.linger = 0
    shell.connect("tcp://%s:%d" % (info["ip"], info["shell_port"]))

    forger = Session(key=b"not-the-kernel-key", username="mallory")
    honest = Session(key=km.session.key, username="alice")
    forged = forger.msg("kernel_info_request", {})
    forger.send(shell, forged)
    good = honest.msg("kernel_info_request", {})
    honest.send(shell, good)

    # Requests on one socket are served in order, so the first answer shows
    # whether the forged one was answered.
    assert shell.poll(TIMEOUT * 1000)
    _, reply = honest.recv(shell)
    assert reply["parent_header"]["msg_id"] == good["header"]["msg_id"]
    assert reply["msg_type"] == "kernel_info_reply"
    assert not shell.poll(0)
    shell.close()

    # The kernel goes on serving its own client.
    client.kernel_info()
    assert client.get_shell_msg(timeout=TIMEOUT)["msg_type"] == "kernel_info_reply"
    assert km.is_alive()
    text = kernel_log(kernel_env, out)
    assert "A message had an invalid signature" in text
    assert "dropped" in text


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def test_an_empty_key_is_warned_of_and_an_oversized_message_cut_off(kernel_env, kernel_manager, tmp_path):
    # Signing off, as a connection file with an empty key asks.
    kernel_manager.session.key = b""
    out = open(tmp_path / "kernel.out", "w")
    kernel_manager.start_kernel(stdout=out, stderr=subprocess.STDOUT)
    client = kernel_manager.client()
    client.start_channels()
    try:
        wait_until_ready(client, TIMEOUT)
        text = kernel_log(kernel_env, tmp_path / "kernel.out")
        assert "The connection file has an empty key: messages are not signed" in text, text

        pid = kernel_manager.provisioner.pid
        before = peak_memory_kb(pid)
        info = kernel_manager.get_connection_info()
        shell = zmq.Context.instance().socket(zmq.DEALER)
        shell.linger = 0
        shell.connect("tcp://%s:%d" % (info["ip"], info["shell_port"]))
        shell.send_multipart([b"<IDS|MSG>", b"", b"{}", b"{}", b"{}", b"x" * (200 << 20)])
        shell.close()
        # The kernel goes on serving, and never held the message.
        client.kernel_info()
        assert client.get_shell_msg(timeout=TIMEOUT)["msg_type"] == "kernel_info_reply"
        assert peak_memory_kb(pid) - before < 100 << 10
    finally:
        client.stop_channels()
        kernel_manager.shutdown_kernel(now=True)
        out.close()
