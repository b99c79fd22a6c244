"""A Kerberos connect from a notebook: a throw-away realm with its KDC on
loopback, the user's ticket in its own cache, and the test gateway accepting
with its service keytab."""
import os
import shutil
import socket
import subprocess
import time

import pytest

from conftest import KERNEL_BIN, free_port, unavailable
from test_cells import of_type, run, start
from test_dictionary import GATEWAY_BIN

REALM = "KV.TEST"
KDC_PROGRAMS = ["/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/sbin/krb5kdc", "/usr/bin/kinit"]


def wait_for(port, proc, log):
    deadline = time.time() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            assert proc.poll() is None and time.time() < deadline, log.read_text()
            time.sleep(0.05)


@pytest.fixture
def realm(tmp_path, monkeypatch):
    missing = [p for p in KDC_PROGRAMS if not shutil.which(p)]
    if missing:
        unavailable("no KDC programs: %s (package krb5-kdc)" % ", ".join(missing))
    d = tmp_path / "realm"
    d.mkdir()
    port = free_port()
    (d / "krb5.conf").write_text(
        "[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
        " dns_canonicalize_hostname = false\n rdns = false\n udp_preference_limit = 1\n"
        "[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n" % (REALM, REALM, port))
    (d / "kdc.conf").write_text(
        "[kdcdefaults]\n kdc_listen = 127.0.0.1:%d\n kdc_tcp_listen = 127.0.0.1:%d\n"
        "[realms]\n %s = {\n  database_name = %s/principal\n  key_stash_file = %s/stash\n"
        "  acl_file = %s/kadm5.acl\n }\n" % (port, port, REALM, d, d, d))
    env = {"KRB5_CONFIG": str(d / "krb5.conf"), "KRB5_KDC_PROFILE": str(d / "kdc.conf"),
           "KRB5CCNAME": "FILE:%s" % (d / "ccache"), "KRB5_KTNAME": "FILE:%s" % (d / "gateway.keytab"),
           "KRB5RCACHETYPE": "none"}
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    setup = open(d / "setup.log", "w")
    subprocess.run(["kdb5_util", "-r", REALM, "create", "-s", "-P", "test-master-key"], check=True,
                   stdout=setup, stderr=subprocess.STDOUT)
    queries = ["addprinc -pw alice-pw alice"]
    for service in ("KORVELIN/localhost", "KORVELIN/127.0.0.1"):
        queries += ["addprinc -randkey " + service, "ktadd -k %s %s" % (d / "gateway.keytab", service)]
    for q in queries:
        subprocess.run(["kadmin.local", "-r", REALM, "-q", q], check=True, stdout=setup, stderr=subprocess.STDOUT)
    log = d / "kdc.log"
    kdc = subprocess.Popen(["krb5kdc", "-n", "-r", REALM], stdout=open(log, "w"), stderr=subprocess.STDOUT)
    try:
        wait_for(port, kdc, log)
        yield d
    finally:
        kdc.terminate()
        kdc.wait(timeout=10)
        setup.close()


@pytest.fixture
def krb5_gateway(realm, tmp_path):
    scenario = tmp_path / "scenario.json"
    scenario.write_text('{"logonMech": "krb5"}')
    port = free_port()
    log = tmp_path / "gateway.log"
    proc = subprocess.Popen([GATEWAY_BIN, "--listen", "127.0.0.1:%d" % port, "--sqlite", str(tmp_path / "shop.db"),
                             "--scenario", str(scenario)], stdout=open(log, "w"), stderr=subprocess.STDOUT)
    deadline = time.time() + 10
    while "listening on" not in log.read_text():
        assert proc.poll() is None and time.time() < deadline, log.read_text()
        time.sleep(0.05)
    yield port
    proc.terminate()
    proc.wait(timeout=10)


def test_connect_with_the_users_kerberos_ticket(realm, krb5_gateway, kernel_env, kernel_manager, tmp_path,
                                                monkeypatch):
    site = tmp_path / "site.yaml"
    site.write_text("""connectionManagementAllowed: "true"
connectionProfiles:
  - connectionName: corp
    databaseHostOrIP: 127.0.0.1
    databaseUserName: alice
    creationOption: Create
    connectionProperties:
      dbsport: "%d"
      logmech: KRB5
""" % krb5_gateway)
    monkeypatch.setenv("KV_CONFIG", str(site))
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        # No ticket yet: the logon step reports that there are no credentials.
        reply, _ = run(client, "%connect corp")
        assert reply["status"] == "error" and "0x8009030E" in reply["evalue"], reply
        subprocess.run(["kinit", "alice"], input=b"alice-pw\n", check=True, capture_output=True)
        reply, _ = run(client, "%connect corp")
        assert reply["status"] == "ok", reply
        reply, msgs = run(client, "SELECT 40 + 2 AS answer")
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result"), msgs
    finally:
        client.stop_channels()
        out.close()
