#!/usr/bin/env python3
"""geodex serve end to end, on 127.0.0.1 alone: every route and status, answers equal to
geodex lookup's, a corpus of malformed requests through a raw socket (each gets its status,
the server never falls over), reloads on SIGHUP and on a file renamed over the database,
reloads under load with no failed request, and a clean stop on SIGTERM.

    serve_http_test.py PATH_TO_GEODEX
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

GEODEX = sys.argv[1]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)


def build(folder, name, code):
    """A database where 1.1.1.0/24 and 2001:db8::/32 answer code, the rest "ZZ"."""
    source = os.path.join(folder, name + ".csv")
    with open(source, "w") as out:
        out.write("0.0.0.0,1.1.0.255,ZZ\n1.1.1.0,1.1.1.255,%s\n1.1.2.0,255.255.255.255,ZZ\n" % code)
        out.write("2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,%s\n" % code)
    target = os.path.join(folder, name + ".dat")
    subprocess.run([GEODEX, "build", source, target], check=True, stdout=subprocess.DEVNULL)
    return target


def replace(path, source_bytes):
    """Writes a file beside path and renames it over, as a build does."""
    with open(path + ".next", "wb") as out:
        out.write(source_bytes)
    os.rename(path + ".next", path)


class Server:
    def __init__(self, database, *extra):
        self.process = subprocess.Popen(
            [GEODEX, "serve", "--listen", "127.0.0.1:0", "--threads", "2",
             "--request-timeout", "2", "--idle-timeout", "2", *extra, database],
            stderr=subprocess.PIPE, text=True)
        self.log = []
        first = self.process.stderr.readline()
        self.log.append(first)
        if "listening on 127.0.0.1:" not in first:
            raise SystemExit("the server did not start: " + first + self.process.stderr.read())
        self.port = int(first.split("listening on 127.0.0.1:")[1].split()[0])
        self.reader = threading.Thread(target=self._read_log, daemon=True)
        self.reader.start()

    def _read_log(self):
        for line in self.process.stderr:
            self.log.append(line)

    def get(self, target, method="GET", body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, data.decode("utf-8", "replace"), response

    def metric(self, name):
        _, text, _ = self.get("/metrics")
        for line in text.splitlines():
            if line.startswith(name + " "):
                return float(line.split()[-1])
        return None

    def wait_for(self, condition, seconds=5):
        end = time.time() + seconds
        while time.time() < end:
            if condition():
                return True
            time.sleep(0.02)
        return False


def raw(port, data, half_close=False, wait=5.0):
    """The bytes the server sends back for data, up to its close (or wait seconds)."""
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as connection:
        try:
            connection.sendall(data)
            if half_close:
                connection.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
                if b"\r\n\r\n" in answer and b"Connection: close" not in answer:
                    break  # a kept-alive answer: the server waits for the next request
        except (socket.timeout, ConnectionResetError):
            pass
        return answer


def status_of(answer):
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return None


def routes(server, database):
    expected = {}
    for address in ("1.1.1.9", "9.9.9.9", "2001:db8::1", "::ffff:1.1.1.1"):
        line = subprocess.run([GEODEX, "lookup", "--format", "json", "--range", database, address],
                              check=True, capture_output=True, text=True).stdout
        expected[address] = json.loads(line)
    for address, answer in expected.items():
        for target in ("/v1/lookup/" + address, "/v1/lookup?ip=" + address.replace(":", "%3A")):
            status, body, response = server.get(target)
            check(status == 200 and json.loads(body) == answer,
                  "%s: %d %s, lookup gives %s" % (target, status, body, answer))
            check(response.getheader("Content-Type") == "application/json", target + " type")
    cases = [
        ("GET", "/v1/lookup/1.1.1", 400), ("GET", "/v1/lookup/1.1.1.1.", 400),
        ("GET", "/v1/lookup/2001:db8:::1", 400), ("GET", "/v1/lookup?ip=", 400),
        ("GET", "/v1/info", 200), ("GET", "/healthz", 200),
        ("GET", "/metrics", 200), ("GET", "/", 404), ("GET", "/etc/passwd", 404),
        ("GET", "/v1/lookup/..%2f..%2fetc%2fpasswd", 400), ("PUT", "/v1/lookup", 405),
        ("DELETE", "/v1/info", 405), ("GET", "/v1/" + "a" * 3000, 414),
    ]
    for method, target, want in cases:
        status, body, response = server.get(target, method=method)
        check(status == want, "%s %s: %d, not %d (%s)" % (method, target[:60], status, want, body))
        if status >= 400:
            check("error" in json.loads(body), "%s %s: no JSON error" % (method, target[:60]))
        if status == 405:
            check(response.getheader("Allow"), "%s %s: no Allow" % (method, target))
    status, body, _ = server.get("/v1/lookup", "POST", "1.1.1.1\n9.9.9.9\nbad\n")
    lines = [json.loads(line) for line in body.splitlines()]
    check(status == 200 and [line.get("code") for line in lines] == ["AU", "ZZ", None]
          and lines[2]["status"] == 400, "batch lines: %d %s" % (status, body))
    status, body, _ = server.get("/v1/lookup?range=1", "POST", json.dumps(["2001:db8::5", "1.1.1.1"]),
                                 {"Content-Type": "application/json"})
    lines = [json.loads(line) for line in body.splitlines()]
    check(status == 200 and lines[0]["cidr"] == ["2001:db8::/32"] and lines[1]["code"] == "AU",
          "batch array: %d %s" % (status, body))
    info = json.loads(server.get("/v1/info")[1])
    check(info["format"] == 2 and info["generation"] == 1, "info: %s" % info)
    _, metrics, response = server.get("/metrics")
    check(response.getheader("Content-Type").startswith("text/plain; version=0.0.4"), "metrics type")
    for name in ('geodex_http_requests_total{route="lookup",status="200"}',
                 'geodex_http_requests_total{route="lookup",status="400"}',
                 "geodex_http_request_duration_seconds_count", "geodex_lookups_total",
                 "geodex_database_build_time_seconds", "geodex_database_generation 1"):
        check(name in metrics, "metrics without " + name)


def malformed(server):
    """Each malformed request gets its documented status, and the server stays up."""
    big = b"X-Big: " + b"a" * 20_000 + b"\r\n"
    many = b"".join(b"X-%d: v\r\n" % i for i in range(2000))
    corpus = [
        ("bad method token", b"G@T /healthz HTTP/1.1\r\nHost: x\r\n\r\n", False, 400),
        ("unknown method", b"BREW /healthz HTTP/1.1\r\nHost: x\r\n\r\n", False, 405),
        ("no version", b"GET /healthz\r\n\r\n", False, 400),
        ("bad version", b"GET /healthz HTTP/x.y\r\nHost: x\r\n\r\n", False, 400),
        ("line feeds alone", b"GET /healthz HTTP/1.1\nHost: x\n\n", False, 400),
        ("huge header", b"GET /healthz HTTP/1.1\r\n" + big + b"\r\n", False, 431),
        ("many headers", b"GET /healthz HTTP/1.1\r\n" + many + b"\r\n", False, 431),
        ("huge target", b"GET /" + b"a" * 10_000 + b" HTTP/1.1\r\n\r\n", False, 431),
        ("NUL in the target", b"GET /heal\x00thz HTTP/1.1\r\nHost: x\r\n\r\n", False, 400),
        ("NUL in a header", b"GET /healthz HTTP/1.1\r\nHost: a\x00b\r\n\r\n", False, 400),
        ("invalid UTF-8 in the path", b"GET /v1/lookup/\xff\xfe\xc0 HTTP/1.1\r\nHost: x\r\n\r\n",
         False, 400),
        ("escaped invalid UTF-8", b"GET /v1/lookup/%ff%fe%c0%80 HTTP/1.1\r\nHost: x\r\n\r\n",
         False, 400),
        ("truncated body", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n1.1.1.1\n",
         True, 400),
        ("truncated headers", b"GET /healthz HTTP/1.1\r\nHost: x\r\n", True, 400),
        ("bad chunk size", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         b"zz\r\n1.1.1.1\r\n0\r\n\r\n", False, 400),
        ("chunk longer than sent", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
         b"\r\n\r\nff\r\n1.1.1.1\r\n", True, 400),
        ("chunks past the limit", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
         b"\r\n\r\n" + (b"ffff\r\n" + b"1" * 0xffff + b"\r\n") * 17, False, 413),
        ("good chunks", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         b"8\r\n1.1.1.1\n\r\n0\r\n\r\n", False, 200),
        ("two lengths", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n"
         b"Content-Length: 9\r\n\r\n1.1.1.1\n", False, 400),
        ("negative length", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
         False, 400),
        ("length above the limit", b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999"
         b"\r\n\r\n", False, 413),
        ("TLS hello", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(64), False, 400),
        ("request not whole in time", b"GET /healthz HTTP/1.1\r\nHost:", False, 408),
    ]
    for name, data, half_close, want in corpus:
        answer = raw(server.port, data, half_close)
        got = status_of(answer)
        check(got == want, "%s: %s, not %d (%r)" % (name, got, want, answer[:120]))
        if got is not None and got >= 400 and b"\r\n\r\n" in answer:
            body = answer.split(b"\r\n\r\n", 1)[1]
            check(b"\x00" not in body and b"\xff" not in body, name + ": raw bytes echoed")
        check(server.process.poll() is None, name + ": the server ended")
    check(server.get("/healthz")[0] == 200, "healthz after the corpus")
    _, metrics, _ = server.get("/metrics")
    for name in ('route="other",status="400"', 'route="other",status="431"',
                 'route="other",status="413"', 'route="other",status="408"'):
        check(name in metrics, "metrics without " + name)


def reloads(server, database, good_bytes, other_bytes):
    replace(database, other_bytes)
    server.process.send_signal(signal.SIGHUP)
    check(server.wait_for(lambda: "NZ" in server.get("/v1/lookup/1.1.1.1")[1]), "SIGHUP reload")
    replace(database, b"broken")
    server.process.send_signal(signal.SIGHUP)
    # The watcher sees the rename too, so the signal and the watch may each try the broken file.
    check(server.wait_for(lambda: server.metric('geodex_reloads_total{result="failed"}') >= 1),
          "a broken file counted")
    check("NZ" in server.get("/v1/lookup/1.1.1.1")[1], "the old file answers after a bad one")
    replace(database, good_bytes)  # --watch: no signal this time
    check(server.wait_for(lambda: "AU" in server.get("/v1/lookup/1.1.1.1")[1]), "watched reload")
    check(any("reload failed" in line for line in server.log), "the failed reload logged")

    # Under load: every request answered 200, from one file or the other.
    stop = threading.Event()
    seen = {"ok": 0, "bad": []}

    def client():
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        while not stop.is_set():
            try:
                connection.request("GET", "/v1/lookup/1.1.1.1")
                response = connection.getresponse()
                body = response.read().decode()
                if response.status == 200 and json.loads(body)["code"] in ("AU", "NZ"):
                    seen["ok"] += 1
                else:
                    seen["bad"].append((response.status, body))
            except (OSError, http.client.HTTPException) as error:
                seen["bad"].append(repr(error))
                connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)

    clients = [threading.Thread(target=client) for _ in range(4)]
    for thread in clients:
        thread.start()
    before = server.metric('geodex_reloads_total{result="done"}') + server.metric(
        'geodex_reloads_total{result="failed"}')
    for i in range(20):
        replace(database, b"broken" if i % 2 else (other_bytes if i % 4 == 0 else good_bytes))
        server.process.send_signal(signal.SIGHUP)
        server.wait_for(lambda: server.metric('geodex_reloads_total{result="done"}') + server.metric(
            'geodex_reloads_total{result="failed"}') >= before + i + 1)
    stop.set()
    for thread in clients:
        thread.join()
    check(not seen["bad"] and seen["ok"] > 0,
          "reloads under load: %d answered, failed: %s" % (seen["ok"], seen["bad"][:3]))


def main():
    with tempfile.TemporaryDirectory() as folder:
        database = build(folder, "geodex", "AU")
        with open(database, "rb") as file:
            good_bytes = file.read()
        with open(build(folder, "other", "NZ"), "rb") as file:
            other_bytes = file.read()
        server = Server(database, "--watch")
        try:
            routes(server, database)
            malformed(server)
            reloads(server, database, good_bytes, other_bytes)
            server.process.send_signal(signal.SIGTERM)
            try:
                status = server.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                status = None
            check(status == 0, "SIGTERM: exit status %s" % status)
            server.reader.join(timeout=5)
            check(any("stopped" in line for line in server.log), "no stop logged")
        finally:
            if server.process.poll() is None:
                server.process.kill()
        print("".join(server.log), end="")
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("serve_http_test: all passed")
    return 0


sys.exit(main())
