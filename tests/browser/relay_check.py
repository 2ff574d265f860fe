#!/usr/bin/python3
"""Opens the second instance's page straight from it and through the
primary's relay, and checks in the browser that both look the same: the
rendered text, the styles of the relayed style sheet, the relayed image,
the page's own script, and the screenshots pixel for pixel. A relay URL
naming a foreign address is refused.

    relay_check.py PRIMARY_URL SECOND_PORT
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from browser import check  # noqa: E402

PRIMARY = sys.argv[1].rstrip("/")
SECOND_PORT = sys.argv[2]
PAGE = "/Second/page/page.htm"
DIRECT = "http://127.0.0.1:%s%s" % (SECOND_PORT, PAGE)
RELAYED = "%s/Proxy/127_0_0_1/%s%s" % (PRIMARY, SECOND_PORT, PAGE)
FOREIGN = "%s/Proxy/10_1_2_3/%s%s" % (PRIMARY, SECOND_PORT, PAGE)

# What the page looks like, as the browser rendered it.
LOOK = """
var h1 = document.getElementById('title'), swatch = document.querySelector('.swatch'),
    dot = document.getElementById('dot');
return {title: document.title,
        text: document.body.innerText,
        heading: getComputedStyle(h1).color,
        swatch: getComputedStyle(swatch).backgroundColor,
        background: getComputedStyle(document.body).backgroundColor,
        image: dot.complete ? dot.naturalWidth : -1,
        script: document.getElementById('script').textContent,
        sheets: document.styleSheets.length};
"""


def look(b, url, label):
    b.open(url, label)
    got = b.script(LOOK)
    png = b.driver.get_screenshot_as_png()
    return got, png


def relayed_page_looks_the_same(b):
    direct, direct_png = look(b, DIRECT, "direct")
    # The page itself, not an error page that happens to match.
    check(direct["title"] == "Second instance page", "direct title is %r" % direct["title"])
    check(direct["heading"] == "rgb(0, 128, 128)", "direct page lacks its style sheet: %r" % direct["heading"])
    check(direct["image"] == 40, "direct image did not load: %r" % direct["image"])
    check(direct["script"] == "script ran: 42", "direct script: %r" % direct["script"])
    relayed, relayed_png = look(b, RELAYED, "relayed")
    for key in sorted(direct):
        check(relayed[key] == direct[key], "%s: relayed %r, direct %r" % (key, relayed[key], direct[key]))
    check(relayed_png == direct_png, "the screenshots of the relayed and the direct page differ")


def foreign_address_is_refused(b):
    # From the primary's origin, so the answer's status can be read.
    b.open(RELAYED, "primary-origin")
    check(not b.severe_entries(), "the relayed page logged errors")
    got = b.script("return fetch(arguments[0]).then(function (r) {"
                   " return r.text().then(function (t) { return {status: r.status, text: t}; }); });", FOREIGN)
    # No instance of this host lives there: refused (403) or not found here
    # (404), never relayed.
    check(got["status"] in (403, 404), "foreign relay answered %r" % got["status"])
    check("Second instance" not in got["text"], "the foreign relay URL served the page")
    # The refusal is the one console error this case expects.
    severe = b.severe_entries()
    check(all(e.get("message", "").startswith(FOREIGN + " ") for e in severe),
          "unexpected console entries: %r" % severe)


browser.main("browser_relay", [relayed_page_looks_the_same, foreign_address_is_refused])
