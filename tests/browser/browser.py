#!/usr/bin/python3
"""Browser harness of the end-to-end tests: drives headless Chromium through
Selenium, keeps a screenshot of every page it shows and fails a case on any
SEVERE entry of the browser console.

A test script (run inside the e2e sandbox, beside the server it tests):

    import sys; sys.path.insert(0, "<source>/tests/browser")
    import browser

    def login_page(b):
        b.open("http://127.0.0.1:2301/vxllogin.htm")
        b.fill("input[name=user]", "administrator")
        b.click("input[type=submit]")
        b.wait_for_text("Sessions")

    browser.main("my_test", [login_page])

Each case gets the same browser; its console entries are drained and
checked after it. Screenshots go to <artifacts>/<test>/NN-<case>-<label>.png
where <artifacts> is $BROWSER_ARTIFACTS, else
$SURVEY_BINARY_DIR/browser-artifacts. Chromium and ChromeDriver are taken
from $CHROMIUM and $CHROMEDRIVER, else found on PATH.

    browser.py --check   prints what is missing and exits 3, or exits 0
"""

import os
import re
import shutil
import sys
import tempfile
import time
import traceback

# Flags for a machine with a closed network: no background connections,
# nothing fetched at start, no GPU.
CHROMIUM_FLAGS = [
    "--headless=new",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--window-size=1280,1024",
]

CHROMIUM_NAMES = ["chromium", "chromium-browser", "google-chrome", "chrome"]
CHROMEDRIVER_NAMES = ["chromedriver"]


def _find(env_name, names):
    """The program named by $ENV_NAME, else the first of NAMES on PATH."""
    given = os.environ.get(env_name)
    if given:
        if os.path.isabs(given):
            return given if os.access(given, os.X_OK) else None
        return shutil.which(given)
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def find_chromium():
    return _find("CHROMIUM", CHROMIUM_NAMES)


def find_chromedriver():
    return _find("CHROMEDRIVER", CHROMEDRIVER_NAMES)


def missing():
    """What the harness lacks on this machine, as a list of texts."""
    lacks = []
    if find_chromium() is None:
        lacks.append("chromium (set CHROMIUM or put it on PATH)")
    if find_chromedriver() is None:
        lacks.append("chromedriver (set CHROMEDRIVER or put it on PATH)")
    try:
        import selenium  # noqa: F401
    except ImportError:
        lacks.append("the Python module selenium (python3-selenium)")
    return lacks


def _slug(text):
    return re.sub(r"[^A-Za-z0-9_.-]+", "-", text).strip("-")[:60] or "page"


class CaseFailed(AssertionError):
    pass


