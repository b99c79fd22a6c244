#!/usr/bin/env python3
"""Generates builtin_image.inc: the security configuration tree built into the
library, as the bytes of a binary configuration image.

The contents are the readable tables below. Run after changing them:
    python3 gen_builtin.py          (writes builtin_image.inc beside this file)
    python3 gen_builtin.py --check  (exit 1 when builtin_image.inc is stale)

Image layout (all integers 32-bit little-endian): a 44-byte header, then the
element table (36 bytes each, level by level), the attribute table (8 bytes
each), the value table (4 bytes each) and the string table (NUL-terminated,
shared strings, starting with one NUL, padded with NULs to a multiple of 4).
"""
import os
import struct
import sys

# The Diffie-Hellman groups (the same values as src/kvgss/alg/dh_groups.cpp).
P640 = ("A71A2BFF9308E1FD19C154A6F6D054873DC929A1D643EFB5C7C920BF999D526D"
        "3781D4065FCF6E88C44979E21FDC33EDB2317630C947764D90313A18DB103906"
        "D3DDFF3D0D6157D759A7D9D002EC6E17")
P2048 = ("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
         "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
         "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
         "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
         "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
         "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
         "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
         "3995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF")
G640 = "0" * 159 + "5"
G2048 = "0" * 511 + "5"

#            Name     InterfaceType LibraryName  Prefix   ObjectId
MECHANISMS = """
KV2     korvelin   gssp2kv2     KV2     1.3.6.1.4.1.1637.1.1012.1.1.9
KRB5    sspi       gssp2sspi    SSPI    1.2.840.113554.1.2.2
SPNEGO  sspi       gssp2sspi    SSPI    1.3.6.1.5.5.2
ldap    custom     gssp2ldap    ldapv3  1.3.6.1.4.1.1637.1.1012.1.20
KVNEGO  negotiate  gssp2kvnego  KVNEGO  1.3.6.1.4.1.30517.4.302.1.3
JWT     custom     gssp2jwt     JWT     1.3.6.1.4.1.30517.4.302.1.4
"""

