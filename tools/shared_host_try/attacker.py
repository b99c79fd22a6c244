"""What another local user, holding no key, tries against a kernel it does
not own. Run as that user; prints one JSON line per try.

    attacker.py FACTS_JSON

FACTS_JSON names what any local user can learn without the key: the kernel's
process id, its transport and ports (`ss -ltn` lists TCP ports to everyone)
or its socket files, the owner's connection file, store and home."""
import json
import os
import socket
import sys
import time

import zmq


def report(name, **kw):
    print(json.dumps(dict(kw, attempt=name)), flush=True)


def try_open(name, path):
    try:
        with open(path, "rb") as f:
            f.read(64)
        report(name, outcome="read", path=path)
    except OSError as e:
        report(name, outcome="refused", path=path, error=e.strerror)


def endpoint(facts, channel):
    port = facts["ports"][channel]
    if facts["transport"] == "tcp":
        return "tcp://%s:%d" % (facts["ip"], port)
    return "ipc://%s-%d" % (facts["ip"], port)


def main():
    facts = json.loads(sys.argv[1])
    marker = facts["marker"]
    try_open("read the connection file (the key)", facts["connection_file"])
    try_open("read the store", facts["store"])
    for what in ("environ", "mem", "cmdline"):
        try_open("read /proc/<kernel>/" + what, "/proc/%d/%s" % (facts["pid"], what))
    st = os.stat("/proc/%d" % facts["pid"])
    st_status = os.stat("/proc/%d/status" % facts["pid"])
    report("owner of /proc/<kernel>/status", uid=st_status.st_uid, dir_uid=st.st_uid)

    if facts["transport"] == "ipc":
        for channel in ("iopub", "shell"):
            path = "%s-%d" % (facts["ip"], facts["ports"][channel])
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                report("connect to the %s socket file" % channel, outcome="connected", path=path)
            except OSError as e:
                report("connect to the %s socket file" % channel, outcome="refused", path=path, error=e.strerror)
            finally:
                s.close()

    ctx = zmq.Context()
    # IOPub: subscribe to everything and wait for the owner's cell.
    sub = ctx.socket(zmq.SUB)
    sub.setsockopt(zmq.SUBSCRIBE, b"")
    sub.connect(endpoint(facts, "iopub"))
    open(facts["ready_file"], "w").close()  # the owner's cell may run now
    seen = False
    deadline = time.time() + facts["wait"]
    while time.time() < deadline and not seen:
        if sub.poll(200):
            frames = sub.recv_multipart()
            seen = any(marker.encode() in f for f in frames)
    report("read IOPub (the owner's cell and its results)", outcome="read the cell" if seen else "saw nothing")
    sub.close(linger=0)

    # Flood the shell port with unsigned messages: one of 16 parts of 64 MiB,
    # then four peers sending 8 MiB messages.
    big = b"x" * (64 << 20)
    fake_sig = b"0" * 64
    peers = []
    for _ in range(4):
        d = ctx.socket(zmq.DEALER)
        d.setsockopt(zmq.SNDTIMEO, 2000)
        d.setsockopt(zmq.LINGER, 0)
        d.connect(endpoint(facts, "shell"))
        peers.append(d)
    sent = 0
    try:
        peers[0].send_multipart([b"<IDS|MSG>", fake_sig, b"{}", b"{}", b"{}"] + [big] * 11)
        sent += 1
        chunk = b"y" * (8 << 20)
        for _ in range(40):
            for d in peers:
                d.send_multipart([b"<IDS|MSG>", fake_sig, b"{}", b"{}", b"{}", chunk])
                sent += 1
    except zmq.Again:
        pass
    except zmq.ZMQError as e:
        report("flood the shell port", outcome="error", error=str(e))
    report("flood the shell port", outcome="sent", messages=sent, transport=facts["transport"])
    time.sleep(1)
    for d in peers:
        d.close(linger=0)
    ctx.term()


if __name__ == "__main__":
    main()
