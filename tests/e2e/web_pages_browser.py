#!/usr/bin/env python3
"""Drives headless Chromium through chromedriver's WebDriver HTTP API (standard library only) over
the program's web pages, and prints one line per check: "ok <what>" or "FAIL <what>: <why>".

Usage: web_pages_browser.py --host H --other_host H2 --port P --admin NAME:PASS --user NAME:PASS
                            --job TITLE --backup FILE --out DIR
"""
import argparse
import base64
import http.server
import json
import os
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

failures = 0


def report(ok, what, why=""):
    global failures
    if not ok:
        failures += 1
    print(("ok " if ok else "FAIL ") + what + ("" if ok else ": " + why), flush=True)


class Driver:
    def __init__(self, port, download_dir):
        self.base = f"http://127.0.0.1:{port}"
        self.profile = tempfile.mkdtemp(prefix="jx-chromium-")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:loggingPrefs": {"browser": "ALL"},
            "goog:chromeOptions": {
                "binary": "/usr/bin/chromium",
                "args": ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--no-first-run",
                         "--window-size=1280,900", "--user-data-dir=" + self.profile],
            }}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]
        self.cdp("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as reply:
                return json.loads(reply.read().decode()).get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError(error.read().decode()[:500])

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def cdp(self, command, params):
        return self.s("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def go(self, url):
        self.s("POST", "/url", {"url": url})

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def wait_for(self, script, timeout=15.0, *args):
        """Evaluates script until it gives a true value or the time is up; returns the last value."""
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.js(script, *args)
            if value:
                return value
            time.sleep(0.2)
        return value

    def find(self, css):
        element = self.s("POST", "/element", {"using": "css selector", "value": css})
        return list(element.values())[0]

    def send_keys(self, element, text):
        self.s("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))

    def script_errors(self):
        entries = self.s("POST", "/se/log", {"type": "browser"}) or []
        # Refused requests (401) are logged as failed loads; they are expected, script errors are not.
        return [e["message"] for e in entries if e.get("level") == "SEVERE" and "Failed to load resource" not in
                e.get("message", "")]

    def close(self):
        try:
            self.s("DELETE", "")
        finally:
            subprocess.run(["rm", "-rf", self.profile])


def no_token_in_urls(driver, what):
    """The page's address, what it loaded, its links and its forms' actions: none carries the page
    token (a URL stays in the history and goes out in Referer headers)."""
    found = driver.js("var urls = [location.href];"
                      "performance.getEntriesByType('resource').forEach(function (e) { urls.push(e.name); });"
                      "document.querySelectorAll('a[href]').forEach(function (a) { urls.push(a.href); });"
                      "document.querySelectorAll('form').forEach(function (f) { urls.push(f.action); });"
                      "return urls.filter(function (u) { return u.indexOf('page_token') >= 0; });")
    report(found == [], "no token in a URL (" + what + ")", str(found)[:300])


def script_get(url, credentials):
    """A script with credentials, as the README shows it: it says so with X-Requested-With."""
    request = urllib.request.Request(url, headers={"X-Requested-With": "script"})
    request.add_header("Authorization", "Basic " + base64.b64encode(credentials.encode()).decode())
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.read().decode(errors="replace")


class OtherSite:
    """Another site's page on another address: images that ask the machine to create an account and
    log its panel in, sending neither Origin nor Referer."""

    def __init__(self, host, machine_root):
        page = ("<html><body>"
                f"<img referrerpolicy='no-referrer' src='{machine_root}access_create_user?user=intruder&level=1'>"
                f"<img referrerpolicy='no-referrer' src='{machine_root}access_authenticate?level=1'>"
                "</body></html>").encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.url = f"http://{host}:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    for name in ("host", "other_host", "port", "admin", "user", "job", "backup", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    root = f"http://{args.host}:{args.port}/jovarex/"
    downloads = os.path.join(args.out, "downloads")
    os.makedirs(downloads, exist_ok=True)

    port = free_port()
    chromedriver = subprocess.Popen(["chromedriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                time.sleep(0.1)
        run(args, root, downloads, port)
    finally:
        chromedriver.terminate()
        chromedriver.wait(timeout=10)
    print("done" if failures == 0 else f"{failures} failed", flush=True)


def run(args, root, downloads, port):
    host = f"{args.host}:{args.port}"
    user = Driver(port, downloads)
    try:
        # The frame shows the status page; the queue page lists the job the RIP sent.
        user.go(root)
        shown = user.wait_for("var f = document.getElementById('content');"
                              "return f && f.contentDocument && f.contentDocument.body &&"
                              " f.contentDocument.body.innerText.indexOf('Disk array') >= 0;")
        report(bool(shown), "frame shows the status page")
        user.screenshot(os.path.join(args.out, "frame.png"))
        user.go(root + "dbase-src-recent")
        listed = user.wait_for("return document.getElementById('queue').innerText;")
        report(args.job in (listed or ""), "queue page lists the job", repr(listed)[:200])
        user.screenshot(os.path.join(args.out, "queue.png"))

        # The live log fills from the feed and follows lines logged after the page opened.
        user.go(root + "log.html")
        rows = user.wait_for("return document.getElementById('log_tbody').rows.length;")
        report((rows or 0) > 0, "live log shows lines", str(rows))
        marker = f"Marker.{int(time.time())}"
        script_get(root + "set_parm?" + marker + "=followed", args.admin)
        followed = user.wait_for("return document.getElementById('log_tbody').innerText.indexOf(arguments[0]) >= 0;",
                                 15.0, marker)
        report(bool(followed), "live log follows new lines")
        user.screenshot(os.path.join(args.out, "log.png"))

        # The log archive downloads through the page's button.
        user.js("document.querySelector('button[onclick*=\"Logs-\"]').click();")
        deadline = time.monotonic() + 30
        archive = None
        while time.monotonic() < deadline and not archive:
            done = [f for f in os.listdir(downloads) if f.startswith("Logs-") and f.endswith(".zip")]
            archive = os.path.join(downloads, done[0]) if done else None
            time.sleep(0.2)
        report(archive is not None and subprocess.run(["unzip", "-tq", archive], stdout=subprocess.DEVNULL).returncode == 0,
               "log archive downloads and passes unzip -t", str(os.listdir(downloads)))

        # A user (level 1) logs in with Basic credentials and is refused a parameter change.
        user.go(f"http://{args.user}@{host}/jovarex/access")
        logged = user.wait_for("return document.body.innerText;")
        report("Logged as: " + args.user.split(":")[0] + " (User)" in (logged or ""), "user logs in", (logged or "")[:200])
        user.go(root + "parameters")
        user.wait_for("return document.querySelector('tr[data-id=\"ZKF.AdminsLogoutTimer\"]') !== null;")
        # Headless Chromium waits without end for credentials when a request is challenged, so the
        # page's change is sent here with the user's credentials given outright.
        name, password = args.user.split(":", 1)
        refused = user.js("var x = new XMLHttpRequest();"
                          "x.open('GET', 'set_parm?ZKF.AdminsLogoutTimer=20', false, arguments[0], arguments[1]);"
                          "x.send(); var s = x.status;"
                          "x = new XMLHttpRequest(); x.open('GET', 'json/parms', false); x.send();"
                          "var p = JSON.parse(x.responseText).parms.filter(function (p) {"
                          "  return p.id === 'ZKF.AdminsLogoutTimer'; })[0];"
                          "return [s, p.value];", name, password)
        report(refused == [401, 10], "user is refused a parameter change", str(refused))
        errors = user.script_errors()
        report(not errors, "pages run their scripts without errors (user)", "; ".join(errors)[:500])
    finally:
        user.close()

    admin = Driver(port, downloads)
    try:
        admin.go(f"http://{args.admin}@{host}/jovarex/access")
        logged = admin.wait_for("return document.body.innerText;")
        report("(ZK-Admin)" in (logged or ""), "administrator logs in", (logged or "")[:200])
        admin.screenshot(os.path.join(args.out, "access.png"))
        admin.go(root + "parameters")
        admin.wait_for("return document.querySelector('tr[data-id=\"ZKF.AdminsLogoutTimer\"]') !== null;")
        admin.js("var row = $('tr[data-id=\"ZKF.AdminsLogoutTimer\"]'); row.find('.jx-value').val('20');"
                 "row.find('.jx-set').click();")
        changed = admin.wait_for("return $('#jx-status').text().indexOf('is now 20') >= 0 && $('#jx-status').text();")
        report(bool(changed), "administrator changes a parameter", str(changed))
        admin.screenshot(os.path.join(args.out, "parms.png"))
        # Every option the page offers is taken as the page sends it, the shown one last.
        choices = admin.js("return Object.keys(parms).filter(function (id) { return id && parms[id].options; })"
                           ".map(function (id) { var p = parms[id], o = p.options.slice();"
                           " o.push(o.splice(p.value, 1)[0]); return [id, o]; });") or []
        report(len(choices) >= 2, "parameters with options are listed", str(choices)[:300])
        for parm, options in choices:
            taken = []
            for option in options:
                admin.js("var row = $('tr[data-id=\"' + arguments[0] + '\"]'); row.find('.jx-value').val(arguments[1]);"
                         "row.find('.jx-set').click();", parm, option)
                if admin.wait_for("return $('#jx-status').text() === arguments[0];", 10.0,
                                  f"{parm} is now {option}."):
                    taken.append(option)
            status = admin.js("return $('#jx-status').text();")
            report(taken == options, f"every option of {parm} is taken from the page", f"{taken} of {options}: {status}")
        admin.js("$('#filter').val('Layout').trigger('input');")
        admin.screenshot(os.path.join(args.out, "parms-options.png"))

        # The accounts page's own buttons still act.
        admin.go(root + "access")
        admin.wait_for("return document.body.innerText.indexOf('No user logged in') >= 0;")
        admin.js("document.querySelector('button[onclick*=\"level: 1\"]').click();")
        panel = admin.wait_for("return document.body.innerText.indexOf('User (User)') >= 0 && document.body.innerText;")
        report(bool(panel), "accounts page logs the panel in", str(panel)[:200])
        # Its account buttons: the page's own prompt and confirm answered by the test.
        admin.js("window.prompt = function () { return 'webclerk'; };"
                 "document.querySelector('button[onclick*=\"AddAccount(\\'user\"]').click();")
        listed = admin.wait_for("return document.getElementById('accounts') &&"
                                " document.getElementById('accounts').innerText.indexOf('webclerk') >= 0;")
        report(bool(listed), "accounts page creates an account")
        admin.js("window.confirm = function () { return true; };"
                 "document.querySelector('span[onclick*=\"webclerk\"]').click();")
        gone = admin.wait_for("return document.getElementById('accounts') &&"
                              " document.getElementById('accounts').innerText.indexOf('webclerk') < 0;")
        report(bool(gone), "accounts page removes an account")
        no_token_in_urls(admin, "accounts")
    finally:
        admin.close()

    # With anonymous access on, another site's images without Origin or Referer change nothing.
    script_get(root + "set_parm?ZKF.DisableHTTPAuthentication=1", args.admin)
    script_get(root + "access_authenticate?level=0", args.admin)
    other = OtherSite(args.other_host, root)
    stranger = Driver(port, downloads)
    try:
        stranger.go(other.url)
        loaded = stranger.wait_for("var i = document.images; return i.length == 2 && i[0].complete && i[1].complete;")
        accounts = script_get(root + "access", args.admin)
        report(bool(loaded) and "intruder" not in accounts and "No user logged in" in accounts,
               "another site's images without headers change nothing", accounts[-300:])
        # The program's own page, anonymous, still acts.
        stranger.go(root + "access")
        stranger.wait_for("return document.body.innerText.indexOf('No user logged in') >= 0;")
        stranger.js("document.querySelector('button[onclick*=\"level: 1\"]').click();")
        panel = stranger.wait_for("return document.body.innerText.indexOf('User (User)') >= 0;")
        report(bool(panel), "anonymous accounts page logs the panel in")
    finally:
        stranger.close()
        other.close()
    script_get(root + "set_parm?ZKF.DisableHTTPAuthentication=0", args.admin)

    admin = Driver(port, downloads)
    try:
        # A page that needs a login makes the browser send the credentials from then on.
        admin.go(f"http://{args.admin}@{host}/jovarex/access")
        admin.wait_for("return document.body.innerText.indexOf('(ZK-Admin)') >= 0;")
        admin.go(root + "parameters")
        admin.wait_for("return document.querySelector('tr[data-id=\"ZKF.AdminsLogoutTimer\"]') !== null;")

        # Restore: upload the fixture's backup, choose every offered file by its section's toggle
        # (each section of the fixture holds a single file), restore.
        no_token_in_urls(admin, "parameters")
        admin.js("document.getElementById('restore-file').style.display = 'block';")
        admin.send_keys(admin.find("#restore-file"), os.path.abspath(args.backup))
        offered = admin.wait_for("return document.forms.restore && document.forms.restore.elements.length;")
        report(bool(offered), "restore offers the backup's sections")
        no_token_in_urls(admin, "restore")
        admin.screenshot(os.path.join(args.out, "restore.png"))
        chosen = admin.js("var toggles = document.querySelectorAll('input[name^=\"toggle_\"]');"
                          "for (var i = 0; i < toggles.length; i++) toggles[i].click();"
                          "var boxes = document.querySelectorAll('input[name^=\"section_\"]');"
                          "var all = boxes.length > 0;"
                          "for (var i = 0; i < boxes.length; i++) all = all && boxes[i].checked;"
                          "return all;")
        report(chosen is True, "a section's toggle selects its single file")
        admin.js("document.querySelector('input[name=\"Restore\"]').click();")
        result = admin.wait_for("return document.body && document.body.innerText.indexOf('Restore') >= 0 &&"
                                " document.body.innerText;")
        report("Restore completed succesfully." in (result or ""), "restore completes", (result or "")[:200])
        report("Restored settings" in (result or ""), "restore names what was restored", (result or "")[:200])
        admin.screenshot(os.path.join(args.out, "restored.png"))
        errors = admin.script_errors()
        report(not errors, "pages run their scripts without errors (administrator)", "; ".join(errors)[:500])
    finally:
        admin.close()


if __name__ == "__main__":
    main()
