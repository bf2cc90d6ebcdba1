#!/usr/bin/env python3
"""An MMDB export served by nginx's geoip2 module, as an operator runs it.

Builds a database from the CSV sources, exports it with geodex export --format mmdb, starts
nginx on 127.0.0.1 with a configuration that sets the response header X-Country from the
file for the address in the request's "ip" argument, and checks COUNT addresses through it
(IPv4 and IPv6, half each) against geodex lookup. Exits 77 (a skip, for ctest) with a
message when nginx, its geoip2 module or a source is missing.
"""
import argparse
import http.client
import ipaddress
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
MODULE = "/usr/lib/nginx/modules/ngx_http_geoip2_module.so"

CONFIG = """
load_module {module};
daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  geoip2 {mmdb} {{
    $geodex_country default=-- source=$arg_ip country iso_code;
  }}
  server {{
    listen 127.0.0.1:{port};
    location / {{
      add_header X-Country $geodex_country always;
      return 204;
    }}
  }}
}}
"""


def skip(message):
    print(f"SKIP: {message}")
    sys.exit(SKIP)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--geodex", required=True)
    parser.add_argument("--csv4", required=True)
    parser.add_argument("--csv6", required=True)
    parser.add_argument("--count", type=int, default=1000)
    args = parser.parse_args()
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                      else None)
    if nginx is None:
        skip("nginx is not installed (apt-get install nginx-light libnginx-mod-http-geoip2)")
    if not os.path.exists(MODULE):
        skip(f"{MODULE} is missing (apt-get install libnginx-mod-http-geoip2)")
    for source in (args.csv4, args.csv6):
        if not os.path.exists(source):
            skip(f"{source} is missing (scripts/fetch-data.sh fetches it)")

    rng = random.Random(2028)
    with open(args.csv6) as source:
        rows6 = [tuple(int(ipaddress.IPv6Address(f)) for f in line.split(",")[:2])
                 for line in source]
    addresses = [str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(args.count // 2)]
    while len(addresses) < args.count:
        first, last = rows6[rng.randrange(len(rows6))]
        address = first + rng.randrange(last - first + 1)
        if address >> 32 != 0xFFFF and address >> 112 != 0x2002:
            addresses.append(str(ipaddress.IPv6Address(address)))

    with tempfile.TemporaryDirectory(prefix="geodex-nginx-") as work:
        database = os.path.join(work, "geodex.dat")
        mmdb = os.path.join(work, "geodex.mmdb")
        subprocess.run([args.geodex, "build", args.csv4, args.csv6, database], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([args.geodex, "export", "--format", "mmdb", database, mmdb], check=True)
        lookup = subprocess.run([args.geodex, "lookup", database],
                                input="".join(a + "\n" for a in addresses).encode(),
                                stdout=subprocess.PIPE, check=True)
        expected = [line.split("\t")[1] for line in lookup.stdout.decode().splitlines()]
        port = free_port()
        config = os.path.join(work, "nginx.conf")
        with open(config, "w") as out:
            out.write(CONFIG.format(module=MODULE, work=work, mmdb=mmdb, port=port))
        server = subprocess.Popen([nginx, "-p", work, "-c", config, "-e",
                                   os.path.join(work, "error.log")])
        try:
            connection = None
            for _ in range(100):
                try:
                    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                    connection.request("GET", "/?ip=1.1.1.1")
                    connection.getresponse().read()
                    break
                except OSError:
                    connection = None
                    if server.poll() is not None:
                        break
                    time.sleep(0.1)
            if connection is None:
                with open(os.path.join(work, "error.log")) as log:
                    print(log.read())
                print("FAILED: nginx did not answer")
                return 1
            wrong = 0
            for address, want in zip(addresses, expected):
                connection.request("GET", "/?ip=" + address)
                response = connection.getresponse()
                response.read()
                got = response.getheader("X-Country")
                if got != want:
                    wrong += 1
                    if wrong <= 5:
                        print(f"  {address}: nginx {got}, geodex {want}")
            print(f"nginx geoip2: {len(addresses) - wrong:,} of {len(addresses):,} agree")
            return 1 if wrong else 0
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
