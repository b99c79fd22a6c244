"""JupyterLab 4 and Notebook 7 (the pinned PyPI side, scripts/python-env) in
headless Chromium, driven through the page as a user drives it: the launcher,
the editor's keys, JupyterLab's own password box, the toolbar, the Kernel
menu, the file browser and a console. The kernel runs as JupyterLab starts
it, on Jupyter Server 2, finding its root in the server's file and
JupyterLab's user-settings folder where JupyterLab keeps it."""
import json
import os
import re
import secrets
import subprocess
import time
import urllib.request

import pytest

from browser import chromium, step
from conftest import SOURCE_DIR, free_port
from test_run_setup import demo, set_up  # noqa: F401 (the fixture)

WAIT = 90  # seconds for any one step, on a loaded two-core machine
PYTHON_ENV = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "python-env"), "--path"], check=True,
                            capture_output=True, text=True).stdout.strip()
LONG_SQL = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000000) "
            "SELECT sum(x) FROM c")


class Server:
    def __init__(self, url, token, root, log, password):
        self.url, self.token, self.root, self.log, self.password = url, token, root, log, password

    def api(self, path):
        with urllib.request.urlopen("%s%s?token=%s" % (self.url, path, self.token), timeout=30) as r:
            return json.load(r)


@pytest.fixture
def jupyter_server(demo, kernel_env, tmp_path):  # noqa: F811
    """Starts JupyterLab 4 ("lab") or Notebook 7 ("notebook") from the
    project's Python environment on loopback, with the demo's profile."""
    if not os.path.exists(os.path.join(PYTHON_ENV, ".installed")):
        pytest.fail("the pinned Python side is not installed: run scripts/python-env")
    started = []

    def start(app):
        site = set_up(demo)
        root = kernel_env.root
        port, token = free_port(), secrets.token_hex(16)
        env = dict(os.environ, KV_CONFIG=site, HOME=str(kernel_env.home), JUPYTER_PATH=str(kernel_env.jupyter_path),
                   JUPYTER_RUNTIME_DIR=str(kernel_env.runtime), JUPYTER_CONFIG_DIR=str(tmp_path / "jupyter-config"),
                   JUPYTER_TOKEN=token)
        # The kernel finds its root in the server's own file.
        for k in ("KORVELIN_JUPYTER_ROOTPATH", "JUPYTER_DATA_DIR", "JUPYTERLAB_SETTINGS_DIR"):
            env.pop(k, None)
        args = [os.path.join(PYTHON_ENV, "bin", "jupyter-" + app), "--ip=127.0.0.1", "--no-browser",
                "--port=%d" % port, "--port-retries=0", "--ServerApp.root_dir=" + str(root)]
        if os.geteuid() == 0:
            args.append("--allow-root")
        log = tmp_path / ("%s.log" % app)
        out = open(log, "w")
        proc = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT)
        started.append((proc, out))
        server = Server("http://127.0.0.1:%d" % port, token, root, log, (tmp_path / "demo" / "password").read_text())
        deadline = time.monotonic() + WAIT
        while True:
            try:
                server.api("/api/status")
                return server
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    pytest.fail("jupyter-%s did not start:\n%s" % (app, log.read_text()))
                time.sleep(0.2)

    yield start
    for proc, out in started:
        proc.terminate()
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
        out.close()


