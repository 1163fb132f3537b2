#!/usr/bin/env node
// Draws the application icons from signed distance fields and writes them as
// PNG (and one ICO). No image libraries: node's zlib does the compression.
// Run: node tools/make-icons.mjs   (outputs are committed; re-run after edits)
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// ---------- PNG / ICO encoding ----------

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** rgba: Float32Array of premultiplied linear-ish sRGB values 0..1, 4 per pixel. */
function encodePng(size, rgba) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    const row = y * (size * 4 + 1);
    raw[row] = 0; // filter: none
    for (let x = 0; x < size; x++) {
      const i = (y * size + x) * 4;
      const a = rgba[i + 3];
      const o = row + 1 + x * 4;
      const un = a > 0 ? 1 / a : 0;
      raw[o] = to8(rgba[i] * un);
      raw[o + 1] = to8(rgba[i + 1] * un);
      raw[o + 2] = to8(rgba[i + 2] * un);
      raw[o + 3] = to8(a);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", ihdr),
    pngChunk("IDAT", deflateSync(raw, { level: 9 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

function to8(v) {
  return Math.max(0, Math.min(255, Math.round(v * 255)));
}

function encodeIco(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(({ size, data }, n) => {
    const e = 6 + n * 16;
    header[e] = size >= 256 ? 0 : size;
    header[e + 1] = size >= 256 ? 0 : size;
    header[e + 2] = 0; // palette
    header[e + 3] = 0;
    header.writeUInt16LE(1, e + 4); // planes
    header.writeUInt16LE(32, e + 6); // bits per pixel
    header.writeUInt32LE(data.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...pngs.map((p) => p.data)]);
}

// ---------- geometry (unit square, y down) ----------

const clamp = (v, a, b) => Math.max(a, Math.min(b, v));
const mix = (a, b, t) => a + (b - a) * t;

function sdRoundRect(px, py, cx, cy, hw, hh, r) {
  const qx = Math.abs(px - cx) - (hw - r);
  const qy = Math.abs(py - cy) - (hh - r);
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}

function sdCircle(px, py, cx, cy, r) {
  return Math.hypot(px - cx, py - cy) - r;
}

function sdSegment(px, py, ax, ay, bx, by) {
  const pax = px - ax;
  const pay = py - ay;
  const bax = bx - ax;
  const bay = by - ay;
  const h = clamp((pax * bax + pay * bay) / (bax * bax + bay * bay), 0, 1);
  return Math.hypot(pax - bax * h, pay - bay * h);
}

function sdTriangle(px, py, [ax, ay], [bx, by], [cx, cy]) {
  const e = [
    [bx - ax, by - ay, ax, ay],
    [cx - bx, cy - by, bx, by],
    [ax - cx, ay - cy, cx, cy],
  ];
  let d = Infinity;
  let s = 1;
  for (const [ex, ey, ox, oy] of e) {
    const wx = px - ox;
    const wy = py - oy;
    const h = clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0, 1);
    d = Math.min(d, Math.hypot(wx - ex * h, wy - ey * h));
  }
  const cross = (ux, uy, vx, vy) => ux * vy - uy * vx;
  const c1 = cross(bx - ax, by - ay, px - ax, py - ay);
  const c2 = cross(cx - bx, cy - by, px - bx, py - by);
  const c3 = cross(ax - cx, ay - cy, px - cx, py - cy);
  const inside = (c1 >= 0 && c2 >= 0 && c3 >= 0) || (c1 <= 0 && c2 <= 0 && c3 <= 0);
  if (inside) s = -1;
  return s * d;
}

// Smooth union: melts the bubble's tail into its body.
function smin(a, b, k) {
  const h = clamp(0.5 + (0.5 * (b - a)) / k, 0, 1);
  return mix(b, a, h) - k * h * (1 - h);
}

// ---------- colours ----------

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
const BG = hex("#0b0d12");
const BG_TOP = hex("#171b2b");
const VIOLET = hex("#8b5cf6");
const BLUE = hex("#3b82f6");
const CYAN = hex("#38bdf8");
const WHITE = [1, 1, 1];
const GREEN = hex("#22c55e");
const RED = hex("#ef4444");

function mixColor(a, b, t) {
  return [mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)];
}

// ---------- drawing ----------

class Canvas {
  constructor(size) {
    this.size = size;
    this.px = new Float32Array(size * size * 4);
  }

  /** Paints where sdf(x, y) < 0, with a one-pixel anti-aliased edge. */
  fill(sdf, color, opacity = 1) {
    const { size } = this;
    const aa = 1 / size;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const u = (x + 0.5) / size;
        const v = (y + 0.5) / size;
        const d = sdf(u, v);
        const cov = clamp(0.5 - d / aa, 0, 1) * opacity;
        if (cov <= 0) continue;
        this.over((y * size + x) * 4, typeof color === "function" ? color(u, v) : color, cov);
      }
    }
  }

  /** A soft halo: full strength inside, fading out over `spread` outside. */
  glow(sdf, color, opacity, spread) {
    const { size } = this;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const d = sdf((x + 0.5) / size, (y + 0.5) / size);
        const f = clamp(1 - d / spread, 0, 1);
        const cov = f * f * f * opacity;
        if (cov <= 0) continue;
        this.over((y * size + x) * 4, color, cov);
      }
    }
  }

  /** Composites colour c with coverage cov over pixel offset i. */
  over(i, c, cov) {
    const { px } = this;
    const k = 1 - cov;
    px[i] = c[0] * cov + px[i] * k;
    px[i + 1] = c[1] * cov + px[i + 1] * k;
    px[i + 2] = c[2] * cov + px[i + 2] * k;
    px[i + 3] = cov + px[i + 3] * k;
  }

  png() {
    return encodePng(this.size, this.px);
  }
}