# Mechanism properties: name, identifier, then the text in each mechanism's
# MechanismProperties (columns in MECHANISMS order); "-" absent, '' empty.
PROPERTIES = """
MechanismEnabled                    1  yes             yes             yes             yes             yes             yes
AuthenticationSupported             2  no              yes             yes             yes             yes             yes
AuthorizationSupported              3  no              no              no              no              yes             no
SingleSignOnSupported               8  no              yes             yes             no              yes             yes
DefaultMechanism                   16  yes             no              no              no              no              no
MechanismRank                      17  20              40              65              70              10              30
DelegateCredentials                18  no              yes             yes             no              yes             no
MutualAuthentication               19  yes             yes             yes             yes             yes             no
ReplayDetection                    20  yes             yes             yes             yes             yes             yes
ConfidentialityDesired             21  yes             yes             yes             yes             yes             yes
IntegrityDesired                   22  yes             yes             yes             yes             yes             yes
AnonymousAuthentication            23  no              no              no              no              -               no
DesiredContextTime                 24  ''              ''              ''              ''              -               ''
DesiredCredentialTime              25  ''              ''              ''              ''              -               ''
CredentialUsage                    26  0               0               0               0               -               0
VerifyDHKey                        27  no              -               -               no              -               -
LdapServerName                     28  -               ''              ''              ''              -               -
LdapServerPort                     29  -               389             389             389             -               -
LdapServerRealm                    30  -               ''              ''              ''              -               -
LdapSystemFQDN                     31  -               ''              ''              ''              -               -
LdapBaseFQDN                       32  -               ''              ''              ''              -               -
OutOfSequenceDetection             33  yes             yes             yes             yes             yes             yes
LdapGroupBaseFQDN                  34  -               ''              ''              ''              -               -
LdapUserBaseFQDN                   35  -               ''              ''              ''              -               -
LdapClientReferrals                36  -               off             off             off             -               -
LdapClientDeref                    37  -               never           never           never           -               -
LdapClientDebug                    38  -               0               0               0               -               -
LdapClientRebindAuth               39  -               yes             yes             yes             -               -
LdapClientRandomDevice             40  -               /dev/urandom    /dev/urandom    /dev/urandom    -               -
GenerateCredentialFromLogon        41  -               yes             -               yes             yes             yes
LdapServicePassword                42  -               ''              ''              ''              -               -
LdapClientMechanism                43  -               simple          simple          simple          -               -
LdapServiceBindRequired            44  -               -               -               no              -               -
LdapClientUseTls                   45  -               no              no              no              -               -
LdapServiceFQDN                    46  -               ''              ''              ''              -               -
LdapClientTlsCACert                47  -               -               -               ''              -               -
LdapClientTlsCACertDir             48  -               -               -               ''              -               -
LdapClientTlsCert                  49  -               -               -               ''              -               -
LdapClientTlsKey                   50  -               -               -               ''              -               -
LdapClientTlsRandFile              51  -               -               -               ''              -               -
LdapClientTlsReqCert               52  -               -               -               demand          -               -
LdapClientTlsCipherSuite           53  -               -               -               ''              -               -
LdapClientTlsCRLCheck              54  -               -               -               none            -               -
LdapServicePasswordProtected       55  -               no              no              no              -               -
LdapClientSaslSecProps             56  -               ''              ''              ''              -               -
LdapAllowUnsafeServerConnect       57  -               -               -               no              -               -
UseLdapConfig                      58  no              no              no              no              no              no
CredentialIsUPN                    67  yes             yes             yes             yes             yes             yes
DHKeyP                            100  $P640           -               -               $P640           -               -
DHKeyG                            101  $G640           -               -               $G640           -               -
DHKeyP2048                        102  $P2048          -               -               $P2048          -               $P2048
DHKeyG2048                        103  $G2048          -               -               $G2048          -               $G2048
MechanismIgnoresQop               111  no              yes             yes             no              -               no
DefaultNegotiatingMechanism       112  no              no              no              no              no              no
NegotiationSupported              113  no              no              no              no              yes             no
JWTDecryptionKeyFile              114  -               -               -               -               -               ''
JWTVerificationKeyFile            115  -               -               -               -               -               ''
JWTSkewTime                       116  -               -               -               -               -               300
JWTKeyDirectory                   118  -               -               -               -               -               ''
JWTDynamicKey                     119  -               -               -               -               -               no
JWTClientTlsCACertDir             120  -               -               -               -               -               ''
JWTTokenExchange                  121  -               -               -               -               -               no
JWTClientUseTls                   122  -               -               -               -               -               yes
JWTKeyCacheRefreshTime            123  -               -               -               -               -               1440
JWTRestAPITimeLimit               124  -               -               -               -               -               10
JWTRestAPIMaxTimeAllowed          125  -               -               -               -               -               20
JWTTokenSizeLimit                 126  -               -               -               -               -               4096
"""

# Property identifiers that no built-in mechanism sets.
UNUSED_PROPERTIES = """
ProxySupported 59  CertificateFile 60  PrivateKeyFile 61  PrivateKeyPassword 62
PrivateKeyPasswordProtected 63  CACertFile 64  CACertDir 65  SigningHashAlgorithm 66
KorvelinKeyTab 110  LdapServicePasswordFile 117
"""

