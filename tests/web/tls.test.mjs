// The console over HTTPS in a real browser: a certificate made by openssl at the start, first run,
// sign-in with a Secure session cookie, the dashboard within its Content-Security-Policy, sign-out.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { Appliance } from "./appliance.mjs";
import { launchChromium } from "./browser.mjs";

const outputDir = path.resolve(process.env.BROWSER_TEST_OUTPUT || "test-results");
const StepTimeout = { timeout: 90000 };
const superAdmin = { username: "tls-admin", password: "tls first run pass" };

let appliance;
let browser;
let page;
const pageErrors = [];

describe("administration console over HTTPS", () => {
  before(async () => {
    appliance = await Appliance.start({ https: true });
    browser = await launchChromium();
    // The certificate is self-signed, made for this run.
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    page = await context.newPage();
    page.setDefaultTimeout(20000);
    page.on("pageerror", error => pageErrors.push(error.message));
    page.on("console", message => {
      if (/Content Security Policy/i.test(message.text())) pageErrors.push(message.text());
    });
  });

  after(async () => {
    if (browser) await browser.close();
    if (appliance) await appliance.stop(path.join(outputDir, "appliance-tls.log"));
  });

  it("first run, sign-in with a Secure cookie, the dashboard, sign-out", StepTimeout, async () => {
    const token = await appliance.setupToken();
    await page.goto(appliance.baseUrl + "/");
    await page.waitForURL(/\/setup\.html$/);
    await page.getByLabel("Setup token").fill(token);
    await page.getByLabel("User name").fill(superAdmin.username);
    await page.getByLabel("Password", { exact: true }).fill(superAdmin.password);
    await page.getByLabel("Confirm password").fill(superAdmin.password);
    await page.getByRole("button", { name: "Create administrator" }).click();
    await page.waitForURL(/\/login\.html$/);

    await page.getByLabel("User name").fill(superAdmin.username);
    await page.getByLabel("Password").fill(superAdmin.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.waitForURL(/\/dashboard$/);
    await page.locator("#current-user").filter({ hasText: superAdmin.username }).waitFor();
    await page.locator("#shards-table").filter({ hasText: "No shards are authorised yet" }).waitFor();

    const [cookie] = (await page.context().cookies()).filter(c => c.name === "CorvithAuth");
    assert.ok(cookie, "the session cookie");
    assert.equal(cookie.secure, true);
    assert.equal(cookie.httpOnly, true);
    assert.equal(new URL(page.url()).protocol, "https:");

    await page.getByRole("link", { name: "Sign out" }).click();
    await page.waitForURL(/\/login\.html$/);
    assert.deepEqual(pageErrors, [], "script errors or policy violations in the pages");
  });
});
