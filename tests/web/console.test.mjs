// The administration console in a real browser against the real appliance: first run, sign-in, shards
// (authorise, key shown once, package download, heartbeat, summary strip and details, revoke), roles,
// users, settings, sign-out.
// The steps build on each other and run in order.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Appliance, freePort } from "./appliance.mjs";
import { launchChromium } from "./browser.mjs";
import { tryLogin } from "./game-client.mjs";
import { sendHeartbeat } from "./heartbeat.mjs";

const outputDir = path.resolve(process.env.BROWSER_TEST_OUTPUT || "test-results");
// SCREENSHOT_DIR=docs/screenshots refreshes the pictures in the README.
const screenshotDir = path.resolve(process.env.SCREENSHOT_DIR || path.join(outputDir, "screenshots"));
const StepTimeout = { timeout: 90000 };
const Desktop = { width: 1280, height: 900 };

const superAdmin = { username: "root-admin", password: "first run pass 1" };
const operator = { username: "operator", password: "operator pass 1", newPassword: "operator pass 2" };
const alpha = { id: "alpha", name: "Alpha Shard" };

let appliance;
// The shard's login server: like an IP limiter that refuses the appliance, it closes every connection
// as soon as the login arrives.
let closingShard;
let browser;
let page;           // the SuperAdmin's tab
let adminPage;      // the Admin's tab, in a context of its own
let secretKey = "";
const pageErrors = [];

async function screenshot(target, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await target.screenshot({ path: path.join(screenshotDir, name + ".png"), fullPage: true });
}

async function newPage(viewport = Desktop) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const tab = await context.newPage();
  tab.setDefaultTimeout(20000);
  tab.on("pageerror", error => pageErrors.push(error.message));
  // The pages keep to the Content-Security-Policy: no inline script or style.
  tab.on("console", message => {
    if (/Content Security Policy/i.test(message.text())) pageErrors.push(message.text());
  });
  return tab;
}

async function signIn(tab, user, password, returnUrl) {
  const query = returnUrl === undefined ? "" : "?ReturnUrl=" + encodeURIComponent(returnUrl);
  await tab.goto(appliance.baseUrl + "/login.html" + query);
  await tab.getByLabel("User name").fill(user);
  await tab.getByLabel("Password").fill(password);
  await tab.getByRole("button", { name: "Sign in" }).click();
}

function shardRow(tab, shardId) {
  return tab.locator(`#shards-table tr[data-shard-id="${shardId}"]`);
}

async function waitForMessage(locator, text) {
  await locator.filter({ hasText: text }).waitFor();
}

// Every form control carries a label (its own <label>, or an aria-label).
async function unlabelledControls(tab) {
  return tab.evaluate(() => Array.from(document.querySelectorAll("input, select, textarea"))
    .filter(control => control.type !== "hidden")
    .filter(control => control.labels.length === 0 && !control.getAttribute("aria-label"))
    .map(control => control.id || control.name || control.outerHTML));
}

