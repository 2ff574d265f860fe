#!/usr/bin/python3
"""Walks the web daemon's pages in the browser as an administrator would:
log in, the Survey pages and their session list, a report and its table of
contents, a comparison, a new capture, the schedule set and cleared; then a
page of another origin and an anonymous browser try to capture and
schedule, and the login must last through repeated loads of the frame
pages; last, with more than ten sessions, the session list's pages. Runs
inside the sandbox, beside the daemon, so it can look at the report
directory and root's table.

    kellid_check.py BASE_URL

Environment: KELLID_PASSWORD (the administrator's password), KELLID_REPORTS
(the report directory), SANDBOX_CRONTAB_FILE (root's table).
"""

import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from browser import check  # noqa: E402

BASE = sys.argv[1].rstrip("/")
PASSWORD = os.environ["KELLID_PASSWORD"]
REPORTS = os.environ["KELLID_REPORTS"]
CRONTAB = os.environ["SANDBOX_CRONTAB_FILE"]
OLDER = "survey2002-05-06-14-03-59.txt"
NEWER = "survey2002-05-07-10-00-00.txt"
BACKUP_JOB = "0 3 * * * /usr/local/bin/backup # nightly"
# Another origin on this host: same site for the browser, so it sends the
# session cookie along, but not this server.
FOREIGN_PORT = 49400
SESSION_NAME = re.compile(r"^survey\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.txt$")


def stored_sessions():
    return sorted(n for n in os.listdir(REPORTS) if SESSION_NAME.match(n))


def crontab_lines():
    try:
        with open(CRONTAB) as f:
            return [line for line in f.read().split("\n") if line]
    except FileNotFoundError:
        return []


def account(b):
    """The account the login page says this browser has."""
    b.open(BASE + "/vxllogin.htm", "login-page")
    return b.text("#account").strip()


def in_frame(b, name, code):
    """Runs script CODE inside the frame NAME of the current page."""
    b.driver.switch_to.frame(name)
    try:
        return b.script(code)
    finally:
        b.driver.switch_to.default_content()


def options_page(b, label):
    b.open(BASE + "/Survey/Options.Htm", label)
    b.find("form#sessions")


def listed_sessions(b):
    """The session names the options page offers as primary sessions."""
    return [e.get_attribute("value") for e in b.find_all("form#sessions input[name=o1]")]


def submit(b, css, label, timeout=90):
    """Clicks CSS and waits for the page that answers it: a capture or a
    rewrite of root's table can take longer than the harness's click waits
    for the old page to go."""
    from selenium.webdriver.common.by import By

    element = b.find(css)
    page = b.driver.find_element(By.TAG_NAME, "html")
    element.click()
    answered(b, page, css, label, timeout)


def answered(b, page, what, label, timeout=90):
    """Waits for the document PAGE to be replaced by the answer to WHAT."""
    from selenium.common.exceptions import StaleElementReferenceException

    def replaced():
        try:
            page.tag_name
            return False
        except StaleElementReferenceException:
            return True

    b._wait(replaced, "the page answering %r" % what, timeout)
    b._wait(lambda: b.script("return document.readyState") == "complete", "the page after %r" % what)
    b.screenshot(label)


def still_administrator(b, what):
    """A change answered by the login page means the login was lost on the
    way, which says more than the missing change would."""
    check("/vxllogin.htm" not in b.url, "the administrator's login was lost before %s: %s" % (what, b.url))


def select(b, css, value):
    from selenium.webdriver.support.ui import Select

    Select(b.find(css)).select_by_value(value)


def log_in(b):
    """Logs in on the login page, which must be open."""
    b.fill("#user", "administrator")
    b.fill("#password", PASSWORD)
    submit(b, "#submit", "logged-in")
    check(b.url.endswith("/vxlopts.htm"), "the login led to %s" % b.url)
    b.wait_for_text("administrator", "#account")
    check(b.text("#group").strip() == "administrator", "the group is %r" % b.text("#group"))
    check(account(b) == "administrator", "the login page does not name the administrator")


def login(b):
    check(account(b) == "anonymous", "a fresh browser is not anonymous")
    log_in(b)


def ensure_administrator(b):
    """Logs in again when an earlier page lost the login, so each change is
    tried as the administrator; login_survives_frames fails for the loss."""
    if account(b) != "administrator":
        print("NOTE %s: the login was lost before this case; logging in again" % b.case)
        log_in(b)


