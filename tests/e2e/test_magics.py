"""Help, %lsmagic, SQL snippets and the connect magic, end to end."""
import json

import pytest

from conftest import KERNEL_BIN
from test_cells import MIME, kernel, of_type, run, scripted, start  # noqa: F401 (fixtures)


@pytest.fixture
def site_kernel(kernel_env, kernel_manager, tmp_path, monkeypatch):
    """The real kernel with a site profile file holding the profile "site"."""
    site = tmp_path / "site.yaml"
    site.write_text("connectionManagementAllowed: \"false\"\n"
                    "connectionProfiles:\n"
                    "  - connectionName: site\n"
                    "    databaseHostOrIP: 127.0.0.1\n"
                    "    databaseUserName: demo\n"
                    "    creationOption: Create\n")
    monkeypatch.setenv("KV_CONFIG", str(site))
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    yield client
    client.stop_channels()
    out.close()


def stream_text(msgs):
    return "".join(m["content"]["text"] for m in of_type(msgs, "stream"))


def test_lsmagic_lists_what_runs(kernel):
    reply, msgs = run(kernel, "%lsmagic")
    assert reply["status"] == "ok"
    listed = stream_text(msgs).splitlines()
    assert listed[:6] == ["%addconnect", "%connect", "%disconnect", "%rmconnect", "%chconnect", "%lsconnect"]
    assert listed.index("%quickref") == listed.index("%help") - 1
    # A command of another subsystem answers clearly until its handler lands.
    if "%chart" not in listed:
        reply, _ = run(kernel, "%chart x=a, y=b")
        assert reply["evalue"] == "'%chart' is not available in this build"


def test_help_is_markdown(kernel):
    reply, msgs = run(kernel, "%help connect")
    assert reply["status"] == "ok"
    (result,) = of_type(msgs, "execute_result")
    text = result["content"]["data"]["text/markdown"]
    assert text.startswith("#### %connect\nConnect to a Quillon system and/or make the connection active")
    assert "%connect | %%connect" in text

    reply, _ = run(kernel, "%help Connect")
    assert (reply["status"], reply["evalue"]) == ("error", "'Connect' is not a valid command")

    reply, msgs = run(kernel, "%help rowcount")
    assert stream_text(msgs) == "Current Rowcount not set. Every row is kept; a result's views show the first 50."


def test_snippets(kernel):
    reply, msgs = run(kernel, "SELECT?")
    assert reply["status"] == "ok"
    text = stream_text(msgs)
    assert text.startswith("CREATE MACRO (SELECT):\n   CREATE MACRO ")
    assert "\n\nSELECT (JOIN):\n   SELECT " in text
    assert not of_type(msgs, "execute_result")

    reply, _ = run(kernel, "frobnicate?")
    assert reply["evalue"] == "No SQL snippet found for 'frobnicate?'"


def test_connect_errors(kernel):
    reply, msgs = run(kernel, "%connect prod, password=secret")
    assert reply["evalue"] == "PASSWORD is not a supported parameter"
    # The echo of the cell never shows a password.
    (echo,) = of_type(msgs, "execute_input")
    assert "secret" not in echo["content"]["code"] and echo["content"]["code"].startswith("%connect prod")
    _, msgs = run(kernel, "%connect prod, logdata=token=tok-5521")
    (echo,) = of_type(msgs, "execute_input")
    assert echo["content"]["code"] == "%connect prod, logdata=********"
    reply, _ = run(kernel, "%connect prod, rowcount=x1")
    assert reply["evalue"] == 'Error getting rowcount: parsing "x1": invalid syntax'
    reply, _ = run(kernel, "%connect nosuch")
    assert (reply["status"], reply["evalue"]) == ("error", "Connection 'nosuch' does not exist")


def answering(value, prompts):
    def answer(client, req):
        prompts.append(req["content"])
        # As jupyter console and the classic Notebook answer: jupyter_client's
        # own call, whose reply names no parent.
        client.input(value)
    return answer


def test_connect_with_password_prompt_then_sql(scripted, kernel_env, tmp_path):
    """The scripted build's profile "prod" logs on with the password "secret"."""
    reply, _ = run(scripted, "%connect nosuch")
    assert reply["evalue"] == "Connection 'nosuch' does not exist"

    prompts = []
    reply, msgs = run(scripted, "%connect prod", stdin=answering("wrong", prompts))
    assert [(p["prompt"], p["password"]) for p in prompts] == [("Password:", True)]
    assert (reply["status"], reply["evalue"]) == (
        "error", "[Error 8017] The UserId, Password or Account is invalid.")

    # The kernel stays usable, and the right password connects.
    prompts.clear()
    reply, msgs = run(scripted, "%connect prod, rowcount=2", stdin=answering("secret", prompts))
    assert reply["status"] == "ok"
    assert stream_text(msgs) == (
        "Success: 'prod' connection established and activated for user 'demo', "
        "with default database 'demo'\n")

    reply, msgs = run(scripted, "SELECT ROWS 3")
    assert reply["status"] == "ok"
    assert of_type(msgs, "execute_result")[0]["content"]["data"][MIME].startswith("id,name\n")

    _, msgs = run(scripted, "%help currentdb")
    assert stream_text(msgs) == "Current Database is 'demo'"
    _, msgs = run(scripted, "%help rowcount")
    assert stream_text(msgs) == "Current Rowcount = 2"

    # The cell form reuses the connection, the active one, and runs its body.
    reply, msgs = run(scripted, "%%connect prod\nSELECT ROWS 4")
    assert reply["status"] == "ok"
    assert stream_text(msgs) == "Connected: 'prod' connection used for user 'demo' (the active connection)\n"
    md = json.loads(of_type(msgs, "execute_result")[0]["content"]["metadata"][MIME])
    assert md["totalRowCount"] == 4

    logs = (tmp_path / "kernel.out").read_text()
    for f in kernel_env.data_dir.rglob("*.log"):
        logs += f.read_text()
    assert "wrong" not in logs and "secret" not in logs


def test_connect_site_profile_asks_for_the_password(site_kernel, kernel_env, tmp_path):
    prompts = []
    reply, msgs = run(site_kernel, "%connect site", stdin=answering("pw-7731", prompts))
    assert [(p["prompt"], p["password"]) for p in prompts] == [("Password:", True)]
    # The driver tries the site's database, which nothing serves here.
    assert reply["status"] == "error"
    assert "Failed to connect to 127.0.0.1" in reply["evalue"]
    assert "pw-7731" not in json.dumps([m["content"] for m in msgs]) + reply["evalue"]

    # Connection management is not allowed by the site file.
    _, msgs = run(site_kernel, "%lsmagic")
    assert "%addconnect" not in stream_text(msgs)
    reply, _ = run(site_kernel, "%addconnect name=x, host=h")
    assert reply["evalue"] == "'%addconnect' is not a supported command"

    logs = (tmp_path / "kernel.out").read_text()
    for f in kernel_env.data_dir.rglob("*.log"):
        logs += f.read_text()
    assert "pw-7731" not in logs
