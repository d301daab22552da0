"""The container image run for real with podman (host network, a private MariaDB and a local origin on
loopback): the service in it runs as a non-root user on a read-only root with the configuration mounted,
answers its probes, converts a JPEG and a GIF to the same bytes as the binary outside the container, and
stops on SIGTERM after answering the request in flight; and the Kubernetes example played by podman comes up
with its probes passing and stops within its grace period.

Run by scripts/test-image.sh, which builds the image once and names it in IMAGE."""
import copy
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
for folder in (HERE, os.path.join(TESTS, "e2e"), os.path.join(TESTS, "ops"), os.path.join(TESTS, "fault")):
    sys.path.insert(0, folder)

import yaml  # noqa: E402

import hostile_pictures  # noqa: E402
import podman  # noqa: E402
from harness import PORT, ROOT, Helper, Service, stop_process, take_port_lock  # noqa: E402
from ops_support import PrivateMariaDB, http_get, service_config, wait_until  # noqa: E402
from pictures import FIXTURES, webp_size  # noqa: E402

METRICS_PORT = 9464
DRAIN_SECONDS = 60
KUBE_EXAMPLE = os.path.join(ROOT, "deploy", "kubernetes", "imageserver.yaml")
DATA_DIR = "/srv/imageserver/data"

# The same requests through the image and through the binary: a JPEG resized and at its own size, and an
# animated GIF (which becomes an animated WebP).
CONVERSIONS = ["/img/ad/1.jpg?width=24", "/img/ad/1.jpg", "/img/image/1.png?width=40"]
SLOW = "/img/image/2.png"  # an animation of noise: seconds of lossless encoding


class SlowRequest(threading.Thread):
    """A GET that is still being converted when the stop begins, on a connection of its own."""

    def __init__(self):
        super().__init__(daemon=True)
        self.status, self.body, self.error = None, b"", None

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=120)
        try:
            conn.request("GET", SLOW)
            resp = conn.getresponse()
            self.status, self.body = resp.status, resp.read()
        except OSError as error:
            self.error = error
        finally:
            conn.close()


def answers(targets):
    out = {}
    for target in targets:
        status, headers, body = http_get(PORT, target, timeout=60)
        out[target] = (status, headers.get("content-type"), body)
    return out


def ports_open():
    """Both listeners accept: the service's port and the operator listener (which answers /healthz)."""
    try:
        socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
        http_get(METRICS_PORT, "/healthz", timeout=1)
        return True
    except OSError:
        return False


class Fixture(unittest.TestCase):
    """A private MariaDB whose rows point at pictures on a local origin, and a configuration that uses them."""

    @classmethod
    def setUpClass(cls):
        assert podman.IMAGE, "IMAGE is not set (scripts/test-image.sh builds the image and sets it)"
        cls.work = tempfile.mkdtemp(prefix="imageserver-image.")
        cls.db = PrivateMariaDB(cls.work)
        pictures = os.path.join(cls.work, "pictures")
        os.makedirs(pictures)
        shutil.copy(os.path.join(FIXTURES, "ycbcr420.jpg"), pictures)
        shutil.copy(os.path.join(FIXTURES, "animated.gif"), pictures)
        with open(os.path.join(pictures, "noise.gif"), "wb") as f:
            f.write(hostile_pictures.noisy_gif(160, 120, 3))
        cls.origin = Helper("origin.py", pictures)
        base = f"http://127.0.0.1:{cls.origin.port}"
        cls.db.insert("web_ad", "image", 1, f"{base}/ycbcr420.jpg")
        cls.db.insert("web_images", "content", 1, f"{base}/animated.gif")
        cls.db.insert("web_images", "content", 2, f"{base}/noise.gif")

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        cls.db.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def config_text(self, extra=""):
        return service_config(self.db.settings(), f'metrics:\n  listen: ":{METRICS_PORT}"\n' + extra)

    def wait_started(self, name, timeout=30):
        if not wait_until(lambda: ports_open() or not self.running(name), timeout):
            self.fail(f"{name} did not open its ports: {podman.logs(name)}")
        self.assertTrue(self.running(name), podman.logs(name))

    def running(self, name):
        return podman.inspect(name)["State"]["Running"]

    def assert_not_root(self, name):
        pid = podman.inspect(name)["State"]["Pid"]
        status = podman.process_status(pid)
        self.assertEqual(status["Uid"].split(), ["10001"] * 4)
        self.assertEqual(status["Gid"].split(), ["10001"] * 4)
        self.assertEqual(status["CapEff"], "0000000000000000")
        self.assertIn("ro", podman.root_mount_options(pid))

    def assert_stops_with_the_request_in_flight_answered(self, name, stop_command):
        """Starts a slow conversion, runs `stop_command` (which sends SIGTERM and waits), and checks that the
        readiness probe said `draining` meanwhile, that the request got its picture and the process exit 0."""
        slow = SlowRequest()
        slow.start()
        self.assertTrue(wait_until(lambda: "数据长度:" in podman.logs(name), 30), podman.logs(name))
        stopping = threading.Thread(target=stop_command, daemon=True)
        stopping.start()
        self.assertTrue(wait_until(lambda: "Server is stopping" in podman.logs(name), 15), podman.logs(name))
        status, _, body = http_get(METRICS_PORT, "/readyz", timeout=5)
        self.assertEqual((status, body), (503, b"draining\n"))
        slow.join(timeout=120)
        stopping.join(timeout=DRAIN_SECONDS + 30)
        self.assertIsNone(slow.error)
        self.assertEqual(slow.status, 200)
        self.assertIsNotNone(webp_size(slow.body))
        state = podman.inspect(name)["State"]
        self.assertFalse(state["Running"])
        self.assertEqual(state["ExitCode"], 0, podman.logs(name))
        self.assertIn("Server stopped: every request answered", podman.logs(name))


