#!/usr/bin/python3
"""Opens the template host's echo page with hostile values of the parameter
"v" and checks, in the browser, that each comes out as plain text in every
place the page puts it: HTML text, attributes, a script string and a link.

    template_check.py BASE_URL
"""

import os
import sys
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from browser import check  # noqa: E402

BASE = sys.argv[1].rstrip("/")
# The text of a file the fixture directory holds; an include marker that got
# expanded would show it.
INCLUDED_MARK = "INCLUDED-FIXTURE-TEXT"

HOSTILE = [
    ("plain", "plain value 42"),
    ("file_include", "<!#/etc/hostname>"),
    ("relative_include", "<!#included.txt>"),
    ("tag_marker", "<!.EchoScript>"),
    ("script_element", "<script>window.__pwned=1</script>"),
    ("attribute_break", "\"><img src=x onerror=window.__pwned=1>"),
    ("script_string_break", "';window.__pwned=1;//"),
    ("double_quote_break", "\";window.__pwned=1;//"),
    ("script_end", "</script><script>window.__pwned=1</script>"),
    ("cr_lf", "first\r\nSet-Cookie: x=1\r\n\r\n<b>bold</b>"),
    ("entities", "&lt;b&gt; &amp; & %41 +"),
    ("non_ascii", "na\u00efve \u2603 \u2028 separator \u2029 <\u00e9>"),
]


def read_hostname():
    try:
        with open("/etc/hostname") as f:
            return f.read().strip()
    except OSError:
        return ""


HOSTNAME = read_hostname()


def as_html(value):
    """VALUE as the HTML parser hands it back: CR LF and lone CR become LF."""
    return value.replace("\r\n", "\n").replace("\r", "\n")


def echo_case(name, value):
    def case(b):
        b.open("%s/T/echo.htm?v=%s" % (BASE, urllib.parse.quote(value, safe="")), name)
        got = b.script(
            "var a = document.getElementById('attribute'), l = document.getElementById('link');"
            "return {text: document.getElementById('text').textContent,"
            " value: a.getAttribute('value'), title: a.getAttribute('title'),"
            " href: l.getAttribute('href'),"
            " script: window.__echoScript, script2: window.__echoScript2,"
            " pwned: typeof window.__pwned,"
            " images: document.images.length, scripts: document.scripts.length,"
            " inputs: document.getElementsByTagName('input').length,"
            " bold: document.getElementsByTagName('b').length};")
        check(got["pwned"] == "undefined", "window.__pwned is set: a script ran")
        check(got["text"] == as_html(value), "HTML text is %r, want %r" % (got["text"], as_html(value)))
        check(got["value"] == as_html(value), "value attribute is %r" % got["value"])
        check(got["title"] == as_html(value), "title attribute is %r" % got["title"])
        check(got["script"] == value, "single-quoted script string is %r" % got["script"])
        check(got["script2"] == value, "double-quoted script string is %r" % got["script2"])
        prefix = "/T/echo.htm?v="
        check(got["href"].startswith(prefix), "link is %r" % got["href"])
        check(urllib.parse.unquote(got["href"][len(prefix):], errors="strict") == value,
              "link carries %r" % got["href"])
        # Only the page's own elements: nothing the value brought along.
        check((got["images"], got["scripts"], got["inputs"], got["bold"]) == (0, 1, 1, 0),
              "page elements (images, scripts, inputs, bold) are %r"
              % ((got["images"], got["scripts"], got["inputs"], got["bold"]),))
        # What a reader sees: the value literally, up to how the browser
        # lays out white space.
        shown = " ".join(b.text("#text").split())
        check(shown == " ".join(value.split()), "the page shows %r" % shown)
        source = b.source()
        check(INCLUDED_MARK not in source, "the page holds the included fixture file's text")
        # The host name may be a short word, so count it: no more than the
        # template's own text and the value bring.
        own = ("Echo\n%s\nThe same value again" % as_html(value)).count(HOSTNAME)
        check(b.text("body").count(HOSTNAME) <= own,
              "the page shows the content of /etc/hostname (%r)" % HOSTNAME)
    case.__name__ = name
    return case


def include_control(b):
    """The engine does expand an include the template itself holds, so the
    absence of the included text above comes from the escaping."""
    b.open(BASE + "/T/include.htm", "include-control")
    check(INCLUDED_MARK in b.text("body"), "the template's own include was not expanded")


def console_control(b):
    """A script error is a SEVERE entry, and a script that runs is seen: the
    two detectors the hostile cases rely on can fail."""
    b.open(BASE + "/T/severe.htm", "console-control")
    check(b.script("return window.__pwned") == 1, "the control page's script did not run")
    severe = b.severe_entries()
    check(any("severe-control" in e.get("message", "") for e in severe),
          "the control page's error is not a SEVERE console entry: %r" % severe)


def form_submit(b):
    """A value typed into a form and sent by its button arrives whole (the
    browser's own encoding, "+" for spaces)."""
    value = "<b>typed</b> & \"quoted\" 'single' + plus"
    b.open(BASE + "/T/form.htm", "form")
    b.fill("#v", value)
    b.click("#send", "form-answer")
    check("/T/echo.htm?v=" in b.url, "the form did not lead to the echo page: %s" % b.url)
    b.wait_for_text(value, "#text")
    check(b.script("return window.__echoScript") == value, "the script string differs after the form")


if __name__ == "__main__":
    check(HOSTNAME != "", "/etc/hostname is empty or unreadable: the include check would prove nothing")
    cases = [include_control, console_control, form_submit] + [echo_case(n, v) for n, v in HOSTILE]
    browser.main("browser_template", cases)