VOCABULARIES = [  # (element, "name value ...")
    ("AlgorithmName", "NONE 0 Blowfish 1 AES 2 MD5 3 SHA1 4 DH 5 DIFFIE_HELLMAN 5 SHA256 6 SHA512 7"),
    ("KeyLength", "K0 0 K128 128 K192 192 K256 256 K416 416 K448 448 K512 512 K1024 1024 K2048 2048"),
    ("KeyLengthP", "K2048 2048"),
    ("Mode", "NONE 0 CBC 1 CFB 2 ECB 3 OFB 4 GCM 5 CCM 6 CTR 7 AEADGCM 8 GCM96 9"),
    ("Padding", "NoPadding 0 OAEPWithDIGESTAndMGFPadding 1 PKCS1Padding 3 PKCS5Padding 4 SSL3Padding 5"),
    ("MechanismProperties", None),  # from PROPERTIES and UNUSED_PROPERTIES
    ("JWTAlgorithmName", "NONE 0 HS256 1 HS384 2 HS512 3 RS256 4 RS384 5 RS512 6 ES256 7 ES384 8 ES512 9 "
                         "PS256 10 PS384 11 PS512 12 RSA-OAEP 14 A128CBC-HS256 50 A192CBC-HS384 51 "
                         "A256CBC-HS512 52 A128GCM 53 A192GCM 54 A256GCM 55"),
    ("JWTAlgorithmType", "JWS 1 JWE 2 CEA 3"),
]
WORD_LISTS = [
    ("InterfaceType", "gss sspi korvelin custom negotiate"),
    ("AlgorithmType", "Confidentiality Integrity KeyExchange"),
    ("ConfigFileType", "Library User"),
]

def qop(bits, mode, sha):
    return "AES-K%d_%s_PKCS5Padding_%s_DH-K2048" % (bits, mode, sha)

GLOBAL_QOPS = [(b, m, "SHA1" if m == "CBC" else "SHA2")
               for m in ("CBC", "GCM", "CCM", "CTR", "AEADGCM", "GCM96") for b in (128, 192, 256)]

FIRST_SIX = [qop(b, "GCM96", "SHA2") for b in (128, 192, 256)] + [qop(b, "AEADGCM", "SHA2") for b in (128, 192, 256)]
DEFAULT_QOPS = {
    "KV2": FIRST_SIX + [qop(b, m, s) for b in (128, 192, 256) for m, s in (("GCM", "SHA2"), ("CBC", "SHA1"))],
    "JWT": FIRST_SIX + [qop(b, "GCM", "SHA2") for b in (128, 192, 256)] + [qop(b, "CBC", "SHA1") for b in (128, 192, 256)],
}
DEFAULT_QOPS["ldap"] = DEFAULT_QOPS["KV2"]

NEGOTIATED = ["1.2.840.113554.1.2.2", "1.3.6.1.4.1.30517.4.302.1.4", "1.3.6.1.4.1.1637.1.1012.1.20",
              "1.3.6.1.4.1.1637.1.1012.1.1.9"]

