"""%dataload through the real driver into the test gateway's SQLite file."""
import sqlite3

from conftest import KERNEL_BIN
from test_cells import of_type, run, start
from test_magics import answering, stream_text
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)


def test_dataload_loads_a_csv_under_the_root(demo, kernel_env, kernel_manager, tmp_path, monkeypatch):  # noqa: F811
    site = set_up(demo)
    password = (tmp_path / "demo" / "password").read_text()
    monkeypatch.setenv("KV_CONFIG", site)
    (kernel_env.root / "people.csv").write_text(
        'id,name,score,born\n1,Ada,9.5,1985-12-10\n2,"Hopper, Grace",8.25,1996-12-09\n3,Linus,,1969-12-28\n')
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        reply, _ = run(client, "%connect demo", stdin=answering(password, []))
        assert reply["status"] == "ok", reply
        reply, _ = run(client, "CREATE TABLE people (id INTEGER, name VARCHAR(40), score FLOAT, born DATE)")
        assert reply["status"] == "ok", reply

        reply, msgs = run(client, "%dataload people, people.csv, database=demo, skiprows=1")
        assert reply["status"] == "ok", reply
        text = stream_text(msgs)
        path = str(kernel_env.root / "people.csv")
        assert text.startswith("Using database: demo\n"), text
        assert "Data Load: Number Rows Loaded = 3, Elapsed Time = " in text, text
        assert text.endswith("Success Loading Data: from file,'%s', into table, demo.people." % path), text

        reply, msgs = run(client, "SELECT id, name, score, born FROM people ORDER BY id")
        assert reply["status"] == "ok", reply
        rows = of_type(msgs, "execute_result")[0]["content"]["data"]["application/vnd.korvelin.resultset"]
        assert rows.splitlines()[:3] == ['"id","name","score","born"', '"1","Ada","9.5","1985-12-10"',
                                         '"2","Hopper, Grace","8.25","1996-12-09"'], rows

        # A header loaded as data is refused by the INTEGER column, and
        # nothing of the failed load stays.
        reply, msgs = run(client, "%dataload people, people.csv, database=demo")
        assert reply["status"] == "error", reply
        assert "Row number '1', Column Name 'id', Data Value = 'id'" in reply["evalue"], reply
        assert "Files sent" not in stream_text(msgs), msgs
        # A bulk load wants an empty table; into an empty one it loads the
        # same rows as the batch inserts did.
        reply, _ = run(client, "%dataload people, people.csv, database=demo, skiprows=1, mode=fast")
        assert reply["status"] == "error", reply
        assert "people is not empty. Table must be empty for Pour Welling" in reply["evalue"], reply
        reply, _ = run(client, "CREATE TABLE bulkpeople (id INTEGER, name VARCHAR(40), score FLOAT, born DATE)")
        assert reply["status"] == "ok", reply
        reply, msgs = run(client, "%dataload bulkpeople, people.csv, database=demo, skiprows=1, mode=fast")
        assert reply["status"] == "ok", reply
        text = stream_text(msgs)
        assert " Start Fast Loading...\n" in text, text
        assert "Data Load: Number Rows Loaded = 3, Elapsed Time = " in text, text
        reply, msgs = run(client, "SELECT id, name, score, born FROM bulkpeople ORDER BY id")
        assert reply["status"] == "ok", reply
        rows = of_type(msgs, "execute_result")[0]["content"]["data"]["application/vnd.korvelin.resultset"]
        assert rows.splitlines() == ['"id","name","score","born"', '"1","Ada","9.5","1985-12-10"',
                                     '"2","Hopper, Grace","8.25","1996-12-09"', '"3","Linus",,"1969-12-28"'], rows
        # A load the database refuses after its rows went out names its file.
        (kernel_env.root / "twice.csv").write_text("7\n8\n7\n")
        reply, _ = run(client, "CREATE TABLE once (a INTEGER NOT NULL PRIMARY KEY)")
        assert reply["status"] == "ok", reply
        reply, msgs = run(client, "%dataload once, twice.csv, database=demo")
        assert reply["status"] == "error" and "[Error 2801]" in reply["evalue"], reply
        assert "Files sent to the database: %s\n" % (kernel_env.root / "twice.csv") in stream_text(msgs), msgs
        for path, rule in (("../elsewhere.csv", "lies outside the JupyterLab root"),
                           ("Korvelin/Config/userinfo.db", "lies in the kernel's data folder")):
            reply, _ = run(client, "%%dataload people, %s, database=demo" % path)
            assert reply["status"] == "error" and "FILEPATH refused: " in reply["evalue"], reply
            assert rule in reply["evalue"], reply

        reply, msgs = run(client, "SELECT COUNT(*) AS n FROM people")
        rows = of_type(msgs, "execute_result")[0]["content"]["data"]["application/vnd.korvelin.resultset"]
        assert rows == '"n"\n"3"', rows
    finally:
        client.stop_channels()
        out.close()

    db = sqlite3.connect(str(kernel_env.data_dir / "Config" / "userinfo.db"))
    try:
        results = [r for (r,) in db.execute(
            "SELECT result FROM historyItem WHERE destination = 'Korvelin Data Load' ORDER BY id")]
    finally:
        db.close()
    assert results[0] == "Success: Data Load", results
    assert results[1].startswith("Failed: Data Load\nDATA LOAD ERROR: Processing data binding"), results
    assert results[2] == "Success: Data Load", results
    assert results[3].startswith("Failed: Data Load\nRunBatch failed: "), results