def survey_pages(b):
    b.open(BASE + "/Survey", "survey-home")
    frames = b.script("return Array.prototype.map.call(document.querySelectorAll('iframe'),"
                      " function (f) { return f.name + ' ' + f.getAttribute('src'); });")
    check(any(f.startswith("right ") and f.endswith("?" + NEWER) for f in frames),
          "the report frame does not show the newest session: %r" % frames)
    # Both frames loaded their pages, and the report frame holds the report.
    b._wait(lambda: in_frame(b, "right", "return document.readyState") == "complete", "the report frame")
    report = in_frame(b, "right", "return document.body.innerText")
    check("Primary Session" in report and NEWER in report, "the report frame lacks the primary session")
    check("Hardware Information" in report, "the report frame lacks its sections")
    index = in_frame(b, "index", "return document.readyState + ' ' + document.body.innerHTML")
    check(index.startswith("complete"), "the index frame did not load")
    check("<!." not in index, "the index frame shows an unexpanded tag marker")
    # An entry of the index opens the report frame at its section.
    from selenium.webdriver.common.by import By

    target = "Storage Information"
    b.driver.switch_to.frame("index")
    try:
        links = [e for e in b.driver.find_elements(By.CSS_SELECTOR, "a") if e.text.strip() == target]
        check(len(links) == 1, "the index has %d entries %r" % (len(links), target))
        links[0].click()
    finally:
        b.driver.switch_to.default_content()
    b._wait(lambda: in_frame(b, "right", "return document.readyState === 'complete' &&"
                                         " decodeURIComponent(location.hash)") == "#" + target,
            "the report frame to open at %r" % target)
    top = in_frame(b, "right", "var a = document.getElementsByName(%r);"
                               "return a.length ? a[0].getBoundingClientRect().top : null;" % target)
    check(top is not None and abs(top) < 40, "the section %r is at %r in the report frame" % (target, top))
    b.screenshot("index-entry")
    submit(b, "nav.menu a[href='/Survey/Options.Htm']", "options-from-menu")
    check("/Survey/Options.Htm" in b.url, "the menu did not lead to the options page: %s" % b.url)


def session_list(b):
    options_page(b, "sessions")
    names = listed_sessions(b)
    check(OLDER in names and NEWER in names, "the session list is %r" % names)
    # Newest first: the most recent session heads the list.
    check(names[0] == NEWER, "the list does not start with the newest session: %r" % names)
    check(NEWER in b.text("#PrimSession"), "the primary session shown is %r" % b.text("#PrimSession"))


def report_contents(b):
    b.open(BASE + "/Survey/Survey.Htm?" + OLDER, "report")
    b.wait_for_text("Session Information")
    links = b.script("return Array.prototype.map.call(document.querySelectorAll('table.contents a[href^=\"#\"]'),"
                     " function (a) { return a.getAttribute('href'); });")
    check(len(links) >= 2, "the table of contents has %d links" % len(links))
    for href in links:
        target = href[1:]
        found = b.script("return document.getElementsByName(arguments[0]).length", target)
        check(found >= 1, "the contents link %r has no anchor in the page" % href)
    # Follow the last entry: far enough down the page that it must scroll.
    target = links[-1][1:]
    check(b.script("return window.scrollY") == 0, "the report does not open at its top")
    b.click("table.contents a[href='%s']" % links[-1], "report-contents-link")
    b._wait(lambda: b.script("return decodeURIComponent(location.hash)") == "#" + target,
            "the address to name the anchor %r" % target)
    b._wait(lambda: b.script("return window.scrollY") > 0, "the report to scroll")
    top = b.script("return document.getElementsByName(arguments[0])[0].getBoundingClientRect().top", target)
    check(abs(top) < 40, "the anchor %r is %r pixels from the top of the window" % (target, top))
    b.screenshot("report-scrolled")


def compare(b):
    ensure_administrator(b)
    options_page(b, "compare-choice")
    b.click("form#sessions input[name=o1][value='%s']" % OLDER)
    b.click("form#sessions input[name=o2][value='%s']" % NEWER)
    check(OLDER in b.text("#PrimSession"), "choosing the primary session did not show it")
    check(NEWER in b.text("#CompSession"), "choosing the compare session did not show it")
    submit(b, "form#sessions button[name=i1]", "comparison")
    still_administrator(b, "the comparison")
    b.find("iframe[name=right]")
    src = b.script("return document.querySelector('iframe[name=right]').getAttribute('src')")
    b._wait(lambda: in_frame(b, "right", "return document.readyState") == "complete", "the comparison frame")
    shown = in_frame(b, "right", "return document.body.innerText")
    check(OLDER in shown and NEWER in shown,
          "the comparison page (%s) does not name both sessions: %r" % (src, shown[:400]))
    # The pages' own error texts: "ERROR: Could not open ...", "ERROR1: ...".
    check(re.search(r"ERROR\d?:", shown) is None, "the comparison page shows an error: %r" % shown[:400])
    b.open(BASE + src, "comparison-report")


