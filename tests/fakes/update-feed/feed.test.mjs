// The fake update feed: what it serves per variant, checked against Debian's minisign.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { startChatServer } from "../chat-server/lib/app.mjs";
import { generateKey, loadSecretKey, publicKeyFile, signFile } from "./minisign.mjs";

const TEST_PUB = fileURLToPath(new URL("../update-keys/test.pub", import.meta.url));
let server;
let dir;

function get(url, { method = "GET", body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers: body ? { "Content-Type": "application/json" } : {} }, (res) => {
      const parts = [];
      res.on("data", (c) => parts.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts), pieces: parts.length }));
    });
    req.on("error", reject);
    req.end(body ? JSON.stringify(body) : undefined);
  });
}

const choose = async (o) => {
  const res = await get(server.origins.global + "/__fake/updates", { method: "POST", body: o });
  assert.equal(res.status, 200, res.body.toString());
  return JSON.parse(res.body);
};

// minisign -V over the served package with the served signature and a public key file.
function minisignAccepts(bytes, signature, pub = TEST_PUB) {
  writeFileSync(join(dir, "pkg"), bytes);
  writeFileSync(join(dir, "pkg.minisig"), signature);
  try {
    execFileSync("minisign", ["-V", "-q", "-p", pub, "-m", join(dir, "pkg"), "-x", join(dir, "pkg.minisig")], { stdio: "pipe" });
    return true;
  } catch {
    return false;
  }
}

async function fetchOffer() {
  const manifest = await get(server.origins.global + "/zanvo-chat/windows/preview/latest.json");
  if (manifest.status !== 200) return { status: manifest.status };
  const m = JSON.parse(manifest.body);
  const pkg = await get(m.url);
  return { status: 200, m, pkg };
}

before(async () => {
  server = await startChatServer();
  dir = mkdtempSync(join(tmpdir(), "zanvo-feed-"));
});
after(async () => {
  await server.close();
  rmSync(dir, { recursive: true, force: true });
});

describe("fake update feed", () => {
  it("signs like minisign does", () => {
    const key = loadSecretKey();
    assert.equal(publicKeyFile(key).split("\n")[1], "RWTfV0gKlG5wZ+T+Tuhn6PgUkv1TJv/dAzQTYtGZ1FmRFj1IYxktriSH");
    const msg = Buffer.from("package");
    assert.ok(minisignAccepts(msg, signFile(key, msg)));
    assert.ok(minisignAccepts(msg, signFile(key, msg, { prehash: false })), "legacy signatures too");
    const other = generateKey();
    writeFileSync(join(dir, "other.pub"), publicKeyFile(other));
    assert.ok(minisignAccepts(msg, signFile(other, msg), join(dir, "other.pub")));
  });

  it("offers nothing after a reset", async () => {
    await get(server.origins.global + "/__fake/reset", { method: "POST" });
    assert.equal((await fetchOffer()).status, 204);
  });

  it("serves each variant", async () => {
    const cases = [
      ["good", true],
      ["tampered", false],
      ["other-key", false],
      ["bad-comment", false],
      ["wrong-keyid", false],
    ];
    for (const [variant, verifies] of cases) {
      const urls = await choose({ variant });
      const { m, pkg } = await fetchOffer();
      assert.equal(m.url, urls.package);
      assert.equal(m.version, "0.19.0");
      assert.equal(pkg.status, 200, variant);
      assert.equal(minisignAccepts(pkg.body, Buffer.from(m.signature, "base64")), verifies, variant);
    }

    await choose({ variant: "bad-base64" });
    assert.equal((await fetchOffer()).m.signature, "not*base64");
    await choose({ variant: "old" });
    assert.equal((await fetchOffer()).m.version, "0.18.2");
    for (const [variant, pattern] of [["outside", /\/zanvo-chat\/windows\/stable\/[^/]+\.exe$/], ["msi", /\/preview\/[^/]+\.msi$/]]) {
      await choose({ variant });
      const { m, pkg } = await fetchOffer();
      assert.match(m.url, pattern);
      assert.equal(pkg.status, 200);
    }
  });

  it("serves the stand-in installer in pieces, with or without a length", async () => {
    await choose({ variant: "good", package: "bytes", chunkBytes: 65536 });
    let { pkg } = await fetchOffer();
    assert.equal(pkg.headers["content-length"], String(256 * 1024));
    assert.ok(pkg.pieces >= 4);
    await choose({ variant: "good", package: "installer", declareLength: false });
    ({ pkg } = await fetchOffer());
    assert.equal(pkg.headers["content-length"], undefined);
    assert.match(pkg.body.toString(), /^#!\/bin\/sh\n/);
  });

  it("refuses unknown settings", async () => {
    for (const body of [{ variant: "nope" }, { package: "x" }, { chunkBytes: -1 }, { extra: 1 }]) {
      const res = await get(server.origins.global + "/__fake/updates", { method: "POST", body });
      assert.equal(res.status, 422, JSON.stringify(body));
    }
  });
});
