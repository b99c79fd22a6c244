"""The kernel on a host that other users share: a peer without the key that
floods the kernel's ports cannot make it hold more than a few hundred MB nor
slow its own front end, and the ipc transport, which jupyter_client offers for
such hosts, binds socket files only the user can open."""
import os
import stat
import subprocess
import threading
import time

import pytest
import zmq
from jupyter_client import KernelManager

from conftest import wait_until_ready
from test_wire import peak_memory_kb
from test_cells import run
from test_lifecycle import shop  # noqa: F401 (a fixture)
from test_magics import answering

TIMEOUT = 30
MiB = 1 << 20


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Makes VmHWM the current RSS, so that the next read is the peak since."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


class Flooder:
    """One peer without the key: a DEALER on the shell port that sends
    `message` over and over (at most `limit` times, for at most 60 s) until
    stopped, and counts how often the kernel cut it off."""

    def __init__(self, endpoint, message, limit):
        self.ctx = zmq.Context()
        self.sock = self.ctx.socket(zmq.DEALER)
        self.sock.linger = 0
        self.sock.sndhwm = 2
        self.sock.sndtimeo = 200
        self.monitor = self.sock.get_monitor_socket(zmq.EVENT_DISCONNECTED)
        self.sock.connect(endpoint)
        self.message, self.limit = message, limit
        self.sent = 0
        self.cut = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        deadline = time.monotonic() + 60
        while not self.stop.is_set() and time.monotonic() < deadline:
            if self.sent < self.limit:
                try:
                    self.sock.send_multipart(self.message, copy=False)
                    self.sent += 1
                except zmq.Again:
                    pass
            while self.monitor.poll(0 if self.sent < self.limit else 50):
                self.monitor.recv_multipart()
                self.cut.set()

    def flooding(self):
        return self.thread.is_alive() and self.sent < self.limit

    def close(self):
        self.stop.set()
        self.thread.join(TIMEOUT)
        self.monitor.close()
        self.sock.close()
        self.ctx.term()


def answered_within(client, seconds):
    """A signed kernel_info_request from the front end's own client, and the
    time its reply took."""
    began = time.monotonic()
    msg_id = client.kernel_info()
    while True:
        reply = client.get_shell_msg(timeout=TIMEOUT)
        if reply["parent_header"].get("msg_id") == msg_id:
            break
    took = time.monotonic() - began
    assert reply["msg_type"] == "kernel_info_reply"
    assert took < seconds, "kernel_info took %.2f s" % took
    return took


def dropped_count(log_file):
    """The requests the kernel has dropped so far, as its log tells."""
    try:
        return log_file.read_text().count("dropped")
    except FileNotFoundError:
        return 0