JWT_ALGORITHMS = [("JWSA_" + n, n, "JWS") for n in
                  ("RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "ES512")] + \
                 [("JWEA_RSA-OAEP", "RSA-OAEP", "JWE"), ("CEA_A128GCM", "A128GCM", "CEA")]


class Element:
    def __init__(self, name, attrs=(), value=None, children=()):
        self.name = name
        self.attrs = sorted(attrs)  # ASCII order of names
        self.value = value          # None: no value entry; "" an empty one
        self.children = list(children)


def pairs(text):
    w = text.split()
    return list(zip(w[0::2], w[1::2]))


def build_tree():
    subst = {"$P640": P640, "$G640": G640, "$P2048": P2048, "$G2048": G2048}
    mechs = [l.split() for l in MECHANISMS.strip().splitlines()]
    props = [l.split() for l in PROPERTIES.strip().splitlines()]
    mechanisms = []
    for col, (name, itype, lib, prefix, oid) in enumerate(mechs):
        attrs = []
        for row in props:
            cell = row[2 + col]
            if cell == "-":
                continue
            attrs.append((row[0], "" if cell == "''" else subst.get(cell, cell)))
        children = [Element("MechanismProperties", attrs)]
        if name in DEFAULT_QOPS:
            children.append(Element("MechQop", [("Value", "Default")], " ".join(DEFAULT_QOPS[name])))
        if name == "KVNEGO":
            children += [Element("NegotiatedMechanism", [("ObjectId", o), ("Enable", "yes")]) for o in NEGOTIATED]
        if name == "JWT":
            children.append(Element("JwtMechAlgorithms", [], " ".join(v for v, _, _ in JWT_ALGORITHMS)))
        mechanisms.append(Element("Mechanism", [("Name", name), ("LibraryName", lib), ("Prefix", prefix),
                                                ("InterfaceType", itype), ("ObjectId", oid)], None, children))
    vocab = []
    for name, text in VOCABULARIES:
        if text is None:
            attrs = [(r[0], r[1]) for r in props] + pairs(UNUSED_PROPERTIES)
        else:
            attrs = pairs(text)
        vocab.append(Element(name, attrs, ""))
    vocab += [Element(name, [], text) for name, text in WORD_LISTS]
    global_qops = [Element("GlobalQOP", [("Value", qop(b, m, s)), ("ConfidentialityAlgorithm", "AES"),
                                         ("KeyLength", "K%d" % b), ("Mode", m), ("Padding", "PKCS5Padding"),
                                         ("IntegrityAlgorithm", "SHA1" if s == "SHA1" else "SHA256"),
                                         ("KeyExchangeAlgorithm", "DH"), ("KeyLengthP", "K2048")])
                   for b, m, s in GLOBAL_QOPS]
    jwt = [Element("JWTAlgorithm", [("Value", v), ("JWTAlgorithmName", n), ("JWTAlgorithmType", t)])
           for v, n, t in JWT_ALGORITHMS]
    return Element("KvgssConfigFile", [], None, [
        Element("Header", [("ConfigFileType", "User"), ("Version", "1")], ""),
        Element("Mechanisms", [], None, mechanisms),
        Element("LegalValues", [], None, vocab),
        Element("GlobalQOPs", [], None, global_qops),
        Element("JWTAlgorithms", [], None, jwt),
    ])


def image(root):
    # Level by level: every parent precedes its children, siblings stay together.
    order, depth_of, parent_of = [root], {id(root): 0}, {id(root): 0}
    i = 0
    while i < len(order):
        for c in order[i].children:
            depth_of[id(c)] = depth_of[id(order[i])] + 1
            parent_of[id(c)] = i
            order.append(c)
        i += 1
    strings, blob = {"": 0}, bytearray(b"\0")

    def s(text):
        if text not in strings:
            strings[text] = len(blob)
            blob.extend(text.encode() + b"\0")
        return strings[text]

    elements, attributes, values = [], [], []
    next_child = 1
    for e in order:
        first_child = next_child
        next_child += len(e.children)
        first_attr, first_value = len(attributes), len(values)
        for n, v in e.attrs:
            attributes.append((s(n), s(v)))
        if e.value is not None:
            values.append(s(e.value))
        elements.append((depth_of[id(e)], parent_of[id(e)], s(e.name), first_child, len(e.children),
                         first_attr, len(e.attrs), first_value, 1 if e.value is not None else 0))
    while len(blob) % 4:
        blob.append(0)
    element_off = 44
    attr_off = element_off + 36 * len(elements)
    value_off = attr_off + 8 * len(attributes)
    string_off = value_off + 4 * len(values)
    header = struct.pack("<11I", 2, 0, element_off, len(elements) - 1, attr_off, len(attributes) - 1,
                         value_off, len(values) - 1, string_off, len(strings) - 1, len(blob))
    out = bytearray(header)
    for rec in elements:
        out += struct.pack("<9I", *rec)
    for rec in attributes:
        out += struct.pack("<2I", *rec)
    for rec in values:
        out += struct.pack("<I", rec)
    return bytes(out + blob)


def main():
    data = image(build_tree())
    lines = ["// Generated by gen_builtin.py from its tables; do not edit. %d bytes." % len(data)]
    for i in range(0, len(data), 16):
        lines.append(", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "builtin_image.inc")
    text = "\n".join(lines) + "\n"
    if "--check" in sys.argv:
        with open(path) as f:
            if f.read() != text:
                print("%s is stale: run gen_builtin.py" % path, file=sys.stderr)
                return 1
        return 0
    with open(path, "w") as f:
        f.write(text)
    print("wrote %s (%d bytes)" % (path, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