// The mark: a speech bubble in the accent gradient with a "Z" cut into it.
// `scale` grows the mark inside its tile; small sizes get a bolder stroke.
function drawMark(cv, { cx = 0.5, cy = 0.5, scale = 1, glow = true } = {}) {
  const S = cv.size;
  const t = (x, y) => [cx + (x - 0.5) * scale, cy + (y - 0.5) * scale];
  const [bx, by] = t(0.5, 0.47);
  const hw = 0.31 * scale;
  const hh = 0.25 * scale;
  const r = 0.13 * scale;
  const tail = [t(0.26, 0.62), t(0.42, 0.68), t(0.22, 0.84)];
  const bubble = (u, v) =>
    smin(sdRoundRect(u, v, bx, by, hw, hh, r), sdTriangle(u, v, ...tail) - 0.012 * scale, 0.05 * scale);

  const gradient = (u, v) => {
    const g = clamp(((u - (cx - 0.35 * scale)) * 0.75 + (v - (cy - 0.3 * scale)) * 0.65) / (0.9 * scale), 0, 1);
    const base = g < 0.6 ? mixColor(VIOLET, BLUE, g / 0.6) : mixColor(BLUE, CYAN, (g - 0.6) / 0.4);
    // soft sheen along the top of the bubble
    const sheen = clamp(1 - (v - (by - hh)) / (0.22 * scale), 0, 1) * 0.18;
    return mixColor(base, WHITE, sheen);
  };

  // faint glow under the bubble
  if (glow) cv.glow(bubble, VIOLET, 0.22, 0.16 * scale);
  cv.fill(bubble, gradient);

  let stroke = Math.max(0.043 * scale, 1.3 / S);
  let [zl, zt] = t(0.37, 0.37);
  let [zr, zb] = t(0.63, 0.57);
  if (S <= 24) {
    // Tiny sizes: a wider Z with thin strokes on pixel centres stays legible.
    const snap = (c) => (Math.round(c * S - 0.5) + 0.5) / S;
    [zl, zt] = t(0.335, 0.35).map(snap);
    [zr, zb] = t(0.665, 0.59).map(snap);
    stroke = 0.62 / S;
  }
  const z = (u, v) =>
    Math.min(
      sdSegment(u, v, zl, zt, zr, zt),
      sdSegment(u, v, zr, zt, zl, zb),
      sdSegment(u, v, zl, zb, zr, zb),
    ) - stroke;
  cv.fill(z, WHITE);
}

