#!/usr/bin/env python3
"""dbms-algebra --serve as a user meets it: the real program, over HTTP.

First the server as any program on this machine sees it: where it listens,
what it refuses (another Host, another site's Origin, no token or a wrong
one), the files it will and will not touch, and Ctrl-C ending it. Then the
page in a real browser (page.mjs), with playwright-core installed into the
build folder and the machine's Chromium; its screenshot is left there.

Usage: run.py DBMS_ALGEBRA SOURCE_DIR WORK_DIR
"""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

PLAYWRIGHT = "playwright-core@1.56.1"

algebra, source, work = (os.path.abspath(p) for p in sys.argv[1:4])

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def check(name, condition, detail=""):
    print(("ok " if condition else "FAILED ") + name + ("" if condition else f": {detail}"))
    if not condition:
        failures.append(name)


def start(*arguments):
    """The program serving; its address, port and token."""
    out = open(os.path.join(work, "serve.out"), "w+")
    process = subprocess.Popen([algebra, "--serve", "0", *arguments], stdout=out,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=work)
    for _ in range(100):
        out.seek(0)
        found = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n", out.read())
        if found:
            return process, found.group(0).strip(), int(found.group(1)), found.group(2)
        time.sleep(0.1)
    process.kill()
    out.seek(0)
    sys.exit(f"the server printed no address: {out.read()}")


