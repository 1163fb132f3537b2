// Layering rules of the client's sources, checked on the import statements:
// `net` is the base layer and never reaches into `shell`, and no module
// imports itself through others.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const WEB = __dirname;
const SKIP = new Set(["node_modules", "public", "build"]);
// Static imports and re-exports, side-effect imports, and dynamic imports (group 2).
const SPECIFIER = /(?:\bimport|\bexport)\s[^;]*?\bfrom\s*["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']\s*\)|\bimport\s*["']([^"']+)["']/g;

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    if (SKIP.has(name)) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.tsx?$/.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

const isFile = (path: string) => existsSync(path) && statSync(path).isFile();

export interface ImportEdge {
  to: string;
  /** import(): loaded later, as a chunk of its own. */
  lazy: boolean;
}

/** Import edges between source files (packages and assets left out), comments ignored. */
export function importGraph(
  files: readonly string[],
  read: (file: string) => string,
  exists: (file: string) => boolean = isFile,
): Map<string, ImportEdge[]> {
  const graph = new Map<string, ImportEdge[]>();
  for (const file of files) {
    const text = read(file).replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
    const edges: ImportEdge[] = [];
    for (const match of text.matchAll(SPECIFIER)) {
      const specifier = match[1] ?? match[2] ?? match[3];
      if (!specifier.startsWith(".")) continue;
      const base = resolve(dirname(file), specifier);
      const to = [base, base + ".ts", base + ".tsx", join(base, "index.ts"), join(base, "index.tsx")].find(
        (candidate) => /\.tsx?$/.test(candidate) && exists(candidate),
      );
      if (to !== undefined) edges.push({ to, lazy: match[2] !== undefined });
    }
    graph.set(file, edges);
  }
  return graph;
}

/** Every cycle of static imports, each as the files from its first module back to it. */
export function importCycles(graph: ReadonlyMap<string, readonly ImportEdge[]>): string[][] {
  const cycles: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    path.push(file);
    for (const { to, lazy } of graph.get(file) ?? []) {
      if (lazy) continue;
      if (state.get(to) === "open") cycles.push([...path.slice(path.indexOf(to)), to]);
      else if (!state.has(to)) visit(to);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of graph.keys()) if (!state.has(file)) visit(file);
  return cycles;
}

const all = sources(WEB);
const graph = importGraph(all, (file) => readFileSync(file, "utf8"));
const rel = (file: string) => relative(WEB, file);
const layer = (file: string) => rel(file).split("/")[0];

describe("source layers", () => {
  it("finds the client's modules and their imports", () => {
    // A broken scanner would pass every rule below.
    expect(all.length).toBeGreaterThan(100);
    expect(graph.get(join(WEB, "net/socketReconnect.ts"))?.map((e) => rel(e.to))).toContain("net/resume-watcher.ts");
  });

  it("web/net imports nothing from web/shell, tests included", () => {
    const offending = [...graph].flatMap(([from, edges]) =>
      layer(from) === "net" ? edges.filter((e) => layer(e.to) === "shell").map((e) => `${rel(from)} -> ${rel(e.to)}`) : [],
    );
    expect(offending).toEqual([]);
  });

  it("no module imports itself through others (a lazily loaded chunk may name its loader's types)", () => {
    const production = new Map([...graph].filter(([file]) => !/\.test\.tsx?$/.test(file)));
    expect(importCycles(production).map((cycle) => cycle.map(rel).join(" -> "))).toEqual([]);
  });

  it("reads every import form and finds cycles through them", () => {
    const texts: Record<string, string> = {
      "/w/a.ts": 'import type { B } from "./b";\n// import "./d";\n/* import "./d"; */\nexport { x } from "./c.tsx";',
      "/w/b/index.tsx": 'import {\n  c,\n} from "../c";\nimport "preact";\nimport "./style.css";',
      "/w/c.tsx": 'const a = () => import("./a.ts");\nimport "./d";',
      "/w/d.ts": 'import "./a";',
    };
    const fake = importGraph(Object.keys(texts), (f) => texts[f], (f) => f in texts);
    const edges = (f: string) => fake.get(f)!.map((e) => `${e.to}${e.lazy ? " (lazy)" : ""}`);
    expect(edges("/w/a.ts")).toEqual(["/w/b/index.tsx", "/w/c.tsx"]);
    expect(edges("/w/b/index.tsx")).toEqual(["/w/c.tsx"]);
    expect(edges("/w/c.tsx")).toEqual(["/w/a.ts (lazy)", "/w/d.ts"]);
    expect(importCycles(fake)).toEqual([["/w/a.ts", "/w/b/index.tsx", "/w/c.tsx", "/w/d.ts", "/w/a.ts"]]);
  });
});
