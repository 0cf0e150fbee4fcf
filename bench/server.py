"""Measures the language server: latency of diagnostics and memory over many changes.

    build/venv/bin/python bench/server.py [--lines 2000] [--changes 1000] [--debounce 0.2]

Latency is from sending a change to receiving its diagnostics, less the
debounce. Memory is the resident set of the server and of its worker
processes, sampled as the changes go on; each change waits for its
diagnostics, so every one of them is checked.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time


class Client:
    def __init__(self, cwd):
        self.process = subprocess.Popen([sys.executable, "-m", "qv_linter.server"], cwd=cwd,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._next_id = 0

    def send(self, message):
        body = json.dumps({"jsonrpc": "2.0", **message}).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def receive(self):
        length = 0
        while (line := self.process.stdout.readline()) != b"\r\n":
            if not line:
                raise EOFError("the server ended")
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(self.process.stdout.read(length))

    def request(self, method, params):
        self._next_id += 1
        self.send({"id": self._next_id, "method": method, "params": params})
        while "id" not in (message := self.receive()) or "method" in message:
            pass
        return message

    def diagnostics_of(self, version):
        while True:
            message = self.receive()
            if message.get("method") == "textDocument/publishDiagnostics" \
                    and message["params"].get("version") == version:
                return message["params"]["diagnostics"]


def rss_kib(pid) -> int:
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def children(pid):
    listing = pathlib.Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    return [int(child) for child in listing]


def source(lines: int, variant: int) -> str:
    body = [f"def function_{n}(value):\n    return value + {n + variant}\n" for n in range(lines // 2 - 2)]
    return "def inline():\n    import os\n" + "".join(body)


def open_session(directory, uri, lines, debounce) -> Client:
    """A server with the document open and its first diagnostics in."""
    client = Client(directory)
    client.request("initialize", {"processId": os.getpid(), "capabilities": {},
                                  "rootUri": pathlib.Path(directory).as_uri(),
                                  "initializationOptions": {"debounce": debounce, "workers": 1}})
    client.send({"method": "initialized", "params": {}})
    client.send({"method": "textDocument/didOpen", "params": {"textDocument": {
        "uri": uri, "languageId": "python", "version": 1, "text": source(lines, 0)}}})
    client.diagnostics_of(1)
    return client


def close_session(client):
    client.request("shutdown", {})
    client.send({"method": "exit"})
    client.process.wait()


def change(client, uri, version, lines) -> float:
    """Seconds from sending a change to receiving its diagnostics."""
    started = time.perf_counter()
    client.send({"method": "textDocument/didChange", "params": {
        "textDocument": {"uri": uri, "version": version},
        "contentChanges": [{"text": source(lines, version)}]}})
    assert len(client.diagnostics_of(version)) == 1
    return time.perf_counter() - started


def measure_latency(directory, uri, args):
    client = open_session(directory, uri, args.lines, args.debounce)
    latencies = sorted((change(client, uri, version, args.lines) - args.debounce) * 1000
                       for version in range(2, args.latency_samples + 2))
    close_session(client)
    print(f"latency after the {args.debounce:g} s debounce, {args.lines}-line file, "
          f"{len(latencies)} changes (ms):")
    print("| median | p90 | max |\n|---|---|---|")
    print(f"| {statistics.median(latencies):.1f} | {latencies[int(len(latencies) * 0.9)]:.1f} "
          f"| {latencies[-1]:.1f} |")


def measure_memory(directory, uri, args):
    client = open_session(directory, uri, args.lines, 0)
    print(f"\nresident memory over {args.changes} changes (MiB):")
    print("| changes | server | worker |\n|---|---|---|")
    step = max(args.changes // 10, 1)
    for done in range(args.changes + 1):
        if done % step == 0:
            worker_rss = sum(rss_kib(pid) for pid in children(client.process.pid))
            print(f"| {done} | {rss_kib(client.process.pid) / 1024:.1f} | {worker_rss / 1024:.1f} |",
                  flush=True)
        if done < args.changes:
            change(client, uri, done + 2, args.lines)
    close_session(client)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=2000)
    parser.add_argument("--changes", type=int, default=1000)
    parser.add_argument("--latency-samples", type=int, default=50)
    parser.add_argument("--debounce", type=float, default=0.2)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        uri = pathlib.Path(directory, "big.py").as_uri()
        measure_latency(directory, uri, args)
        measure_memory(directory, uri, args)


if __name__ == "__main__":
    main()
