#!/usr/bin/python3
"""The line's page in a real browser: headless Chromium driven by Selenium,
against a ledger filled by real presses (the provisioning engine, through
the crash test's child, on emulated NVRs).

It checks that the page's figures equal the ledger's rows (read here with
Python's own sqlite3, read-only), that a new press appears without a reload,
that the search finds a MAC, and that the export buttons download files that
read back to the same rows. Screenshots go to --out.

Every service it needs (the emulator, the server, the browser) it starts on
loopback itself and stops again."""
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

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_export  # noqa: E402

WAIT_S = 60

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
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    db.row_factory = sqlite3.Row
    rows = [dict(r) for r in db.execute("SELECT * FROM attempts ORDER BY id")]
    db.close()
    return rows


def expected_figures(rows):
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT00:00:00.000Z")
    mac_rows = [r for r in rows if r["item"] == "mac"]
    used = [r for r in mac_rows if r["outcome"] in ("taken", "written", "in doubt")]
    return {
        "line-macs-today": str(sum(1 for r in mac_rows if r["outcome"] == "written" and r["time"] >= today)),
        "line-failed": str(sum(1 for r in rows if r["outcome"] == "failed" and r["time"] >= today)),
        "line-in-doubt": str(sum(1 for r in rows if r["outcome"] == "in doubt")),
        "range-left": "%d of 4096" % (4096 - len(used)),
    }


def page_figures(driver):
    return {key: driver.find_element(By.ID, key).text for key in
            ("line-macs-today", "line-failed", "line-in-doubt", "range-left")}


def table_column(driver, table, css_class):
    return [td.text for td in driver.find_elements(By.CSS_SELECTOR, "#%s tbody td.%s" % (table, css_class))]


def start_browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,2000",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="korvo-chromium-")):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
    })
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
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

        server = subprocess.Popen([args.korvo_ledger, "--ledger", ledger, "serve", "--listen", "127.0.0.1:0",
                                   "--range", "00:11:22:00:00:00", "00:11:22:00:10:00"],
                                  stdout=subprocess.PIPE, text=True)
        match = re.search(r"http://127\.0\.0\.1:\d+/", server.stdout.readline())
        check(match, "the server did not say where it listens")
        url = match.group(0)

        downloads = os.path.join(work, "downloads")
        os.mkdir(downloads)
        browser = start_browser(downloads)
        browser.get(url)
        wait = WebDriverWait(browser, WAIT_S)
        try:
            wait.until(lambda d: "live" in d.find_element(By.ID, "status").get_attribute("class"))
        except Exception:
            raise AssertionError("the page did not go live: %s; the summary API says %s" % (
                browser.find_element(By.ID, "problem").text, fetch(url + "api/summary")))
        browser.execute_script("window.korvoNotReloaded = true;")

        rows = ledger_rows(ledger)
        want = expected_figures(rows)
        check(int(want["line-in-doubt"]) == 1 and int(want["line-failed"]) == 2, "the presses made %s" % want)
        try:
            wait.until(lambda d: page_figures(d) == want)
        except Exception:
            browser.save_screenshot(os.path.join(args.out, "line-page-failure.png"))
            raise AssertionError("the page shows %s, the ledger holds %s" % (page_figures(browser), want))
        last = [int(x) for x in (td.text for td in browser.find_elements(By.CSS_SELECTOR, "#last-rows tbody tr td:first-child"))]
        check(last == [r["id"] for r in reversed(rows)][:50], "last rows on the page: %s" % last)
        in_doubt = [r["mac"] for r in rows if r["outcome"] == "in doubt"]
        check(table_column(browser, "in-doubt", "mac") == in_doubt, "in doubt: %s" % in_doubt)
        check(table_column(browser, "stations", "macs-today") == [want["line-macs-today"]], "per station")
        check(table_column(browser, "failures", "count") == ["2"], "failures by cause")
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


def main():
    parser = argparse.ArgumentParser()
    for name in ("--korvo-ledger", "--devsim", "--presser", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="korvo-line-page-") as work:
        run(args, work)


if __name__ == "__main__":
    main()