def capture(b):
    ensure_administrator(b)
    before = stored_sessions()
    options_page(b, "capture")
    # A double click: the second click must not send the form again, and
    # the busy note shows while the capture runs. Both clicks run in one
    # script, so the page cannot change between them.
    from selenium.webdriver.common.by import By

    page = b.driver.find_element(By.TAG_NAME, "html")
    busy = b.script("var f = document.getElementById('capture'), button = f.querySelector('button[name=i0]');"
                    "button.click(); button.click();"
                    "return {working: f.classList.contains('working'),"
                    " shown: getComputedStyle(f.querySelector('.busy')).display !== 'none'};")
    check(busy["working"] and busy["shown"], "the capture form shows no busy state: %r" % busy)
    answered(b, page, "the capture", "captured")
    still_administrator(b, "the capture")
    after = stored_sessions()
    new = [n for n in after if n not in before]
    check(len(new) == 1, "the capture made %r (before %r, after %r)" % (new, before, after))
    check(os.path.getsize(os.path.join(REPORTS, new[0])) > 0, "the new report %s is empty" % new[0])
    options_page(b, "sessions-after-capture")
    names = listed_sessions(b)
    check(names[0] == new[0], "the new report %s does not head the list %r" % (new[0], names))


def schedule(b):
    ensure_administrator(b)
    options_page(b, "schedule")
    select(b, "select[name=Sday]", "Friday")
    select(b, "select[name=STime]", "6")
    select(b, "select[name=AmPm]", "PM")
    select(b, "select[name=SInterval]", "Daily")
    submit(b, "form#schedule button[value=Configure]", "scheduled")
    still_administrator(b, "setting the schedule")
    lines = crontab_lines()
    survey = [line for line in lines if "/opt/vexlan/survey/survey" in line]
    check(survey == ["00 18 * * * /opt/vexlan/survey/survey"],
          "root's table holds %r; the page says %r" % (lines, b.text("form#schedule")))
    check(BACKUP_JOB in lines, "the other job is gone from root's table: %r" % lines)
    options_page(b, "schedule-shown")
    check("00 18 * * * /opt/vexlan/survey/survey" in b.text("form#schedule"),
          "the page does not show the schedule: %r" % b.text("form#schedule"))
    submit(b, "form#schedule button[value=Disable]", "unscheduled")
    still_administrator(b, "clearing the schedule")
    lines = crontab_lines()
    check(lines == [BACKUP_JOB], "after clearing, root's table holds %r" % lines)
    options_page(b, "schedule-cleared")
    check("/opt/vexlan/survey/survey" not in b.text("form#schedule"),
          "the page still shows a schedule: %r" % b.text("form#schedule"))


FOREIGN_FORMS = {
    "/capture.htm": [("i0", "1")],
    "/schedule.htm": [("Sday", "Friday"), ("STime", "6"), ("AmPm", "PM"), ("SInterval", "Daily"), ("ps", "Configure")],
}


