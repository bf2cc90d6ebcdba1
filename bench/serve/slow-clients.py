#!/usr/bin/env python3
"""Holds COUNT connections to HOST:PORT open, each sending a request a byte a second; a
connection the server closes is opened again. Runs for SECONDS, then prints what it saw.

    slow-clients.py HOST PORT COUNT SECONDS
"""
import asyncio
import sys

REQUEST = b"GET /v1/lookup?ip=192.0.2.1 HTTP/1.1\r\nHost: slow\r\nX-Padding: " + b"x" * 64


async def slow_client(host, port, stop, seen):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(host, port)
        except OSError:
            seen["refused"] += 1
            await asyncio.sleep(1)
            continue
        seen["opened"] += 1
        try:
            for byte in REQUEST:
                if stop.is_set():
                    break
                writer.write(bytes([byte]))
                await writer.drain()
                try:
                    data = await asyncio.wait_for(reader.read(4096), timeout=1.0)
                except asyncio.TimeoutError:
                    continue
                if not data:
                    seen["closed"] += 1
                    break
                seen["answered"] += 1
                break
        except (ConnectionError, OSError):
            seen["closed"] += 1
        finally:
            writer.close()


async def main():
    host, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    stop = asyncio.Event()
    seen = {"opened": 0, "closed": 0, "answered": 0, "refused": 0}
    tasks = [asyncio.create_task(slow_client(host, port, stop, seen)) for _ in range(count)]
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    print("slow clients: %d connections opened, %d closed by the server, %d answered, %d refused"
          % (seen["opened"], seen["closed"], seen["answered"], seen["refused"]))


asyncio.run(main())
