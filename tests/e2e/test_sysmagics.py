"""Environment and log magics, end to end: %setenv, %lsenv, %loglevel, %log."""
from test_cells import kernel, of_type, run  # noqa: F401 (fixtures)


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
    assert (reply["status"], reply["evalue"]) == ("error", 'not a valid log level: "verbose"')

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
