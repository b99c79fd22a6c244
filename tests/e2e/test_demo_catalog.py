"""The data dictionary and catalog-name completion on the demo set-up."""
import json

from conftest import KERNEL_BIN
from test_cells import of_type, run, start
from test_completion import reply_to
from test_magics import answering
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)


def answer(client, code):
    reply, msgs = run(client, code)
    assert reply["status"] == "ok", (code, reply)
    result = of_type(msgs, "execute_result")
    assert result, (code, msgs)
    return json.loads(result[0]["content"]["data"]["application/json"])


def test_the_demo_catalog_lists_its_tables(demo, kernel_env, kernel_manager, tmp_path, monkeypatch):  # noqa: F811
    site = set_up(demo)
    password = (tmp_path / "demo" / "password").read_text()
    monkeypatch.setenv("KV_CONFIG", site)
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        reply, _ = run(client, "%connect demo", stdin=answering(password, []))
        assert reply["status"] == "ok", reply

        dbs = answer(client, "%databases connectname=demo")["databases"]
        assert [d["name"] for d in dbs] == ["demo"], dbs
        tables = answer(client, "%tables connectname=demo, dbname=demo")["tables"]
        assert [(t["name"], t["type"]) for t in tables] == [("customers", "T"), ("orders", "T")], tables
        columns = answer(client, "%columns connectname=demo, dbname=demo, tablename=orders")["columns"]
        assert [(c["name"], c["columnType"]) for c in columns] == [
            ("id", "INTEGER"), ("customer_id", "INTEGER"), ("amount", "DECIMAL"), ("ordered", "DATE")], columns
        assert answer(client, "%rowcount connectname=demo, dbname=demo, objectname=orders") == {"rowcount": 3}
        sample = answer(client, "%sampledata connectname=demo, dbname=demo, tablename=customers, samplesize=2")
        assert [c["name"] for c in sample["columns"]] == ["id", "name", "city"], sample
        assert len(sample["data"]) == 2 and sample["message"] == "Requested sample size of 2 returned.", sample
        ddl = answer(client, "%showddl connectname=demo, dbname=demo, type=TABLE, objectname=customers")["ddl"]
        assert ddl.startswith("CREATE TABLE customers ("), ddl
        dist = answer(client, "%columndist connectname=demo, dbname=demo, tablename=orders, columnname=id")
        assert sum(d["Count(*)"] for d in dist["columndists"]) == 3, dist
        reply, _ = run(client, "%tables connectname=demo, dbname=nosuch")
        assert reply["status"] == "ok", reply  # an unknown database has no tables

        code = "SELECT * FROM demo."
        c = reply_to(client, client.complete(code, len(code)))["content"]
        assert c["status"] == "ok", c
        assert {"customers", "orders"} <= set(c["matches"]), c
        assert c["cursor_start"] == len(code), c
        # Names come first where analysts type most, and a JOINed table's
        # alias, whose columns are not known, offers nothing, not a lone *.
        code = "SELECT c.name FROM customers c JOIN demo.orders o ON o."
        assert reply_to(client, client.complete(code, len(code)))["content"]["matches"] == []
        code = "SELECT c.name FROM customers c WHERE "
        matches = reply_to(client, client.complete(code, len(code)))["content"]["matches"]
        assert matches[:4] == ["city", "id", "name", "c"], matches[:10]
        assert not {"(", "+", "-", ":", "?", "@", "^"} & set(matches), matches
    finally:
        client.stop_channels()
        out.close()
