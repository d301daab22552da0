"""podman as the container tests drive it: the image under test, containers started and removed by name, and
the state of a container's process as the host sees it.

scripts/test-image.sh sets CONTAINERS_CONF and CONTAINERS_STORAGE_CONF to a storage of the run's own, so that
every container, pod, volume, secret and image made here goes when the run ends."""
import json
import os
import subprocess

IMAGE = os.environ.get("IMAGE", "")
PODMAN = os.environ.get("PODMAN", "podman")


def podman(*args, check=True, timeout=120, input=None):
    """Runs `podman ARGS...` and returns its standard output as text."""
    done = subprocess.run([PODMAN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          input=input)
    if check and done.returncode != 0:
        raise RuntimeError(f"podman {' '.join(args)} failed ({done.returncode}): " +
                           done.stderr.decode("utf-8", "replace"))
    return done.stdout.decode("utf-8", "replace")


def inspect(name):
    return json.loads(podman("inspect", name))[0]


def logs(name):
    """What the service wrote to standard error (and out) in the container so far."""
    done = subprocess.run([PODMAN, "logs", name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return done.stdout.decode("utf-8", "replace")


def remove(name):
    podman("rm", "--force", "--time", "0", name, check=False)


def process_status(pid):
    """The host's /proc/PID/status of a container's process, as a dict of its fields."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def root_mount_options(pid):
    """The mount options of the root file system the process sees (from its mountinfo)."""
    with open(f"/proc/{pid}/mountinfo") as f:
        for line in f:
            parts = line.split()
            if parts[4] == "/":
                return parts[5].split(",")
    return []
