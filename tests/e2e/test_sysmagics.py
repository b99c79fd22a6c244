"""Environment and log magics, end to end: %setenv, %lsenv, %loglevel, %log."""
import sqlite3

from conftest import KERNEL_BIN, wait_until_ready
from test_cells import kernel, of_type, run, start  # noqa: F401 (fixtures)

# The settings by which the site decides what the kernel may do and where it
# reads and writes.
SITE_SETTINGS = ["testmode", "dockermode", "enablejwt", "connectionmanagementallowed", "accesstoken",
                 "siteprofilename", "sqlengineip", "krb_user", "kvpath", "dbpath", "jupyterlabroot",
                 "userdatapath", "resultsetdir", "imagesdir", "kernelinfopath", "expiredtesttoken", "sqltype"]


def stream_text(msgs):
    return "".join(m["content"]["text"] for m in of_type(msgs, "stream"))


def test_environment_and_log_magics(kernel, kernel_env):
    reply, _ = run(kernel, "%setenv rowlimit=10, e2eNote=hello")
    assert reply["status"] == "ok"
    reply, msgs = run(kernel, "%lsenv")
    assert reply["status"] == "ok"
    lines = stream_text(msgs).splitlines()
    assert "rowlimit :  10" in lines
    assert "e2enote :  hello" in lines
    # The site's settings stay out of a cell's reach.
    reply, _ = run(kernel, "%setenv dockermode=zentrova")
    assert reply["status"] == "error"
    assert "cannot be changed from a notebook" in reply["evalue"]
    _, msgs = run(kernel, "%lsenv")
    assert "dockermode :  standalone" in stream_text(msgs).splitlines()

    reply, _ = run(kernel, "%loglevel WARN")
    assert reply["status"] == "ok"
    _, msgs = run(kernel, "%loglevel")
    assert stream_text(msgs) == "warning"
    reply, _ = run(kernel, "%loglevel verbose")
    assert (reply["status"], reply["evalue"]) == ("error", 'not a valid log Level: "verbose"')

    run(kernel, "%log msg=below the level, component=e2e, level=info")
    run(kernel, "%loglevel info")
    reply, _ = run(kernel, "%log msg=from a notebook, component=e2e, level=info, detail=more")
    assert reply["status"] == "ok"
    reply, _ = run(kernel, "%log component=e2e")
    assert reply["evalue"] == "msg is required"

    log = (kernel_env.data_dir / "Log" / "kernel.log").read_text()
    assert "E2E: from a notebook" in log
    assert "E2E: DETAIL: more" in log
    assert "below the level" not in log


def test_database_system_magics_need_a_connection(kernel):
    # Their handlers are in the build: parameters are checked first, and
    # with no active connection the reservation fails before any statement.
    reply, _ = run(kernel, "%runsto on=t, returns=r")
    assert reply["evalue"] == "The 'filename' parameter must be specified with the name of the script file"
    for cell in ("%showfile s", "%pyinfo", "%rinfo", "%rmfile regname=s, prompt=false",
                 "%runsto on=t, returns=r, filename=s.py"):
        reply, msgs = run(kernel, cell)
        assert reply["status"] == "error", cell
        assert reply["evalue"] == "No active connection: connect to a profile with %connect first", cell
        assert stream_text(msgs) == "", cell


def test_site_settings_stay_the_sites_through_preferences_and_a_restart(kernel_env, kernel_manager, tmp_path):
    client, out = start(kernel_env, kernel_manager, tmp_path, KERNEL_BIN)

    def site_lines():
        _, msgs = run(client, "%lsenv")
        return sorted(l for l in stream_text(msgs).splitlines() if l.split(" :")[0] in SITE_SETTINGS)

    try:
        before = site_lines()
        assert "jupyterlabroot :  %s" % kernel_env.root in before, before
        for key in SITE_SETTINGS + ["JupyterLabRoot"]:
            refusal = "'%s' is set by the site and cannot be changed from a notebook" % key
            cells = ["%%setpreference key=%s, value=/" % key, '%%setpreference prefs="rowlimit=5, %s=/"' % key]
            # (A magic's parameter names have no "_": %setenv cannot name one.)
            if "_" not in key:
                cells.append("%%setenv %s=/" % key)
            for cell in cells:
                reply, _ = run(client, cell)
                # (Named as given, or lower-cased by the magic's parser.)
                assert (reply["status"], reply["evalue"].lower()) == ("error", refusal.lower()), cell
        _, msgs = run(client, "%lspreference")
        assert "rowlimit" not in stream_text(msgs), msgs
        # As an earlier kernel that let a notebook store them left them: each
        # is ignored at the next start.
        store = sqlite3.connect(kernel_env.data_dir / "Config" / "userinfo.db", timeout=30)
        with store:
            for key in SITE_SETTINGS + ["JupyterLabRoot", " jupyterlabroot"]:
                store.execute("INSERT OR REPLACE INTO preference VALUES (?, ?)", (key, "/"))
        store.close()
        kernel_manager.restart_kernel(now=True)
        wait_until_ready(client)

        assert site_lines() == before
        # The file rule is still judged against the site's root and data folder.
        reply, _ = run(client, "%chart spec=/etc/passwd")
        assert "The file '/etc/passwd' lies outside the JupyterLab root '%s'" % kernel_env.root in reply["evalue"]
        reply, _ = run(client, "%%chart spec=%s" % (kernel_env.data_dir / "Config" / "userinfo.db"))
        assert "lies in the kernel's data folder '%s'" % kernel_env.data_dir in reply["evalue"], reply
        log = (kernel_env.data_dir / "Log" / "kernel.log").read_text()
        for key in ("jupyterlabroot", "JupyterLabRoot", "kvpath", "imagesdir", "testmode"):
            assert "Stored preference '%s' ignored: it is a site setting" % key in log, key
        # The one the site-profile step stores itself is no notebook's doing.
        assert "Stored preference 'ConnectionManagementAllowed' ignored" not in log
    finally:
        client.stop_channels()
        out.close()