class ImageRun(Fixture):
    def setUp(self):
        self.name = f"imageserver-test-{os.getpid()}"
        self.data = os.path.join(self.work, "data")
        os.makedirs(self.data, exist_ok=True)
        os.chmod(self.data, 0o755)
        with open(os.path.join(self.data, "config.yaml"), "w") as f:
            f.write(self.config_text(f"server:\n  drain_seconds: {DRAIN_SECONDS}\n"))
        os.chmod(os.path.join(self.data, "config.yaml"), 0o644)
        self.lock = take_port_lock()

    def tearDown(self):
        podman.remove(self.name)
        self.lock.close()

    def run_container(self):
        # The host's network (the test's own namespace under scripts/test-image.sh): MariaDB and the origin on
        # its loopback are the container's too. The root read-only, the configuration mounted read-only.
        podman.podman("run", "--detach", "--name", self.name, "--network", "host", "--read-only",
                      "--volume", f"{self.data}:{DATA_DIR}:ro", podman.IMAGE)
        self.wait_started(self.name)

    def test_the_image_is_the_service_alone_as_a_non_root_user(self):
        config = podman.inspect(podman.IMAGE)["Config"]
        self.assertEqual(config["User"], "10001:10001")
        self.assertEqual(config["WorkingDir"], "/srv/imageserver")
        self.assertEqual(config["StopSignal"], "SIGTERM")
        self.assertEqual(sorted(config["ExposedPorts"]), ["6001/tcp", "9464/tcp"])
        for tool in ("/bin/sh", "/usr/bin/apt-get"):
            done = subprocess.run([podman.PODMAN, "run", "--rm", "--network", "none", "--entrypoint", tool,
                                   podman.IMAGE, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=60)
            self.assertNotEqual(done.returncode, 0, f"{tool} is in the image")

    def test_the_image_answers_as_the_binary_outside_it(self):
        self.run_container()
        self.assert_not_root(self.name)
        self.assertEqual(http_get(METRICS_PORT, "/healthz")[::2], (200, b"ok\n"))
        self.assertTrue(wait_until(lambda: http_get(METRICS_PORT, "/readyz")[2] == b"ready\n", 10),
                        http_get(METRICS_PORT, "/readyz"))
        inside = answers(CONVERSIONS)
        inside_log = podman.logs(self.name)
        podman.remove(self.name)

        outside = Service(self.config_text())
        outside.lock = self.lock  # the port lock, held by this test already
        try:
            outside.start()
            expected = answers(CONVERSIONS)
        finally:
            if outside.proc:
                stop_process(outside.proc)
        for target in CONVERSIONS:
            with self.subTest(target=target):
                status, kind, body = inside[target]
                self.assertEqual((status, kind), (200, "image/webp"), inside_log)
                self.assertEqual(body, expected[target][2])
        self.assertEqual(webp_size(inside["/img/ad/1.jpg?width=24"][2])[0], 24)
        self.assertIn(b"ANIM", inside["/img/image/1.png?width=40"][2])

    def test_sigterm_answers_the_request_in_flight_and_exits_0(self):
        self.run_container()
        # podman stop sends the image's stop signal (SIGTERM) and waits past the drain before a SIGKILL.
        self.assert_stops_with_the_request_in_flight_answered(
            self.name, lambda: podman.podman("stop", "--time", str(DRAIN_SECONDS + 10), self.name, timeout=300))


class KubernetesExample(Fixture):
    """deploy/kubernetes/imageserver.yaml through `podman kube play`, in the closest form podman 4 accepts:

    - the image is the one under test, and one replica (on the host network two would share one port);
    - the pod runs on the host network (`--network host`: the private MariaDB is on loopback), where podman
      refuses the containers' `ports` list, so it is dropped and the probes name the ports by number;
    - the Secret holding config.yaml is a podman secret whose content is the Secret manifest (podman takes its
      `data` as it stands, not base64-decoded).

    podman turns an httpGet probe into a `curl` run inside the container, which this image deliberately lacks,
    and runs no preStop hook: so the test probes the ports from outside as the kubelet does, waits the preStop
    pause itself, then stops the pod with the grace period that remains."""

    def setUp(self):
        with open(KUBE_EXAMPLE) as f:
            self.documents = list(yaml.safe_load_all(f))
        self.deployment = next(d for d in self.documents if d["kind"] == "Deployment")
        self.pod = self.deployment["spec"]["template"]["spec"]
        self.container = self.pod["containers"][0]
        self.pod_name = self.deployment["metadata"]["name"] + "-pod-0"
        self.container_name = self.pod_name + "-" + self.container["name"]
        self.secret = self.pod["volumes"][0]["secret"]["secretName"]
        self.play_file = os.path.join(self.work, "play.yaml")
        self.lock = take_port_lock()

    def tearDown(self):
        podman.podman("kube", "down", self.play_file, check=False)
        podman.podman("secret", "rm", self.secret, check=False)
        podman.podman("volume", "rm", "--force", self.secret, check=False)
        self.lock.close()

    def write_play_file(self):
        documents = copy.deepcopy(self.documents)
        deployment = next(d for d in documents if d["kind"] == "Deployment")
        deployment["spec"]["replicas"] = 1
        container = deployment["spec"]["template"]["spec"]["containers"][0]
        container["image"] = podman.IMAGE
        ports = {p["name"]: p["containerPort"] for p in container.pop("ports")}
        for probe in ("livenessProbe", "readinessProbe"):
            get = container[probe]["httpGet"]
            get["port"] = ports.get(get["port"], get["port"])
        with open(self.play_file, "w") as f:
            yaml.safe_dump_all(documents, f)
        return ports

    def probe(self, name):
        """One probe as the kubelet makes it: (status, body), or None when it fails to connect or times out."""
        spec = self.container[name]["httpGet"]
        port = {p["name"]: p["containerPort"] for p in self.container["ports"]}.get(spec["port"], spec["port"])
        try:
            status, _, body = http_get(port, spec["path"], timeout=self.container[name].get("timeoutSeconds", 1))
            return status, body
        except OSError:
            return None

    def test_the_example_comes_up_with_its_probes_passing_and_stops_within_its_grace_period(self):
        ports = self.write_play_file()
        # The operations keys the example's header asks for; downloads from the loopback origin allowed.
        config = self.config_text("server:\n  drain_seconds: 30\ndownload:\n  deny_private: true\n"
                                  '  allow: ["127.0.0.1/32"]\n')
        manifest = {"apiVersion": "v1", "kind": "Secret", "metadata": {"name": self.secret},
                    "data": {"config.yaml": config}}
        podman.podman("secret", "create", self.secret, "-", input=json.dumps(manifest).encode())
        podman.podman("kube", "play", "--network", "host", self.play_file, timeout=300)
        self.wait_started(self.container_name)

        # Ready within the readiness probe's periods, live, and serving pictures on the http port.
        readiness = self.container["readinessProbe"]
        self.assertTrue(wait_until(lambda: self.probe("readinessProbe") == (200, b"ready\n"), 30,
                                   interval=readiness["periodSeconds"] / 5), self.probe("readinessProbe"))
        self.assertEqual(self.probe("livenessProbe"), (200, b"ok\n"))
        self.assertEqual(ports, {"http": PORT, "metrics": METRICS_PORT})
        status, headers, body = http_get(ports["http"], "/img/ad/1.jpg?width=24", timeout=60)
        self.assertEqual((status, headers.get("content-type"), (webp_size(body) or [None])[0]),
                         (200, "image/webp", 24), podman.logs(self.container_name))

        # The pod got the example's settings: its user, a read-only root, the working directory, the limits.
        self.assert_not_root(self.container_name)
        config = podman.inspect(self.container_name)
        self.assertEqual(config["Config"]["WorkingDir"], self.container["workingDir"])
        self.assertTrue(config["HostConfig"]["ReadonlyRootfs"])
        self.assertEqual(config["HostConfig"]["Memory"], 2 * 1024**3)
        self.assertTrue(any(m["Destination"] == DATA_DIR and not m["RW"] for m in config["Mounts"]))

        # The stop as the kubelet makes it: the preStop pause, then SIGTERM with the rest of the grace period.
        grace = self.pod["terminationGracePeriodSeconds"]
        pause = self.container["lifecycle"]["preStop"]["sleep"]["seconds"]
        time.sleep(pause)
        self.assert_stops_with_the_request_in_flight_answered(
            self.container_name,
            lambda: podman.podman("pod", "stop", "--time", str(grace - pause), self.pod_name, timeout=300))


if __name__ == "__main__":
    unittest.main()
