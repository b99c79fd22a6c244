"""Help, %lsmagic, SQL snippets and the connect magic, end to end."""
from test_cells import kernel, of_type, run  # noqa: F401 (kernel is a fixture)


def stream_text(msgs):
    return "".join(m["content"]["text"] for m in of_type(msgs, "stream"))


def test_lsmagic_lists_what_runs(kernel):
    reply, msgs = run(kernel, "%lsmagic")
    assert reply["status"] == "ok"
    listed = stream_text(msgs).splitlines()
    assert listed[:2] == ["%connect", "%var"]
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
    assert stream_text(msgs) == "Current Rowcount not set. Display all rows."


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
    reply, _ = run(kernel, "%connect prod, rowcount=x1")
    assert reply["evalue"] == 'Error getting rowcount: parsing "x1": invalid syntax'
    reply, _ = run(kernel, "%connect nosuch")
    assert reply["status"] == "error"
    assert reply["evalue"] == "Unable to connect: connection profiles are not available in this build"
