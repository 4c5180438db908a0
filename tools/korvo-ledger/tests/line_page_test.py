#!/usr/bin/python3
"""The line's page in a real browser: headless Chromium driven by Selenium,
against a ledger filled by real presses (the provisioning engine, through
the crash test's child, on emulated NVRs).

The server listens as on a factory network: on an address that is not
loopback, with a token, inside a private network namespace of this test (it
starts itself again under `unshare -n`, which needs root, as CI has). The
browser opens the page with the token once; from then on the page and its
calls carry the session cookie, and no URL holds the token.

It checks that the page's figures equal the ledger's rows (read here with
Python's own sqlite3, read-only), that times show in the browser's local
time with UTC on hover, that a new press appears without a reload, that the
search finds a MAC and parts of one and says when it finds nothing, and that
the export buttons download files that read back to the same rows.
Screenshots go to --out.

Every service it needs (the emulator, the server, the browser) it starts in
its namespace itself and stops again."""
import argparse
import datetime
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request
import zoneinfo

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_export  # noqa: E402

WAIT_S = 60
# The factory network's address of the server, in the test's own namespace.
LINE_ADDRESS = "10.213.7.1"
TOKEN = "line-token-of-the-browser-test"
# The line's time zone, and the browser's.
LINE_ZONE = "Asia/Shanghai"

FLEET = """
[nvr-a]
type = NVR
address = 127.0.0.1
port = 0
password = 123456
[nvr-b]
type = NVR
address = 127.0.0.1
port = 0
password = 123456
[nvr-refusing]
type = NVR
address = 127.0.0.1
port = 0
password = 123456
refuse_mac = 1
"""


def write_settings(path):
    """A range of 4096 MACs from 00:11:22:00:00:00, as the window stores it."""
    begin = [0x00, 0x11, 0x22, 0x00, 0x00, 0x00]
    end = [0x00, 0x11, 0x22, 0x00, 0x10, 0x00]
    lines = ["[MAC]"]
    lines += ["MAC%d=%d" % (i + 1, octet) for i, octet in enumerate(begin)]
    lines += ["MAC%d=%d" % (i + 7, octet) for i, octet in enumerate(end)]
    lines.append("MACNUM=4096")
    with open(path, "w", encoding="ascii") as f:
        f.write("\r\n".join(lines) + "\r\n")


def start_devsim(devsim, fleet_path):
    """The emulator, and the address of each device once it listens."""
    process = subprocess.Popen([devsim, fleet_path], stdout=subprocess.PIPE, text=True)
    addresses = {}
    while len(addresses) < 3:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError("devsim ended before its devices listened")
        match = re.match(r"\s+(nvr-\S+)\s+NVR\s+(127\.0\.0\.1:\d+)", line)
        if match:
            addresses[match.group(1)] = match.group(2)
    return process, addresses


def press(presser, settings, devices, count, env=None):
    """`count` presses of Set with Set MAC ticked, one device after another."""
    result = subprocess.run([presser, settings, "0", str(count)] + devices,
                            env=dict(os.environ, **(env or {})), capture_output=True, text=True)
    return result.returncode


