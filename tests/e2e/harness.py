"""Runs the real service binary for end-to-end tests.

The service listens on the fixed port 6001, so the tests that start it hold a ctest resource lock. Each
Service gets a working directory of its own with data/config.yaml, and its standard error (the process log)
and standard output are written to files the test reads.
"""
import fcntl
import http.client
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

PORT = 6001
# Every process that runs the service on its fixed port holds this lock meanwhile (tests of several checkouts
# or build directories on one machine, benchmarks, the demo), so that they take turns instead of colliding.
# IMAGESERVER_PORT_LOCK names another lock for a run in a network namespace of its own.
PORT_LOCK = os.environ.get("IMAGESERVER_PORT_LOCK", "/tmp/imageserver-port-6001.lock")
PORT_LOCK_WAIT_SECONDS = 900


def take_port_lock():
    handle = open(PORT_LOCK, "a")
    deadline = time.monotonic() + PORT_LOCK_WAIT_SECONDS
    while True:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return handle
        except BlockingIOError:
            if time.monotonic() > deadline:
                handle.close()
                raise RuntimeError("port 6001 stayed taken by another run of the service")
            time.sleep(0.1)
BINARY = os.environ.get("IMAGESERVER_BIN", "")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def mysql_settings():
    """The test database from the environment of the test command, or None."""
    if not os.environ.get("TEST_MYSQL_HOST"):
        return None
    return {
        "host": os.environ["TEST_MYSQL_HOST"],
        "port": int(os.environ["TEST_MYSQL_PORT"]),
        "user": os.environ["TEST_MYSQL_USER"],
        "password": os.environ["TEST_MYSQL_PASSWORD"],
        "database": os.environ["TEST_MYSQL_DATABASE"],
    }


def config_yaml(mysql=None, oss=None):
    mysql = mysql or {}
    oss = oss or {}
    lines = ["mysql:"]
    for key in ("host", "port", "user", "password", "database"):
        if key in mysql:
            value = mysql[key]
            lines.append(f"  {key}: {value}" if isinstance(value, int) else f'  {key}: "{value}"')
    if oss:
        lines.append("oss:")
        for key, value in oss.items():
            lines.append(f'  {key}: "{value}"')
    return "\n".join(lines) + "\n"


def stop_process(proc):
    """Ends a process the tests started: SIGTERM, then SIGKILL if it is still there after 10 s."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)


class Service:
    def __init__(self, config_text=None, config_name="config.yaml", env=None, cpus=None, nofile=None,
                 wrapper=None):
        self.dir = tempfile.mkdtemp(prefix="imageserver-e2e.")
        if config_text is not None:
            os.makedirs(os.path.join(self.dir, "data"))
            with open(os.path.join(self.dir, "data", config_name), "w") as f:
                f.write(config_text)
        self.stderr_path = os.path.join(self.dir, "stderr.log")
        self.stdout_path = os.path.join(self.dir, "stdout.log")
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.cpus = cpus  # CPUs the service may run on (it sizes its thread pools by them); None: all
        self.nofile = nofile  # (soft, hard) open-file limits the service starts with; None: inherited
        self.wrapper = wrapper or []  # a command the binary runs under (its arguments before the binary's path)
        self.proc = None
        self.lock = None

    def start(self, wait=True):
        assert BINARY, "IMAGESERVER_BIN is not set"
        if self.lock is None:
            self.lock = take_port_lock()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(self.wrapper + [BINARY], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, preexec_fn=self._before_exec)
        if wait:
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                if self.proc.poll() is not None:
                    raise RuntimeError("service exited early: " + self.log())
                try:
                    socket.create_connection(("127.0.0.1", PORT), timeout=0.5).close()
                    return self
                except OSError:
                    time.sleep(0.05)
            raise RuntimeError("service did not open port 6001: " + self.log())
        return self

    def _before_exec(self):
        if self.cpus:
            os.sched_setaffinity(0, self.cpus)
        if self.nofile:
            resource.setrlimit(resource.RLIMIT_NOFILE, self.nofile)

    def wait_exit(self, timeout=15):
        code = self.proc.wait(timeout=timeout)
        self.release()
        return code

    def stop(self):
        if self.proc:
            stop_process(self.proc)
        self.release()

    def release(self):
        if self.lock is not None:
            self.lock.close()
            self.lock = None

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log_messages(self):
        """The log entries without their date, time and source prefix."""
        out = []
        for line in self.log().splitlines():
            parts = line.split(" ", 3)
            if len(parts) == 4 and parts[2].endswith(":") and ".cpp:" in parts[2]:
                out.append(parts[3])
            else:
                out.append(line)
        return out

    def wait_for_log(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return True
            time.sleep(0.05)
        return False

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def get(target, timeout=180):
    """GET `target` from the service: (status, headers as a dict, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        conn.request("GET", target)
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read()
    finally:
        conn.close()


def raw_request(data, timeout=10, read_all=True):
    """Sends raw bytes to the service and returns every byte it answers until it closes (or the timeout)."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
                if not read_all:
                    break
        except socket.timeout:
            pass
        return b"".join(chunks)


class Helper:
    """A helper server of the tests (origin or bucket stand-in) that prints its port on its first line."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "servers", script), *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        if not line.isdigit():
            self.stop()
            raise RuntimeError(f"{script} did not start")
        self.port = int(line)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()
