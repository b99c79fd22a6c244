"""A peer on the network path between the kernel and the database, holding
no key: a small proxy in front of the test gateway that relays every message
and, when told to, answers a protected request in the clear, as a forger can,
or announces an answer larger than the driver takes. The kernel must refuse
such an answer, say so in the cell at once, and not read it as a lost
connection (whose reconnect would ask for the password again)."""
import socket
import struct
import threading
import time

from conftest import KERNEL_BIN, free_port
from test_cells import of_type, run, start
from test_magics import answering
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

HEADER = 52
CONNECT, START = 3, 5
PROTECTED = 0x80
RESULTSET = "application/vnd.korvelin.resultset"


def read_message(s):
    def exact(n):
        b = b""
        while len(b) < n:
            chunk = s.recv(n - len(b))
            if not chunk:
                raise EOFError
            b += chunk
        return b
    h = exact(HEADER)
    length = struct.unpack(">H", h[3:5])[0] << 16 | struct.unpack(">H", h[8:10])[0]
    return h + exact(length)


def clear_success(answer, request):
    """A clear answer of the protected answer's kind carrying one Success
    parcel: what a forger without the key can make of it."""
    body = struct.pack(">HH", 8, 18) + struct.pack(">HIHHHH", 1, 0, 0, 0, 0, 0)
    m = bytearray(HEADER) + body
    m[0:24] = answer[0:24]
    m[1] &= ~PROTECTED & 0xFF
    m[3:5] = struct.pack(">H", len(body) >> 16)
    m[8:10] = struct.pack(">H", len(body) & 0xFFFF)
    m[32:36] = struct.pack(">I", request)
    m[37] = 191
    return bytes(m)


def oversized(answer, request):
    """The answer with a header that announces 200 MB of body."""
    m = bytearray(answer)
    m[3:5] = struct.pack(">H", (200 << 20) >> 16)
    m[8:10] = struct.pack(">H", 0)
    return bytes(m)


class Forger:
    """Relays between the kernel and the gateway; while `kind` names a message
    kind, a protected answer of that kind is replaced by `forge` of it."""

    def __init__(self, gateway_port):
        self.gateway_port = gateway_port
        self.kind = None
        self.forge = clear_success
        self.forged = 0
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            gateway = socket.create_connection(("127.0.0.1", self.gateway_port))
            # The request number of a protected request is inside its token;
            # it follows the last clear one's.
            state = {"request": 0}
            threading.Thread(target=self.up, args=(client, gateway, state), daemon=True).start()
            threading.Thread(target=self.down, args=(client, gateway, state), daemon=True).start()

    @staticmethod
    def close(*sockets):
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def up(self, client, gateway, state):
        try:
            while True:
                m = read_message(client)
                if m[1] & PROTECTED:
                    state["request"] += 1
                else:
                    state["request"] = struct.unpack(">I", m[32:36])[0]
                gateway.sendall(m)
        except (EOFError, OSError):
            self.close(client, gateway)

    def down(self, client, gateway, state):
        try:
            while True:
                m = read_message(gateway)
                if m[2] == self.kind and m[1] & PROTECTED:
                    m = self.forge(m, state["request"])
                    self.forged += 1
                client.sendall(m)
        except (EOFError, OSError):
            self.close(client, gateway)

    def stop(self):
        self.server.close()


def test_clear_answers_to_protected_requests_are_refused_as_forgeries(demo, kernel_env, kernel_manager,  # noqa: F811
                                                                      tmp_path, monkeypatch):
    set_up(demo)
    password = (tmp_path / "demo" / "password").read_text()
    forger = Forger(int(demo["KORVELIN_DEMO_PORT"]))
    site = tmp_path / "site.yaml"
    site.write_text("""connectionManagementAllowed: "true"
connectionProfiles:
  - connectionName: viaproxy
    databaseHostOrIP: 127.0.0.1
    databaseUserName: demo
    defaultDatabase: demo
    creationOption: Create
    connectionProperties:
      dbsport: "%d"
""" % forger.port)
    monkeypatch.setenv("KV_CONFIG", str(site))
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    refused = "The answer to a protected request was not protected: %s Response message refused"
    try:
        # The Connect is always protected: a clear Success for it, here after
        # a wrong password, must not log on.
        forger.kind = CONNECT
        reply, _ = run(client, "%connect viaproxy", stdin=answering("wrong", []))
        assert reply["status"] == "error" and refused % "Connect" in reply["evalue"], reply
        assert forger.forged >= 1
        reply, _ = run(client, "SELECT 1")
        assert reply["evalue"] == "No active connection", reply

        forger.kind = None
        reply, _ = run(client, "%connect viaproxy", stdin=answering(password, []))
        assert reply["status"] == "ok", reply

        # Every request is protected (the profile's default). A forged or
        # oversized answer to a statement is reported as itself, at once,
        # with no reconnect (and so no prompt) in the same cell; the session
        # it came on is over, so the next cell asks for the password to log
        # on again, and the one after runs.
        cases = [(clear_success, refused % "Start"),
                 (oversized, "message body of 209715200 bytes exceeds the maximum of 2097000 bytes")]
        for forge, error in cases:
            forger.kind, forger.forge = START, forge
            prompts = []
            began = time.monotonic()
            reply, msgs = run(client, "SELECT COUNT(*) FROM customers", stdin=answering(password, prompts))
            assert reply["status"] == "error" and error in reply["evalue"], (error, reply)
            assert "Connection failure" not in reply["evalue"] and not of_type(msgs, "execute_result"), reply
            assert prompts == [] and time.monotonic() - began < 20, (error, prompts)

            forger.kind = None
            reply, _ = run(client, "SELECT COUNT(*) FROM customers", stdin=answering(password, prompts))
            assert [p["prompt"] for p in prompts] == [
                "Connection failure detected. Reconnect required for connection: viaproxy.\nRe-enter Password"]
            assert "re-established; the cell was not run" in reply["evalue"], reply
            reply, msgs = run(client, "SELECT COUNT(*) FROM customers")
            assert reply["status"] == "ok", reply
            data = of_type(msgs, "execute_result")[0]["content"]["data"]
            assert data.get(RESULTSET, data.get("text/plain")) == '"Count(*)"\n"3"', data
    finally:
        client.stop_channels()
        out.close()
        forger.stop()
