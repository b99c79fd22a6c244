"""The classic Notebook in headless Chromium: a new Korvelin notebook, the
password typed into the password box, a SELECT shown as a table, an error
shown as text, and the password nowhere afterwards."""
import json
import os
import secrets
import subprocess
import time
import urllib.request

import pytest

from browser import chromium
from conftest import free_port
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

WAIT = 60  # seconds for any one step


@pytest.fixture
def notebook_server(demo, kernel_env, tmp_path):  # noqa: F811
    """Jupyter Notebook on loopback with the demo profile, serving a folder of its own."""
    site = set_up(demo)
    notebooks = tmp_path / "notebooks"
    notebooks.mkdir()
    port, token = free_port(), secrets.token_hex(16)
    env = dict(os.environ, KV_CONFIG=site, HOME=str(kernel_env.home), JUPYTER_PATH=str(kernel_env.jupyter_path),
               JUPYTER_RUNTIME_DIR=str(kernel_env.runtime), JUPYTER_CONFIG_DIR=str(tmp_path / "jupyter-config"))
    # The kernel finds its root folder in the server's own file.
    env.pop("KORVELIN_JUPYTER_ROOTPATH", None)
    args = ["/usr/bin/python3", "-m", "notebook", "--ip=127.0.0.1", "--no-browser", "--port=%d" % port,
            "--port-retries=0", "--notebook-dir=" + str(notebooks), "--NotebookApp.token=" + token]
    if os.geteuid() == 0:
        args.append("--allow-root")
    log = open(tmp_path / "notebook.log", "w")
    server = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT)
    url = "http://127.0.0.1:%d" % port
    deadline = time.time() + WAIT
    while True:
        try:
            urllib.request.urlopen("%s/api/status?token=%s" % (url, token), timeout=2).close()
            break
        except OSError:
            if server.poll() is not None or time.time() > deadline:
                log.close()
                pytest.fail("the notebook server did not start:\n" + (tmp_path / "notebook.log").read_text())
            time.sleep(0.2)
    yield url, token, notebooks
    server.terminate()
    try:
        server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
    log.close()


def test_notebook_in_chromium_connects_and_shows_rows(notebook_server, tmp_path, kernel_env):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait

    url, token, notebooks = notebook_server
    password = (tmp_path / "demo" / "password").read_text()
    driver = chromium(tmp_path / "chromium", height=1600)
    wait = WebDriverWait(driver, WAIT)
    try:
        driver.set_page_load_timeout(WAIT)
        # A new notebook with the Korvelin kernel, as from the tree's "New" menu.
        driver.get("%s/tree?token=%s" % (url, token))
        wait.until(EC.element_to_be_clickable((By.ID, "new-dropdown-button"))).click()
        tree = driver.current_window_handle
        wait.until(EC.element_to_be_clickable((By.CSS_SELECTOR, "#kernel-korvelin a"))).click()
        wait.until(lambda d: len(d.window_handles) > 1)
        driver.switch_to.window([h for h in driver.window_handles if h != tree][0])
        wait.until(lambda d: d.execute_script(
            "return !!(window.Jupyter && Jupyter.notebook && Jupyter.notebook.kernel"
            " && Jupyter.notebook.kernel.is_connected())"))

        def run_cell(code):
            """Types `code` into the last cell and runs it with Shift+Enter;
            returns that cell's output area."""
            cells = driver.find_elements(By.CSS_SELECTOR, "div.cell")
            cell = cells[-1]
            cell.find_element(By.CSS_SELECTOR, "div.CodeMirror").click()
            editor = cell.find_element(By.CSS_SELECTOR, "div.CodeMirror textarea")
            editor.send_keys(code)
            editor.send_keys(Keys.SHIFT, Keys.ENTER)
            return cell

        def wait_idle():
            wait.until(lambda d: d.execute_script(
                "return !Jupyter.notebook.kernel_busy && !document.querySelector('div.cell.running')"))

        cell = run_cell("%connect demo")
        box = wait.until(lambda d: cell.find_element(By.CSS_SELECTOR, "input.raw_input[type=password]"))
        box.send_keys(password, Keys.ENTER)
        wait.until(lambda d: "connection established" in cell.find_element(By.CSS_SELECTOR, "div.output").text)
        wait_idle()

        cell = run_cell("SELECT name, city FROM customers ORDER BY id")
        table = wait.until(lambda d: cell.find_element(By.CSS_SELECTOR, "div.output_html table"))
        rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                for tr in table.find_elements(By.CSS_SELECTOR, "tbody tr")]
        assert rows == [["Ada", "London"], ["Grace", "New York"], ["Linus", "Helsinki"]]
        assert [th.text for th in table.find_elements(By.TAG_NAME, "th")] == ["name", "city"]
        assert "3 rows" in cell.find_element(By.CSS_SELECTOR, "div.output_html").text
        wait_idle()

        cell = run_cell("SELECT nosuchcol FROM nosuch")
        wait.until(lambda d: "Object 'nosuch' does not exist." in cell.find_element(By.CSS_SELECTOR, "div.output").text)
        wait_idle()

        driver.execute_script("Jupyter.notebook.save_notebook();")
        wait.until(lambda d: d.execute_script("return !Jupyter.notebook.dirty"))
        page = driver.page_source
    finally:
        driver.quit()

    (saved,) = list(notebooks.glob("*.ipynb"))
    assert json.loads(saved.read_text())["metadata"]["kernelspec"]["name"] == "korvelin"
    store = b"".join(p.read_bytes() for p in (notebooks / "Korvelin").rglob("*") if p.is_file())
    logs = (tmp_path / "notebook.log").read_text()
    for where, text in (("the page", page), ("the saved notebook", saved.read_text()),
                        ("the notebook server's log", logs)):
        assert password not in text, where
    assert password.encode() not in store, "the kernel's data folder (logs, store, result sets)"