def wait_for(what, condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "no sign of " + what
        time.sleep(0.02)


# A signature of the right form that no key made: the kernel has to hash
# every byte of the message to find it false.
unsigned = [b"<IDS|MSG>", b"0" * 64, b"{}", b"{}", b"{}"]
big = b"x" * (64 * MiB)
# Each flood is bounded in messages, so that even a kernel that held all of
# it would hold a few GB, not more.
CASES = [
    # ZeroMQ would hold the whole message (1 GiB) before the kernel saw a
    # part; the part limit cuts the peer off at the first part's header.
    ("one message of 16 parts of 64 MiB", 1, [memoryview(big)] * 16, 1),
    # Parts over the limit, from several peers at once: each is cut off at
    # every message and reconnects.
    ("four peers flooding 60 MiB messages", 4, unsigned + [memoryview(big)[:60 * MiB]], 12),
    # Parts under the limit, each costing the kernel a signature check: each
    # peer has at most a few messages waiting, never copied.
    ("four peers flooding 8 MiB messages", 4, unsigned + [memoryview(big)[:8 * MiB]], 60),
]


@pytest.mark.parametrize("name,peers,message,limit", CASES, ids=[c[0] for c in CASES])
def test_a_peer_without_the_key_cannot_make_the_kernel_hold_gigabytes(kernel_env, kernel_manager, tmp_path,
                                                                       name, peers, message, limit):
    out = open(tmp_path / "kernel.out", "w")
    kernel_manager.start_kernel(stdout=out, stderr=subprocess.STDOUT)
    client = kernel_manager.client()
    client.start_channels()
    flooders = []
    try:
        wait_until_ready(client, TIMEOUT)
        pid = kernel_manager.provisioner.pid
        info = kernel_manager.get_connection_info()
        endpoint = "tcp://%s:%d" % (info["ip"], info["shell_port"])
        log_file = kernel_env.data_dir / "Log" / "kernel.log"
        reset_peak(pid)
        before = rss_kb(pid)
        dropped_before = dropped_count(log_file)

        flooders = [Flooder(endpoint, message, limit) for _ in range(peers)]
        # The flood has reached the kernel once it cut a peer off or dropped
        # a message.
        wait_for("the flood reaching the kernel",
                 lambda: any(f.cut.is_set() for f in flooders) or dropped_count(log_file) > dropped_before)
        # During the flood, to its end: the front end's own requests keep
        # their pace.
        rounds = 0
        while any(f.flooding() for f in flooders):
            answered_within(client, 0.5)
            rounds += 1
        assert rounds > 0 or limit == 1, "the flood was over before it was measured"
        for f in flooders:
            f.close()
        flooders = []
        # After it: nothing of the flood is left queued in front of them.
        for _ in range(3):
            answered_within(client, 0.5)
        peak_mb = (peak_memory_kb(pid) - before) / 1024
        assert peak_mb < 300, "%s: the kernel grew by %d MB" % (name, peak_mb)
        assert kernel_manager.is_alive()
    finally:
        for f in flooders:
            f.close()
        client.stop_channels()
        out.close()


def test_the_ipc_transport_binds_files_only_the_user_can_open(kernel_env, tmp_path, monkeypatch):
    # jupyter_client names each socket "<ip>-<port>", the ip being a path
    # beside the connection file (or in the working folder).
    monkeypatch.chdir(tmp_path)
    km = KernelManager(kernel_name="korvelin", transport="ipc")
    out = open(tmp_path / "kernel.out", "w")
    km.start_kernel(stdout=out, stderr=subprocess.STDOUT)
    client = km.client()
    client.start_channels()
    try:
        wait_until_ready(client, TIMEOUT)
        msg_id = client.execute("%lsmagic")
        reply = client.get_shell_msg(timeout=TIMEOUT)
        while reply["parent_header"].get("msg_id") != msg_id:
            reply = client.get_shell_msg(timeout=TIMEOUT)
        assert reply["content"]["status"] == "ok", reply["content"]
        info = km.get_connection_info()
        assert info["transport"] == "ipc"
        for channel in ("shell", "iopub", "stdin", "control", "hb"):
            path = "%s-%d" % (info["ip"], info[channel + "_port"])
            st = os.stat(path)
            assert stat.S_ISSOCK(st.st_mode), path
            assert stat.S_IMODE(st.st_mode) == 0o600, (path, oct(st.st_mode))
        assert not list(tmp_path.glob("*:*")), "no file named the tcp way"
    finally:
        client.stop_channels()
        km.shutdown_kernel(now=True)
        out.close()


@pytest.mark.parametrize("tls,says", [
    (False, "over plain TCP (sslmode=PREFER)"),
    (True, "over TLS without a verified certificate (sslmode=PREFER)"),
])
def test_a_session_says_how_safe_it_is(shop, tls, says):  # noqa: F811
    """%connect and %lsconnect tell the user whether the session is plain
    TCP, TLS with an unverified server, or TLS with a verified one."""
    client, _ = shop(tls=tls)
    reply, msgs = run(client, "%connect shop", stdin=answering("pw", []))
    assert reply["status"] == "ok", reply
    text = "".join(m["content"]["text"] for m in msgs if m["msg_type"] == "stream")
    assert text.rstrip("\n").endswith("; " + says), text
    _, msgs = run(client, "%lsconnect")
    text = "".join(m["content"]["text"] for m in msgs if m["msg_type"] == "stream")
    assert 'SESSION="%s"' % says in text, text