class Browser:
    """One headless Chromium with a fresh, empty profile."""

    def __init__(self, artifacts, timeout=15):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.artifacts = artifacts
        self.timeout = timeout
        self.case = "start"
        self.shots = 0
        self.console = []  # every entry seen, for the artifact file
        os.makedirs(artifacts, exist_ok=True)
        self._profile = tempfile.mkdtemp(prefix="browser-profile.")
        options = webdriver.ChromeOptions()
        options.binary_location = find_chromium()
        for flag in CHROMIUM_FLAGS:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + self._profile)
        # Chromium refuses to start as root with its own sandbox; users who
        # are not root keep it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(executable_path=find_chromedriver(),
                          log_path=os.path.join(artifacts, "chromedriver.log"))
        try:
            self.driver = webdriver.Chrome(service=service, options=options)
        except Exception:
            shutil.rmtree(self._profile, ignore_errors=True)
            raise
        self.driver.set_page_load_timeout(timeout * 2)
        self.driver.set_script_timeout(timeout)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self._profile, ignore_errors=True)
            with open(os.path.join(self.artifacts, "console.log"), "w") as f:
                for case, entry in self.console:
                    f.write("%s: %s %s\n" % (case, entry.get("level"), entry.get("message")))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- pages ----

    def open(self, url, label=None):
        """Loads URL, waits for the document to be complete, keeps a
        screenshot."""
        self.driver.get(url)
        self._wait(lambda: self.script("return document.readyState") == "complete",
                   "the page %s to load" % url)
        self.screenshot(label or url.split("?")[0].rsplit("/", 1)[-1])

    def screenshot(self, label):
        self.shots += 1
        name = "%02d-%s-%s.png" % (self.shots, _slug(self.case), _slug(label))
        self.driver.save_screenshot(os.path.join(self.artifacts, name))
        return name

    def script(self, code, *args):
        """Runs CODE in the page (a function body: use return)."""
        return self.driver.execute_script(code, *args)

    @property
    def url(self):
        return self.driver.current_url

    def source(self):
        return self.driver.page_source

    def text(self, css="body"):
        """The visible text of the first element matching CSS."""
        return self.find(css).text

    # ---- elements ----

    def find(self, css):
        """The first element matching CSS, waiting for it to appear."""
        from selenium.webdriver.common.by import By

        found = []

        def present():
            found[:] = self.driver.find_elements(By.CSS_SELECTOR, css)
            return bool(found)

        self._wait(present, "an element matching %r" % css)
        return found[0]

    def find_all(self, css):
        from selenium.webdriver.common.by import By

        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def click(self, css, label=None):
        """Clicks the element; when that loads another page, waits for it
        and keeps a screenshot."""
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.common.by import By

        element = self.find(css)
        page = self.driver.find_element(By.TAG_NAME, "html")
        element.click()
        # A new page replaces the old document: its root goes stale. A click
        # that changes nothing but the page itself leaves it in place.
        limit = time.monotonic() + 1.0
        replaced = False
        while time.monotonic() < limit and not replaced:
            try:
                page.tag_name
                time.sleep(0.05)
            except StaleElementReferenceException:
                replaced = True
        if replaced:
            self._wait(lambda: self.script("return document.readyState") == "complete",
                       "the page after clicking %r" % css)
            self.screenshot(label or "after-click")

    def fill(self, css, text):
        """Replaces the value of an input or text area."""
        element = self.find(css)
        element.clear()
        element.send_keys(text)

    def wait_for_text(self, text, css="body", timeout=None):
        """Waits until the visible text of CSS holds TEXT."""
        self._wait(lambda: text in self.find(css).text,
                   "the text %r in %s" % (text, css), timeout)

    def _wait(self, condition, what, timeout=None):
        limit = time.monotonic() + (timeout or self.timeout)
        while True:
            try:
                if condition():
                    return
            except CaseFailed:
                raise
            except Exception:  # an element gone stale between look-ups
                pass
            if time.monotonic() > limit:
                raise CaseFailed("timed out waiting for %s" % what)
            time.sleep(0.05)

    # ---- console ----

    def drain_console(self):
        """The console entries since the last call."""
        entries = self.driver.get_log("browser")
        self.console.extend((self.case, e) for e in entries)
        return entries

    def severe_entries(self):
        return [e for e in self.drain_console() if e.get("level") == "SEVERE"]


def artifacts_root():
    root = os.environ.get("BROWSER_ARTIFACTS")
    if root:
        return root
    binary = os.environ.get("SURVEY_BINARY_DIR")
    if binary:
        return os.path.join(binary, "browser-artifacts")
    return os.path.join(os.getcwd(), "browser-artifacts")


def main(test, cases):
    """Runs each case (a function taking the Browser) in one browser and
    prints PASS or FAIL per case; a case fails on an assertion, an error or
    a SEVERE console entry. Exits 0 when all passed, else 1."""
    lacks = missing()
    if lacks:
        print("FAIL: the browser harness lacks " + ", ".join(lacks))
        sys.exit(1)
    artifacts = os.path.join(artifacts_root(), _slug(test))
    shutil.rmtree(artifacts, ignore_errors=True)
    failed = 0
    try:
        started = Browser(artifacts)
    except Exception as e:
        print("FAIL: Chromium did not start: %s (see %s/chromedriver.log)" % (str(e).strip(), artifacts))
        sys.exit(1)
    with started as b:
        for case in cases:
            name = getattr(case, "__name__", str(case))
            b.case = name
            problem = None
            try:
                case(b)
            except AssertionError as e:
                problem = str(e) or "assertion failed"
            except Exception:
                problem = traceback.format_exc().strip()
            try:
                severe = b.severe_entries()
            except Exception as e:
                severe = [{"message": "console not readable: %s" % e}]
            if severe and problem is None:
                problem = "SEVERE console entries: " + "; ".join(e.get("message", "") for e in severe)
            if problem is not None:
                failed += 1
                try:
                    b.screenshot("failure")
                except Exception:
                    pass
                print("FAIL %s: %s" % (name, problem))
            else:
                print("PASS %s" % name)
    print("artifacts in %s" % artifacts)
    sys.exit(1 if failed else 0)


def check(condition, message):
    """An assertion that stays on under python3 -O."""
    if not condition:
        raise CaseFailed(message)


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        lacks = missing()
        if lacks:
            print(", ".join(lacks))
            sys.exit(3)
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
