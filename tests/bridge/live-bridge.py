#!/usr/bin/env python3
"""The shard bridges against the running appliance.

Starts the real login-appliance in a scratch working directory, signs in through the
web console's API, authorises one shard per bridge family, downloads each federation
package through the package route and compiles its FederationBridge.cs with mono's
C# compiler (SharedDotNet alone, RunUO and ModernUO against the emulator stubs). The
shard names carry quotation marks, "*/" and non-ASCII letters, which the package must
carry into the bridge unchanged. Then it runs the SharedDotNet bridge (with the test
driver's short heartbeat interval) until the appliance logs its heartbeat, revokes the
shard on the command line and checks that the bridge logs the refusal once across
several refused heartbeats.

Usage: tests/bridge/live-bridge.py <login-appliance binary>   (needs mcs, mono)
"""
import http.client
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

ADMIN = {"username": "admin", "password": "correct horse battery"}
# The public address on record is a host name: the bridge resolves it (first IPv4 address) and sends
# from it, as the appliance requires of a frame.
PUBLIC_HOST, PUBLIC_IP, LOGIN_PORT, GAME_PORT = "localhost", "127.0.0.1", 2593, 2599
# group -> (emulator type, shard id, shard name)
SHARDS = {
    "SharedDotNet": ("ServUO", "live-shared", 'Brit\'s "Grand" Café'),
    "RunUO": ("RunUO", "live-runuo", 'Moonglow */ "Annex"'),
    "ModernUO": ("ModernUO", "live-modernuo", 'Vesper "Docks" */ Ærø'),
}
# Bridges stay within what RunUO's script compiler and old ServUO accept; the stubs
# only stand in for the emulators' own assemblies.
BRIDGE_CSC = ["mcs", "-langversion:ISO-2", "-warnaserror+", "-nologo"]
STUB_CSC = ["mcs", "-nologo"]
# Both sides log on their own schedule; these are upper bounds on a loaded machine.
WAIT = 45


class Abort(Exception):
    """A step the remaining checks depend on failed."""


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok   - " + name)
        else:
            self.failed += 1
            print("FAIL - " + name)
            for line in str(detail).splitlines():
                print("       " + line)
        return ok

    def require(self, name, ok, detail=""):
        if not self.check(name, ok, detail):
            raise Abort(name)


