#!/usr/bin/env python3
"""vexa's report in a real browser: headless Chromium, driven through its DevTools
protocol on a pipe (no network, no port, nothing but the standard library).

    browser_test.py --vexa VEXA --module MODULE --work DIR (--samples DIR | --records N)
                    [--screenshot PNG] [--max-draw-ms MS]

Imports a medium (the samples, or a generated one with at least N records per task) into
a store, writes its report and opens it: the page must log no error and load nothing
from elsewhere, hold one section per task with a drawn track, recolor a track when
another channel is chosen, and show a point's time and values under the pointer. Prints
the time the page took to draw (median of three loads) and fails when it is over
--max-draw-ms. Printed, the page must fill one A4 page with the batch and one more per
task. Saves a screenshot of the page's top.
"""
import argparse
import base64
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def run(cmd, env):
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        fail("%s: exit %d\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
    return r.stdout


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    fail("no chromium (scripts/test.sh installs Debian's chromium)")


class Browser:
    """One headless Chromium with one page, spoken to over --remote-debugging-pipe."""

    def __init__(self, work):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=work)
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()

        def fds():
            # Chromium reads fd 3 and writes fd 4. The pipes may hold those numbers
            # already (marked close-on-exec): copies first, then in place.
            r, w = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.log = open(os.path.join(work, "chromium.log"), "w")
        self.proc = subprocess.Popen(
            [find_chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--user-data-dir=" + self.profile, "--no-first-run", "--no-default-browser-check",
             "--disable-extensions", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-default-apps", "--mute-audio", "--hide-scrollbars", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, close_fds=False, preexec_fn=fds)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page", "Network"):
            self.call(domain + ".enable")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_chrome)
        os.close(self.from_chrome)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                fail("chromium did not answer in time (see chromium.log)")
            chunk = os.read(self.from_chrome, 1 << 20)
            if not chunk:
                fail("chromium closed its pipe (see chromium.log)")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=60):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    del self.events[i]
                    return e
            self.events.append(self._read(deadline))

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            fail("script error: %s" % json.dumps(r["exceptionDetails"])[:2000])
        return r["result"].get("value")

    def problems(self):
        """The page's errors so far: console errors, uncaught exceptions, log errors
        (a refused load among them), and any request that is not the file itself."""
        found = []
        for e in self.events:
            m, p = e.get("method"), e.get("params", {})
            if m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                found.append("console: " + " ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
            elif m == "Runtime.exceptionThrown":
                found.append("exception: " + json.dumps(p["exceptionDetails"])[:500])
            elif m == "Log.entryAdded" and p["entry"]["level"] == "error":
                found.append("log: " + p["entry"]["text"])
            elif m == "Network.requestWillBeSent":
                url = p["request"]["url"]
                if not url.startswith("file://") and not url.startswith("data:") and url != "about:blank":
                    found.append("request: " + url)
        return found

    def load(self, url):
        """Opens url; returns milliseconds from the navigation to the first frame drawn
        after the load event."""
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        begun = time.monotonic()
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        return (time.monotonic() - begun) * 1000


CHECKS = r"""
(() => {
  const sections = [...document.querySelectorAll("section.task")];
  return sections.map(s => {
    const paths = [...s.querySelectorAll("svg.map g.track path")];
    return {
      id: s.id,
      paths: paths.length,
      points: paths.reduce((n, p) => n + (p.getAttribute("d").match(/[ML]/g) || []).length, 0),
      options: [...s.querySelectorAll("label.colorby select option")].map(o => o.value),
      selected: s.querySelector("label.colorby select").value,
      charts: s.querySelectorAll("svg.chart path").length,
    };
  });
})()
"""

COLORS = r"""(id) => [...document.querySelectorAll("#" + id + " svg.map g.track path")]
  .map(p => p.getAttribute("stroke") + "|" + (p.getAttribute("stroke-opacity") || "1") + "|" + p.getAttribute("d").length)
  .sort().join(";")"""

CHOOSE = r"""(id, value) => {
  const select = document.querySelector("#" + id + " label.colorby select");
  const begun = performance.now();
  select.value = value;
  select.dispatchEvent(new Event("change"));
  const legend = document.querySelector("#" + id + " svg.legend g[data-channel='" + value + "']");
  return { ms: performance.now() - begun, legendShown: legend && legend.getAttribute("display") !== "none" };
}"""

# The screen position of a drawn point of a task's track, from the page's data.
POINT = r"""(id, scroll) => {
  const s = document.getElementById(id);
  if (scroll) s.scrollIntoView();
  const data = JSON.parse(s.querySelector("script.track-data").textContent);
  const map = s.querySelector("svg.map"), box = map.getBoundingClientRect(), view = map.viewBox.baseVal;
  const k = Math.floor(data.x.length / 2);
  return { x: box.left + data.x[k] * box.width / view.width, y: box.top + data.y[k] * box.height / view.height };
}"""

TIP = r"""(id) => { const t = document.querySelector("#" + id + " .tip"); return t.hidden ? "" : t.textContent; }"""


def call_page(browser, function, *args):
    return browser.evaluate("(%s)(%s)" % (function, ", ".join(json.dumps(a) for a in args)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vexa", required=True)
    ap.add_argument("--module", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--samples")
    ap.add_argument("--records", type=int)
    ap.add_argument("--screenshot")
    ap.add_argument("--max-draw-ms", type=float, default=1000)
    o = ap.parse_args()

    work = os.path.abspath(o.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, KRYQEL_REGISTRY=os.path.join(work, "registry.reg"))
    run([o.vexa, "register", "--module", o.module], env)
    if o.samples:
        medium, config = os.path.join(o.samples, "medium"), os.path.join(o.samples, "config")
    else:
        # One datalog of two jobs; a job holds a little less than half as many records as the file has seconds.
        minutes = int(o.records * 2.3 / 60) + 1
        run([o.vexa, "generate", os.path.join(work, "gen"), "--files", "1", "--minutes", str(minutes)], env)
        medium, config = os.path.join(work, "gen", "medium"), os.path.join(work, "gen", "config")
    run([o.vexa, "config", "attribute-map", config], env)
    store = os.path.join(work, "store.gpkg")
    run([o.vexa, "import", medium, "-o", store], env)
    report = os.path.join(work, "report.html")
    begun = time.monotonic()
    run([o.vexa, "report", store, "-o", report], env)
    report_ms = (time.monotonic() - begun) * 1000

    db = sqlite3.connect(store)
    tasks = db.execute("SELECT id, (SELECT count(*) FROM record WHERE task_id = task.id) FROM task ORDER BY id").fetchall()
    db.close()
    if o.records and min(n for _, n in tasks) < o.records:
        fail("the generated medium has tasks of %s records, fewer than %d" % ([n for _, n in tasks], o.records))
    print("store: %d tasks, records per task %s; report %.1f MB written in %.0f ms"
          % (len(tasks), [n for _, n in tasks], os.path.getsize(report) / 1e6, report_ms))

    browser = Browser(work)
    try:
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1100, "height": 1400, "deviceScaleFactor": 1, "mobile": False})
        url = "file://" + report
        draws = [browser.load(url) for _ in range(3)]
        draw_ms = statistics.median(draws)
        script_ms = float(browser.evaluate("document.documentElement.dataset.scriptMs"))
        problems = browser.problems()
        if problems:
            fail("the page reported:\n  " + "\n  ".join(problems))

        sections = browser.evaluate(CHECKS)
        if len(sections) != len(tasks):
            fail("%d task sections for %d tasks" % (len(sections), len(tasks)))
        for (task_id, _), s in zip(tasks, sections):
            if s["id"] != "task-%d" % task_id:
                fail("section %s where task-%d was expected" % (s["id"], task_id))
            if s["paths"] == 0 or s["points"] < 2:
                fail("%s: no track drawn (%s)" % (s["id"], s))
            if s["charts"] == 0:
                fail("%s: no chart drawn" % s["id"])

        recolor = []
        for s in sections:
            before = call_page(browser, COLORS, s["id"])
            other = next(v for v in s["options"] if v != s["selected"])
            chosen = call_page(browser, CHOOSE, s["id"], other)
            after = call_page(browser, COLORS, s["id"])
            if before == after:
                fail("%s: choosing channel %s left the track as it was" % (s["id"], other))
            if not chosen["legendShown"]:
                fail("%s: the legend of channel %s is not shown" % (s["id"], other))
            recolor.append(chosen["ms"])
            # And back: the page's own drawing gives the drawing the report was written with.
            call_page(browser, CHOOSE, s["id"], s["selected"])
            if call_page(browser, COLORS, s["id"]) != before:
                fail("%s: the script draws the default channel otherwise than the report" % s["id"])

        point = call_page(browser, POINT, sections[0]["id"], True)
        browser.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": point["x"], "y": point["y"]})
        tip = call_page(browser, TIP, sections[0]["id"])
        if "UTC" not in tip or "In operation" not in tip:
            fail("no time and values under the pointer (tip: %r)" % tip)

        # Printed on A4: the batch's table on the first page, then one task a page.
        pdf = base64.b64decode(browser.call("Page.printToPDF", {"preferCSSPageSize": True}, timeout=120)["data"])
        pages = pdf.count(b"/Type /Page") - pdf.count(b"/Type /Pages")
        if pages != len(tasks) + 1:
            fail("printed on %d pages, not %d (the batch, then one task a page)" % (pages, len(tasks) + 1))

        problems = browser.problems()
        if problems:
            fail("the page reported:\n  " + "\n  ".join(problems))

        if o.screenshot:
            # The page's top, the pointer on the first task's track.
            browser.evaluate("window.scrollTo(0, 0)")
            point = call_page(browser, POINT, sections[0]["id"], False)
            browser.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": point["x"], "y": point["y"]})
            shot = browser.call("Page.captureScreenshot", {"format": "png"})
            with open(o.screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            print("screenshot: " + o.screenshot)
    finally:
        browser.close()

    print("draw: %.0f ms (median of %s), script %.1f ms, recolor %.1f ms (largest)"
          % (draw_ms, ", ".join("%.0f" % d for d in draws), script_ms, max(recolor)))
    if draw_ms > o.max_draw_ms:
        fail("the page took %.0f ms to draw, more than %.0f ms" % (draw_ms, o.max_draw_ms))
    print("ok: %d tasks, no errors, tracks recolor, values under the pointer, %d A4 pages" % (len(sections), pages))
    # The generated medium is large; the store and the report stay for a look.
    shutil.rmtree(os.path.join(work, "gen"), ignore_errors=True)


if __name__ == "__main__":
    main()
