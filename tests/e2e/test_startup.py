"""Start-up: command line, information options, kernel information file."""
import json
import os
import shutil
import sqlite3
import stat
import subprocess
import time

import pytest

from conftest import run_kernel_binary, unavailable, wait_until_ready
from test_cells import of_type, run


def test_showbuild_and_version_print_and_exit(tmp_path):
    env = dict(os.environ, KORVELIN_JUPYTER_ROOTPATH=str(tmp_path))
    for args in (["--showbuild"], ["-showbuild", "-version"]):
        r = run_kernel_binary(*args, env=env)
        assert (r.returncode, r.stdout) == (0, "BuildID = 3.4.0-d10112022\n")
    r = run_kernel_binary("--version", env=env)
    assert (r.returncode, r.stdout) == (0, "Version = 3.4.0-d10112022\n")
    assert not (tmp_path / "Korvelin").exists()


def test_usage_errors():
    r = run_kernel_binary("--nosuchoption")
    assert r.returncode == 2
    assert "flag provided but not defined: -nosuchoption" in r.stderr
    assert "Configuration file passed by Jupyter on startup" in r.stderr
    # The SQL grammar's registration line is the log's, never the streams'.
    assert "init 1720" not in r.stdout + r.stderr
    r = run_kernel_binary()
    assert r.returncode == 1
    assert "--jupyterconfig flag must be set" in r.stderr


def test_kernel_starts_under_jupyter_client_and_records_itself(kernel_env, kernel_manager):
    kinfo = kernel_env.data_dir / "KernelInfo"
    kinfo.mkdir(parents=True)
    # A leftover record of a process that has ended, and one of a live process.
    (kinfo / "stale.json").write_text(json.dumps({"processid": 2**22 + 12345, "kernelid": "stale"}) + "\n")
    (kinfo / "live.json").write_text(json.dumps({"processid": os.getpid(), "kernelid": "live"}) + "\n")

    kernel_manager.start_kernel()
    kernel_id = os.path.basename(kernel_manager.connection_file)[7:-5]
    record = kinfo / (kernel_id + ".json")
    deadline = time.time() + 30
    while not record.exists() and time.time() < deadline:
        time.sleep(0.05)
    assert record.exists()
    text = record.read_text()
    assert text.endswith("}\n")
    rec = json.loads(text)
    assert list(rec) == ["processid", "kernelid", "sessionid", "dockermode", "navigatorflag"]
    assert rec["processid"] == kernel_manager.provisioner.process.pid
    assert rec["kernelid"] == kernel_id
    assert (rec["sessionid"], rec["dockermode"], rec["navigatorflag"]) == ("", "standalone", False)
    assert stat.S_IMODE(record.stat().st_mode) == 0o600
    assert not (kinfo / "stale.json").exists()
    assert (kinfo / "live.json").exists()


def test_a_start_and_editor_requests_write_nothing_on_the_kernels_streams(kernel_env, kernel_manager, tmp_path,
                                                                         monkeypatch):
    # A console or a pipeline: no server file, so the root is the working
    # folder. What the kernel writes on its own streams lands over a
    # console's input line and in a notebook server's log.
    monkeypatch.delenv("KORVELIN_JUPYTER_ROOTPATH")
    with open(tmp_path / "kernel.out", "w") as out, open(tmp_path / "kernel.err", "w") as err:
        kernel_manager.start_kernel(stdout=out, stderr=err, cwd=str(kernel_env.root))
    client = kernel_manager.client()
    client.start_channels()
    try:
        wait_until_ready(client)
        # Both parse the text, which ends in a syntax error.
        reply = client.complete("SELECT * FROM t WHERE ", 22, reply=True, timeout=60)
        assert reply["content"]["status"] == "ok", reply["content"]
        reply = client.inspect("SELECT a FROM t WHERE", 21, reply=True, timeout=60)
        assert reply["content"]["found"], reply["content"]
    finally:
        client.stop_channels()
    kernel_manager.shutdown_kernel()
    assert (tmp_path / "kernel.out").read_text() == ""
    assert (tmp_path / "kernel.err").read_text() == ""
    # Start-up lines and the parser's diagnostics are in the log; the absent
    # server file is only a debug line.
    log = (kernel_env.data_dir / "Log" / "kernel.log").read_text()
    for line in ('msg="init 1720"', "msg=\"User Settings Dir = ", "msg=\"Korvelin JupyterLab kernel config: ",
                 "msg=\"line 1:22 "):
        assert line in log, line
    assert "OS can't get stat" not in log


