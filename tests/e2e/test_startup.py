"""Start-up: command line, information options, kernel information file."""
import json
import os
import stat
import time

from conftest import run_kernel_binary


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
    # The SQL grammar registers itself once at start-up.
    assert r.stderr.count("init 1720\n") == 1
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
