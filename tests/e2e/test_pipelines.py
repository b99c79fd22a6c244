"""Notebooks run by nbclient, as nbconvert --execute and pipelines run them:
a front end without a server file that never answers a prompt (its
execute requests say allow_stdin false)."""
import time

import nbclient
import nbformat
import pytest

from test_lifecycle import site_file, start_gateway
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

MIME = "application/vnd.korvelin.resultset"


def notebook(*cells):
    nb = nbformat.v4.new_notebook()
    nb.metadata["kernelspec"] = {"name": "korvelin", "display_name": "Korvelin SQL", "language": "Korvelin SQL"}
    nb.cells = [nbformat.v4.new_code_cell(c) for c in cells]
    return nb


def execute(nb, **hooks):
    nbclient.NotebookClient(nb, timeout=60, startup_timeout=90, kernel_name="korvelin", **hooks).execute()
    return nb


@pytest.fixture
def gateway(tmp_path, kernel_env):
    proc, log, port = start_gateway(tmp_path)
    yield port
    proc.terminate()
    proc.wait(timeout=60)
    log.close()


def test_a_connect_that_would_prompt_fails_at_once(gateway, tmp_path, monkeypatch):
    monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, gateway)))
    started = []
    nb = notebook("%connect shop")
    with pytest.raises(nbclient.exceptions.CellExecutionError) as failed:
        execute(nb, on_cell_execute=lambda **_: started.append(time.time()))
    took = time.time() - started[0]
    assert took < 2, took
    message = str(failed.value)
    assert "Password is required: this front end cannot answer prompts (it sent allow_stdin false)" in message
    assert "Connect from a front end that prompts" in message


def test_the_site_file_named_and_edited_after_a_first_start(demo, tmp_path, monkeypatch):  # noqa: F811
    execute(notebook("%lsmagic"))  # the first start in this folder, without a site file
    site = set_up(demo)  # the demo's site file, as scripts/run names it
    monkeypatch.setenv("KV_CONFIG", site)
    password = (tmp_path / "demo" / "password").read_text()
    # The navigator's connect takes the password as a parameter; the
    # profile's port is in its property text (dbs_port), which must survive.
    nb = execute(notebook("%%connect demo, navflag=1, password=%s" % password,
                          "SELECT name FROM customers ORDER BY id"))
    assert "'demo' connection established" in nb.cells[0].outputs[0]["text"], nb.cells[0].outputs
    assert nb.cells[1].outputs[0]["data"][MIME] == '"name"\n"Ada"\n"Grace"\n"Linus"'

    # A profile added to the file later is there at the next start.
    with open(site) as f:
        text = f.read()
    with open(site, "w") as f:
        f.write(text + text[text.index("  - connectionName: demo"):].replace("connectionName: demo",
                                                                           "connectionName: branch"))
    nb = execute(notebook("%%connect branch, navflag=1, password=%s" % password, "SELECT 2 AS two"))
    assert nb.cells[1].outputs[0]["data"][MIME] == '"two"\n"2"'


def test_the_views_hold_fifty_rows_or_the_row_limit_and_tell_nulls_apart(gateway, tmp_path, kernel_env, monkeypatch):
    monkeypatch.setenv("KV_CONFIG", str(site_file(tmp_path, gateway)))
    rows = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) "
            "SELECT x, 'row ' || x AS t FROM c")
    nulls = "SELECT NULL AS n, 'NULL' AS t, '' AS e, 'a' || char(13) || char(10) || 'b' AS lb"
    nb = execute(notebook("%connect shop, navflag=1, password=pw", rows, "%%connect shop, rowcount=100\n" + rows,
                          nulls))
    (result,) = nb.cells[1].outputs
    plain, html = result["data"]["text/plain"], result["data"]["text/html"]
    note = plain.splitlines()[0]
    # The note says where every row is, and how to have them all in a file.
    assert note.startswith("50 of 100000 rows shown; the whole result set is in Korvelin/Resultsets/"), note
    assert note.endswith("/results.csv; {fn korvelin_write_csv(<file>)} before the query exports every row to a "
                         "file of yours") and str(kernel_env.root) not in plain + html, note
    assert len(plain.splitlines()) == 1 + 2 + 50 and html.count("<tr><td>") == 50
    # The kernel's own bundle still carries the whole first chunk.
    assert result["data"][MIME].count("\n") == 1000

    # A row limit is what the views show, and the note says what it kept.
    connected, result = nb.cells[2].outputs
    assert connected["text"] == ("Connected: 'shop' connection used for user 'clerk' (the active connection); "
                                 "over plain TCP (sslmode=PREFER)\n")
    plain = result["data"]["text/plain"]
    note = plain.splitlines()[0]
    assert note.startswith("100 of 100000 rows shown; rowcount=100 kept 100 rows, in Korvelin/Resultsets/"), note
    assert note.endswith("exports all 100000 rows to a file of yours"), note
    assert len(plain.splitlines()) == 1 + 2 + 100 and result["data"]["text/html"].count("<tr><td>") == 100

    # A NULL stands apart from every text, a line break from the cell's lines.
    (result,) = nb.cells[3].outputs
    assert result["data"]["text/plain"].splitlines()[3] == "NULL | 'NULL' |   | a\u21b5b"
    assert "<td><i>NULL</i></td><td>&#39;NULL&#39;</td><td></td><td>a<br>b</td>" in result["data"]["text/html"]
    assert result["data"][MIME].splitlines()[1] == ',"NULL","","a'
