// Every route module of the fake service. A new feature adds its module here.
import * as control from "./control.mjs";
import * as health from "./health.mjs";
import * as trace from "./trace.mjs";

const MODULES = [control, health, trace];

export function registerRoutes(router, state) {
  for (const m of MODULES) m.register(router, state);
}
