// Launches Debian's chromium through playwright-core. A missing chromium fails the tests: CI installs
// it with scripts/install-deps.sh --test.
import fs from "node:fs";
import { chromium } from "playwright-core";

export const ChromiumPath = "/usr/bin/chromium";

export function launchChromium() {
  if (!fs.existsSync(ChromiumPath)) {
    throw new Error(ChromiumPath + " is missing: install the Debian package chromium (scripts/install-deps.sh --test)");
  }
  // Playwright gives every launch a fresh, temporary --user-data-dir of its own.
  return chromium.launch({
    executablePath: ChromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run", "--disable-quic"]
  });
}
