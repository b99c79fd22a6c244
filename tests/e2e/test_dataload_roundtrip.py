"""A CSV file loaded with %dataload and read back through the kernel is the file.

Each loadable column type gets the values that loads have changed silently
before (NULLs and blanks, CRLFs inside quotes, binary values of different
lengths in one batch, FLOAT edge values, zones just west of UTC, one-digit
hours, long texts), loaded in both modes through the real driver into the test
gateway; what a SELECT shows must equal the file, value for value, read as the
column's type reads it (a CHAR's blanks, a time's fraction digits and a hex
digit's case are its form, not its value). A field that cannot go in is
refused with its row and column named.
"""
import csv
import io
import re
from decimal import Decimal

from conftest import KERNEL_BIN
from test_cells import MIME, of_type, run, start
from test_magics import answering
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

MOMENT = re.compile(r"^(\d{4}-\d{2}-\d{2} )?(\d{1,2}):(\d{2}):(\d{2})(?:[.,](\d{1,6}))?([+-]\d{2}:\d{2})?$")


def moment(text):
    m = MOMENT.match(text)
    assert m, text
    date, h, mi, s, frac, zone = m.groups()
    return date, int(h), int(mi), int(s), int((frac or "").ljust(6, "0")), zone or "+00:00"


def byte_value(width):
    return lambda text: text.lower().removeprefix("0x").ljust(2 * width, "0")


READ = {
    "text": lambda t: t,
    "char": lambda t: t.rstrip(" "),
    "int": lambda t: int(Decimal(t)),
    "float": float,
    "decimal": Decimal,
    "moment": moment,
    "period": lambda t: tuple(moment(end) if ":" in end else end for end in t.split(",")),
    "interval": lambda t: t.strip(),
}

# name, declared type, how a value reads, then one field per row of the file.
LONG = "é" * 8000 + "x" * 15000  # 31,000 bytes: within what a fast load takes
COLUMNS = [
    ("c", "CHAR(5)", "char", ["ab", "", "äöü", "abcde"]),
    ("v", "VARCHAR(200)", "text", ["plain", "   ", "two\r\nlines, \"quoted\"\r\n", "trailing CR\r"]),
    ("lt", "VARCHAR(32000)", "text", ["short", "", LONG, "x"]),
    ("b", "BYTE(3)", byte_value(3), ["0a0b0c", "", "00", "0xff"]),
    ("vb", "VARBYTE(10)", byte_value(0), ["0a0b0c", "", "00", "00ff00ff00ff00ff00ff"]),
    ("i1", "BYTEINT", "int", ["-128", "", "127", "0"]),
    ("i2", "SMALLINT", "int", ["-32768", "", "32767", "-1"]),
    ("i4", "INTEGER", "int", ["-2147483648", "", "2147483647", "7"]),
    ("i8", "BIGINT", "int", ["-9223372036854775808", "", "9223372036854775807", "1e3"]),
    ("f", "FLOAT", "float", ["0.1", "", "16777217", "1.7976931348623157e308"]),
    ("f2", "FLOAT", "float", ["-0", "", "4.9e-324", "3e-5"]),
    ("d", "DECIMAL(18,4)", "decimal", ["-12345678901.1234", "", "0.5", "1.25"]),
    ("n", "NUMBER(20,5)", "decimal", ["12345.6789", "", "-0.00001", "100"]),
    ("da", "DATE", "text", ["2024-02-29", "", "1899-12-31", "9999-12-31"]),
    ("t", "TIME(6)", "moment", ["1:02:03", "", "23:59:59.999999", "0:00:00,5"]),
    ("ts", "TIMESTAMP(6)", "moment", ["2024-02-29 1:02:03.5", "", "1999-12-31 23:59:59", "2000-01-01 00:00:00"]),
    ("tz", "TIME(0) WITH TIME ZONE", "moment", ["10:00:00-00:30", "", "1:02:03+14:00", "23:59:59-00:01"]),
    ("sz", "TIMESTAMP(2) WITH TIME ZONE", "moment",
     ["2024-01-01 00:00:00-00:30", "", "2024-02-29 9:30:00.25+05:30", "1999-12-31 23:59:59-12:00"]),
    ("pd", "PERIOD(DATE)", "period", ["2024-01-01,2024-12-31", "", "1999-12-31,2000-01-01", "2024-02-29,2024-03-01"]),
    ("pz", "PERIOD(TIME(0) WITH TIME ZONE)", "period",
     ["10:00:00-00:30,11:00:00+00:00", "", "1:00:00-00:59,02:00:00-00:01", "00:00:00+14:00,23:59:59-12:00"]),
    ("ps", "PERIOD(TIMESTAMP(6))", "period",
     ["2024-01-01 00:00:00,2024-01-01 23:59:59.123456", "", "1999-12-31 1:02:03,2000-01-01 00:00:00", ""]),
    ("pt", "PERIOD(TIME(6))", "period", ["1:02:03,23:59:59.999999", "", "00:00:00.5,00:00:01", ""]),
    ("pw", "PERIOD(TIMESTAMP(2) WITH TIME ZONE)", "period",
     ["2024-01-01 00:00:00-00:30,2024-01-01 9:30:00.25+05:30", "",
      "1999-12-31 23:59:59-12:00,2000-01-01 00:00:00+14:00", ""]),
    ("ym", "INTERVAL YEAR(4) TO MONTH", "interval", ["12-11", "", "-123-01", "0-00"]),
    ("hm", "INTERVAL HOUR(2) TO MINUTE", "interval", ["12:30", "", "-1:05", "0:00"]),
    ("sc", "INTERVAL SECOND(2,3)", "interval", ["5.250", "", "-59.999", "0.000"]),
    ("ds", "INTERVAL DAY(4) TO SECOND(6)", "interval", ["5 02:03:04.500000", "", "-1 00:00:00.000001", "0 00:00:00.000000"]),
]


