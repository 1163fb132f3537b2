// The built test client, copied so that its chat origins can point at a fake server on free
// ports: the deployment's fixed loopback ports may be held by the shell's end-to-end tests.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const repo = fileURLToPath(new URL("../../../", import.meta.url));
/** The test deployment as deploy/test.json describes it. */
export const deploy = JSON.parse(readFileSync(repo + "deploy/test.json", "utf8"));
const dist = repo + "web-dist/test";

/** The folder of the built test client; fails when it has not been built. */
export function testBuild() {
  assert.ok(existsSync(dist + "/index.html"), "build first: ZANVO_DEPLOY=test npm run build");
  return dist;
}

/** A fresh copy of web-dist/test in a temporary folder. */
export function copyTestBuild(prefix) {
  const from = testBuild();
  const copy = mkdtempSync(join(tmpdir(), prefix));
  cpSync(from, copy, { recursive: true });
  return copy;
}

/** Rewrites the copy's two chat origins to the given {global, ru} origins. */
export function pointAt(dir, origins) {
  const host = (o) => new URL(o).host;
  const swaps = [
    [host(deploy.chat_origins.global), host(origins.global)],
    [host(deploy.chat_origins.ru), host(origins.ru)],
  ];
  const files = ["index.html", ...readdirSync(join(dir, "assets")).filter((f) => f.endsWith(".js")).map((f) => "assets/" + f)];
  for (const file of files) {
    let text = readFileSync(join(dir, file), "utf8");
    for (const [from, to] of swaps) text = text.split(from).join(to);
    writeFileSync(join(dir, file), text);
  }
}
