"""Stored result-set magics on the real kernel: a SELECT through the driver
to the test gateway, then %table, %meta and %chart on its stored result."""
import json

from conftest import KERNEL_BIN
from test_cells import MIME, of_type, run, start
from test_magics import answering
from test_run_setup import demo, set_up  # noqa: F401  (the demo fixture)

VEGA = "application/vnd.vegalite.v3+json"


def printed(msgs):
    return "".join(m["content"]["text"] for m in of_type(msgs, "stream"))


def test_table_meta_and_chart_on_a_stored_result(demo, kernel_env, kernel_manager, tmp_path, monkeypatch):
    monkeypatch.setenv("KV_CONFIG", set_up(demo))
    password = (tmp_path / "demo" / "password").read_text()
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        reply, _ = run(client, "%connect demo", stdin=answering(password, []))
        assert reply["status"] == "ok", reply
        reply, _ = run(client, "SELECT id, name, city FROM customers ORDER BY id")
        assert reply["status"] == "ok", reply
        folder = next((kernel_env.data_dir / "Resultsets").iterdir())

        reply, msgs = run(client, "%table")
        assert reply["status"] == "ok", reply
        [result] = of_type(msgs, "execute_result")
        assert result["content"]["data"][MIME] == (
            '"id","name","city"\n"1","Ada","London"\n"2","Grace","New York"\n"3","Linus","Helsinki"')
        md = json.loads(result["content"]["metadata"][MIME])
        assert md["chunkID"] == "00001" and md["totalRowCount"] == 3 and md["resultSetID"].endswith(folder.name)

        reply, msgs = run(client, "%meta " + folder.name)
        assert reply["status"] == "ok", reply
        text = printed(msgs)
        assert "Rows:          3" in text and "Parts:         1\n" in text and "    name: " in text, text

        reply, msgs = run(client, "%chart name, id, mark=point")
        assert reply["status"] == "ok", reply
        [chart] = of_type(msgs, "execute_result")
        spec = chart["content"]["data"][VEGA]
        assert spec["mark"] == {"type": "point", "color": "#4C78A8"}
        assert spec["encoding"]["x"]["field"] == "name" and spec["encoding"]["y"]["field"] == "id"
        assert spec["data"]["values"] == (folder / "results.csv").read_text()
        saved = kernel_env.data_dir / "Charts" / (folder.name + ".json")
        assert json.loads(saved.read_text())["data"]["url"] == "..\\Resultsets\\%s\\results.csv" % folder.name

        reply, msgs = run(client, "%chart spec=" + folder.name + ".json")
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result")[0]["content"]["data"][VEGA]["data"]["values"] == spec["data"]["values"]

        # The column analyses reach the data dictionary over the active
        # profile; the demo database has no analytic library.
        reply, _ = run(client, "%valueanalysis dbname=demo, tablename=customers, zeblocation=zeb")
        assert (reply["status"], reply["evalue"]) == ("error", "fn parameter is required"), reply
        reply, _ = run(client, "%valueanalysis fn=f, dbname=demo, tablename=customers, zeblocation=zeb")
        assert reply["status"] == "error" and reply["evalue"].startswith("Error getting values for zeb = 'zeb'"), reply

        reply, _ = run(client, "%table chunk=x")
        assert (reply["status"], reply["evalue"]) == ("error", 'parsing "x": invalid syntax'), reply
        _, msgs = run(client, "%lsmagic")
        listed = printed(msgs)
        for word in ("%table\n", "%meta\n", "%chart\n", "%savecolumn\n"):
            assert word in listed, listed
    finally:
        client.stop_channels()
        out.close()


def test_removed_folders_are_missing_and_the_most_recent_is_one_that_is_there(demo, kernel_env, kernel_manager,
                                                                              tmp_path, monkeypatch):
    monkeypatch.setenv("KV_CONFIG", set_up(demo))
    password = (tmp_path / "demo" / "password").read_text()
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        reply, _ = run(client, "%connect demo", stdin=answering(password, []))
        assert reply["status"] == "ok", reply
        for sql in ("SELECT id, name FROM customers WHERE id < 3 ORDER BY id", "SELECT city FROM customers"):
            reply, msgs = run(client, sql)
            assert reply["status"] == "ok", reply
        second = json.loads(of_type(msgs, "execute_result")[0]["content"]["metadata"][MIME])
        folder = kernel_env.data_dir / "Resultsets" / second["resultSetID"].split("\\")[-1]
        # What a failed run, or a history delete stopped after the folders,
        # leaves: the entry without its folder.
        for f in folder.iterdir():
            f.unlink()
        folder.rmdir()

        hid = second["historyID"]
        for cell in (f"%table {hid}", f"%meta {hid}"):
            reply, _ = run(client, cell)
            assert reply["status"] == "error" and reply["evalue"].endswith(
                f": The files of result set {hid} are missing: {folder} does not exist"), reply
        reply, msgs = run(client, "%table")
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result")[0]["content"]["data"][MIME] == (
            '"id","name"\n"1","Ada"\n"2","Grace"')
        reply, msgs = run(client, "%chart name, id")
        assert reply["status"] == "ok", reply
        assert of_type(msgs, "execute_result")[0]["content"]["data"][VEGA]["encoding"]["x"]["field"] == "name"
    finally:
        client.stop_channels()
        out.close()
