"""Opens the live-data page in headless Chromium and reads its document once enough messages
arrived, in real time, through the browser's DevTools protocol (Debian's python3-websockets).

  live_data_page.py CHROMIUM URL PROFILE_DIR MESSAGES SECONDS

Prints the page's document on standard output: the first one showing at least MESSAGES
messages, or the last one read when SECONDS passed. Exits 2 when the browser could not be
driven (its reason on standard error).
"""

import asyncio
import json
import os
import re
import subprocess
import sys
import threading
import time
import urllib.request

import websockets


def fail(reason):
    sys.stderr.write(reason + "\n")
    sys.exit(2)


async def read_document(socket_url, messages, seconds):
    async with websockets.connect(socket_url, max_size=None, ping_interval=None) as page:
        ask = 0
        document = ""
        deadline = time.monotonic() + seconds
        while True:
            ask += 1
            await page.send(json.dumps({"id": ask, "method": "Runtime.evaluate",
                                        "params": {"expression": "document.documentElement.outerHTML",
                                                   "returnByValue": True}}))
            while True:
                answer = json.loads(await asyncio.wait_for(page.recv(), max(1.0, deadline - time.monotonic())))
                if answer.get("id") == ask:
                    break
            document = answer.get("result", {}).get("result", {}).get("value", "") or ""
            count = re.search(r'<span id="count">(\d+)</span>', document)
            if count and int(count.group(1)) >= messages:
                return document
            if time.monotonic() >= deadline:
                return document
            await asyncio.sleep(0.1)


def main():
    chromium, url, profile, messages, seconds = sys.argv[1:6]
    environment = dict(os.environ)
    # Chromium keeps its crash reports under the config folder whatever its profile folder.
    environment["XDG_CONFIG_HOME"] = os.path.join(profile, "config")
    environment["XDG_CACHE_HOME"] = os.path.join(profile, "cache")
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + profile, "--remote-debugging-port=0", url],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
    try:
        port = None
        started = time.monotonic()
        while port is None and time.monotonic() - started < 60:
            line = browser.stderr.readline().decode("utf-8", "replace")
            if not line:
                break
            found = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if found:
                port = int(found.group(1))
        if port is None:
            fail("the browser gave no DevTools port")
        # The rest of its messages are read away, so that a full pipe never stops the browser.
        threading.Thread(target=browser.stderr.read, daemon=True).start()
        socket_url = None
        while socket_url is None and time.monotonic() - started < 60:
            # The browser's own port: never through a proxy the environment may name.
            direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            with direct.open("http://127.0.0.1:%d/json/list" % port, timeout=10) as listing:
                for target in json.load(listing):
                    if target.get("type") == "page" and target.get("url", "").startswith(url):
                        socket_url = target["webSocketDebuggerUrl"]
            if socket_url is None:
                time.sleep(0.1)
        if socket_url is None:
            fail("the browser opened no page at " + url)
        sys.stdout.write(asyncio.run(read_document(socket_url, int(messages), float(seconds))))
        sys.stdout.flush()
    finally:
        browser.kill()
        browser.wait()


main()