class Output:
    """A child process's output lines, read on a thread and waited on."""

    def __init__(self, stream):
        self._lines = []
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._changed.notify_all()

    def lines(self):
        with self._changed:
            return list(self._lines)

    def count(self, text):
        return sum(1 for line in self.lines() if text in line)

    def wait_for(self, text, times=1, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._changed:
            while sum(1 for line in self._lines if text in line) < times:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._changed.wait(left)
        return True

    def text(self):
        return "\n".join(self.lines())


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Console:
    """The appliance's web API, with the session cookie once signed in."""

    def __init__(self, port):
        self.port = port
        self.cookie = None

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        try:
            headers = {}
            if body is not None:
                body = json.dumps(body).encode("utf-8")
                headers["Content-Type"] = "application/json"
            if self.cookie:
                headers["Cookie"] = self.cookie
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            payload = response.read()
            for name, value in response.getheaders():
                if name.lower() == "set-cookie" and value.startswith("CorvithAuth="):
                    self.cookie = value.split(";", 1)[0]
            return response.status, response.getheader("Content-Type", ""), payload
        finally:
            connection.close()


def wait_for_port(port, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def stop(process, first_signal):
    if process is None or process.poll() is not None:
        return
    process.send_signal(first_signal)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def compile_cs(results, name, sources, out, references=(), target="library", compiler=BRIDGE_CSC):
    log = subprocess.run(compiler + ["-target:" + target, "-out:" + out]
                         + ["-r:" + r for r in references] + list(sources),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return results.check(name, log.returncode == 0, log.stdout.decode("utf-8", "replace"))


def download_packages(results, console, work):
    """Authorises the shards, downloads their packages; returns group -> rendered bridge path."""
    status, _, body = console.request("POST", "/api/appliance/settings", {"publicHost": "127.0.0.1"})
    results.require("public host set to 127.0.0.1", status == 200, body)

    bridges = {}
    for group, (emulator, shard_id, name) in SHARDS.items():
        status, _, body = console.request("POST", "/api/shards", {
            "shardId": shard_id, "shardName": name, "emulatorType": emulator,
            "publicIp": PUBLIC_HOST, "loginPort": LOGIN_PORT, "gamePort": GAME_PORT})
        results.require(group + " shard authorised", status == 200, body)

        status, kind, body = console.request("GET", "/api/packages/%s/download" % shard_id)
        if not results.check(group + " package downloads as a ZIP",
                             status == 200 and kind == "application/zip", "%s %s %r" % (status, kind, body[:300])):
            continue
        archive = zipfile.ZipFile(io.BytesIO(body))
        results.check(group + " package holds the bridge and its README",
                      sorted(archive.namelist()) == ["FederationBridge.cs", "README.md"], archive.namelist())
        source = archive.read("FederationBridge.cs").decode("utf-8")
        results.check(group + " bridge has no placeholder left", "{{" not in source)
        # In the bridge's verbatim strings a quotation mark is written twice.
        results.check(group + " bridge carries the shard's name as a verbatim string",
                      '@"%s"' % name.replace('"', '""') in source)
        path = os.path.join(work, group, "FederationBridge.cs")
        os.makedirs(os.path.dirname(path))
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(source)
        bridges[group] = path
    return bridges


def compile_bridges(results, bridges, work):
    stubs = {}
    for group in ("RunUO", "ModernUO"):
        dll = os.path.join(work, group + "Stubs.dll")
        if compile_cs(results, group + " stubs compile",
                      [os.path.join(HERE, "stubs", group, group + "Stubs.cs")], dll, compiler=STUB_CSC):
            stubs[group] = [dll]
    for group, path in bridges.items():
        if group == "SharedDotNet" or group in stubs:
            compile_cs(results, group + " bridge from the package compiles with mcs (C# 2)", [path],
                       os.path.join(work, group, "FederationBridge.dll"), stubs.get(group, ()))


def run_and_revoke(results, binary, environment, scratch, appliance, bridge_source, work, children):
    _, shard_id, name = SHARDS["SharedDotNet"]
    driver = os.path.join(work, "driver.exe")
    if not compile_cs(results, "SharedDotNet bridge from the package compiles with the driver",
                      [bridge_source, os.path.join(HERE, "SharedBridgeDriver.cs")], driver, target="exe"):
        return

    # Runs until stopped below; the driver shortens the heartbeat interval to 150 ms.
    shard = subprocess.Popen(["mono", driver, "600000"], cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    children.append(shard)
    bridge = Output(shard.stdout)

    # The driver's host has two sessions with a character and one without.
    heartbeat = "[Registry] Heartbeat OK: %s (%s:%d) [Load: 0%%] [Players: 2]" % (name, PUBLIC_IP, GAME_PORT)
    results.check("appliance logs the bridge's heartbeat", appliance.wait_for(heartbeat),
                  appliance.text() + "\n--- bridge:\n" + bridge.text())
    accepted = "[Federation] Heartbeat accepted: '%s' is live" % name
    results.check("bridge logs the acceptance", bridge.wait_for(accepted), bridge.text())

    revoke = subprocess.run([binary, "--revoke-shard", shard_id], cwd=scratch, env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=WAIT)
    results.require("shard revoked on the command line",
                    revoke.returncode == 0 and ("[Expulsion] Removed '%s'" % shard_id).encode() in revoke.stdout,
                    revoke.stdout.decode("utf-8", "replace"))

    reason = "Unauthorized: ShardId '%s' is not authorized or has been revoked." % shard_id
    refused_beats = 5
    results.check("appliance refuses %d heartbeats after the revocation" % refused_beats,
                  appliance.wait_for("[Registry] Rejected '%s': %s" % (name, reason), refused_beats),
                  appliance.text())
    stop(shard, signal.SIGTERM)

    refusal = "[Federation] The appliance refused this shard: " + reason
    results.check("bridge logs the refusal text once", bridge.count(refusal) == 1,
                  "seen %d times\n%s" % (bridge.count(refusal), bridge.text()))
    results.check("bridge logs acceptance once across repeated heartbeats", bridge.count(accepted) == 1,
                  bridge.text())


def main():
    if len(sys.argv) != 2:
        print("usage: live-bridge.py <login-appliance binary>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    if not os.access(binary, os.X_OK):
        print("live bridge test: cannot run, '%s' is not an executable (build login-appliance first)" % binary)
        return 2
    for tool in ("mcs", "mono"):
        if shutil.which(tool) is None:
            print("live bridge test: cannot run, '%s' is missing (apt-get install -y mono-mcs mono-runtime)" % tool)
            return 2

    results = Results()
    scratch = tempfile.mkdtemp(prefix="live-bridge-")
    children = []
    appliance_process = None
    try:
        for folder in ("Web", "Features"):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(scratch, folder))
        work = os.path.join(scratch, "shard")
        os.makedirs(work)

        client_port, registration_port, web_port = free_ports(3)
        environment = dict(os.environ, CLIENT_PORT=str(client_port), REG_PORT=str(registration_port),
                           ASPNETCORE_URLS="http://127.0.0.1:%d" % web_port, DIRECTORY_ENDPOINT="")
        environment.pop("FEDERATION_KEYS_FILE", None)
        appliance_process = subprocess.Popen([binary], cwd=scratch, env=environment,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        appliance = Output(appliance_process.stdout)
        diagnostics = Output(appliance_process.stderr)
        results.require("appliance starts",
                        appliance.wait_for("[Control] Registration Listener active on port %d" % registration_port)
                        and wait_for_port(web_port), appliance.text() + "\n--- errors:\n" + diagnostics.text())

        token_line = next((l for l in appliance.lines() if l.startswith(" Setup Token: ")), "")
        console = Console(web_port)
        status, _, body = console.request("POST", "/api/setup",
                                          dict(ADMIN, setupToken=token_line[len(" Setup Token: "):]))
        results.require("first administrator created with the printed setup token", status == 200, body)
        status, _, body = console.request("POST", "/api/login", ADMIN)
        results.require("signed in", status == 200 and console.cookie is not None, body)

        bridges = download_packages(results, console, work)
        compile_bridges(results, bridges, work)
        if "SharedDotNet" in bridges:
            run_and_revoke(results, binary, environment, scratch, appliance, bridges["SharedDotNet"], work, children)
    except Abort:
        pass
    finally:
        for child in children:
            stop(child, signal.SIGTERM)
        stop(appliance_process, signal.SIGINT)
        shutil.rmtree(scratch, ignore_errors=True)

    print("live bridge tests: %d passed, %d failed" % (results.passed, results.failed))
    return 0 if results.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