def ask(port, method, path, body=None, headers=None, host=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.putrequest(method, path, skip_host=True)
    connection.putheader("Host", host or f"127.0.0.1:{port}")
    for name, value in (headers or {}).items():
        connection.putheader(name, value)
    data = body.encode() if body is not None else b""
    connection.putheader("Content-Length", str(len(data)))
    connection.endheaders(data)
    response = connection.getresponse()
    text = response.read().decode()
    connection.close()
    return response.status, text, response


def listening(port):
    """The local addresses of the sockets listening at port."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        for line in open(table).read().splitlines()[1:]:
            fields = line.split()
            address, hexport = fields[1].rsplit(":", 1)
            if int(hexport, 16) == port and fields[3] == "0A":  # LISTEN
                found.append(address)
    return found


files = os.path.join(work, "files")
os.makedirs(files)
outside = os.path.join(work, "outside")
os.makedirs(outside)
os.symlink(outside, os.path.join(files, "away"))
with open(os.path.join(files, "script.txt"), "w") as script:
    script.write("\\project_{name} Bar;\n")
with open(os.path.join(outside, "secret.txt"), "w") as secret:
    secret.write("\\project_{name} Bar;\n")
n_csv = os.path.join(work, "n.csv")
with open(n_csv, "w") as numbers:
    numbers.write("id\n" + "".join(f"{k}\n" for k in range(1, 20001)))
beers = sorted(os.path.join(source, "examples", "beers", name)
               for name in os.listdir(os.path.join(source, "examples", "beers"))
               if name.endswith(".csv"))

process, address, port, token = start("--allow-files", files, *beers, n_csv)
api = {"X-Token": token}

check("it listens on 127.0.0.1 and ::1 alone",
      sorted(listening(port)) in (["0100007F"], ["00000000000000000000000001000000", "0100007F"]),
      listening(port))

status, text, response = ask(port, "GET", "/?token=" + token)
check("the printed address opens the page and sets a strict cookie",
      status == 200 and 'content="' + token + '"' in text and
      "HttpOnly; SameSite=Strict" in (response.getheader("Set-Cookie") or ""), (status, text[:200]))
check("the page allows scripts of its own server alone",
      "script-src 'self'" in (response.getheader("Content-Security-Policy") or "") and
      response.getheader("X-Frame-Options") == "DENY")
refusals = [
    ("no token", "GET", "/", {}, None, 401),
    ("a wrong token", "GET", "/?token=" + "0" * 32, {}, None, 401),
    ("the routes without the token's header", "GET", "/api/language", {}, None, 401),
    ("the token in the address instead of the header", "GET", "/api/language?token=" + token, {}, None, 401),
    ("another host (DNS rebinding)", "GET", "/?token=" + token, {}, f"attacker.example:{port}", 403),
    ("another port", "GET", "/api/language", api, f"127.0.0.1:{port + 1}", 403),
    ("another site's page", "POST", "/api/tabs", {**api, "Origin": "http://attacker.example"}, None, 403),
    ("a cross-site fetch", "POST", "/api/tabs", {**api, "Sec-Fetch-Site": "cross-site"}, None, 403),
]
for name, method, path, headers, host, expected in refusals:
    status, text, _ = ask(port, method, path, "" if method == "POST" else None, headers, host)
    check(f"refused: {name}", status == expected and "Bar" not in text, (status, text[:200]))
for name in ("localhost", "[::1]"):
    status, _, _ = ask(port, "GET", "/api/language", None, api, f"{name}:{port}")
    check(f"answers to {name}", status == 200, status)


def run(tab, text):
    status, body, _ = ask(port, "POST", "/api/run?tab=" + tab, text, api)
    return status, json.loads(body)


status, text, _ = ask(port, "POST", "/api/tabs", "", api)
tab = json.loads(text)["tab"]
cases = [
    ("\\source inside the folder", "\\source script.txt", None),
    ("\\save inside the folder", "\\save kept n", None),
    ("\\export inside the folder", "\\export 'bars.csv' \\project_{name} Bar", None),
    ("\\source outside the folder", "\\source " + os.path.join(outside, "secret.txt"),
     "outside the folder"),
    ("\\source above the folder", "\\source ../outside/secret.txt", "outside the folder"),
    ("\\source through a link out of the folder", "\\source away/secret.txt", "outside the folder"),
    ("\\save through a link out of the folder", "\\save away/stolen", "outside the folder"),
    ("\\export above the folder", "\\export '../x.csv' Bar", "outside the folder"),
    ("\\import inside the folder", "\\import bars.csv names", None),
    ("\\import above the folder", "\\import ../outside/secret.txt", "outside the folder"),
    ("\\import through a link out of the folder", "\\import away/secret.txt",
     "outside the folder"),
]
for name, statement, refused in cases:
    status, answer = run(tab, statement)
    fault = answer.get("fault")
    if refused is None:
        check(name, status == 200 and fault is None, answer)
    else:
        check(f"refused: {name}", fault is not None and refused in fault["message"], answer)
status, answer = run(tab, "names")
check("an imported table is the session's",
      answer.get("result", {}).get("total") == 4, answer)
check("what the page may write lands in the folder",
      os.path.exists(os.path.join(files, "kept.txt")) and
      open(os.path.join(files, "bars.csv")).read().startswith("name\n"))
check("nothing landed outside it",
      sorted(os.listdir(outside)) == ["secret.txt"] and not os.path.exists(os.path.join(work, "x.csv")))

# Ctrl-C ends the server, and a query running with it.
status, answer = run(tab, "\\aggr_{count(*)} n")
process.send_signal(signal.SIGINT)
try:
    code = process.wait(timeout=10)
except subprocess.TimeoutExpired:
    process.kill()
    code = None
check("Ctrl-C stops the server", code == 0, code)

# Without --allow-files, the page names no file at all.
process, address, port, token = start(*beers)
api = {"X-Token": token}
status, text, _ = ask(port, "POST", "/api/tabs", "", api)
tab = json.loads(text)["tab"]
for text in ("\\save all", "\\save all Bar", "\\export 'x.csv' Bar", "\\source x.txt"):
    status, answer = run(tab, text)
    check(f"refused without --allow-files: {text}",
          answer["fault"] is not None and "may not use files" in answer["fault"]["message"], answer)
check("no file was written", sorted(os.listdir(work)) == sorted(["files", "outside", "n.csv",
                                                                  "serve.out"]), os.listdir(work))
process.send_signal(signal.SIGTERM)
process.wait(timeout=10)

# The page in Chromium.
chromium = os.environ.get("DBMS_CHROMIUM") or shutil.which("chromium") or \
    shutil.which("chromium-browser")
if chromium is None:
    failures.append("the browser test")
    print("FAILED the browser test: no chromium on PATH (or DBMS_CHROMIUM)")
elif shutil.which("npm") is None or shutil.which("node") is None:
    failures.append("the browser test")
    print("FAILED the browser test: node and npm are needed")
else:
    modules = os.path.join(os.path.dirname(work), "npm")
    if not os.path.isdir(os.path.join(modules, "node_modules", "playwright-core")):
        subprocess.run(["npm", "install", "--prefix", modules, "--no-audit", "--no-fund",
                        "--silent", PLAYWRIGHT], check=True)
    script = os.path.join(modules, "page.mjs")
    shutil.copyfile(os.path.join(source, "tests", "web", "page.mjs"), script)
    process, address, port, token = start(*beers, n_csv)
    shot = os.path.join(work, "page.png")
    result = subprocess.run(["node", script, address, chromium, shot], cwd=modules)
    process.send_signal(signal.SIGINT)
    process.wait(timeout=10)
    if result.returncode != 0:
        failures.append("the browser test")
    else:
        print(f"the page as the browser drew it: {shot}")

if failures:
    print(f"{len(failures)} failed: {'; '.join(failures)}")
    sys.exit(1)