class ForeignPages(BaseHTTPRequestHandler):
    """Pages of another origin whose forms post to the daemon."""

    def do_GET(self):
        fields = FOREIGN_FORMS.get(self.path)
        if fields is None:
            self.send_error(404)
            return
        inputs = "".join('<input type="hidden" name="%s" value="%s">' % f for f in fields)
        page = ('<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">'
                '<title>Elsewhere</title></head><body><form method="post" action="%s/Survey/Options.Htm">'
                '%s<button id="send" type="submit">Send</button></form></body></html>' % (BASE, inputs))
        body = page.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def cross_site_changes(b):
    """A page of another origin, opened by the logged-in administrator,
    can neither capture nor schedule."""
    server = ThreadingHTTPServer(("127.0.0.1", FOREIGN_PORT), ForeignPages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        ensure_administrator(b)
        before, table = stored_sessions(), crontab_lines()
        for path in FOREIGN_FORMS:
            b.open("http://127.0.0.1:%d%s" % (FOREIGN_PORT, path), "foreign" + path)
            submit(b, "#send", "foreign-answer" + path)
            check(b.script("return document.title") != "Survey options",
                  "the cross-site %s got the options page" % path)
            check("came from another site" in b.text("body"),
                  "the cross-site %s refusal does not say why: %r" % (path, b.text("body")[:300]))
        check(stored_sessions() == before, "a cross-site capture made a report: %r" % stored_sessions())
        check(crontab_lines() == table, "a cross-site request changed root's table: %r" % crontab_lines())
        # The refusals come as error answers; nothing else may be logged.
        severe = [e.get("message", "") for e in b.severe_entries()]
        check(all("403" in m for m in severe), "console errors besides the refusals: %r" % severe)
        check(len(severe) >= 1, "the cross-site answers were not refused with 403")
        check(account(b) == "administrator", "the login was lost during the cross-site requests")
    finally:
        server.shutdown()
        server.server_close()


def logout(b):
    b.open(BASE + "/vxllogout.htm", "logged-out")
    check(account(b) == "anonymous", "the next request after the logout is not anonymous")


def anonymous_changes(b):
    b.driver.delete_all_cookies()
    check(account(b) == "anonymous", "the browser is not anonymous")
    before, table = stored_sessions(), crontab_lines()
    options_page(b, "anonymous-capture")
    submit(b, "form#capture button[name=i0]", "anonymous-captured")
    check(stored_sessions() == before, "an anonymous capture made a report: %r" % stored_sessions())
    check("/vxllogin.htm" in b.url, "the anonymous capture was not sent to the login: %s" % b.url)
    options_page(b, "anonymous-schedule")
    submit(b, "form#schedule button[value=Configure]", "anonymous-scheduled")
    check(crontab_lines() == table, "an anonymous schedule changed root's table: %r" % crontab_lines())
    check("/vxllogin.htm" in b.url, "the anonymous schedule was not sent to the login: %s" % b.url)


def choice_rows(b):
    """The sessions of the choice table's rows (not its fallback rows)."""
    return [e.get_attribute("value") for e in b.find_all("form#sessions input[name=o2]") if e.get_attribute("value")]


def session_pages(b):
    """Beyond ten stored sessions the options page shows ten at a time: its
    "Older sessions" link leads to the older ones and "Newer sessions" back."""
    added = ["survey2001-01-%02d-08-00-00.txt" % day for day in range(1, 13)]
    for name in added:
        with open(os.path.join(REPORTS, name), "w") as f:
            f.write("x\n")
    try:
        stored = sorted(stored_sessions(), reverse=True)
        options_page(b, "session-pages-first")
        first = choice_rows(b)
        check(first == stored[:10], "the first page holds %r, not the ten newest %r" % (first, stored[:10]))
        check(not b.find_all("a#newer"), "the first page links to newer sessions")
        submit(b, "a#older", "session-pages-older")
        check("Page=1" in b.url, "the older link led to %s" % b.url)
        older = choice_rows(b)
        check(older == stored[10:20], "the older page holds %r, not %r" % (older, stored[10:20]))
        check(added[0] in older, "the oldest session %s is not on the older page %r" % (added[0], older))
        check(set(first).isdisjoint(older), "a session is on both pages: %r and %r" % (first, older))
        submit(b, "a#newer", "session-pages-newer")
        check(choice_rows(b) == first, "the newer link did not lead back to the first page")
    finally:
        for name in added:
            os.remove(os.path.join(REPORTS, name))


def load(b, url):
    """Loads URL without a screenshot, for pages loaded many times over."""
    b.driver.get(url)
    b._wait(lambda: b.script("return document.readyState") == "complete", "the page %s to load" % url)


def login_survives_frames(b):
    """The Survey page loads its frames, the report, style sheets, scripts
    and images over parallel connections, so cookies of one login arrive out
    of turn; the administrator must stay logged in through many loads."""
    login(b)
    rounds = 30
    for i in range(rounds):
        load(b, BASE + "/Survey")
        b._wait(lambda: in_frame(b, "right", "return document.readyState") == "complete", "the report frame")
        load(b, BASE + "/vxllogin.htm")
        who = b.text("#account").strip()
        if who != "administrator":
            b.screenshot("login-lost")
            check(False, "the login was lost on load %d of %d of the Survey page: the account is %r"
                  % (i + 1, rounds, who))
    b.screenshot("login-kept")


if __name__ == "__main__":
    browser.main("browser_kellid", [login, survey_pages, session_list, report_contents, compare, capture,
                                    schedule, cross_site_changes, logout, anonymous_changes,
                                    login_survives_frames, session_pages])
