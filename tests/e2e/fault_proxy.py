"""A proxy on the network path between the kernel and the test gateway: it
relays every message, and plays a broken network or a peer without the key
when a test arms a fault. Messages are read whole (the 52-byte header holds
the kind and the body's length in the clear, protected or not), so a fault
falls at a message of a given kind, never inside one.

Faults, each taken by the first message it matches after it was armed:
- forge(kind, fn): every protected answer of `kind` is replaced by fn(answer,
  request number) while the fault is armed (a forger on the path);
- cut(kind, n): the n-th answer of `kind` is dropped and the connection it
  came on is closed on both sides (the line fails while the answer comes);
- garble(kind, n): the n-th protected answer of `kind` has bytes of its
  protected body flipped (an answer damaged on the way);
- restart(): every relayed connection is closed, as a gateway restart does;
- down() / up(): nothing listens on the port until up() (a gateway that is
  away: connections are refused).
A taken fault sets `taken` (a threading.Event), so a test waits for the
fault to have happened instead of for a time."""
import socket
import struct
import threading

HEADER = 52
PROTECTED = 0x80
CONNECT, START, CONTINUE = 3, 5, 6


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


def garbled(answer):
    """The answer with bytes of its protected body flipped; its length and
    clear header are as sent."""
    m = bytearray(answer)
    for i in range(HEADER, min(len(m), HEADER + 64), 7):
        m[i] ^= 0x5A
    return bytes(m)


class FaultProxy:
    def __init__(self, gateway_port):
        self.gateway_port = gateway_port
        self.lock = threading.Lock()
        self.fault = None  # (what, kind, countdown or forge function)
        self.forged = 0
        self.taken = threading.Event()
        self.pairs = []
        self.server = None
        self.port = 0
        self.up()

    def up(self):
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", self.port))
        server.listen()
        self.port = server.getsockname()[1]
        self.server = server
        threading.Thread(target=self.accept, args=(server,), daemon=True).start()

    def down(self):
        """Stops listening and closes every relayed connection."""
        server, self.server = self.server, None
        if server:
            server.close()
        self.restart()

    def restart(self):
        with self.lock:
            pairs, self.pairs = self.pairs, []
        for pair in pairs:
            self.close(*pair)

    def forge(self, kind, fn):
        self.arm(("forge", kind, fn))

    def cut(self, kind, n=1):
        self.arm(("cut", kind, n))

    def garble(self, kind, n=1):
        self.arm(("garble", kind, n))

    def disarm(self):
        self.arm(None)

    def arm(self, fault):
        with self.lock:
            self.fault = fault
            self.taken.clear()

    def accept(self, server):
        while True:
            try:
                client, _ = server.accept()
            except OSError:
                return
            try:
                gateway = socket.create_connection(("127.0.0.1", self.gateway_port))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.pairs.append((client, gateway))
            # The request number of a protected request is inside its token;
            # it follows the last clear one's.
            state = {"request": 0}
            threading.Thread(target=self.up_stream, args=(client, gateway, state), daemon=True).start()
            threading.Thread(target=self.down_stream, args=(client, gateway, state), daemon=True).start()

    @staticmethod
    def close(*sockets):
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def up_stream(self, client, gateway, state):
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

    def take(self, m):
        """What becomes of answer `m`: ("send", bytes) or ("cut", None)."""
        with self.lock:
            if not self.fault or m[2] != self.fault[1]:
                return "send", m
            what, kind, arg = self.fault
            if what == "forge":
                if not m[1] & PROTECTED:
                    return "send", m
                self.forged += 1
                self.taken.set()
                return "forge", arg
            if what == "garble" and not m[1] & PROTECTED:
                return "send", m
            if arg > 1:
                self.fault = (what, kind, arg - 1)
                return "send", m
            self.fault = None
            self.taken.set()
            return (what, None) if what == "cut" else ("send", garbled(m))

    def down_stream(self, client, gateway, state):
        try:
            while True:
                m = read_message(gateway)
                what, arg = self.take(m)
                if what == "cut":
                    break
                client.sendall(arg(m, state["request"]) if what == "forge" else arg)
        except (EOFError, OSError):
            pass
        self.close(client, gateway)

    def stop(self):
        self.down()
