"""The demo set-up through jupyter_client's blocking client, called the way
`jupyter console` calls it: is_complete before running a line,
execute_interactive with a stdin hook that answers through `input()`."""
import json
import sqlite3

from conftest import KERNEL_BIN
from test_cells import start
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

TIMEOUT = 60


def interact(client, code, answers=()):
    """Runs `code` as the console does; returns (reply content, iopub
    messages, prompts asked). Each prompt is answered with the next of
    `answers` through client.input()."""
    outputs, prompts = [], []
    left = list(answers)

    def on_prompt(msg):
        prompts.append(msg["content"])
        client.input(left.pop(0) if left else "")

    reply = client.execute_interactive(code, timeout=TIMEOUT, allow_stdin=True, stdin_hook=on_prompt,
                                       output_hook=outputs.append)
    return reply["content"], outputs, prompts


def test_console_runs_a_line_at_once_and_answers_prompts(demo, kernel_env, kernel_manager, tmp_path,  # noqa: F811
                                                         monkeypatch):
    site = set_up(demo)
    password = (tmp_path / "demo" / "password").read_text()
    monkeypatch.setenv("KV_CONFIG", site)
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    seen = []
    try:
        # The console asks before running a line; "unknown" runs it on the
        # first Enter.
        msg_id = client.is_complete("SELECT * FROM customers")
        reply = client.get_shell_msg(timeout=TIMEOUT)
        assert reply["parent_header"]["msg_id"] == msg_id
        assert reply["content"] == {"status": "unknown"}

        content, outputs, prompts = interact(client, "%connect demo", [password])
        seen += outputs
        assert [(p["prompt"], p["password"]) for p in prompts] == [("Password:", True)]
        assert content["status"] == "ok", content
        assert "connection established and activated for user 'demo'" in "".join(
            m["content"].get("text", "") for m in outputs)

        content, outputs, _ = interact(client, "SELECT name, city FROM customers ORDER BY id")
        seen += outputs
        assert content["status"] == "ok", content
        (result,) = [m["content"] for m in outputs if m["msg_type"] == "execute_result"]
        data = result["data"]
        assert data["application/vnd.korvelin.resultset"].startswith('"name","city"\n"Ada","London"')
        plain = data["text/plain"].splitlines()
        # The folder is named from the root, as a shared notebook shows it.
        assert plain[0].startswith("3 rows; the result set is stored in Korvelin/Resultsets/"), plain[0]
        assert plain[1].split() == ["name", "|", "city"]
        assert plain[3].split() == ["Ada", "|", "London"] and plain[5].split() == ["Linus", "|", "Helsinki"]
        assert "<td>Grace</td><td>New York</td>" in data["text/html"]
        # The kernel's own metadata is unchanged beside the new views.
        md = json.loads(result["metadata"]["application/vnd.korvelin.resultset"])
        assert md["totalRowCount"] == 3

        # A confirmation prompt, answered the same way.
        db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
        try:
            (first,) = db.execute("SELECT min(id) FROM historyItem").fetchone()
        finally:
            db.close()
        content, outputs, prompts = interact(client, f"%rmhistory {first}", ["yes"])
        assert prompts and prompts[0]["password"] is False and "Are you sure" in prompts[0]["prompt"]
        assert content["status"] == "ok", content
        assert "Successfully removed 1 history item" in "".join(m["content"].get("text", "") for m in outputs)

        # An error reaches the console with a traceback it can print.
        content, outputs, _ = interact(client, "SELECT nosuchcol FROM nosuch")
        assert content["status"] == "error" and content["traceback"] == [content["evalue"]], content
        (err,) = [m["content"] for m in outputs if m["msg_type"] == "error"]
        assert "Object 'nosuch' does not exist." in "\n".join(err["traceback"])
    finally:
        client.stop_channels()
        out.close()

    logs = (tmp_path / "kernel.out").read_text()
    for f in kernel_env.data_dir.rglob("*.log"):
        logs += f.read_text()
    assert password not in json.dumps([m["content"] for m in seen]) and password not in logs
