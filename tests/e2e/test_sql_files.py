"""SQL cells that name files, through the real driver and the test gateway:
the files a cell may read and write, exports to files, native SQL, and a
run cut short by a killed kernel."""
import signal
import time

from conftest import KERNEL_BIN
from test_cells import of_type, run, start
from test_magics import answering, stream_text
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

RESULTSET = "application/vnd.korvelin.resultset"


def connect(demo, kernel_env, kernel_manager, tmp_path, monkeypatch):  # noqa: F811
    site = set_up(demo)
    password = (tmp_path / "demo" / "password").read_text()
    monkeypatch.setenv("KV_CONFIG", site)
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)
    reply, _ = run(client, "%connect demo", stdin=answering(password, []))
    assert reply["status"] == "ok", reply
    return client, out


def result_text(msgs):
    results = of_type(msgs, "execute_result")
    return results[0]["content"]["data"].get(RESULTSET, results[0]["content"]["data"].get("text/plain")) \
        if results else None


def test_sql_cells_keep_to_the_jupyterlab_root(demo, kernel_env, kernel_manager, tmp_path,  # noqa: F811
                                                monkeypatch):
    root = kernel_env.root
    outside = tmp_path / "outside"
    outside.mkdir()
    (root / "in.csv").write_text("line\nfirst\nsecond\n")
    (outside / "secret.csv").write_text("line\nsecret\n")
    (outside / "target.csv").write_text("keep me\n")
    (root / "victim.csv").write_text("keep me too\n")
    (root / "link.csv").symlink_to(outside / "secret.csv")
    (root / "outlink.csv").symlink_to(outside / "target.csv")
    (root / "inlink.csv").symlink_to(root / "victim.csv")
    (root / "num_1.csv").symlink_to(outside / "target.csv")
    (root / "data.lnk").symlink_to(kernel_env.data_dir)
    (root / ".ssh").mkdir()
    (root / ".ssh" / "id_rsa").write_text("key\n")
    # A relative name starts where the kernel runs, as in a notebook's folder.
    monkeypatch.chdir(root)
    client, out = connect(demo, kernel_env, kernel_manager, tmp_path, monkeypatch)
    try:
        reply, _ = run(client, "CREATE TABLE leak (line VARCHAR(200))")
        assert reply["status"] == "ok", reply

        outside_rule = "lies outside the JupyterLab root '%s': cells read and write files only under that " \
                       "folder" % root
        data_rule = "lies in the kernel's data folder"
        hidden_rule = "has the hidden component"
        exists_rule = "which exists and which no export of this kernel wrote; an export never replaces another " \
                      "file: remove it or name a new file"
        read = "{fn korvelin_read_csv(%s)}INSERT INTO leak VALUES (?)"
        write = "{fn korvelin_write_csv(%s)}SELECT line FROM leak ORDER BY line"
        cases = [
            (read % (root / "in.csv"), None),
            (read % "in.csv", None),
            (read % ("%s/../outside/secret.csv" % root), outside_rule),
            (read % (outside / "secret.csv"), outside_rule),
            (read % (root / "link.csv"), outside_rule),
            (write % ("%s/../outside/new.csv" % root), outside_rule),
            (write % (outside / "new.csv"), outside_rule),
            # A link at the export name: outside the root it is refused by
            # the kernel, inside it is not followed by the exporter.
            (write % (root / "outlink.csv"), outside_rule),
            (write % (root / "inlink.csv"), "specifies an inaccessible file %s" % (root / "inlink.csv")),
            # The second result set's file is numbered after the first; a
            # link there is not followed either.
            (write % (root / "num.csv"), "specifies an inaccessible file %s" % (root / "num_1.csv")),
            # The kernel's own files: stored results of every connection, the
            # store; hidden files of the home folder; the user's other files.
            (read % "Korvelin/Config/userinfo.db", data_rule),
            (write % (kernel_env.data_dir / "Config" / "userinfo.db"), data_rule),
            (read % (root / "data.lnk" / "Config" / "userinfo.db"), data_rule),
            (write % ".bashrc", hidden_rule),
            (read % (root / ".ssh" / "id_rsa"), hidden_rule),
            (write % (root / "victim.csv"), exists_rule),
        ]
        for cell, error in cases:
            reply, msgs = run(client, cell)
            # The file whose rows were sent is named, as elicited files are.
            sent = "Files sent to the database: %s\n" % (root / "in.csv") in stream_text(msgs)
            assert sent == (error is None and cell.startswith("{fn korvelin_read_csv")), (cell, msgs)
            if error is None:
                assert reply["status"] == "ok", (cell, reply)
                assert result_text(msgs).startswith("Success: "), (cell, msgs)
            else:
                assert reply["status"] == "error", (cell, reply)
                assert error in reply["evalue"], (cell, reply["evalue"])
        assert not (outside / "new.csv").exists()
        assert (outside / "target.csv").read_text() == "keep me\n"
        assert (root / "victim.csv").read_text() == "keep me too\n"
        assert not (root / ".bashrc").exists()

        reply, msgs = run(client, "SELECT line, COUNT(*) AS n FROM leak GROUP BY line ORDER BY line")
        assert result_text(msgs) == '"line","n"\n"first","2"\n"second","2"', msgs

        # An export is a success that says where its files are, from the
        # root: with fake result sets on, the statement's description is
        # written first, and the line names the file of rows first.
        reply, msgs = run(client, write % "out.csv")
        assert reply["status"] == "ok", reply
        assert result_text(msgs) == ("Success: result sets exported to out_1.csv; the statement's description to "
                                     "out.csv"), msgs
        assert (root / "out_1.csv").read_text().splitlines() == ["line", "first", "first", "second", "second"]
        assert (root / "out.csv").read_text().startswith("NativeSQL,RequestNumber,")
        # Run again, the export replaces the files it wrote itself.
        reply, msgs = run(client, write % "out.csv")
        assert reply["status"] == "ok", reply

        # The database elicits a file it is asked to install: the user's own
        # file is sent and named in the cell's output; another is refused.
        (root / "s.py").write_text("print(1)\n")
        reply, msgs = run(client, "%%installfile regname=r, filename=s.py, localfile=%s" % (root / "s.py"))
        assert reply["status"] == "ok", reply
        assert "Files sent to the database: %s\n" % (root / "s.py") in stream_text(msgs), msgs
        assert "File installed" in stream_text(msgs), msgs
        for local, rule in ((outside / "secret.csv", outside_rule), (root / "link.csv", outside_rule),
                            (root / ".ssh" / "id_rsa", hidden_rule)):
            reply, msgs = run(client, "%%installfile regname=r, filename=s.py, localfile=%s" % local)
            assert reply["status"] == "error" and rule in reply["evalue"], (local, reply)
            assert "Files sent" not in stream_text(msgs), msgs

        # A request that is not executed shows its native SQL.
        reply, msgs = run(client, "{fn korvelin_nativesql}SELECT {fn lcase('A')} FROM leak")
        assert reply["status"] == "ok", reply
        assert result_text(msgs) == "\"NativeSQL\"\n\"SELECT LOWER('A') FROM leak\"", msgs
    finally:
        client.stop_channels()
        out.close()


