"""Notebooks run by today's command-line runners, papermill and
`jupyter nbconvert --execute` (the pinned PyPI side): neither can answer a
prompt. A notebook that connects through the site profile file with the
navigator's password parameter runs and keeps its table; one whose %connect
would prompt fails at once with the reason."""
import json
import os
import subprocess

import nbformat
import pytest

from test_jupyterlab_browser import PYTHON_ENV
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

MIME = "application/vnd.korvelin.resultset"
REASON = "Password is required: this front end cannot answer prompts (it sent allow_stdin false)"


def write(path, *cells):
    nb = nbformat.v4.new_notebook()
    nb.metadata["kernelspec"] = {"name": "korvelin", "display_name": "Korvelin SQL", "language": "Korvelin SQL"}
    nb.cells = [nbformat.v4.new_code_cell(c) for c in cells]
    nbformat.write(nb, str(path))
    return path


def papermill(source, out):
    return [os.path.join(PYTHON_ENV, "bin", "papermill"), "--kernel", "korvelin", "--cwd", str(source.parent),
            str(source), str(out)]


def nbconvert(source, out):
    return [os.path.join(PYTHON_ENV, "bin", "jupyter-nbconvert"), "--to", "notebook", "--execute",
            "--ExecutePreprocessor.timeout=120", "--output", str(out), str(source)]


@pytest.fixture
def site(demo, kernel_env, monkeypatch):  # noqa: F811
    if not os.path.exists(os.path.join(PYTHON_ENV, ".installed")):
        pytest.fail("the pinned Python side is not installed: run scripts/python-env")
    site = set_up(demo)
    monkeypatch.setenv("KV_CONFIG", site)
    return site


@pytest.mark.parametrize("runner", [papermill, nbconvert], ids=["papermill", "nbconvert"])
def test_runners_run_a_connected_notebook_and_fail_a_prompt_at_once(runner, site, kernel_env, tmp_path):
    password = (tmp_path / "demo" / "password").read_text()
    connected = write(tmp_path / "connected.ipynb", "%%%%connect demo, navflag=1, password=%s" % password,
                      "SELECT name, city FROM customers ORDER BY id")
    r = subprocess.run(runner(connected, tmp_path / "connected-out.ipynb"), capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    nb = json.loads((tmp_path / "connected-out.ipynb").read_text())
    (result,) = [o for o in nb["cells"][1]["outputs"] if o["output_type"] == "execute_result"]
    assert result["data"][MIME] == '"name","city"\n"Ada","London"\n"Grace","New York"\n"Linus","Helsinki"'
    assert "<td>Grace</td><td>New York</td>" in "".join(result["data"]["text/html"])
    assert nb["metadata"]["language_info"]["name"] == "Korvelin SQL"

    prompting = write(tmp_path / "prompting.ipynb", "%connect demo", "SELECT 1")
    out = tmp_path / "prompting-out.ipynb"
    r = subprocess.run(runner(prompting, out), capture_output=True, text=True, timeout=300)
    assert r.returncode != 0
    assert REASON in r.stdout + r.stderr, r.stdout + r.stderr
    if runner is papermill:
        # papermill keeps the failed notebook with each cell's time: the
        # connect failed at once, not after the 30 s a prompt waits.
        (cell,) = [c for c in json.loads(out.read_text())["cells"] if "".join(c["source"]) == "%connect demo"]
        assert cell["metadata"]["papermill"]["duration"] < 10, cell["metadata"]
