// The release feed of the test deployment: the manifest at
// /zanvo-chat/windows/preview/latest.json and its packages, signed with the test key
// (tests/fakes/update-keys/test.key) when they are asked for, plus broken variants.
//
// POST /__fake/updates {variant, version?, package?, chunkBytes?, chunkDelayMs?, declareLength?}
// chooses what the feed offers (chunkDelayMs: a pause between pieces, for a slow download); it
// answers {manifest, package} (the two addresses). Reset: no update (204).
import { generateKey, loadSecretKey, signFile } from "../../update-feed/minisign.mjs";
import { jsonBody } from "../lib/http.mjs";

const DIR = "/zanvo-chat/windows/preview/";
export const VARIANTS = [
  "none", // 204
  "good",
  "old", // a version that is not newer than the application's
  "tampered", // the package differs from what was signed
  "other-key", // signed by another key that claims the test key's id
  "bad-comment", // the trusted comment was changed after signing
  "wrong-keyid", // a valid signature whose key id is not the test key's
  "bad-base64", // the signature field is not base64
  "outside", // the package lies outside the preview folder
  "msi", // the package does not end in .exe
];
export const PACKAGES = ["installer", "bytes"];

// The stand-in installer: records its arguments, one a line, to $ZANVO_FAKE_INSTALLER_LOG.
export const INSTALLER = '#!/bin/sh\nprintf \'%s\\n\' "$@" > "${ZANVO_FAKE_INSTALLER_LOG:-/dev/null}"\n';

function bad(message) {
  return Object.assign(new Error(message), { status: 422 });
}

function defaults() {
  return { variant: "none", version: "0.19.0", package: "installer", chunkBytes: 0, chunkDelayMs: 0, declareLength: true };
}

function packageBytes(feed) {
  if (feed.package === "installer") return Buffer.from(INSTALLER);
  // Deterministic filler of a size worth showing progress for.
  const b = Buffer.alloc(256 * 1024);
  for (let i = 0; i < b.length; i++) b[i] = (i * 31 + 7) & 0xff;
  return b;
}

function packageName(feed) {
  return `zanvo-chat-setup-${feed.version}.${feed.variant === "msi" ? "msi" : "exe"}`;
}

function packagePath(feed) {
  const dir = feed.variant === "outside" ? "/zanvo-chat/windows/stable/" : DIR;
  return dir + packageName(feed);
}

function signature(feed, key, other, bytes) {
  switch (feed.variant) {
    case "other-key":
      return signFile(other, bytes, { claimedId: key.keyId });
    case "bad-comment":
      return signFile(key, bytes, { trusted: "timestamp:1\tfile:other.exe", globalTrusted: "timestamp:1700000000\tfile:zanvo-chat-setup.exe" });
    case "wrong-keyid": {
      const id = Buffer.from(key.keyId);
      id[0] ^= 0x80;
      return signFile(key, bytes, { claimedId: id });
    }
    default:
      return signFile(key, bytes);
  }
}

export function register(router, state) {
  const key = loadSecretKey();
  const other = generateKey();
  const feed = (state.features.updates = defaults());
  state.onReset(() => Object.assign(feed, defaults()));

  router.add("POST", "/__fake/updates", (ctx) => {
    const body = jsonBody(ctx);
    for (const k of Object.keys(body)) if (!(k in defaults())) throw bad(`unknown key ${k}`);
    const next = { ...defaults(), ...body };
    if (!VARIANTS.includes(next.variant)) throw bad(`variant must be one of ${VARIANTS.join(", ")}`);
    if (!PACKAGES.includes(next.package)) throw bad(`package must be one of ${PACKAGES.join(", ")}`);
    if (typeof next.version !== "string" || !/^[0-9A-Za-z.+-]{1,64}$/.test(next.version)) throw bad("version must be a short text");
    if (!Number.isInteger(next.chunkBytes) || next.chunkBytes < 0) throw bad("chunkBytes must be a whole number");
    if (!Number.isInteger(next.chunkDelayMs) || next.chunkDelayMs < 0 || next.chunkDelayMs > 60000) {
      throw bad("chunkDelayMs must be a whole number up to 60000");
    }
    if (typeof next.declareLength !== "boolean") throw bad("declareLength must be a flag");
    Object.assign(feed, next);
    const origin = `http://${ctx.req.headers.host}`;
    ctx.json(200, { manifest: origin + DIR + "latest.json", package: origin + packagePath(feed) });
  });

  router.add("GET", DIR + "latest.json", (ctx) => {
    if (feed.variant === "none") return ctx.empty(204);
    const bytes = packageBytes(feed);
    const sig = feed.variant === "bad-base64" ? "not*base64" : Buffer.from(signature(feed, key, other, bytes)).toString("base64");
    ctx.json(200, {
      version: feed.variant === "old" ? "0.18.2" : feed.version,
      url: `http://${ctx.req.headers.host}${packagePath(feed)}`,
      signature: sig,
      notes: "Предварительная версия",
    });
  });

  router.add("GET", /^\/zanvo-chat\/windows\/(?:preview|stable)\/(?<name>[^/]+)$/, (ctx) => {
    if (feed.variant === "none" || ctx.url.pathname !== packagePath(feed)) return ctx.json(404, { detail: "Not Found" });
    let bytes = packageBytes(feed);
    if (feed.variant === "tampered") {
      bytes = Buffer.from(bytes);
      bytes[bytes.length - 2] ^= 1;
    }
    const headers = { ...ctx.cors, "Content-Type": "application/octet-stream" };
    if (feed.declareLength) headers["Content-Length"] = bytes.length;
    ctx.res.writeHead(200, headers);
    const step = feed.chunkBytes || bytes.length;
    let at = 0;
    // Pieces go out one per turn of the event loop so that the client sees them apart.
    const pump = () => {
      if (ctx.res.destroyed) return;
      if (at >= bytes.length) return void ctx.res.end();
      ctx.res.write(bytes.subarray(at, at + step));
      at += step;
      if (feed.chunkDelayMs) setTimeout(pump, feed.chunkDelayMs);
      else setImmediate(pump);
    };
    pump();
  });
}
