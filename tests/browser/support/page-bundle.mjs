// A test page's entry bundled at test time into one classic script and its
// CSS, with a deployment whose chat origins are the fake server's.
import assert from "node:assert/strict";
import preact from "@preact/preset-vite";
import { build } from "vite";

/** The deployment compiled into a test page: `define` it as __ZANVO_DEPLOY__. */
export function testDeployment(name, chatOrigins) {
  return {
    name,
    chatOrigins,
    mediaOrigins: { global: "http://127.0.0.1:9", ru: "http://127.0.0.1:9" },
    supportLink: "https://messenger.zanvo.example/zanvo_support",
    loopbackHttp: true,
  };
}

export async function bundlePage(entry, name, define = {}) {
  const out = await build({
    configFile: false,
    logLevel: "warn",
    publicDir: false,
    plugins: [preact({ prefreshEnabled: false, devToolsEnabled: false })],
    define,
    build: {
      write: false,
      target: "chrome102",
      minify: false,
      cssCodeSplit: false,
      lib: { entry, formats: ["iife"], name, fileName: () => `${name}.js` },
    },
  });
  const files = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output);
  const chunks = files.filter((c) => c.type === "chunk");
  assert.equal(chunks.length, 1);
  const css = files.filter((f) => f.type === "asset" && f.fileName.endsWith(".css")).map((f) => String(f.source));
  return { js: chunks[0].code, css: css.join("\n") };
}