describe("administration console in the browser", () => {
  before(async () => {
    appliance = await Appliance.start();
    closingShard = net.createServer(socket => socket.once("data", () => socket.destroy()));
    alpha.loginPort = await freePort();
    await new Promise(resolve => closingShard.listen(alpha.loginPort, "127.0.0.1", resolve));
    browser = await launchChromium();
    page = await newPage();
  });

  after(async () => {
    if (browser) await browser.close();
    if (closingShard) closingShard.close();
    if (appliance) await appliance.stop(path.join(outputDir, "appliance.log"));
  });

  it("first run: the setup page refuses a wrong token and unequal passwords, then creates the SuperAdmin with the printed token", StepTimeout, async () => {
    const token = await appliance.setupToken();
    await page.goto(appliance.baseUrl + "/");
    await page.waitForURL(/\/setup\.html$/);
    assert.deepEqual(await unlabelledControls(page), []);

    const message = page.locator("#message");
    await page.getByLabel("Setup token").fill("0000-0000-0000-0000");
    await page.getByLabel("User name").fill(superAdmin.username);
    await page.getByLabel("Password", { exact: true }).fill(superAdmin.password);
    await page.getByLabel("Confirm password").fill(superAdmin.password + "x");
    await page.getByRole("button", { name: "Create administrator" }).click();
    await waitForMessage(message, "The two passwords do not match.");

    await page.getByLabel("Confirm password").fill(superAdmin.password);
    await page.getByRole("button", { name: "Create administrator" }).click();
    await waitForMessage(message, "Invalid setup token.");
    await screenshot(page, "setup");

    // The token is accepted in any letter case.
    await page.getByLabel("Setup token").fill(token.toLowerCase());
    await page.getByRole("button", { name: "Create administrator" }).click();
    await waitForMessage(message, "Administrator created.");
    await page.waitForURL(/\/login\.html$/);
    assert.equal(fs.existsSync(path.join(appliance.directory, "setup.token")), false);

    // Setup is closed for good: its page sends the browser to sign-in.
    await page.goto(appliance.baseUrl + "/setup.html");
    await page.waitForURL(/\/login\.html$/);
  });

  it("sign-in: wrong credentials get one clear message; only a relative ReturnUrl is followed", StepTimeout, async () => {
    await signIn(page, superAdmin.username, "wrong password");
    await waitForMessage(page.locator("#message"), "Wrong user name or password");
    assert.equal(await page.locator("#message").count(), 1);
    await screenshot(page, "login");

    const cases = [
      { returnUrl: "/dashboard#settings", lands: "/dashboard#settings" },
      { returnUrl: "//evil.example/steal", lands: "/dashboard" },
      { returnUrl: "https://evil.example/", lands: "/dashboard" },
      { returnUrl: "/\\evil.example", lands: "/dashboard" },
      { returnUrl: undefined, lands: "/dashboard" },
    ];
    for (const { returnUrl, lands } of cases) {
      await signIn(page, superAdmin.username, superAdmin.password, returnUrl);
      await page.waitForURL(url => url.pathname !== "/login.html");
      const url = new URL(page.url());
      assert.equal(url.origin + url.pathname + url.hash, appliance.baseUrl + lands, "ReturnUrl " + returnUrl);
    }
  });

  it("dashboard: shows the signed-in user and role, labels every control, and asks for the public host", StepTimeout, async () => {
    await page.goto(appliance.baseUrl + "/dashboard");
    await waitForMessage(page.locator("#current-user"), superAdmin.username);
    assert.equal(await page.locator("#current-role").textContent(), "SuperAdmin");
    await page.locator("#users").waitFor();
    await page.locator("#public-host-notice").waitFor();
    await waitForMessage(page.locator("#shards-table"), "No shards are authorised yet");
    assert.deepEqual(await unlabelledControls(page), []);
  });

  it("authorise a shard from the keyboard: its secret key is shown once, with a warning and a copy button", StepTimeout, async () => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: appliance.baseUrl });
    // A refusal of the API is shown as it is.
    await page.getByLabel("Shard id").fill("   ");
    await page.getByLabel("Shard name").fill(alpha.name);
    await page.getByRole("button", { name: "Authorise shard" }).click();
    await waitForMessage(page.locator("#authorise-message"), "ShardId is required.");

    await page.getByLabel("Shard id").fill(alpha.id);
    await page.getByLabel("Shard name").fill(alpha.name);
    await page.getByLabel("Emulator").selectOption("ModernUO");
    await page.getByLabel("Public address").fill(" http://127.0.0.1/ ");
    await page.getByLabel("Login port").fill(String(alpha.loginPort));
    await page.getByLabel("Shard name").press("Enter");

    const box = page.locator("#secret-box");
    await box.waitFor();
    secretKey = await page.locator("#secret-key").inputValue();
    assert.match(secretKey, /^[0-9A-F]{64}$/);
    assert.match(await box.textContent(), /This key is a secret/);
    assert.match(await box.textContent(), /Alpha Shard \(alpha\)/);
    await page.getByRole("button", { name: "Copy" }).click();
    await waitForMessage(page.locator("#copy-status"), "Copied to the clipboard.");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), secretKey);
    assert.equal(await page.locator("#authorise-message").textContent(), "");
    await screenshot(page.locator("#authorise"), "authorise-key");

    await waitForMessage(shardRow(page, alpha.id), "Never seen");
    await page.getByRole("button", { name: "Hide the key" }).click();
    assert.equal(await box.isVisible(), false);
    assert.equal(await page.locator("#secret-key").inputValue(), "");
    await page.reload();
    await shardRow(page, alpha.id).waitFor();
    assert.ok(!(await page.content()).includes(secretKey), "the key shows up again after a reload");

  });

  it("package download waits for the public host, then saves <id>-FederationPackage.zip", StepTimeout, async () => {
    const message = page.locator("#shards-message");
    await shardRow(page, alpha.id).getByRole("button", { name: /^Download package/ }).click();
    await waitForMessage(message, "Configure Appliance PublicHost before generating federation packages.");

    await page.locator("#appliance-name").fill("Britannia Gate");
    await page.getByLabel(/^Public host/).fill("https://login.example.net/");
    await page.getByLabel("Publish this appliance and its shards to the directory").check();
    await page.getByRole("button", { name: "Save settings" }).click();
    await waitForMessage(page.locator("#settings-message"), "Settings saved.");
    await page.waitForFunction(() => document.getElementById("public-host").value === "login.example.net");
    assert.equal(await page.locator("#public-host-notice").isVisible(), false);
    assert.equal(await page.locator("#brand").textContent(), "Britannia Gate");
    await screenshot(page.locator("#settings"), "settings");

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      shardRow(page, alpha.id).getByRole("button", { name: /^Download package/ }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "alpha-FederationPackage.zip");
    const saved = path.join(outputDir, download.suggestedFilename());
    await download.saveAs(saved);
    const bytes = fs.readFileSync(saved);
    assert.equal(bytes.subarray(0, 4).toString("binary"), "PK\x03\x04");
    assert.ok(bytes.includes("FederationBridge.cs") && bytes.includes("README.md"), "the package's two entries");
    await waitForMessage(message, "saved as alpha-FederationPackage.zip");
  });

  it("a signed heartbeat brings the shard online in the table without a reload or a loss of focus", StepTimeout, async () => {
    await page.evaluate(() => { window.sameDocument = true; });
    // Keyboard users keep their place: the refresh updates the row around a focused button.
    await shardRow(page, alpha.id).getByRole("button", { name: /^Download package/ }).focus();
    const reply = await sendHeartbeat({
      port: appliance.registrationPort, shardId: alpha.id, shardName: alpha.name, secretKey, loadPercent: 37,
      players: 185, loginPort: alpha.loginPort
    });
    assert.equal(reply, "OK");
    const row = shardRow(page, alpha.id);
    await row.locator('[data-field="state"]').filter({ hasText: "Online" }).waitFor({ timeout: 30000 });
    await waitForMessage(row, "37%");
    await waitForMessage(row, "s ago");
    assert.equal(await row.getByRole("progressbar").getAttribute("aria-valuenow"), "37");
    assert.equal(await page.evaluate(() => window.sameDocument), true);
    assert.match(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), /^Download package Alpha Shard/);
    assert.equal(await row.locator('[data-field="players"]').textContent(), "185");
    await waitForMessage(page.locator("#summary-live"), "1 of 1");
    await waitForMessage(page.locator("#summary-players"), "185");
  });

  it("a login the shard closes unanswered counts as a failed probe, and the shard's details say why in plain words", StepTimeout, async () => {
    const answer = await tryLogin({ port: appliance.clientPort });
    assert.deepEqual([...answer.subarray(0, 1)], [0x82]);
    await waitForMessage(page.locator("#summary-failed"), "1");
    assert.equal(await page.locator("#summary-handed-off").textContent(), "0");
    await screenshot(page, "dashboard");

    await shardRow(page, alpha.id).getByRole("button", { name: /^Details/ }).click();
    const detail = page.locator("#shard-detail");
    await detail.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), "shard-detail");
    await waitForMessage(detail.locator("#detail-title"), "Details of Alpha Shard (alpha)");
    await waitForMessage(detail.locator(".facts"), "ModernUO");
    await waitForMessage(detail.locator(".facts"), String(alpha.loginPort));
    await waitForMessage(detail.locator(".hints"), "The shard closes probes without answering");
    await waitForMessage(detail.locator(".outcome-legend"), "closed without answer 1");
    assert.match(await detail.locator(".outcome-bar").getAttribute("aria-label"), /1 closed without answer/);
    await waitForMessage(detail, /Last failure: Probe failed: (End of file|Connection reset by peer)/);
    await waitForMessage(detail, "1 accepted, 0 refused.");
    // The chart draws the count of now while the shard is online.
    assert.match(await detail.locator("svg.player-chart").getAttribute("aria-label"), /at most 185/);
    assert.equal(await detail.locator("svg.player-chart circle, svg.player-chart polyline").count(), 1);
    await screenshot(detail, "shard-detail");

    await detail.getByRole("button", { name: "Close details" }).click();
    await detail.waitFor({ state: "hidden" });
    assert.match(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), /^Details Alpha Shard/);
  });

  it("a SuperAdmin revokes and deletes; the users panel adds an Admin and shows the API's refusals", StepTimeout, async () => {
    const message = page.locator("#shards-message");
    await shardRow(page, alpha.id).getByRole("button", { name: /^Revoke/ }).click();
    await waitForMessage(message, "Shard 'alpha' revoked.");
    await waitForMessage(shardRow(page, alpha.id), "Revoked");
    await shardRow(page, alpha.id).getByRole("button", { name: /^Restore/ }).waitFor();

    // A second shard, deleted after the confirmation.
    await page.getByLabel("Shard id").fill("beta");
    await page.getByLabel("Shard name").fill("Beta Shard");
    await page.getByRole("button", { name: "Authorise shard" }).click();
    await shardRow(page, "beta").waitFor();
    page.once("dialog", dialog => dialog.accept());
    await shardRow(page, "beta").getByRole("button", { name: /^Delete/ }).click();
    await waitForMessage(message, "Shard 'beta' deleted.");
    await shardRow(page, "beta").waitFor({ state: "detached" });

    const users = page.locator("#users");
    const usersMessage = page.locator("#users-message");
    await users.locator(`tr:has-text("${superAdmin.username}")`).getByRole("button", { name: /^Disable/ }).click();
    await waitForMessage(usersMessage, "Cannot disable the last enabled SuperAdmin.");

    await page.locator("#new-username").fill(operator.username);
    await page.locator("#new-password").fill(operator.password);
    await page.locator("#new-confirm").fill(operator.password);
    await page.getByRole("button", { name: "Add user" }).click();
    await waitForMessage(usersMessage, "operator was added as an Admin.");
    const operatorRow = users.locator(`tr:has-text("${operator.username}")`);
    await waitForMessage(operatorRow, "Admin");

    await operatorRow.getByRole("button", { name: /^Promote/ }).click();
    await waitForMessage(usersMessage, "operator is now a SuperAdmin.");
    await operatorRow.getByRole("button", { name: /^Demote/ }).click();
    await waitForMessage(usersMessage, "operator is now an Admin.");

    await operatorRow.getByRole("button", { name: /^Reset password/ }).click();
    await page.locator("#reset-password").fill(operator.newPassword);
    await page.locator("#reset-confirm").fill(operator.newPassword);
    await page.getByRole("button", { name: "Set password", exact: true }).click();
    await waitForMessage(usersMessage, "The password of operator was changed.");
    await screenshot(users, "users");
  });

  it("an Admin is offered no revoke, restore or delete button and no users panel", StepTimeout, async () => {
    adminPage = await newPage();
    await signIn(adminPage, operator.username, operator.password);
    await waitForMessage(adminPage.locator("#message"), "Wrong user name or password");
    await signIn(adminPage, operator.username, operator.newPassword);
    await adminPage.waitForURL(/\/dashboard$/);
    await waitForMessage(adminPage.locator("#current-role"), "Admin");

    const row = shardRow(adminPage, alpha.id);
    await row.getByRole("button", { name: /^Details/ }).waitFor();
    assert.equal(await adminPage.getByRole("button", { name: /^(Revoke|Delete|Restore)/ }).count(), 0);
    assert.equal(await adminPage.locator("#users").isVisible(), false);
    await screenshot(adminPage, "dashboard-admin");

    // Restoring undoes a revocation: the SuperAdmin does it, and the Admin's list follows.
    await shardRow(page, alpha.id).getByRole("button", { name: /^Restore/ }).click();
    await waitForMessage(page.locator("#shards-message"), "Shard 'alpha' restored.");
    await waitForMessage(row, "Enabled");
  });

  it("a lapsed session sends the next automatic refresh to sign-in, coming back to the dashboard", StepTimeout, async () => {
    await adminPage.context().clearCookies();
    await adminPage.waitForURL(/\/login\.html\?ReturnUrl=%2Fdashboard$/, { timeout: 30000 });
  });

  it("a form on another site (another port of the same host) cannot use the signed-in cookie to revoke a shard", StepTimeout, async () => {
    const target = appliance.baseUrl + "/api/shards/" + alpha.id + "/revoke";
    const attacker = http.createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<!doctype html><title>Prize</title><form method="post" action="${target}"><button>Claim</button></form>`);
    });
    const attackerPort = await freePort();
    await new Promise(resolve => attacker.listen(attackerPort, "127.0.0.1", resolve));
    try {
      const tab = await page.context().newPage();
      await tab.goto("http://127.0.0.1:" + attackerPort + "/");
      const answer = tab.waitForResponse(response => response.url() === target);
      await tab.getByRole("button", { name: "Claim" }).click();
      assert.equal((await answer).status(), 403);
      await waitForMessage(tab.locator("body"), "Cross-site request refused");
      await tab.close();
    } finally {
      attacker.close();
    }
    await page.reload();
    await waitForMessage(shardRow(page, alpha.id), "Enabled");
  });

  it("fits a narrow screen without sideways scrolling", StepTimeout, async () => {
    const narrow = await newPage({ width: 390, height: 844 });
    await signIn(narrow, superAdmin.username, superAdmin.password);
    await shardRow(narrow, alpha.id).waitFor();
    const overflow = await narrow.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 1, "the page is " + overflow + " px wider than the screen");
    await screenshot(narrow, "dashboard-narrow");
    await narrow.context().close();
  });

  it("sign-out ends the session", StepTimeout, async () => {
    await page.getByRole("link", { name: "Sign out" }).click();
    await page.waitForURL(/\/login\.html$/);
    await page.goto(appliance.baseUrl + "/dashboard");
    await page.waitForURL(/\/login\.html/);
    assert.deepEqual(await unlabelledControls(page), []);
    assert.deepEqual(pageErrors, [], "script errors in the pages");
  });
});