// The dark backdrop, lit from above the centre.
function backdrop(u, v) {
  const glow = clamp(1 - Math.hypot(u - 0.5, v - 0.3) / 0.75, 0, 1);
  return mixColor(BG, BG_TOP, glow * glow);
}

function drawTile(cv, { round = 0.225 } = {}) {
  const tile = (u, v) => sdRoundRect(u, v, 0.5, 0.5, 0.5, 0.5, round);
  cv.fill(tile, backdrop);
  // hairline rim so the tile reads on dark panels
  cv.fill((u, v) => Math.abs(tile(u, v) + 0.006) - 0.004, WHITE, 0.06);
}

function appIcon(size, opts = {}) {
  const cv = new Canvas(size);
  drawTile(cv, opts);
  drawMark(cv, {
    scale: size <= 24 ? 1.22 : size <= 48 ? 1.12 : 1,
    cy: size <= 24 ? 0.52 : 0.5,
    glow: size > 24,
  });
  return cv;
}

function withBadge(cv, color, { ring = true, glyph } = {}) {
  const [bx, by, br] = [0.77, 0.77, 0.2];
  if (ring) cv.fill((u, v) => sdCircle(u, v, bx, by, br + 0.055), BG);
  cv.fill((u, v) => sdCircle(u, v, bx, by, br), color);
  if (glyph) glyph(cv, bx, by, br);
  return cv;
}

// A small handset, for the call state.
function phoneGlyph(cv, bx, by, br) {
  const s = br * 0.9;
  const w = Math.max(0.045, 1.2 / cv.size);
  const arc = (u, v) => {
    const d = Math.abs(sdCircle(u, v, bx + s * 0.25, by - s * 0.25, s * 0.72)) - w;
    // keep the lower-left quarter of the ring only
    const side = Math.max(u - (bx + s * 0.25), -(v - (by - s * 0.25)));
    return Math.max(d, side);
  };
  cv.fill(arc, WHITE);
  cv.fill((u, v) => sdCircle(u, v, bx - s * 0.45, by - s * 0.22, w * 1.55), WHITE);
  cv.fill((u, v) => sdCircle(u, v, bx + s * 0.22, by + s * 0.45, w * 1.55), WHITE);
}

// Older "chat icon" variants: the mark alone on a round dark disc.
function roundIcon(size) {
  const cv = new Canvas(size);
  cv.fill((u, v) => sdCircle(u, v, 0.5, 0.5, 0.5), backdrop);
  drawMark(cv, { scale: 0.92, cy: 0.51 });
  return cv;
}

// The mark alone, transparent around it.
function bareMark(size) {
  const cv = new Canvas(size);
  drawMark(cv, { scale: 1.25, cy: 0.53, glow: false });
  return cv;
}

// ---------- outputs ----------

function write(rel, data) {
  const path = resolve(repo, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
  console.log(`${rel} (${data.length} bytes)`);
}

const pub = "web/public";
write(`${pub}/zanvo-chat-v4-32.png`, appIcon(32).png());
write(`${pub}/zanvo-chat-v4-192.png`, appIcon(192).png());
write(`${pub}/zanvo-chat-v4-512.png`, appIcon(512).png());
write(`${pub}/zanvo-call.png`, withBadge(appIcon(64), GREEN, { glyph: phoneGlyph }).png());
write(`${pub}/zanvo-unread.png`, withBadge(appIcon(64), RED).png());
write(`${pub}/zanvo-chat-icon-192.png`, bareMark(192).png());
write(`${pub}/zanvo-chat-icon-512.png`, bareMark(512).png());
write(`${pub}/zanvo-chat-icon-v3.png`, roundIcon(256).png());

write("icons/icon.png", appIcon(32).png());
write("icons/icon-256.png", appIcon(256).png());
const icoSizes = [16, 24, 32, 48, 64, 128, 256];
write("icons/icon.ico", encodeIco(icoSizes.map((size) => ({ size, data: appIcon(size).png() }))));
