// Minisign keys and signatures for the fake update feed, made with Node's own Ed25519 and
// BLAKE2b-512 (no minisign program needed at run time).
import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const PKCS8_ED25519 = Buffer.from("302e020100300506032b657004220420", "hex");
export const TEST_KEY_FILE = fileURLToPath(new URL("../update-keys/test.key", import.meta.url));

function keyFromSeed(keyId, seed) {
  const privateKey = createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, seed]), format: "der", type: "pkcs8" });
  const spki = createPublicKey(privateKey).export({ format: "der", type: "spki" });
  return { keyId, privateKey, publicKey: spki.subarray(spki.length - 32) };
}

/** A minisign secret key file without a password (KDF "\0\0"), like tests/fakes/update-keys/test.key. */
export function loadSecretKey(path = TEST_KEY_FILE) {
  const line = readFileSync(path, "utf8").split("\n")[1];
  const raw = Buffer.from(line, "base64");
  if (raw.length !== 158 || raw.toString("latin1", 0, 2) !== "Ed" || raw[2] !== 0 || raw[3] !== 0) {
    throw new Error("not an unencrypted minisign secret key");
  }
  const keyId = raw.subarray(54, 62);
  const seed = raw.subarray(62, 94);
  return keyFromSeed(keyId, seed);
}

export function generateKey() {
  const { privateKey } = generateKeyPairSync("ed25519");
  const der = privateKey.export({ format: "der", type: "pkcs8" });
  return keyFromSeed(randomBytes(8), der.subarray(der.length - 32));
}

export function keyIdText(keyId) {
  return Buffer.from(keyId).reverse().toString("hex").toUpperCase();
}

export function publicKeyFile(key) {
  const raw = Buffer.concat([Buffer.from("Ed"), key.keyId, key.publicKey]);
  return `untrusted comment: minisign public key ${keyIdText(key.keyId)}\n${raw.toString("base64")}\n`;
}

/**
 * A signature file over message.
 * @param {{trusted?: string, prehash?: boolean, claimedId?: Buffer, globalTrusted?: string}} o
 *   claimedId: the key id written into the file; globalTrusted: the comment the global signature covers
 */
export function signFile(key, message, o = {}) {
  const trusted = o.trusted ?? "timestamp:1700000000\tfile:zanvo-chat-setup.exe";
  const prehash = o.prehash ?? true;
  const signed = prehash ? createHash("blake2b512").update(message).digest() : message;
  const signature = sign(null, signed, key.privateKey);
  const line = Buffer.concat([Buffer.from(prehash ? "ED" : "Ed"), o.claimedId ?? key.keyId, signature]);
  const global = sign(null, Buffer.concat([signature, Buffer.from(o.globalTrusted ?? trusted)]), key.privateKey);
  return (
    "untrusted comment: signature from minisign secret key\n" +
    `${line.toString("base64")}\ntrusted comment: ${trusted}\n${global.toString("base64")}\n`
  );
}
