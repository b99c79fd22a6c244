"""Fixtures for driving the real kernel.

Each test gets its own HOME, JUPYTER_PATH (with the "korvelin" kernelspec
installed into it) and KORVELIN_JUPYTER_ROOTPATH, so nothing outside a
temporary folder is touched.
"""
import os
import socket
import subprocess

import pytest

SOURCE_DIR = os.environ.get("KORVELIN_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
KERNEL_BIN = os.environ.get("KORVELIN_KERNEL_BIN",
                            os.path.join(SOURCE_DIR, "build", "bin", "korvelinkernel"))


def unavailable(reason):
    """Ends a test this machine lacks something for (KDC programs, a browser,
    the right to mount): a skip here, a failure under CI, which has all of
    them and runs every test."""
    if os.environ.get("CI") == "true":
        pytest.fail("cannot run, but CI runs every test: " + reason)
    pytest.skip(reason)


class KernelEnv:
    """The temporary folders of one test's kernel."""

    def __init__(self, base):
        self.home = base / "home"
        self.jupyter_path = base / "jupyter"
        self.root = base / "root"
        self.runtime = base / "runtime"
        for d in (self.home, self.jupyter_path, self.root, self.runtime):
            d.mkdir()
        self.data_dir = self.root / "Korvelin"


@pytest.fixture
def kernel_env(tmp_path, monkeypatch):
    """Temporary folders and environment for one kernel, with the kernelspec installed."""
    e = KernelEnv(tmp_path)
    spec_dir = e.jupyter_path / "kernels" / "korvelin"
    env = dict(os.environ, KORVELIN_KERNEL_BIN=KERNEL_BIN)
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install-kernelspec"), str(spec_dir)],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    monkeypatch.setenv("HOME", str(e.home))
    monkeypatch.setenv("JUPYTER_PATH", str(e.jupyter_path))
    monkeypatch.setenv("JUPYTER_RUNTIME_DIR", str(e.runtime))
    monkeypatch.setenv("KORVELIN_JUPYTER_ROOTPATH", str(e.root))
    monkeypatch.delenv("JUPYTER_DATA_DIR", raising=False)
    return e


@pytest.fixture
def kernel_manager(kernel_env):
    """A jupyter_client KernelManager for the "korvelin" kernelspec (not yet started)."""
    from jupyter_client import KernelManager

    km = KernelManager(kernel_name="korvelin")
    yield km
    if km.has_kernel:
        try:
            km.shutdown_kernel(now=True)
        except Exception:
            pass


def free_port():
    """A port on 127.0.0.1 that nothing listens on now, for a server the test starts."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_kernel_binary(*args, env=None, timeout=30):
    """Runs the kernel binary directly and returns the CompletedProcess."""
    return subprocess.run([KERNEL_BIN, *args], capture_output=True, text=True, timeout=timeout,
                          env=env)


def wait_until_ready(client, timeout=30):
    """wait_for_ready, then read the shell channel up to the reply of one more
    kernel_info request: on a loaded machine wait_for_ready sends several
    requests, and their late replies must not pass for a test's own reply.
    The kernel answers shell requests in order, so the last one comes last."""
    # A start can take long while the rest of the suite loads the machine.
    client.wait_for_ready(timeout=max(timeout, 90))
    msg_id = client.kernel_info()
    while client.get_shell_msg(timeout=timeout)["parent_header"].get("msg_id") != msg_id:
        pass
