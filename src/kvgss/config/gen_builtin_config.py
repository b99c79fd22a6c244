#!/usr/bin/env python3
"""Builds the built-in security configuration image from readable tables.

    gen_builtin_config.py            write builtin_config.inc beside this file
    gen_builtin_config.py --check    exit 1 when builtin_config.inc is stale

Tables: mechanism_properties.txt (one row per property: name, identifier,
then the text for KV2 KRB5 SPNEGO ldap KVNEGO JWT; - absent, "" empty,
$160 / $512 a Diffie-Hellman value of that many hex digits) and the lists
below. The Diffie-Hellman values come from src/kvgss/alg/dh_groups.cpp so the
client, the test gateway and this image share one table.

Image layout: 44-byte header, element table (36-byte records, level by
level), attribute table (8-byte records, each element's attributes in ASCII
order of their names), value table (4-byte records), string table (NUL-
terminated, shared, starting with the empty string, padded to four bytes).
"""
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))

MECHS = ['KV2', 'KRB5', 'SPNEGO', 'ldap', 'KVNEGO', 'JWT']

# Name, InterfaceType, LibraryName, Prefix, ObjectId.
MECHANISMS = [
    ('KV2', 'korvelin', 'gssp2kv2', 'KV2', '1.3.6.1.4.1.1637.1.1012.1.1.9'),
    ('KRB5', 'sspi', 'gssp2sspi', 'SSPI', '1.2.840.113554.1.2.2'),
    ('SPNEGO', 'sspi', 'gssp2sspi', 'SSPI', '1.3.6.1.5.5.2'),
    ('ldap', 'custom', 'gssp2ldap', 'ldapv3', '1.3.6.1.4.1.1637.1.1012.1.20'),
    ('KVNEGO', 'negotiate', 'gssp2kvnego', 'KVNEGO', '1.3.6.1.4.1.30517.4.302.1.3'),
    ('JWT', 'custom', 'gssp2jwt', 'JWT', '1.3.6.1.4.1.30517.4.302.1.4'),
]

NEGOTIATED = ['1.2.840.113554.1.2.2', '1.3.6.1.4.1.30517.4.302.1.4', '1.3.6.1.4.1.1637.1.1012.1.20',
              '1.3.6.1.4.1.1637.1.1012.1.1.9']

def qop(bits, mode, sha):
    return f'AES-K{bits}_{mode}_PKCS5Padding_{sha}_DH-K2048'

KEYS = (128, 192, 256)
FIRST_SIX = [qop(k, 'GCM96', 'SHA2') for k in KEYS] + [qop(k, 'AEADGCM', 'SHA2') for k in KEYS]
MECHQOP = {
    'KV2': FIRST_SIX + [q for k in KEYS for q in (qop(k, 'GCM', 'SHA2'), qop(k, 'CBC', 'SHA1'))],
    'JWT': FIRST_SIX + [qop(k, 'GCM', 'SHA2') for k in KEYS] + [qop(k, 'CBC', 'SHA1') for k in KEYS],
}
MECHQOP['ldap'] = MECHQOP['KV2']

JWT_ALGS = [('JWSA_' + a, a, 'JWS') for a in
            ('RS256', 'RS384', 'RS512', 'PS256', 'PS384', 'PS512', 'ES256', 'ES384', 'ES512')]
JWT_ALGS += [('JWEA_RSA-OAEP', 'RSA-OAEP', 'JWE'), ('CEA_A128GCM', 'A128GCM', 'CEA')]