def test_a_notebook_below_the_root_is_told_where_each_name_was_looked_for(  # noqa: F811
        demo, kernel_env, kernel_manager, tmp_path, monkeypatch):
    root, data = kernel_env.root, kernel_env.data_dir
    (root / "sub").mkdir()
    monkeypatch.chdir(root / "sub")
    client, out = connect(demo, kernel_env, kernel_manager, tmp_path, monkeypatch)
    try:
        # A comment ends at the line break the cell has, a carriage return
        # too: the next line is still the statement's.
        reply, msgs = run(client, "SELECT name -- the name\r\nFROM customers ORDER BY name")
        assert reply["status"] == "ok", reply
        assert result_text(msgs) == '"name"\n"Ada"\n"Grace"\n"Linus"', msgs

        notebook = " (relative names are taken from the notebook's folder, %s)" % (root / "sub")
        outside = "lies outside the JupyterLab root '%s': cells read and write files only under that folder" % root
        cases = [
            ("{fn korvelin_read_csv(nothere.csv)}INSERT INTO t VALUES (?)",
             "There is no file 'nothere.csv'" + notebook),
            ("{fn korvelin_write_csv(../../x.csv)}SELECT 1", "The file '../../x.csv' " + outside + notebook),
            ("%installfile regname=s, filename=s.py, localfile=none.py", "There is no file 'none.py'" + notebook),
            ("%dataload t, nothere.csv, database=demo",
             "Unable to Open File : '%s', ERROR : 'No such file or directory' (relative names are taken under the "
             "JupyterLab root, %s)" % (root / "nothere.csv", root)),
            ("%chart spec=nothere.json",
             " (a name without a folder is taken in the kernel's Charts folder, %s)" % (data / "Charts")),
            ("%chart spec=sub/nothere.json", " (a name with a folder is taken under the JupyterLab root, %s)" % root),
            ("SELECT 'x' AS photo", None),
            ("%savecolumn column=photo, filename=../x.png", "File name '../x.png' must name a file in the images "
             "folder %s (relative names are taken in that folder)" % (data / "Images")),
        ]
        for cell, error in cases:
            reply, msgs = run(client, cell)
            if error is None:
                assert reply["status"] == "ok", (cell, reply)
            else:
                assert reply["status"] == "error" and reply["evalue"].endswith(error), (cell, reply["evalue"])
    finally:
        client.stop_channels()
        out.close()


def test_a_run_cut_short_by_a_killed_kernel_is_closed_at_the_next_start(  # noqa: F811
        demo, kernel_env, kernel_manager, tmp_path, monkeypatch):
    from jupyter_client import KernelManager

    client, out = connect(demo, kernel_env, kernel_manager, tmp_path, monkeypatch)
    try:
        client.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) "
                       "SELECT x FROM c")
        # Killed once some chunks are on disk.
        results = kernel_env.data_dir / "Resultsets"
        deadline = time.time() + 60
        while time.time() < deadline:
            files = list(results.glob("*/results.csv")) if results.exists() else []
            if files and files[0].stat().st_size > 100000:
                break
            time.sleep(0.05)
        else:
            raise AssertionError("no rows were written")
        process = kernel_manager.provisioner.process
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=30)
    finally:
        client.stop_channels()
        out.close()

    again = KernelManager(kernel_name="korvelin")
    client, out = connect(demo, kernel_env, again, tmp_path, monkeypatch)
    try:
        reply, msgs = run(client, "%history")
        assert reply["status"] == "ok", reply
        detail = stream_text(msgs)
        assert "Result:\nFailed: Executed as a single statement\n" \
               "Interrupted: the run ended without recording its outcome\n" in detail, detail
        rows = int(detail.split("Row Count:")[1].split("\n")[0])
        assert rows > 0 and rows % 1000 == 0, detail
    finally:
        client.stop_channels()
        out.close()
        again.shutdown_kernel(now=True)