def csv_text(rows):
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


def file_rows():
    return [[str(r + 1)] + [values[r] for _, _, _, values in COLUMNS] for r in range(4)]


def result_rows(msgs):
    data = of_type(msgs, "execute_result")[0]["content"]["data"][MIME]
    return list(csv.reader(io.StringIO(data, newline="")))


def same(kind, stored, shown):
    read = READ.get(kind, kind)
    if stored.strip() == "":
        return shown == ""  # NULL, or a blank field, which loads as NULL
    return read(stored) == read(shown)


def test_loaded_values_read_back_as_the_file(demo, kernel_env, kernel_manager, tmp_path, monkeypatch):  # noqa: F811
    site = set_up(demo)
    password = (tmp_path / "demo" / "password").read_text()
    monkeypatch.setenv("KV_CONFIG", site)
    (kernel_env.root / "types.csv").write_bytes(csv_text(file_rows()).encode())
    ddl = ", ".join("%s %s" % (name, declared) for name, declared, _, _ in COLUMNS)
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    try:
        reply, _ = run(client, "%connect demo", stdin=answering(password, []))
        assert reply["status"] == "ok", reply
        for mode in ("batch", "fast"):
            table = "rt_" + mode
            reply, _ = run(client, "CREATE TABLE %s (id INTEGER, %s)" % (table, ddl))
            assert reply["status"] == "ok", reply
            reply, _ = run(client, "%%dataload %s, types.csv, database=demo, mode=%s" % (table, mode))
            assert reply["status"] == "ok", (mode, reply)
            reply, msgs = run(client, "SELECT * FROM %s ORDER BY id" % table)
            assert reply["status"] == "ok", (mode, reply)
            shown = result_rows(msgs)
            assert shown[0] == ["id"] + [name for name, _, _, _ in COLUMNS]
            assert len(shown) == 5, (mode, shown)
            for stored, row in zip(file_rows(), shown[1:]):
                for (name, declared, kind, _), s, v in zip(COLUMNS, stored[1:], row[1:]):
                    assert same(kind, s, v), (mode, "row", stored[0], name, declared, s[:80], v[:80])

        reply, msgs = run(client, "%meta")
        text = "".join(m["content"]["text"] for m in of_type(msgs, "stream"))
        assert "    v: VARCHAR(200)\n" in text and "    c: CHAR(5)\n" in text, text

        # What cannot go in is refused with its row and column named.
        (kernel_env.root / "long.csv").write_text("1,short\n2,%s\n" % ("y" * 40000))
        (kernel_env.root / "bad.csv").write_text("1,10:00:00\n2,23:59:59\n3,24:00:00\n")
        reply, _ = run(client, "CREATE TABLE rt_long (id INTEGER, t VARCHAR(64000))")
        assert reply["status"] == "ok", reply
        reply, _ = run(client, "%dataload rt_long, long.csv, database=demo, mode=fast")
        assert reply["status"] == "error", reply
        assert "Row number '2', Column Name 't'" in reply["evalue"], reply["evalue"][:300]
        assert "a fast load sends at most 32000 bytes of a character field" in reply["evalue"], reply["evalue"][:300]
        reply, _ = run(client, "%dataload rt_long, long.csv, database=demo, mode=batch")
        assert reply["status"] == "ok", reply
        reply, msgs = run(client, "SELECT t FROM rt_long ORDER BY id")
        assert result_rows(msgs) == [["t"], ["short"], ["y" * 40000]]
        reply, _ = run(client, "CREATE TABLE rt_bad (id INTEGER, t TIME(0))")
        assert reply["status"] == "ok", reply
        reply, _ = run(client, "%dataload rt_bad, bad.csv, database=demo")
        assert reply["status"] == "error", reply
        assert "Row number '3', Column Name 't', Data Value = '24:00:00'" in reply["evalue"], reply["evalue"]
    finally:
        client.stop_channels()
        out.close()
