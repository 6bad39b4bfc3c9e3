// The administration console in a real browser against the real appliance: first run, sign-in, shards
// (authorise, key shown once, edit, package download, heartbeat, one state per shard, summary strip and
// details, revoke), fifty shards at two widths, roles, users, settings, sign-out, and an outage.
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
const Phone = { width: 390, height: 844 };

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

// A page is taken whole unless `fullPage` is false (then the window only); an element as it is.
async function screenshot(target, name, { fullPage = true } = {}) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await target.screenshot({ path: path.join(screenshotDir, name + ".png"), fullPage });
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

// Alpha's heartbeat: it stays live for 150 s after each, longer than some runs of the later steps take.
function heartbeat() {
  return sendHeartbeat({
    port: appliance.registrationPort, shardId: alpha.id, shardName: alpha.name, secretKey, loadPercent: 37,
    players: 185, loginPort: alpha.loginPort
  });
}

function notice(tab) {
  return tab.locator("#notice-text");
}

// How far the page reaches past the right edge of the window.
function overflow(tab) {
  return tab.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

// The texts of the elements of `selector` whose right edge lies past the window's.
function pastTheEdge(tab, selector) {
  return tab.evaluate(selector => Array.from(document.querySelectorAll(selector))
    .filter(element => element.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
    .map(element => element.textContent.slice(0, 40)), selector);
}

// A field's own error text beside it, with the field marked invalid.
async function fieldError(tab, fieldId) {
  assert.equal(await tab.locator("#" + fieldId).getAttribute("aria-invalid"), "true", fieldId + " is not marked");
  return tab.locator("#" + fieldId + "-error").textContent();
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
    // Refusals are said beside their fields, in words, and the first bad field takes the focus.
    await page.getByLabel("Shard id").fill("   ");
    await page.getByLabel("Shard name").fill(alpha.name);
    await page.locator("#shard-ip").fill("bad host with spaces");
    await page.locator("#shard-website").fill("shard.example.net");
    await page.getByRole("button", { name: "Authorise shard" }).click();
    await waitForMessage(page.locator("#authorise-message"), "Check the 3 marked fields.");
    assert.equal(await fieldError(page, "shard-id"), "Enter the shard's id.");
    assert.match(await fieldError(page, "shard-ip"), /^The public address must be an IP address or a host name/);
    assert.match(await fieldError(page, "shard-website"), /starts with http:\/\/ or https:\/\//);
    assert.equal(await page.evaluate(() => document.activeElement.id), "shard-id");
    await page.locator("#shard-website").fill("");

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
    assert.equal(await page.locator("#shard-ip").getAttribute("aria-invalid"), null);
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
    const message = notice(page);
    await shardRow(page, alpha.id).getByRole("button", { name: /^Download package/ }).click();
    await waitForMessage(message, "Configure Appliance PublicHost before generating federation packages.");

    await page.locator("#appliance-name").fill("Britannia Gate");
    // What packages could not use is refused at its field.
    await page.getByLabel(/^Public host/).fill("bad host with spaces");
    await page.getByRole("button", { name: "Save settings" }).click();
    assert.match(await fieldError(page, "public-host"), /^The public host must be an IP address or a host name/);
    await page.getByLabel(/^Public host/).fill("https://login.example.net/");
    await page.getByLabel("Publish this appliance and its shards to the directory").check();
    await page.getByRole("button", { name: "Save settings" }).click();
    await waitForMessage(page.locator("#settings-message"), "Settings saved.");
    await page.waitForFunction(() => document.getElementById("public-host").value === "login.example.net");
    assert.equal(await page.locator("#public-host").getAttribute("aria-invalid"), null);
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
    assert.equal(await heartbeat(), "OK");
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
    // The player was denied: a failed login, counted in the strip.
    await waitForMessage(page.locator("#summary-failed-logins"), "1");
    // Live, but its only probe failed: players cannot pick it, and its row says so.
    const state = shardRow(page, alpha.id).locator('[data-field="state"]');
    await waitForMessage(state, "Warning");
    await waitForMessage(state, "1 failed probe");
    await page.locator("#notice-close").click();
    await screenshot(page, "dashboard");

    await shardRow(page, alpha.id).getByRole("button", { name: /^Details/ }).click();
    const detail = page.locator("#shard-detail");
    await detail.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), "shard-detail");
    await waitForMessage(detail.locator("#detail-title"), "Details of Alpha Shard (alpha)");
    await waitForMessage(detail.locator(".facts"), "ModernUO");
    await waitForMessage(detail.locator(".facts"), "Warning, 1 failed probe in the last hour");
    await waitForMessage(detail.locator(".facts"), String(alpha.loginPort));
    await waitForMessage(detail.locator(".hints"), "The shard closes probes without answering");
    await waitForMessage(detail.locator(".outcome-legend"), "closed without answer 1");
    assert.match(await detail.locator(".outcome-bar").getAttribute("aria-label"), /1 closed without answer/);
    await waitForMessage(detail, /Last failure: Probe failed: the shard (closed|reset) the connection without answering \(/);
    assert.doesNotMatch(await detail.textContent(), /asio|\[system:/);
    await waitForMessage(detail, "1 accepted, 0 refused.");
    // The chart draws the count of now while the shard is online, since the appliance's start (under a
    // day ago), on whole-number lines, with the value on hover.
    const chart = detail.locator("svg.player-chart");
    assert.match(await chart.getAttribute("aria-label"), /^Players since the appliance's start: .*at most 185/);
    assert.match(await chart.locator("circle title").last().textContent(), /: 185 players$/);
    for (const label of await chart.locator("text").allTextContents()) {
      if (/^\d/.test(label)) assert.ok(Number.isInteger(Number(label)), "axis label " + label);
    }
    assert.ok(!(await chart.textContent()).includes("24 h ago"));
    // Beside the list, not below it.
    const box = await detail.boundingBox();
    assert.ok(box.y < Desktop.height && box.x + box.width <= Desktop.width, "the details open off-screen");
    // A window tall enough for the whole panel, for the picture.
    await page.setViewportSize({ width: Desktop.width, height: 1400 });
    await screenshot(detail, "shard-detail");
    await page.setViewportSize(Desktop);

    // Escape closes them, and the focus goes back to the row.
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "hidden" });
    assert.match(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), /^Details Alpha Shard/);
  });

  it("edit changes a shard's details in place; authorising an id that exists asks first", StepTimeout, async () => {
    const row = shardRow(page, alpha.id);
    await row.getByRole("button", { name: /^Edit/ }).click();
    // The form holds the shard's current values, its id fixed.
    await waitForMessage(page.locator("#authorise-title"), "Edit Alpha Shard (alpha)");
    assert.equal(await page.evaluate(() => document.activeElement.id), "shard-name");
    assert.equal(await page.locator("#shard-id").inputValue(), alpha.id);
    assert.equal(await page.locator("#shard-id").getAttribute("readonly"), "");
    assert.equal(await page.locator("#shard-ip").inputValue(), "127.0.0.1");
    assert.equal(await page.locator("#shard-login-port").inputValue(), String(alpha.loginPort));
    assert.equal(await page.locator("#shard-emulator").inputValue(), "ModernUO");

    // Details only: nothing for the bridge to change, and the row's focus comes back.
    await page.locator("#shard-description").fill("A friendly shard");
    await page.locator("#shard-website").fill("https://alpha.example.net/");
    await page.getByRole("button", { name: "Save changes" }).click();
    await waitForMessage(notice(page), "Shard 'alpha' updated.");
    assert.doesNotMatch(await notice(page).textContent(), /package/);
    await page.waitForFunction(() => /^Edit Alpha Shard/.test(document.activeElement.getAttribute("aria-label")));
    await waitForMessage(page.locator("#authorise-title"), "Authorise a shard");

    // A new name: the installed bridge must be replaced, and the message says so. Then back again.
    for (const name of ["Alpha Renamed", alpha.name]) {
      await page.locator("#notice-close").click();
      await shardRow(page, alpha.id).getByRole("button", { name: /^Edit/ }).click();
      await page.locator("#shard-name").fill(name);
      await page.getByRole("button", { name: "Save changes" }).click();
      await waitForMessage(notice(page), "Its name changed: download its package again");
      await waitForMessage(shardRow(page, alpha.id).locator("td.name"), name);
    }

    // Authorising the same id changes nothing until the operator chooses.
    await page.locator("#shard-id").fill("ALPHA");
    await page.locator("#shard-name").fill("Somebody Else");
    await page.locator("#shard-ip").fill("203.0.113.9");
    await page.getByRole("button", { name: "Authorise shard" }).click();
    const refusal = page.locator("#authorise-message");
    await waitForMessage(refusal, "Shard 'ALPHA' exists already, named 'Alpha Shard'.");
    assert.equal(await fieldError(page, "shard-id"), "This id is taken.");
    assert.equal(await page.locator("#secret-box").isVisible(), false);
    await refusal.getByRole("button", { name: "Edit it instead" }).click();
    await waitForMessage(page.locator("#authorise-title"), "Edit Alpha Shard (alpha)");
    assert.equal(await page.locator("#shard-ip").inputValue(), "127.0.0.1");
    await page.getByRole("button", { name: "Cancel editing" }).click();
    await waitForMessage(shardRow(page, alpha.id).locator("td.name"), alpha.name);
    await page.waitForFunction(() => /^Edit Alpha Shard/.test(document.activeElement.getAttribute("aria-label")));
  });

  it("a SuperAdmin revokes and deletes; the users panel adds an Admin and shows the API's refusals", StepTimeout, async () => {
    const message = notice(page);
    // Revoking asks first: a dismissed question changes nothing.
    page.once("dialog", dialog => dialog.dismiss());
    await shardRow(page, alpha.id).getByRole("button", { name: /^Revoke/ }).click();
    await shardRow(page, alpha.id).getByRole("button", { name: /^Revoke/ }).waitFor();
    page.once("dialog", dialog => dialog.accept());
    await shardRow(page, alpha.id).getByRole("button", { name: /^Revoke/ }).click();
    await waitForMessage(message, "Shard 'alpha' revoked.");
    // One state: a revoked shard is not online, even while its last heartbeat is fresh.
    await waitForMessage(shardRow(page, alpha.id).locator('[data-field="state"]'), "Revoked");
    assert.doesNotMatch(await shardRow(page, alpha.id).locator('[data-field="state"]').textContent(), /Online/);
    await waitForMessage(page.locator("#summary-live"), "0 of 1");
    // The result shows at the top of the window, and the focus stays on the row.
    assert.ok((await page.locator("#notice").boundingBox()).y < 100);
    await page.waitForFunction(() => /^Restore Alpha Shard/.test(document.activeElement.getAttribute("aria-label")));

    // A second shard, deleted after the confirmation.
    await page.getByLabel("Shard id").fill("beta");
    await page.getByLabel("Shard name").fill("Beta Shard");
    await page.locator("#shard-ip").fill("beta.example.net");
    await page.getByRole("button", { name: "Authorise shard" }).click();
    await shardRow(page, "beta").waitFor();
    page.once("dialog", dialog => dialog.accept());
    await shardRow(page, "beta").getByRole("button", { name: /^Delete/ }).click();
    await waitForMessage(message, "Shard 'beta' deleted.");
    await shardRow(page, "beta").waitFor({ state: "detached" });

    const users = page.locator("#users");
    const usersMessage = page.locator("#users-message");
    // Disabling oneself is asked first, then refused for the last SuperAdmin.
    page.once("dialog", dialog => dialog.accept());
    await users.locator(`tr:has-text("${superAdmin.username}")`).getByRole("button", { name: /^Disable/ }).click();
    await waitForMessage(usersMessage, "Cannot disable the last enabled SuperAdmin.");

    // Short passwords are refused at the field.
    await page.locator("#new-username").fill(operator.username);
    await page.locator("#new-password").fill("x");
    await page.locator("#new-confirm").fill("x");
    await page.getByRole("button", { name: "Add user" }).click();
    assert.equal(await fieldError(page, "new-password"), "Password must be at least 10 characters.");
    await page.locator("#new-password").fill(operator.password);
    await page.locator("#new-confirm").fill(operator.password);
    await page.getByRole("button", { name: "Add user" }).click();
    await waitForMessage(usersMessage, "operator was added as an Admin.");
    const operatorRow = users.locator(`tr:has-text("${operator.username}")`);
    await waitForMessage(operatorRow, "Admin");
    // A name that differs only in letter case is refused.
    await page.locator("#new-username").fill(operator.username.toUpperCase());
    await page.locator("#new-password").fill(operator.password);
    await page.locator("#new-confirm").fill(operator.password);
    await page.getByRole("button", { name: "Add user" }).click();
    assert.match(await fieldError(page, "new-username"), /exists already; names must differ in more than letter case/);
    await page.locator("#add-user-form").evaluate(form => form.reset());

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

  it("an Admin sees revoke, restore, delete and users disabled with the reason; the SuperAdmin restores", StepTimeout, async () => {
    adminPage = await newPage();
    await signIn(adminPage, operator.username, operator.password);
    await waitForMessage(adminPage.locator("#message"), "Wrong user name or password");
    await signIn(adminPage, operator.username, operator.newPassword);
    await adminPage.waitForURL(/\/dashboard$/);
    await waitForMessage(adminPage.locator("#current-role"), "Admin");

    const row = shardRow(adminPage, alpha.id);
    const restoreButton = row.getByRole("button", { name: /^Restore/ });
    await restoreButton.waitFor();
    assert.equal(await restoreButton.isDisabled(), true);
    const deleteButton = row.getByRole("button", { name: /^Delete/ });
    assert.equal(await deleteButton.isDisabled(), true);
    assert.match(await deleteButton.getAttribute("aria-label"), /needs SuperAdmin$/);
    assert.equal(await deleteButton.getAttribute("title"), "Needs SuperAdmin");
    assert.equal(await adminPage.locator("#role-note").isVisible(), true);
    assert.equal(await adminPage.locator("#users").isVisible(), false);
    await waitForMessage(adminPage.locator("#users-locked"), "Managing console users needs SuperAdmin.");
    await waitForMessage(adminPage.locator("#users-needs"), "Users (needs SuperAdmin)");
    await screenshot(adminPage, "dashboard-admin");

    // Restoring undoes a revocation: the SuperAdmin does it, and the Admin's list follows.
    await shardRow(page, alpha.id).getByRole("button", { name: /^Restore/ }).click();
    await waitForMessage(notice(page), "Shard 'alpha' restored.");
    assert.equal(await heartbeat(), "OK");
    await waitForMessage(row.locator('[data-field="state"]'), "Warning");
    assert.equal(await row.getByRole("button", { name: /^Revoke/ }).isDisabled(), true);
  });

  it("a lapsed session sends the next automatic refresh to sign-in, coming back to the dashboard", StepTimeout, async () => {
    // What was typed comes back after signing in again.
    await adminPage.locator("#appliance-description").fill("typed before the session ended");
    await adminPage.context().clearCookies();
    await adminPage.waitForURL(/\/login\.html\?ReturnUrl=%2Fdashboard&reason=ended$/, { timeout: 30000 });
    await waitForMessage(adminPage.locator("#why"), "Your session has ended");
    // The sign-in page carries the appliance's name from its settings.
    await waitForMessage(adminPage.locator("#product"), "Britannia Gate");
    await adminPage.getByLabel("User name").fill(operator.username);
    await adminPage.getByLabel("Password").fill(operator.newPassword);
    await adminPage.getByRole("button", { name: "Sign in" }).click();
    await adminPage.waitForURL(/\/dashboard$/);
    await adminPage.waitForFunction(() =>
      document.getElementById("appliance-description").value === "typed before the session ended");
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
    assert.equal(await heartbeat(), "OK");
    await page.reload();
    await waitForMessage(shardRow(page, alpha.id).locator('[data-field="state"]'), "Warning");
  });

  it("fifty shards: long names are cut, the list filters and sorts, and every row's actions stay on screen", StepTimeout, async () => {
    const longName = "Ashenvale, The Very Long Shard Name Of A Federation Member That Goes On And On ".repeat(3).trim();
    const longId = "a-very-long-shard-identifier-".repeat(4) + "end";
    const created = await page.evaluate(async ({ longName, longId }) => {
      const statuses = [];
      for (let i = 1; i <= 49; i++) {
        const number = String(i).padStart(2, "0");
        const shard = i === 49 ? { shardId: longId, shardName: longName }
                               : { shardId: "shard-" + number, shardName: "Shard " + number };
        const answer = await fetch("/api/shards", {
          method: "POST", headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ ...shard, publicIp: "198.51.100." + i, loginPort: 2593 }) });
        statuses.push(answer.status);
      }
      return statuses;
    }, { longName, longId });
    assert.deepEqual([...new Set(created)], [200]);
    assert.equal(await heartbeat(), "OK");
    await page.reload();
    await shardRow(page, longId).waitFor();
    await waitForMessage(page.locator("#shard-count"), "50 shards");
    assert.ok(await overflow(page) <= 1, "the page is wider than the window");
    assert.deepEqual(await pastTheEdge(page, "#shards-table td.actions button"), []);
    const nameCell = shardRow(page, longId).locator("td.name .cut");
    assert.equal(await nameCell.getAttribute("title"), longName);
    assert.ok(await nameCell.evaluate(cell => cell.scrollWidth > cell.clientWidth), "the long name is not cut");
    await page.locator("#shards").evaluate(panel => panel.scrollIntoView());
    await screenshot(page, "dashboard-fifty", { fullPage: false });

    // Filter by words and by state; sort with the column headings.
    await page.getByLabel("Filter").fill("shard-07");
    await waitForMessage(page.locator("#shard-count"), "Showing 1 of 50 shards");
    assert.equal(await page.locator("#shards-table tbody tr").count(), 1);
    await page.getByLabel("Filter").fill("");
    await page.getByLabel("State").selectOption("warning");
    await waitForMessage(page.locator("#shard-count"), "Showing 1 of 50 shards");
    await shardRow(page, alpha.id).waitFor();
    await page.getByLabel("State").selectOption("");
    await page.getByRole("button", { name: "State", exact: true }).click();
    assert.equal(await page.locator("#shards-table tbody tr").first().getAttribute("data-shard-id"), alpha.id);
    assert.equal(await page.locator('#shards-table th[data-sort="state"]').getAttribute("aria-sort"), "ascending");
    await page.getByRole("button", { name: "Name", exact: true }).click();
  });

  it("fits a narrow screen without sideways scrolling, long names included", StepTimeout, async () => {
    const narrow = await newPage(Phone);
    await signIn(narrow, superAdmin.username, superAdmin.password);
    await shardRow(narrow, alpha.id).waitFor();
    await waitForMessage(narrow.locator("#shard-count"), "50 shards");
    assert.ok(await overflow(narrow) <= 1, "the page is wider than the screen");
    assert.deepEqual(await pastTheEdge(narrow, "#shards-table td > *"), []);
    await narrow.getByLabel("Filter").fill("al");
    await waitForMessage(narrow.locator("#shard-count"), "Showing 2 of 50 shards");
    await narrow.locator("#shard-filter").evaluate(filter => filter.scrollIntoView());
    await screenshot(narrow, "dashboard-narrow", { fullPage: false });
    // The details cover the screen and close with Escape.
    await shardRow(narrow, alpha.id).getByRole("button", { name: /^Details/ }).click();
    const detail = narrow.locator("#shard-detail");
    await detail.waitFor();
    assert.ok(await overflow(narrow) <= 1);
    await narrow.keyboard.press("Escape");
    await detail.waitFor({ state: "hidden" });
    await narrow.context().close();
  });

  it("sign-out ends the session", StepTimeout, async () => {
    await page.getByRole("link", { name: "Sign out" }).click();
    await page.waitForURL(/\/login\.html$/);
    await page.goto(appliance.baseUrl + "/dashboard");
    await page.waitForURL(/\/login\.html/);
    assert.deepEqual(await unlabelledControls(page), []);
  });

  it("an outage under an open console: a banner, stale figures marked, and failed actions say so", StepTimeout, async () => {
    assert.equal(await heartbeat(), "OK");
    await signIn(page, superAdmin.username, superAdmin.password);
    await page.waitForURL(/\/dashboard$/);
    await waitForMessage(shardRow(page, alpha.id).locator('[data-field="state"]'), "Warning");
    assert.equal(await page.locator("#outage").isVisible(), false);

    await appliance.stop(path.join(outputDir, "appliance.log"));
    const banner = page.locator("#outage");
    await banner.waitFor({ timeout: 30000 });
    assert.match(await banner.textContent(), /^The appliance cannot be reached/);
    await page.locator("#stale-note").waitFor();
    assert.equal(await page.locator("#shards-table").getAttribute("class"), "cards stale");

    // Each action says where it was made that it may not have been done.
    await page.getByRole("button", { name: "Save settings" }).click();
    await waitForMessage(page.locator("#settings-message"), "The appliance could not be reached");
    await shardRow(page, alpha.id).getByRole("button", { name: /^Download package/ }).click();
    await waitForMessage(notice(page), "The appliance could not be reached");
    await page.locator("#shard-id").fill("gamma");
    await page.locator("#shard-name").fill("Gamma");
    await page.locator("#shard-ip").fill("gamma.example.net");
    await page.getByRole("button", { name: "Authorise shard" }).click();
    await waitForMessage(page.locator("#authorise-message"), "The appliance could not be reached");
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, "outage", { fullPage: false });
    assert.deepEqual(pageErrors, [], "script errors in the pages");
  });
});
