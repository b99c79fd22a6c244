"""A peer on the network path between the kernel and the database, holding
no key: the fault proxy in front of the test gateway relays every message
and, when told to, answers a protected request in the clear, as a forger can,
or announces an answer larger than the driver takes. The kernel must refuse
such an answer, say so in the cell at once, and not read it as a lost
connection (whose reconnect would ask for the password again)."""
import time

from conftest import KERNEL_BIN
from fault_proxy import CONNECT, START, FaultProxy, clear_success, oversized
from test_cells import of_type, run, start
from test_magics import answering
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

RESULTSET = "application/vnd.korvelin.resultset"


def test_clear_answers_to_protected_requests_are_refused_as_forgeries(demo, kernel_env, kernel_manager,  # noqa: F811
                                                                      tmp_path, monkeypatch):
    set_up(demo)
    password = (tmp_path / "demo" / "password").read_text()
    forger = FaultProxy(int(demo["KORVELIN_DEMO_PORT"]))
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
        forger.forge(CONNECT, clear_success)
        reply, _ = run(client, "%connect viaproxy", stdin=answering("wrong", []))
        assert reply["status"] == "error" and refused % "Connect" in reply["evalue"], reply
        assert forger.forged >= 1
        reply, _ = run(client, "SELECT 1")
        assert reply["evalue"] == "No active connection", reply

        forger.disarm()
        reply, _ = run(client, "%connect viaproxy", stdin=answering(password, []))
        assert reply["status"] == "ok", reply

        # Every request is protected (the profile's default). A forged or
        # oversized answer to a statement is reported as itself, at once,
        # with no reconnect (and so no prompt) in the same cell; the session
        # it came on is over, so the next cell asks for the password, logs
        # on again and runs.
        cases = [(clear_success, refused % "Start"),
                 (oversized, "message body of 209715200 bytes exceeds the maximum of 2097000 bytes")]
        for forge, error in cases:
            forger.forge(START, forge)
            prompts = []
            began = time.monotonic()
            reply, msgs = run(client, "SELECT COUNT(*) FROM customers", stdin=answering(password, prompts))
            assert reply["status"] == "error" and error in reply["evalue"], (error, reply)
            assert "Connection failure" not in reply["evalue"] and not of_type(msgs, "execute_result"), reply
            assert prompts == [] and time.monotonic() - began < 20, (error, prompts)

            forger.disarm()
            reply, _ = run(client, "SELECT COUNT(*) FROM customers", stdin=answering(password, prompts))
            assert [p["prompt"] for p in prompts] == [
                "Connection failure detected. Reconnect required for connection: viaproxy.\nRe-enter Password"]
            assert reply["status"] == "ok", reply
            reply, msgs = run(client, "SELECT COUNT(*) FROM customers")
            assert reply["status"] == "ok", reply
            data = of_type(msgs, "execute_result")[0]["content"]["data"]
            assert data.get(RESULTSET, data.get("text/plain")) == '"Count(*)"\n"3"', data
    finally:
        client.stop_channels()
        out.close()
        forger.stop()
