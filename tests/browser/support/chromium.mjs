// Debian's chromium driven by playwright-core. Playwright makes a fresh
// profile per launch and adds --no-sandbox itself (needed when run as root).
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import { chromium } from "playwright-core";

const FLAGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function executable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      if (dir && executable(join(dir, name))) return join(dir, name);
    }
  }
  if (executable("/usr/bin/chromium")) return "/usr/bin/chromium";
  throw new Error("chromium not found: put it on PATH or set CHROMIUM");
}

/** `args` adds switches for one harness (the fake media devices, say). */
export function launchChromium(args = []) {
  return chromium.launch({ executablePath: findChromium(), headless: true, args: [...FLAGS, ...args] });
}

/**
 * Watches a page for console errors, uncaught errors and content-security
 * violations. Call before the first navigation.
 */
export async function watchPage(page) {
  const problems = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      const list = (window.__zvViolations ??= []);
      list.push(`${e.effectiveDirective} ${e.blockedURI}`);
    });
  });
  return {
    problems,
    violations: () => page.evaluate(() => window.__zvViolations ?? []),
  };
}

/** A fake microphone and camera that need no permission prompt. */
export const FAKE_MEDIA_FLAGS = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"];

/** Chromium reports every refused or failed fetch as a console error; faults injected on purpose show up there. */
export const unexpected = (problems) => problems.filter((p) => !/Failed to load resource|net::ERR_/.test(p));