def ledger_rows(path):
    """Every row, oldest first."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    db.row_factory = sqlite3.Row
    rows = [dict(r) for r in db.execute("SELECT * FROM attempts ORDER BY id")]
    db.close()
    return rows


def line_day_start():
    """The start of today in the line's time zone, as the ledger writes times."""
    zone = zoneinfo.ZoneInfo(LINE_ZONE)
    midnight = datetime.datetime.now(zone).replace(hour=0, minute=0, second=0, microsecond=0)
    return midnight.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def local_text(utc_text):
    """A ledger time as the page shows it in the browser's zone."""
    t = datetime.datetime.strptime(utc_text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return t.astimezone(zoneinfo.ZoneInfo(LINE_ZONE)).strftime("%Y-%m-%d %H:%M:%S")


def expected_figures(rows):
    """The figures of this test's presses: the refusing device, pressed twice,
    is the one failed device; no other failure is a device's."""
    today = line_day_start()
    mac_rows = [r for r in rows if r["item"] == "mac"]
    used = [r for r in mac_rows if r["outcome"] in ("taken", "written", "in doubt")]
    refused = [r for r in rows if r["outcome"] == "failed" and r["message"] == "the device refused the MAC"]
    return {
        "line-macs-today": str(sum(1 for r in mac_rows if r["outcome"] == "written" and r["time"] >= today)),
        "line-failed": str(len({r["address"] for r in refused if r["time"] >= today})),
        "line-in-doubt": str(sum(1 for r in rows if r["outcome"] == "in doubt")),
        "range-left": "%d of 4096" % (4096 - len(used)),
    }


def search_hits(rows, text):
    """The rows the page's search finds for `text`: part of an SN, a device
    name or address, or a MAC, any case."""
    text = text.lower()
    return [r for r in rows if any(text in (r[k] or "").lower()
                                   for k in ("sn", "device_name", "address", "mac", "device_mac"))]


def page_figures(driver):
    return {key: driver.find_element(By.ID, key).text for key in
            ("line-macs-today", "line-failed", "line-in-doubt", "range-left")}


def table_column(driver, table, css_class):
    return [td.text for td in driver.find_elements(By.CSS_SELECTOR, "#%s tbody td.%s" % (table, css_class))]


def start_browser(downloads, origin):
    """Chromium in the line's time zone, as a supervisor's browser would be.
    Over plain HTTP off loopback Chromium holds back a downloaded workbook as
    insecure until the user keeps it; the line's origin is marked as the
    supervisor's own browser would have it."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,2000",
                 "--unsafely-treat-insecure-origin-as-secure=" + origin,
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="korvo-chromium-")):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
    })
    service = Service("/usr/bin/chromedriver", env=dict(os.environ, TZ=LINE_ZONE))
    return webdriver.Chrome(service=service, options=options)


def fetch(url):
    try:
        request = urllib.request.Request(url, headers={"Authorization": "Bearer " + TOKEN})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.read(300).decode(errors="replace")
    except urllib.error.HTTPError as error:
        return "%d %s" % (error.code, error.read(300).decode(errors="replace"))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def downloaded(downloads, name):
    """The file once Chromium has finished writing it, else None."""
    path = os.path.join(downloads, name)
    partial = [f for f in os.listdir(downloads) if f.endswith(".crdownload")]
    return path if os.path.exists(path) and not partial else None


def same_rows(exported, rows, what):
    check(len(exported) == len(rows), "%s: %d rows, the ledger has %d" % (what, len(exported), len(rows)))
    for got, want in zip(exported, rows):
        for key in ("id", "time", "station", "item", "mac", "sn", "outcome", "address", "message"):
            check(got[key] == str(want[key]), "%s: row %s %s is %r, the ledger says %r"
                  % (what, want["id"], key, got[key], want[key]))


def run(args, work):
    settings = os.path.join(work, "Account.ini")
    ledger = os.path.join(work, "KorvoLedger.db")
    write_settings(settings)
    fleet = os.path.join(work, "fleet.ini")
    with open(fleet, "w") as f:
        f.write(FLEET)
    devsim, devices = start_devsim(args.devsim, fleet)
    server = browser = None
    try:
        good = [devices["nvr-a"], devices["nvr-b"]]
        check(press(args.presser, settings, good, 5) == 0, "the first presses failed")
        check(press(args.presser, settings, [devices["nvr-refusing"]], 2) == 0, "the refused presses did not run")
        # Killed once the device has the MAC, before its outcome is stored:
        # the next press of this station finds the MAC in doubt.
        press(args.presser, settings, good, 1, {"KORVO_CRASH_AT": "keep-begin"})
        check(press(args.presser, settings, good, 2) == 0, "the presses after the crash failed")

        token_file = os.path.join(work, "line.token")
        with open(token_file, "w") as f:
            f.write(TOKEN + "\n")
        server = subprocess.Popen([args.korvo_ledger, "--ledger", ledger, "serve",
                                   "--listen", LINE_ADDRESS + ":0", "--token-file", token_file,
                                   "--time-zone", LINE_ZONE,
                                   "--range", "00:11:22:00:00:00", "00:11:22:00:10:00"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        match = re.search(r"http://%s:\d+/" % re.escape(LINE_ADDRESS), server.stdout.readline())
        check(match, "the server did not say where it listens")
        url = match.group(0)
        check(fetch(url + "api/summary").startswith("{"), "the bearer token is refused")

        downloads = os.path.join(work, "downloads")
        os.mkdir(downloads)
        browser = start_browser(downloads, url.rstrip("/"))
        browser.get(url + "?token=" + TOKEN)
        wait = WebDriverWait(browser, WAIT_S)
        check(browser.current_url == url, "the token stays in the address: " + browser.current_url)
        try:
            wait.until(lambda d: "live" in d.find_element(By.ID, "status").get_attribute("class"))
        except Exception:
            raise AssertionError("the page did not go live: %s; the summary API says %s" % (
                browser.find_element(By.ID, "problem").text, fetch(url + "api/summary")))
        browser.execute_script("window.korvoNotReloaded = true;")

        rows = ledger_rows(ledger)
        want = expected_figures(rows)
        check(int(want["line-in-doubt"]) == 1 and int(want["line-failed"]) == 1, "the presses made %s" % want)
        try:
            wait.until(lambda d: page_figures(d) == want)
        except Exception:
            browser.save_screenshot(os.path.join(args.out, "line-page-failure.png"))
            raise AssertionError("the page shows %s, the ledger holds %s; rows %s" % (page_figures(browser), want, [(r["id"], r["time"], r["station"], r["item"], r["outcome"], r["address"], r["port"], r["device_key"], r["message"]) for r in rows]))
        last = [int(x) for x in (td.text for td in browser.find_elements(By.CSS_SELECTOR, "#last-rows tbody tr td:first-child"))]
        check(last == [r["id"] for r in reversed(rows)][:50], "last rows on the page: %s" % last)
        in_doubt = [r["mac"] for r in rows if r["outcome"] == "in doubt"]
        check(table_column(browser, "in-doubt", "mac") == in_doubt, "in doubt: %s" % in_doubt)
        check(table_column(browser, "stations", "macs-today") == [want["line-macs-today"]], "per station")
        check(table_column(browser, "failures", "cause") == ["MAC refused"], "failures by cause: %s"
              % table_column(browser, "failures", "cause"))
        check(table_column(browser, "failures", "count") == ["1"], "failed devices by cause")
        # Times in the browser's zone, UTC on hover.
        newest = browser.find_element(By.CSS_SELECTOR, "#last-rows tbody tr td.time")
        check(newest.text == local_text(rows[-1]["time"]), "row time %r, the ledger says %s" % (newest.text, rows[-1]["time"]))
        check(newest.get_attribute("title").endswith(" UTC"), "no UTC time on hover: %r" % newest.get_attribute("title"))
        cookies = browser.get_cookies()
        check(any(c["name"] == "korvo_session" and c["httpOnly"] and c.get("sameSite") == "Strict" for c in cookies),
              "the session cookie: %s" % cookies)
        check(browser.execute_script("return typeof Chart") == "function", "Chart.js did not load")
        browser.save_screenshot(os.path.join(args.out, "line-page.png"))

        # A press now shows up without a reload.
        check(press(args.presser, settings, good, 1) == 0, "the live press failed")
        rows = ledger_rows(ledger)
        want = expected_figures(rows)
        newest = str(rows[-1]["id"])
        wait.until(lambda d: page_figures(d) == want and
                   d.find_element(By.CSS_SELECTOR, "#last-rows tbody tr td").text == newest)
        check(browser.execute_script("return window.korvoNotReloaded === true;"), "the page was reloaded")

        # The search finds a MAC, and the exports hold the rows found.
        mac = next(r["mac"] for r in rows if r["item"] == "mac" and r["outcome"] == "written")
        box = browser.find_element(By.ID, "search")
        box.send_keys(mac.lower())
        browser.find_element(By.ID, "search-button").click()
        found = [r for r in rows if r["mac"] == mac or r["device_mac"] == mac]
        wait.until(lambda d: d.find_element(By.ID, "search-rows").is_displayed() and
                   len(d.find_elements(By.CSS_SELECTOR, "#search-rows tbody tr")) == len(found))
        shown = [int(td.text) for td in browser.find_elements(By.CSS_SELECTOR, "#search-rows tbody tr td:first-child")]
        check(shown == [r["id"] for r in reversed(found)], "the search for %s shows rows %s" % (mac, shown))
        check(mac in table_column(browser, "search-rows", "mac"), "the search does not show " + mac)
        browser.save_screenshot(os.path.join(args.out, "line-page-search.png"))

        # Part of a MAC in other case, and a search that finds nothing.
        for text, want_rows in ((mac[:-2].lower(), search_hits(rows, mac[:-2])), ("no-such-device", [])):
            box.clear()
            box.send_keys(text)
            browser.find_element(By.ID, "search-button").click()
            if want_rows:
                wait.until(lambda d: d.find_element(By.ID, "search-rows").is_displayed() and
                           len(d.find_elements(By.CSS_SELECTOR, "#search-rows tbody tr")) == len(want_rows))
            else:
                wait.until(lambda d: d.find_element(By.ID, "search-none").is_displayed())
                check(browser.find_element(By.ID, "search-none").text.startswith("no rows found"), "no-rows note")
                check(not browser.find_element(By.ID, "search-rows").is_displayed(), "an empty table is shown")
        box.clear()
        box.send_keys(mac.lower())
        browser.find_element(By.ID, "search-button").click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#search-rows tbody tr")) == len(found))
        browser.find_element(By.ID, "export-csv").click()
        csv_path = wait.until(lambda d: downloaded(downloads, "korvo-ledger.csv"))
        same_rows(read_export.read_csv(csv_path), found, "the CSV of the search")

        box.clear()
        browser.find_element(By.ID, "search-button").click()
        wait.until(lambda d: not d.find_element(By.ID, "search-rows").is_displayed())
        browser.find_element(By.ID, "export-xlsx").click()
        xlsx_path = wait.until(lambda d: downloaded(downloads, "korvo-ledger.xlsx"))
        same_rows(read_export.read_xlsx(xlsx_path), ledger_rows(ledger), "the workbook of every row")
        print("line page: figures %s, %d rows, search and exports checked; screenshots in %s"
              % (json.dumps(want), len(rows), args.out))
    finally:
        if browser:
            browser.quit()
        for process in (server, devsim):
            if process:
                process.terminate()
                process.wait()


def enter_namespace():
    """Runs this test again in a network namespace of its own, whose
    loopback also carries LINE_ADDRESS; returns its exit code."""
    inner = os.environ.get("KORVO_LINE_NAMESPACE")
    if inner:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "addr", "add", LINE_ADDRESS + "/24", "dev", "lo"], check=True)
        return None
    env = dict(os.environ, KORVO_LINE_NAMESPACE="1")
    return subprocess.run(["unshare", "--net", "--", sys.executable] + sys.argv, env=env).returncode


def main():
    parser = argparse.ArgumentParser()
    for name in ("--korvo-ledger", "--devsim", "--presser", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    code = enter_namespace()
    if code is not None:
        sys.exit(code)
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="korvo-line-page-") as work:
        run(args, work)


if __name__ == "__main__":
    main()
