"""Debian's chromium, headless, driven by Selenium through Debian's
chromedriver, for the tests of the notebook front ends. Both paths are given,
so no tool looks for a browser or downloads one."""
import contextlib
import os

from conftest import unavailable

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def chromium(profile_dir, width=1280, height=1000):
    """A new headless Chromium with an empty profile in `profile_dir`; the
    test becomes unavailable when it cannot start here."""
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    o = Options()
    o.binary_location = CHROMIUM
    # Without the background-networking flags Chromium dials out at start,
    # which this closed network refuses.
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=%d,%d" % (width, height),
                 "--user-data-dir=" + str(profile_dir)):
        o.add_argument(flag)
    # Chromium's sandbox cannot start as root (the usual user of a container).
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    try:
        return webdriver.Chrome(service=Service(CHROMEDRIVER), options=o)
    except WebDriverException as e:
        unavailable("Chromium cannot start here: %s" % e.msg)


@contextlib.contextmanager
def step(driver, name, shots):
    """One step of a road through a page: when it fails, the page's picture
    is kept in `shots` and the failure names the step and the picture."""
    try:
        yield
    except Exception as e:
        os.makedirs(shots, exist_ok=True)
        picture = os.path.join(str(shots), "failed-%s.png" % "".join(c if c.isalnum() else "-" for c in name))
        try:
            driver.save_screenshot(picture)
        except Exception:  # a browser that has gone keeps no picture
            picture = "(no picture: the browser has gone)"
        raise AssertionError("step %r failed (%s: %s); the page: %s" % (name, type(e).__name__, e, picture)) from e
