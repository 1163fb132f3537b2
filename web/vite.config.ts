// Web client build. ZANVO_DEPLOY picks deploy/<name>.json ("release" by default);
// the output goes to web-dist/<name>/, which the native build embeds as it is.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import preact from "@preact/preset-vite";
import { build, defineConfig, type Plugin } from "vite";
import { clientDeployment, contentSecurityPolicy, parseDeployment } from "./build/deployment.ts";

const webDir = dirname(fileURLToPath(import.meta.url));
const repoDir = resolve(webDir, "..");
const interDir = resolve(repoDir, "node_modules/@fontsource-variable/inter");

const deployName = process.env.ZANVO_DEPLOY || "release";
if (!/^[a-z][a-z0-9-]*$/.test(deployName)) throw new Error(`bad ZANVO_DEPLOY: ${deployName}`);
const deploy = parseDeployment(deployName, JSON.parse(readFileSync(resolve(repoDir, "deploy", `${deployName}.json`), "utf8")));

// Scripts that pages load by a fixed name: classic scripts, no module loader.
const FIXED_SCRIPTS: Record<string, string> = {
  "mini.js": resolve(webDir, "shell/mini/mini-entry.ts"),
  "browser-push-sw.js": resolve(webDir, "shell/browser-push-sw.ts"),
};

// Modules that only declare things at their top level. A barrel re-exports all of them, so
// without this the entry chunk would carry every one the workspace uses; with it, a module
// lands in the entry chunk only when the code the sign-in page runs uses one of its exports.
const DECLARATION_ONLY = /[\\/]web[\\/](net|shell[\\/]push)[\\/][^\\/]+\.tsx?$/;

const FIXED_FONTS = new Set(["inter-cyrillic-wght-normal.woff2", "inter-latin-wght-normal.woff2"]);

function pagePolicy(): Plugin {
  return {
    name: "zanvo:page-policy",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        if (!html.includes("%ZANVO_CSP%")) throw new Error("index.html lost its policy placeholder");
        return html.replace("%ZANVO_CSP%", contentSecurityPolicy(deploy));
      },
    },
  };
}

function fixedFiles(): Plugin {
  return {
    name: "zanvo:fixed-files",
    apply: "build",
    async generateBundle() {
      for (const [fileName, entry] of Object.entries(FIXED_SCRIPTS)) {
        const out = await build({
          configFile: false,
          logLevel: "warn",
          publicDir: false,
          build: {
            write: false,
            target: "chrome102",
            minify: true,
            lib: { entry, formats: ["iife"], name: "zanvoPage", fileName: () => fileName },
          },
        });
        const outputs = (Array.isArray(out) ? out : [out]) as { output: { type: string; code?: string }[] }[];
        const chunks = outputs.flatMap((o) => o.output).filter((c) => c.type === "chunk");
        if (chunks.length !== 1 || !chunks[0].code) throw new Error(`${fileName}: expected one script`);
        this.emitFile({ type: "asset", fileName, source: chunks[0].code });
      }
      this.emitFile({ type: "asset", fileName: "fonts/inter/LICENSE", source: readFileSync(resolve(interDir, "LICENSE")) });
    },
  };
}

export default defineConfig({
  root: webDir,
  base: "./",
  publicDir: resolve(webDir, "public"),
  plugins: [preact({ prefreshEnabled: false, devToolsEnabled: false }), pagePolicy(), fixedFiles()],
  define: {
    __ZANVO_DEPLOY__: JSON.stringify(clientDeployment(deployName, deploy)),
    // The fake conference (web/calls/fake) exists only in the test deployment's build.
    __ZANVO_FAKE_CONFERENCE__: JSON.stringify(deployName === "test"),
  },
  build: {
    outDir: resolve(repoDir, "web-dist", deployName),
    emptyOutDir: true,
    target: "chrome102",
    cssTarget: "chrome102",
    // The polyfill fetches preloads; the custom scheme cannot answer fetch().
    modulePreload: { polyfill: false },
    // Fonts keep their fixed paths; everything else may be inlined as usual.
    assetsInlineLimit: (filePath) => (filePath.endsWith(".woff2") ? false : undefined),
    reportCompressedSize: false,
    rolldownOptions: {
      treeshake: { moduleSideEffects: (id) => !DECLARATION_ONLY.test(id) },
      output: {
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? "";
          return FIXED_FONTS.has(name) ? "fonts/inter/files/[name][extname]" : "assets/[name]-[hash][extname]";
        },
        codeSplitting: {
          groups: [
            { name: "preact", test: /node_modules[\\/]preact[\\/]/, priority: 10 },
            // The media library is loaded on first use only; a fixed name lets the
            // bundle checks find it.
            { name: "mediabunny", test: /node_modules[\\/]mediabunny[\\/]/, priority: 10 },
          ],
        },
      },
    },
  },
  test: {
    root: webDir,
    environment: "happy-dom",
    include: ["**/*.test.{ts,tsx}"],
    // Rendering tests run in parallel workers; on a busy machine the default 5 s is
    // not enough for the larger ones, and a timeout there says nothing about the code.
    testTimeout: 20_000,
  },
});