VOCABULARIES = [
    ('AlgorithmName', [('NONE', 0), ('Blowfish', 1), ('AES', 2), ('MD5', 3), ('SHA1', 4), ('DH', 5),
                       ('DIFFIE_HELLMAN', 5), ('SHA256', 6), ('SHA512', 7)]),
    ('KeyLength', [('K0', 0), ('K128', 128), ('K192', 192), ('K256', 256), ('K416', 416), ('K448', 448),
                   ('K512', 512), ('K1024', 1024), ('K2048', 2048)]),
    ('KeyLengthP', [('K2048', 2048)]),
    ('Mode', [('NONE', 0), ('CBC', 1), ('CFB', 2), ('ECB', 3), ('OFB', 4), ('GCM', 5), ('CCM', 6), ('CTR', 7),
              ('AEADGCM', 8), ('GCM96', 9)]),
    ('Padding', [('NoPadding', 0), ('OAEPWithDIGESTAndMGFPadding', 1), ('PKCS1Padding', 3),
                 ('PKCS5Padding', 4), ('SSL3Padding', 5)]),
    ('MechanismProperties', None),  # from mechanism_properties.txt plus UNUSED_PROPERTIES
    ('JWTAlgorithmName', [('NONE', 0), ('HS256', 1), ('HS384', 2), ('HS512', 3), ('RS256', 4), ('RS384', 5),
                          ('RS512', 6), ('ES256', 7), ('ES384', 8), ('ES512', 9), ('PS256', 10),
                          ('PS384', 11), ('PS512', 12), ('RSA-OAEP', 14), ('A128CBC-HS256', 50),
                          ('A192CBC-HS384', 51), ('A256CBC-HS512', 52), ('A128GCM', 53), ('A192GCM', 54),
                          ('A256GCM', 55)]),
    ('JWTAlgorithmType', [('JWS', 1), ('JWE', 2), ('CEA', 3)]),
]
WORD_LISTS = [
    ('InterfaceType', 'gss sspi korvelin custom negotiate'),
    ('AlgorithmType', 'Confidentiality Integrity KeyExchange'),
    ('ConfigFileType', 'Library User'),
]
UNUSED_PROPERTIES = [('ProxySupported', 59), ('CertificateFile', 60), ('PrivateKeyFile', 61),
                     ('PrivateKeyPassword', 62), ('PrivateKeyPasswordProtected', 63), ('CACertFile', 64),
                     ('CACertDir', 65), ('SigningHashAlgorithm', 66), ('KorvelinKeyTab', 110),
                     ('LdapServicePasswordFile', 117)]

GLOBAL_QOP_MODES = ['CBC', 'GCM', 'CCM', 'CTR', 'AEADGCM', 'GCM96']


class Element:
    def __init__(self, name, attrs=None, values=None):
        self.name = name
        self.attrs = sorted((attrs or {}).items())
        self.values = values or []
        self.children = []

    def add(self, child):
        self.children.append(child)
        return child


def dh_values():
    text = open(os.path.join(ROOT, 'src', 'kvgss', 'alg', 'dh_groups.cpp')).read()
    groups = {}
    for m in re.finditer(r'\{(\d+),\s*((?:"[0-9A-F]*"\s*)+),\s*((?:"[0-9A-F]*"\s*)+)\}', text):
        join = lambda s: ''.join(re.findall(r'"([0-9A-F]*)"', s))
        groups[int(m.group(1))] = (join(m.group(2)), join(m.group(3)))
    p640, g640 = groups[640]
    p2048, g2048 = groups[2048]
    assert len(p640) == len(g640) == 160 and len(p2048) == len(g2048) == 512
    return {'DHKeyP': p640, 'DHKeyG': g640, 'DHKeyP2048': p2048, 'DHKeyG2048': g2048}


def properties():
    rows = []
    for line in open(os.path.join(HERE, 'mechanism_properties.txt')):
        if not line.strip():
            continue
        cells = line.split()
        rows.append((cells[0], int(cells[1]), cells[2:]))
    return rows