class Page:
    """A notebook in the page: its cells, its editor and its kernel's state."""

    def __init__(self, driver, panel=".jp-NotebookPanel:not(.lm-mod-hidden)"):
        from selenium.webdriver.support.ui import WebDriverWait

        self.d = driver
        self.panel = panel
        self.wait = WebDriverWait(driver, WAIT)

    def find(self, css, within=None):
        from selenium.webdriver.common.by import By

        return (within or self.d).find_elements(By.CSS_SELECTOR, css)

    def cells(self):
        return self.find(self.panel + " .jp-Notebook .jp-Cell")

    def status(self):
        found = self.find(self.panel + " .jp-Notebook-ExecutionIndicator")
        return found[0].get_attribute("data-status") if found else None

    def wait_for(self, what, test):
        from selenium.common.exceptions import StaleElementReferenceException, TimeoutException

        def attempt(_):
            try:
                return test()
            except (StaleElementReferenceException, IndexError):
                return False

        try:
            return self.wait.until(attempt)
        except TimeoutException:
            raise AssertionError("no %s within %d s" % (what, WAIT)) from None

    def opened(self):
        """Waits for the notebook's editor and its kernel, idle."""
        self.wait_for("notebook editor", lambda: self.find(self.panel + " .jp-Cell .cm-content"))
        self.wait_for("idle kernel", lambda: self.status() == "idle")

    def editor(self, index=-1):
        return self.find(".cm-content", self.cells()[index])[0]

    def type(self, *keys):
        self.editor().send_keys(*keys)

    def run(self, code=None, answer=None):
        """Types `code` (if given) into the last cell and runs it with
        Shift+Enter; `answer` goes into the password box the cell asks with.
        Returns the cell's text once its count is shown and the kernel is
        idle again."""
        from selenium.webdriver.common.keys import Keys

        index = len(self.cells()) - 1
        if code is not None:
            self.type(code)
        self.type(Keys.SHIFT, Keys.ENTER)
        if answer is not None:
            box = self.wait_for("password box", lambda: self.find(self.panel + " input.jp-Stdin-input"))[0]
            assert box.get_attribute("type") == "password"
            box.send_keys(answer, Keys.ENTER)
        self.wait_for("end of the cell", lambda: re.fullmatch(
            r"\[\d+\]:", self.find(".jp-InputPrompt", self.cells()[index])[0].text.strip()))
        self.wait_for("idle kernel", lambda: self.status() == "idle")
        return self.cells()[index]

    def output(self, cell):
        return "\n".join(o.text for o in self.find(".jp-OutputArea-output", cell))

    def table(self, cell):
        """The rows of the HTML table in the cell's output."""
        from selenium.webdriver.common.by import By

        (table,) = self.find(".jp-OutputArea-output table", cell)
        return [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                for tr in table.find_elements(By.CSS_SELECTOR, "tbody tr")]

    def errors(self, cell):
        return "\n".join(o.text for o in self.find('.jp-OutputArea-output[data-mime-type="application/vnd.jupyter.'
                                                   'stderr"]', cell))

    def completions(self):
        """Presses Tab; the labels JupyterLab's completer offers."""
        from selenium.webdriver.common.keys import Keys

        self.type(Keys.TAB)
        items = self.wait_for("completer", lambda: self.find(".jp-Completer:not(.lm-mod-hidden) "
                                                             ".jp-Completer-item code.jp-Completer-match"))
        return [i.text for i in items]


def settings_folder(server, start):
    """The user-settings folder JupyterLab wrote a setting into, since `start`."""
    found = []
    for base in (server.root.parent / "jupyter-config", server.root.parent / "home"):
        found += [p for p in base.rglob("*.jupyterlab-settings") if p.stat().st_mtime >= start]
    if not found:
        return None
    # <folder>/@jupyterlab/<extension>/<plugin>.jupyterlab-settings
    folder = found[0].parents[2]
    assert folder.name == "user-settings", found[0]
    return folder


def kernel_menu(d, page, item):
    from selenium.webdriver.common.by import By

    d.find_element(By.XPATH, "//li[contains(@class,'lm-MenuBar-item')][.//div[text()='Kernel']]").click()
    entries = page.wait_for("Kernel menu", lambda: [e for e in page.find(".lm-Menu-item")
                                                    if e.text.startswith(item)])
    entries[0].click()


