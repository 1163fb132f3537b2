// The built test deployment (web-dist/test) keeps the media library in a
// chunk of its own that only a dynamic import reaches: the entry chunk, the
// workspace chunk and everything they import statically hold none of it, and
// nothing preloads it.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";
import { testBuild } from "./support/test-build.mjs";

const dist = testBuild();
const assets = join(dist, "assets");
const chunks = new Map(
  readdirSync(assets)
    .filter((f) => f.endsWith(".js"))
    .map((f) => [f, readFileSync(join(assets, f), "utf8")]),
);

export function mediaChunkName(files) {
  const found = [...files].filter((f) => /^mediabunny-[\w-]+\.js$/.test(f));
  assert.equal(found.length, 1, `one media library chunk, got ${found.join(", ")}`);
  return found[0];
}

const entryName = () => {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const match = /<script type="module"[^>]*src="\.\/assets\/([^"]+\.js)"/.exec(html);
  assert.ok(match, "index.html names its entry chunk");
  return match[1];
};

const workspaceName = () => {
  const found = [...chunks.keys()].filter((f) => /^workspace-[\w-]+\.js$/.test(f));
  assert.equal(found.length, 1);
  return found[0];
};

/** The chunk and every chunk it imports statically, transitively. */
function staticClosure(start) {
  const seen = new Set();
  const visit = (name) => {
    if (seen.has(name)) return;
    seen.add(name);
    const code = chunks.get(name);
    assert.ok(code !== undefined, `missing chunk ${name}`);
    for (const [, dep] of code.matchAll(/(?:\bfrom|\bimport)\s*["'`]\.\/([^"'`]+\.js)["'`]/g)) visit(dep);
  };
  visit(start);
  return seen;
}

/** Long string constants of the library's chunk: its fingerprint. */
function fingerprint(code) {
  const strings = new Set();
  for (const match of code.matchAll(/`([^`$\\]{28,200})`|"([^"\\]{28,200})"/g)) strings.add(match[1] ?? match[2]);
  // Names of other chunks it imports are shared by design.
  for (const s of strings) if (/^\.\/[\w.-]+\.js$/.test(s)) strings.delete(s);
  return [...strings];
}

it("the media library is its own chunk, reached only by a dynamic import", () => {
  const media = mediaChunkName(chunks.keys());
  const code = chunks.get(media);
  // It really is the library: its demuxers and packet sinks are in it.
  for (const name of ["EncodedPacketSink", "BlobSource"]) assert.ok(code.includes(name), `${media} lacks ${name}`);

  const importers = [];
  for (const [name, text] of chunks) {
    if (name === media) continue;
    // The preload list of lazy imports (__vite__mapDeps) names files only for import() to
    // fetch alongside; it loads nothing by itself.
    const listed = [...text.matchAll(/__vite__mapDeps=[^\[]*\[([^\]]*)\]/g)].map((m) => m[1]).join(",");
    const mentions = text.split(media).length - 1 - (listed.split(media).length - 1);
    if (mentions === 0) continue;
    importers.push(name);
    // Every other mention is the dynamic import itself: no static import.
    const dynamic = text.match(new RegExp(`import\\(\\s*["'\`]\\./${media.replace(/[.-]/g, "\\$&")}["'\`]\\s*\\)`, "g")) ?? [];
    assert.equal(dynamic.length, mentions, `${name} names ${media} outside a dynamic import`);
  }
  assert.deepEqual(importers, [workspaceName()]);
});

it("the entry and workspace chunks and their static imports hold no byte of the media library", () => {
  const media = mediaChunkName(chunks.keys());
  const marks = fingerprint(chunks.get(media));
  assert.ok(marks.length > 200, `a fingerprint of ${marks.length} strings is too thin`);
  for (const start of [entryName(), workspaceName()]) {
    const closure = staticClosure(start);
    assert.ok(!closure.has(media), `${start} imports the media library statically`);
    for (const name of closure) {
      const code = chunks.get(name);
      const shared = marks.filter((mark) => code.includes(mark));
      assert.deepEqual(shared, [], `${name} (reached from ${start}) carries media library code`);
    }
  }
});