def build_tree():
    dh = dh_values()
    rows = properties()
    root = Element('KvgssConfigFile')
    root.add(Element('Header', {'ConfigFileType': 'User', 'Version': '1'}, ['']))
    mechs = root.add(Element('Mechanisms'))
    for i, (name, iface, lib, prefix, oid) in enumerate(MECHANISMS):
        m = mechs.add(Element('Mechanism', {'Name': name, 'InterfaceType': iface, 'LibraryName': lib,
                                            'Prefix': prefix, 'ObjectId': oid}))
        props = {}
        for pname, _, cells in rows:
            cell = cells[i]
            if cell == '-':
                continue
            props[pname] = '' if cell == '""' else dh[pname] if cell.startswith('$') else cell
        m.add(Element('MechanismProperties', props))
        if name in MECHQOP:
            m.add(Element('MechQop', {'Value': 'Default'}, [' '.join(MECHQOP[name])]))
        if name == 'KVNEGO':
            for oid_ in NEGOTIATED:
                m.add(Element('NegotiatedMechanism', {'ObjectId': oid_, 'Enable': 'yes'}))
        if name == 'JWT':
            m.add(Element('JwtMechAlgorithms', {}, [' '.join(v for v, _, _ in JWT_ALGS)]))
    legal = root.add(Element('LegalValues'))
    for vname, entries in VOCABULARIES:
        if entries is None:
            entries = [(n, i) for n, i, _ in rows] + UNUSED_PROPERTIES
        legal.add(Element(vname, {n: str(v) for n, v in entries}, ['']))
    for wname, words in WORD_LISTS:
        legal.add(Element(wname, {}, [words]))
    gq = root.add(Element('GlobalQOPs'))
    for mode in GLOBAL_QOP_MODES:
        for bits in KEYS:
            sha = 'SHA1' if mode == 'CBC' else 'SHA2'
            gq.add(Element('GlobalQOP', {
                'Value': qop(bits, mode, sha), 'ConfidentialityAlgorithm': 'AES', 'KeyLength': f'K{bits}',
                'Mode': mode, 'Padding': 'PKCS5Padding', 'IntegrityAlgorithm': 'SHA1' if sha == 'SHA1' else 'SHA256',
                'KeyExchangeAlgorithm': 'DH', 'KeyLengthP': 'K2048'}))
    ja = root.add(Element('JWTAlgorithms'))
    for value, alg, kind in JWT_ALGS:
        ja.add(Element('JWTAlgorithm', {'Value': value, 'JWTAlgorithmName': alg, 'JWTAlgorithmType': kind}))
    return root


def serialise(root):
    # Level-by-level order, so every parent precedes its children and each
    # element's children are consecutive.
    order = [(root, 0, 0)]
    i = 0
    while i < len(order):
        el, depth, _ = order[i]
        for c in el.children:
            order.append((c, depth + 1, i))
        i += 1
    index = {id(el): n for n, (el, _, _) in enumerate(order)}

    strings = bytearray(b'\0')
    offsets = {'': 0}
    def s(text):
        if text not in offsets:
            offsets[text] = len(strings)
            strings.extend(text.encode('ascii') + b'\0')
        return offsets[text]

    elements, attrs, values = [], [], []
    for el, depth, parent in order:
        first_child = index[id(el.children[0])] if el.children else len(order)
        name = s(el.name)
        first_attr = len(attrs)
        for k, v in el.attrs:
            attrs.append((s(k), s(v)))
        first_value = len(values)
        for v in el.values:
            values.append(s(v))
        elements.append((depth, parent, name, first_child, len(el.children), first_attr, len(el.attrs),
                         first_value, len(el.values)))
    while len(strings) % 4:
        strings.append(0)

    elem_off = 44
    attr_off = elem_off + 36 * len(elements)
    value_off = attr_off + 8 * len(attrs)
    str_off = value_off + 4 * len(values)
    out = bytearray(struct.pack('<11I', 2, 0, elem_off, len(elements) - 1, attr_off, len(attrs) - 1, value_off,
                                len(values) - 1, str_off, len(offsets) - 1, len(strings)))
    for e in elements:
        out += struct.pack('<9I', *e)
    for a in attrs:
        out += struct.pack('<2I', *a)
    for v in values:
        out += struct.pack('<I', v)
    out += strings
    return bytes(out)


def render(image):
    lines = ['// Generated by gen_builtin_config.py from its tables; do not edit.',
             f'// {len(image)} bytes.',
             'alignas(4) constexpr unsigned char kBuiltinConfigImage[] = {']
    for i in range(0, len(image), 16):
        lines.append('    ' + ' '.join(f'0x{b:02x},' for b in image[i:i + 16]))
    lines.append('};')
    return '\n'.join(lines) + '\n'


def main():
    text = render(serialise(build_tree()))
    path = os.path.join(HERE, 'builtin_config.inc')
    if '--check' in sys.argv:
        current = open(path).read() if os.path.exists(path) else ''
        if current != text:
            print('builtin_config.inc is stale: run gen_builtin_config.py', file=sys.stderr)
            return 1
        return 0
    open(path, 'w').write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