def test_the_readme_road_in_jupyterlab_4(jupyter_server, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    server = jupyter_server("lab")
    (server.root / "work").mkdir()
    d = chromium(tmp_path / "chromium")
    page = Page(d)
    shots = tmp_path / "screenshots"
    started = time.time()
    try:
        d.set_page_load_timeout(WAIT)
        with step(d, "a new notebook on the Korvelin kernel, in a sub-folder", shots):
            d.get("%s/lab?token=%s" % (server.url, server.token))
            folder = page.wait_for("file browser", lambda: [e for e in page.find(".jp-DirListing-item")
                                                            if e.text.split("\n")[0] == "work"])[0]
            ActionChains(d).double_click(folder).perform()
            page.wait_for("the sub-folder", lambda: "work" in page.find(".jp-FileBrowser-crumbs")[0].text)
            page.wait_for("launcher", lambda: page.find('.jp-LauncherCard[title="Korvelin SQL"]'))[0].click()
            page.opened()
            # JupyterLab asks whether to fetch news: "No" is the first
            # setting it writes into its user-settings folder.
            page.wait_for("news question", lambda: [b for b in page.find(".jp-toast-button")
                                                    if b.text == "No"])[0].click()
            settings = page.wait_for("a written setting", lambda: settings_folder(server, started))
        with step(d, "the user-settings flag without the kernel's preferences", shots):
            assert page.output(page.run("%navigator usersettings")) == "false"
        with step(d, "%connect demo answered in JupyterLab's password box", shots):
            cell = page.run("%connect demo", answer=server.password)
            assert "'demo' connection established" in page.output(cell)
        with step(d, "a SELECT shown as a table with its row line", shots):
            cell = page.run("SELECT name, city FROM customers ORDER BY id")
            assert page.table(cell) == [["Ada", "London"], ["Grace", "New York"], ["Linus", "Helsinki"]]
            assert "3 rows; the result set is stored in Korvelin/Resultsets/" in page.output(cell)
        with step(d, "an error shown as an error", shots):
            cell = page.run("SELECT nosuchcol FROM nosuch")
            assert "Object 'nosuch' does not exist." in page.errors(cell)
        with step(d, "Tab after FROM", shots):
            page.type("SELECT * FROM ")
            assert {"demo", "customers", "orders"} <= set(page.completions())
            page.type(Keys.ESCAPE)
        with step(d, "Tab after demo.", shots):
            page.type("demo.")
            assert page.completions() == ["customers", "orders"]
            page.type(Keys.ESCAPE)
        with step(d, "Shift+Tab", shots):
            page.type(Keys.SHIFT, Keys.TAB)
            tip = page.wait_for("inspection", lambda: page.find(".jp-Tooltip"))[0]
            assert tip.text.startswith("Line: 1, at: 19 "), tip.text
            page.type(Keys.ESCAPE)
            page.wait_for("inspection closed", lambda: not page.find(".jp-Tooltip"))
        with step(d, "Tab in a WHERE", shots):
            page.type("customers WHERE ci")
            assert page.completions() == ["city"]
            page.type(Keys.ENTER)
            page.wait_for("the column in the editor", lambda: page.editor().text.endswith("WHERE city"))
            cell = page.run(" = 'London'")
            assert page.table(cell) == [["1", "Ada", "London"]]
        with step(d, "%history", shots):
            rows = page.table(page.run("%history"))
            assert [(r[2], r[5], r[6]) for r in rows] == [
                ("demo", "Success", "SELECT * FROM demo.customers WHERE city = 'London'"),
                ("demo", "Failed", "SELECT nosuchcol FROM nosuch"),
                ("demo", "Success", "SELECT name, city FROM customers ORDER BY id")], rows
        with step(d, "an interrupt from the toolbar during a long statement", shots):
            page.type(LONG_SQL, Keys.SHIFT, Keys.ENTER)
            page.wait_for("busy kernel", lambda: page.status() == "busy")
            page.find(page.panel + ' jp-button[data-command="notebook:interrupt-kernel"]')[0].click()
            page.wait_for("idle kernel", lambda: page.status() == "idle")
            assert page.errors(page.cells()[-2]) == "Request Canceled"
        with step(d, "the next cell runs without a password", shots):
            cell = page.run("SELECT 2 AS two")
            assert page.table(cell) == [["2"]]
            assert not page.find("input.jp-Stdin-input")
        with step(d, "save, close and reopen", shots):
            ActionChains(d).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
            name = page.wait_for("rename box", lambda: page.find(".jp-Dialog input"))[0]
            name.send_keys(Keys.CONTROL, "a")
            name.send_keys("road.ipynb")
            page.find(".jp-Dialog .jp-mod-accept")[0].click()
            saved = server.root / "work" / "road.ipynb"
            page.wait_for("the saved notebook", lambda: saved.exists() and "Request Canceled" in saved.read_text())
            page.find(".lm-TabBar-tab.jp-mod-current .lm-TabBar-tabCloseIcon")[0].click()
            page.wait_for("closed tab", lambda: not page.find(".jp-NotebookPanel"))
            item = page.wait_for("file browser", lambda: [e for e in page.find(".jp-DirListing-item")
                                                          if e.text.split("\n")[0] == "road.ipynb"])[0]
            ActionChains(d).double_click(item).perform()
            page.opened()
            assert page.table(page.cells()[2]) == [["Ada", "London"], ["Grace", "New York"], ["Linus", "Helsinki"]]
            # Closing the tab left its kernel running, still connected.
            assert page.table(page.run("SELECT 4 AS four")) == [["4"]]
        with step(d, "two notebooks, each with its own kernel", shots):
            [b for b in page.find(".lm-TabBar-addButton") if b.is_displayed()][0].click()
            page.wait_for("launcher", lambda: [c for c in page.find('.jp-LauncherCard[title="Korvelin SQL"]')
                                               if c.is_displayed()])[0].click()
            page.wait_for("a second session", lambda: len(server.api("/api/sessions")) == 2)
            page.opened()
            assert "No active connection" in page.errors(page.run("SELECT 1 AS one"))
            kernels = {s["path"]: s["kernel"]["id"] for s in server.api("/api/sessions")}
            assert len(set(kernels.values())) == 2, kernels
            d.find_element(By.XPATH, "//li[contains(@class,'lm-TabBar-tab')][.//div[text()='road.ipynb']]").click()
            page.opened()
        with step(d, "a restart from the Kernel menu", shots):
            # As the kernel's front-end extension would, once it keeps settings.
            (settings / "korvelin_preferences").mkdir()
            kernel_menu(d, page, "Restart Kernel…")
            page.wait_for("restart question", lambda: page.find(".jp-Dialog .jp-mod-accept"))[0].click()
            page.wait_for("restarted kernel", lambda: not page.find(".jp-Dialog"))
            page.wait_for("idle kernel", lambda: page.status() == "idle")
            assert page.output(page.run("%navigator usersettings")) == "true"
            assert "No active connection" in page.errors(page.run("SELECT 5 AS five"))
        with step(d, "a console on the notebook's kernel reads its history", shots):
            ActionChains(d).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("c").key_up(Keys.SHIFT) \
                .key_up(Keys.CONTROL).perform()
            palette = page.wait_for("command palette", lambda: page.find(".lm-CommandPalette-input"))[0]
            palette.send_keys("New Console for Notebook")
            page.wait_for("the command", lambda: [i for i in page.find(".lm-CommandPalette-item")
                                                  if "New Console for Notebook" in i.text])[0].click()
            prompt = page.wait_for("console", lambda: page.find(".jp-CodeConsole-promptCell .cm-content"))[0]
            # The console asks the kernel for its history as it connects.
            page.wait_for("the last cell on the up-arrow", lambda: (prompt.send_keys(Keys.ARROW_UP), prompt.text)[1]
                          == "SELECT 5 AS five")
        for s in server.api("/api/sessions"):
            assert s["kernel"]["execution_state"] == "idle", s
        html = d.page_source
    finally:
        d.quit()
    # The kernel found the server's root: its data folder is under it, not
    # under the notebook's sub-folder, where the kernel runs.
    data = server.root / "Korvelin"
    assert (data / "Config" / "userinfo.db").exists() and not (server.root / "work" / "Korvelin").exists()
    store = b"".join(p.read_bytes() for p in data.rglob("*") if p.is_file())
    for where, text in (("the page", html), ("the saved notebook", saved.read_text()),
                        ("the server's log", server.log.read_text())):
        assert server.password not in text, where
    assert server.password.encode() not in store, "the kernel's data folder (logs, store, result sets)"


def test_the_road_in_notebook_7(jupyter_server, tmp_path):
    server = jupyter_server("notebook")
    d = chromium(tmp_path / "chromium")
    page = Page(d, panel="")
    shots = tmp_path / "screenshots"
    try:
        d.set_page_load_timeout(WAIT)
        with step(d, "a new notebook from the tree's New menu", shots):
            d.get("%s/tree?token=%s" % (server.url, server.token))
            page.wait_for("New menu", lambda: page.find('[data-jp-item-name="new-dropdown"] .lm-MenuBar-item'))[0].click()
            tree = d.current_window_handle
            page.wait_for("Korvelin SQL entry", lambda: [i for i in page.find(".lm-Menu-item")
                                                         if i.text == "Korvelin SQL"])[0].click()
            page.wait_for("the notebook's window", lambda: len(d.window_handles) > 1)
            d.switch_to.window([h for h in d.window_handles if h != tree][0])
            page.opened()
        with step(d, "%connect demo answered in the password box", shots):
            assert "'demo' connection established" in page.output(page.run("%connect demo", answer=server.password))
        with step(d, "a SELECT shown as a table with its row line", shots):
            cell = page.run("SELECT name, city FROM customers ORDER BY id")
            assert page.table(cell) == [["Ada", "London"], ["Grace", "New York"], ["Linus", "Helsinki"]]
            assert "3 rows; the result set is stored in Korvelin/Resultsets/" in page.output(cell)
        with step(d, "an error shown as an error", shots):
            assert "Object 'nosuch' does not exist." in page.errors(page.run("SELECT nosuchcol FROM nosuch"))
        with step(d, "the kernel idle", shots):
            (session,) = server.api("/api/sessions")
            assert session["kernel"]["execution_state"] == "idle", session
    finally:
        d.quit()
