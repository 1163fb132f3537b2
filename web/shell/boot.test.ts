import { expect, it } from "vitest";
import { bootClient } from "./boot";

function recorder() {
  const steps: string[] = [];
  let finishImport!: () => void;
  let finishRoute!: () => void;
  const deps = {
    applySeason: () => steps.push("season"),
    startIdle: () => steps.push("idle"),
    importProfile: () => {
      steps.push("import");
      return new Promise<void>((r) => (finishImport = r));
    },
  };
  const boot = {
    chooseRoute: () => {
      steps.push("route");
      return new Promise<void>((r) => (finishRoute = r));
    },
    startPush: () => steps.push("push"),
    render: () => steps.push("render"),
  };
  return { steps, deps, boot, finishImport: () => finishImport(), finishRoute: () => finishRoute() };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

it("boots in order; the first steps run before anything is awaited", async () => {
  const r = recorder();
  const done = bootClient(r.boot, r.deps);
  expect(r.steps).toEqual(["season", "idle", "import"]);
  await tick();
  expect(r.steps).toEqual(["season", "idle", "import"]);
  r.finishImport();
  await tick();
  expect(r.steps).toEqual(["season", "idle", "import", "season", "route"]);
  r.finishRoute();
  await done;
  expect(r.steps).toEqual(["season", "idle", "import", "season", "route", "push", "render"]);
});

it("renders even if the route choice fails", async () => {
  const r = recorder();
  r.boot.chooseRoute = () => Promise.reject(new Error("no route"));
  const done = bootClient(r.boot, r.deps);
  r.finishImport();
  await done;
  expect(r.steps.slice(-2)).toEqual(["push", "render"]);
});

it("the stored theme is applied before everything, and again after an import that may have brought one", async () => {
  const r = recorder();
  const done = bootClient({ ...r.boot, applyTheme: () => r.steps.push("theme") }, r.deps);
  expect(r.steps).toEqual(["theme", "season", "idle", "import"]);
  r.finishImport();
  await tick();
  r.finishRoute();
  await done;
  expect(r.steps).toEqual(["theme", "season", "idle", "import", "theme", "season", "route", "push", "render"]);
});
