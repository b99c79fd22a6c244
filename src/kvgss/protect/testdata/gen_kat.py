#!/usr/bin/env python3
"""Writes protect_kat.inc: protected messages and MIC tokens computed here with
Python `cryptography`, independently of the C++ code, for fixed keys.

    python3 gen_kat.py > protect_kat.inc
"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESCCM, AESGCM

MATERIAL = hashlib.sha512(b"kv2 session key material").digest()
MODES = {"CBC": 1, "CFB": 2, "ECB": 3, "OFB": 4, "GCM": 5, "CCM": 6, "CTR": 7, "AEADGCM": 8, "GCM96": 9}
HASHES = {"SHA1": (4, hashlib.sha1), "SHA256": (6, hashlib.sha256), "SHA512": (7, hashlib.sha512)}


def pkcs(data):
    p = padding.PKCS7(128).padder()
    return p.update(data) + p.finalize()


def encrypt(mode, key, iv_material, data):
    """(ciphertext, tag) as the algorithm layer forms them; IV material folded to 16 bytes."""
    iv = bytearray(16)
    for i, b in enumerate(iv_material):
        iv[i % 16] = (iv[i % 16] + b) & 0xFF
    iv = bytes(iv)
    if mode in ("GCM", "AEADGCM"):
        enc = Cipher(algorithms.AES(key), modes.GCM(iv)).encryptor()
        c = enc.update(data) + enc.finalize()
        return c, enc.tag
    if mode == "GCM96":
        out = AESGCM(key).encrypt(iv[4:], data, None)
        return out[:-16], out[-16:]
    if mode == "CCM":
        out = AESCCM(key, tag_length=16).encrypt(iv[4:], data, None)
        return out[:-16], out[-16:]
    if mode == "CBC":
        enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        return enc.update(pkcs(data)) + enc.finalize(), b""
    if mode == "ECB":
        enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
        return enc.update(pkcs(data)) + enc.finalize(), b""
    if mode == "CTR":
        enc = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
        return enc.update(data) + enc.finalize(), b""
    if mode in ("CFB", "OFB"):  # with the PKCS5 pad block
        m = modes.CFB(iv) if mode == "CFB" else modes.OFB(iv)
        enc = Cipher(algorithms.AES(key), m).encryptor()
        return enc.update(pkcs(data)) + enc.finalize(), b""
    raise ValueError(mode)


def seq_header(mtype, conf, qop, length, seq, acceptor=False):
    prot = (4 if conf else 0) | (0x80 if acceptor else 0)
    return bytes([3, mtype, prot, qop]) + struct.pack(">IQ", length, seq)


def legacy_header(mtype, conf, length, direction=0):
    return bytes([1, mtype, 2, direction]) + struct.pack(">I", length) + b"\0\0\0\0" + bytes([4 if conf else 0, 0, 0, 0])


def der_len(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 + len(b)]) + b


def der_int(tag, v):
    n = 1
    while not (-(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1))):
        n += 1
    return bytes([0xC0 + tag]) + der_len(n) + v.to_bytes(n, "big", signed=True)


def der_prim(tag, data):
    return bytes([0xC0 + tag]) + der_len(len(data)) + data


def der_message(body, hdr, mac, tag):
    kind, mtype, prot, qop = hdr[0], hdr[1], hdr[2], hdr[3]
    length, seq = struct.unpack(">IQ", hdr[4:])
    h = b"".join(der_int(i, v) for i, v in enumerate((kind, mtype, prot, qop, length, seq)))
    content = der_prim(0, body) + bytes([0xE1]) + der_len(len(h)) + h
    if mac:
        content += der_prim(2, mac)
    if tag:
        content += der_prim(3, tag)
    return bytes([0xE0]) + der_len(len(content)) + content


def sequenced_plain(mode, bits, sha, conf, data, qop, seq, acceptor):
    h, key, K = HASHES[sha][1], MATERIAL[:bits // 8], HASHES[sha][1](MATERIAL[:bits // 8]).digest()
    L = len(K)
    if conf:
        # The ciphertext size only depends on the length.
        size = len(encrypt(mode, key, b"\0", bytes(len(data) + L + 16))[0])
        hdr = seq_header(7, True, qop, size, seq, acceptor)
        d0 = h(data + K + hdr).digest()
        c, _ = encrypt(mode, key, hdr, data + d0 + hdr)
        return c + hdr
    hdr = seq_header(7, False, qop, len(data) + L + 16, seq, acceptor)
    return data + h(data + K + hdr).digest() + hdr


def legacy_plain(mode, bits, sha, conf, data):
    h, key = HASHES[sha][1], MATERIAL[:bits // 8]
    d0 = h(data).digest()
    if conf:
        c, _ = encrypt(mode, key, b"\0", data + d0)
        return c + legacy_header(3, True, len(c))
    return data + d0 + legacy_header(3, False, len(data) + len(d0) + 16)


def structured(mode, bits, sha, conf, data, qop, seq, acceptor):
    h, key = HASHES[sha][1], MATERIAL[:bits // 8]
    L = h().digest_size
    if conf:
        size = len(encrypt(mode, key, b"\0", bytes(len(data) + 16))[0])
        M = 0 if mode in ("AEADGCM", "GCM96") else L
        hdr = seq_header(7, True, qop, size + M + 16, seq, acceptor)
        c, tag = encrypt(mode, key, hdr, data + hdr)
        mac = hmac.new(key, c, h).digest() if M else b""
        return der_message(c, hdr, mac, tag)
    hdr = seq_header(7, False, qop, len(data) + 16 + L, seq, acceptor)
    return der_message(data, hdr, hmac.new(key, data + hdr, h).digest(), b"")


def mic(kind, bits, sha, data, qop, seq):
    h, key = HASHES[sha][1], MATERIAL[:bits // 8]
    L = h().digest_size
    if kind == "legacy":
        return h(data).digest() + legacy_header(4, False, L)
    hdr = seq_header(8, False, qop, L, seq)
    if kind == "structured":
        return hmac.new(key, data + hdr, h).digest() + hdr
    K = h(key).digest()
    return h(data + K + hdr).digest() + hdr


FLAGS = {"legacy": 0, "sequenced": 1, "structured": 0x15}
SHORT = b"hello"
LONG = bytes((i * 7 + 3) & 0xFF for i in range(300))
SEQ = 0x0102030405060708

CASES = []
for mode, bits, sha in (("CBC", 128, "SHA1"), ("CBC", 256, "SHA256"), ("CTR", 192, "SHA256"),
                        ("OFB", 128, "SHA512"), ("CFB", 256, "SHA1"), ("ECB", 128, "SHA256")):
    for conf in (True, False):
        CASES.append(("sequenced", mode, bits, sha, conf, LONG, 2, SEQ, False,
                      sequenced_plain(mode, bits, sha, conf, LONG, 2, SEQ, False)))
CASES.append(("sequenced", "CBC", 128, "SHA256", False, SHORT, 0, 1, False,
              sequenced_plain("CBC", 128, "SHA256", False, SHORT, 0, 1, False)))
CASES.append(("sequenced", "CBC", 192, "SHA256", True, SHORT, 3, 9, True,
              sequenced_plain("CBC", 192, "SHA256", True, SHORT, 3, 9, True)))
for mode, bits, sha in (("CBC", 256, "SHA256"), ("CBC", 128, "SHA1"), ("CTR", 128, "SHA512")):
    for conf in (True, False):
        CASES.append(("legacy", mode, bits, sha, conf, LONG, 0, 0, False, legacy_plain(mode, bits, sha, conf, LONG)))
for mode, bits, sha in (("GCM", 128, "SHA256"), ("GCM", 256, "SHA256"), ("GCM96", 192, "SHA256"),
                        ("AEADGCM", 256, "SHA256"), ("CCM", 128, "SHA256"), ("CBC", 192, "SHA1"),
                        ("CTR", 256, "SHA512"), ("OFB", 192, "SHA1")):
    for conf in (True, False):
        CASES.append(("structured", mode, bits, sha, conf, LONG, 1, SEQ, False,
                      structured(mode, bits, sha, conf, LONG, 1, SEQ, False)))
CASES.append(("structured", "GCM96", 128, "SHA256", True, SHORT, 3, 2, True,
              structured("GCM96", 128, "SHA256", True, SHORT, 3, 2, True)))

MICS = []
for kind, bits, sha in (("legacy", 128, "SHA256"), ("sequenced", 192, "SHA1"), ("structured", 256, "SHA512"),
                        ("structured", 128, "SHA256")):
    MICS.append((kind, bits, sha, LONG, 3, SEQ, mic(kind, bits, sha, LONG, 3, SEQ)))


def hx(b):
    return '"' + b.hex() + '"'


print("// Generated by testdata/gen_kat.py (Python cryptography); do not edit.")
print("// material: SHA-512 of \"kv2 session key material\" = " + MATERIAL.hex())
print("static const KatCase kWrapCases[] = {")
for layout, mode, bits, sha, conf, data, qop, seq, acc, out in CASES:
    print("    {%d, %d, %d, %d, %s, %d, 0x%xull, %s, %s, %s}," % (
        FLAGS[layout], MODES[mode], bits, HASHES[sha][0], "true" if conf else "false", qop, seq,
        "true" if acc else "false", hx(data), hx(out)))
print("};")
print("static const KatMic kMicCases[] = {")
for kind, bits, sha, data, qop, seq, out in MICS:
    print("    {%d, %d, %d, %d, 0x%xull, %s, %s}," % (FLAGS[kind], bits, HASHES[sha][0], qop, seq, hx(data), hx(out)))
print("};")