def _damaged_store(kind, path):
    """Writes a store SQLite cannot read: random bytes, or a real database cut in half."""
    if kind == "random bytes":
        path.write_bytes(os.urandom(8192))
        return
    with sqlite3.connect(path) as con:
        con.execute("CREATE TABLE t (x TEXT)")
        con.executemany("INSERT INTO t VALUES (?)", [("x" * 1000,)] * 200)
    con.close()
    os.truncate(path, path.stat().st_size // 2)


def test_the_data_dictionary_starts_with_the_kernel(kernel_env, kernel_manager):
    # Its name cache is sized from the command line's cachesize at start,
    # before any completion asks for a name.
    kernel_manager.start_kernel(extra_arguments=["--cachesize=7", "--loglevel=debug"])
    client = kernel_manager.client()
    client.start_channels()
    try:
        wait_until_ready(client, 30)
    finally:
        client.stop_channels()
    log = (kernel_env.data_dir / "Log" / "kernel.log").read_text()
    assert "In initializeService - Data Dictionary Service" in log
    assert 'msg="Cache Size = 7"' in log


def _start(kernel_manager, tmp_path):
    """Starts the kernel; returns (client or None when it died, what it wrote to standard error)."""
    err_path = tmp_path / "kernel.err"
    with open(err_path, "w") as err:
        kernel_manager.start_kernel(stderr=err)
    client = kernel_manager.client()
    client.start_channels()
    try:
        wait_until_ready(client, 30)
    except RuntimeError:
        client.stop_channels()
        kernel_manager.provisioner.process.wait(timeout=30)
        return None, err_path.read_text()
    return client, err_path.read_text()


@pytest.mark.parametrize("kind", ["random bytes", "truncated"])
def test_a_damaged_store_is_kept_aside_and_a_new_one_started(kind, kernel_env, kernel_manager, tmp_path):
    config = kernel_env.data_dir / "Config"
    config.mkdir(parents=True)
    store = config / "userinfo.db"
    _damaged_store(kind, store)
    damaged = store.read_bytes()

    client, _ = _start(kernel_manager, tmp_path)
    assert client is not None, "the kernel did not start"
    try:
        (kept,) = [p for p in config.iterdir() if p.name.startswith("userinfo.db.damaged-")]
        assert kept.read_bytes() == damaged
        reply, msgs = run(client, "%history")
        assert reply["status"] == "ok", reply
        (notice,) = [m["content"] for m in of_type(msgs, "error")]
        assert notice["ename"] == "WARNING"
        assert f"The kernel's store {store} could not be read (" in notice["evalue"]
        assert f"It was kept as {kept} and a new, empty store was started" in notice["evalue"]
        # Said once; the new store records history.
        run(client, "%lsmagic")
        reply, msgs = run(client, "%history")
        assert not of_type(msgs, "error")
    finally:
        client.stop_channels()
    with sqlite3.connect(store) as con:
        assert con.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        assert con.execute("SELECT count(*) FROM connectionprofile").fetchone() == (0,)


def _need_root(what):
    if os.geteuid() != 0:
        unavailable(f"{what} needs root")


@pytest.mark.parametrize("kind", ["folder", "immutable", "full disk"])
def test_a_store_that_cannot_be_used_ends_the_start_saying_what_to_do(kind, kernel_env, kernel_manager, tmp_path):
    root = kernel_env.root
    mounted = False
    store = kernel_env.data_dir / "Config" / "userinfo.db"
    try:
        if kind == "full disk":
            _need_root("mounting a tmpfs")
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(root)]).returncode:
                unavailable("no tmpfs could be mounted here")
            mounted = True
            with open(root / "filler", "wb") as f:
                try:
                    while True:
                        f.write(b"\0" * 65536)
                except OSError:
                    pass
        store.parent.mkdir(parents=True)
        if kind == "folder":
            store.mkdir()
        elif kind == "immutable":
            _need_root("chattr +i")
            if not shutil.which("chattr"):
                unavailable("chattr is not installed (e2fsprogs)")
            with sqlite3.connect(store) as con:
                con.execute("CREATE TABLE preference (Key TEXT NOT NULL PRIMARY KEY, Value TEXT)")
            con.close()
            if subprocess.run(["chattr", "+i", str(store)]).returncode:
                unavailable("the file system here has no immutable files")

        client, err = _start(kernel_manager, tmp_path)
        assert client is None, "the kernel started"
        assert kernel_manager.provisioner.process.returncode == 1
        want = {
            "folder": f"The kernel's store {store} is a folder, not a file: move the folder away",
            "immutable": f"The kernel's store {store} cannot be written: it is marked immutable or append-only",
            "full disk": f"The disk that holds the kernel's store {store} is full (database or disk is full): "
                         "free some space",
        }[kind]
        (line,) = [l for l in err.splitlines() if "level=fatal" in l]
        assert want in line and line.endswith('then start the kernel again"'), err
    finally:
        if kind == "immutable" and shutil.which("chattr"):
            subprocess.run(["chattr", "-i", str(store)], stderr=subprocess.DEVNULL)
        if mounted:
            subprocess.run(["umount", str(root)])
