// Runs the real login-appliance binary for the browser tests: a scratch working directory holding
// copies of Web/ and Features/, free ports, captured output, the printed setup token, Ctrl+C at the end.
// With { https: true } the console listens on https with a self-signed certificate made by openssl.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const sourceDir = process.env.APPLIANCE_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const delay = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));

// A certificate for 127.0.0.1 and localhost, valid for a day, and its key, as PEM files in `directory`.
function makeCertificate(directory) {
  const certificate = path.join(directory, "console.crt");
  const key = path.join(directory, "console.key");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], { stdio: "ignore" });
  return { certificate, key };
}

// The status of a GET; a self-signed certificate is accepted.
function statusOf(url) {
  if (!url.startsWith("https:")) return fetch(url).then(response => response.status);
  return new Promise((resolve, reject) => {
    https.get(url, { rejectUnauthorized: false }, response => {
      response.resume();
      resolve(response.statusCode);
    }).on("error", reject);
  });
}

export class Appliance {
  static async start({ https: useHttps = false } = {}) {
    const binary = process.env.APPLIANCE_BINARY;
    if (!binary || !fs.existsSync(binary)) {
      throw new Error("APPLIANCE_BINARY must name the built login-appliance (ctest sets it); got: " + binary);
    }
    const appliance = new Appliance();
    appliance.directory = fs.mkdtempSync(path.join(os.tmpdir(), "corvith-browser-"));
    for (const folder of ["Web", "Features"]) {
      fs.cpSync(path.join(sourceDir, folder), path.join(appliance.directory, folder), { recursive: true });
    }
    [appliance.clientPort, appliance.registrationPort, appliance.webPort] =
      await Promise.all([freePort(), freePort(), freePort()]);
    appliance.baseUrl = (useHttps ? "https" : "http") + "://127.0.0.1:" + appliance.webPort;
    const tls = {};
    if (useHttps) {
      const { certificate, key } = makeCertificate(appliance.directory);
      tls.ASPNETCORE_Kestrel__Certificates__Default__Path = certificate;
      tls.ASPNETCORE_Kestrel__Certificates__Default__KeyPath = key;
    }
    appliance.process = spawn(binary, [], {
      cwd: appliance.directory,
      stdio: ["ignore", "pipe", "pipe"],
      env: {
        ...process.env,
        ...tls,
        CLIENT_PORT: String(appliance.clientPort),
        REG_PORT: String(appliance.registrationPort),
        ASPNETCORE_URLS: appliance.baseUrl,
        DIRECTORY_ENDPOINT: ""
      }
    });
    appliance.exited = new Promise(resolve => appliance.process.once("exit", (code, signal) => resolve({ code, signal })));
    appliance.process.stdout.on("data", chunk => { appliance.output += chunk; });
    appliance.process.stderr.on("data", chunk => { appliance.errors += chunk; });
    await appliance.waitUntilServing();
    return appliance;
  }

  constructor() {
    this.output = "";
    this.errors = "";
  }

  // The one-time token of the first-run banner on standard output.
  async setupToken() {
    const match = await this.waitForOutput(/Setup Token: (\S+)/);
    return match[1];
  }

  async waitForOutput(pattern, timeoutMilliseconds = 15000) {
    const deadline = Date.now() + timeoutMilliseconds;
    for (;;) {
      const match = pattern.exec(this.output);
      if (match) return match;
      if (Date.now() > deadline || this.process.exitCode !== null) {
        throw new Error("The appliance never printed " + pattern + ". Output:\n" + this.output + this.errors);
      }
      await delay(50);
    }
  }

  async waitUntilServing(timeoutMilliseconds = 20000) {
    await this.waitForOutput(/\[Control\] Registration Listener active on port/, timeoutMilliseconds);
    const deadline = Date.now() + timeoutMilliseconds;
    for (;;) {
      try {
        if (await statusOf(this.baseUrl + "/api/auth/status") === 200) return;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error("The web console never answered. Output:\n" + this.output + this.errors);
      await delay(100);
    }
  }

  // Ctrl+C, then the exit; keeps the appliance's output beside the test results.
  async stop(logFile) {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill("SIGINT");
      const stopped = await Promise.race([this.exited, delay(15000).then(() => null)]);
      if (!stopped) this.process.kill("SIGKILL");
      await this.exited;
    }
    if (logFile) {
      fs.mkdirSync(path.dirname(logFile), { recursive: true });
      fs.writeFileSync(logFile, "== stdout ==\n" + this.output + "\n== stderr ==\n" + this.errors);
    }
    fs.rmSync(this.directory, { recursive: true, force: true });
  }
}
