// Test control under /__fake/: request log, faults, reset and the trace country.
// These requests are neither logged nor faulted.
import { jsonBody } from "../lib/http.mjs";

export function register(router, state) {
  router.add("GET", "/__fake/log", (ctx) => {
    const path = ctx.url.searchParams.get("path");
    ctx.json(200, path === null ? state.log : state.log.filter((e) => e.path === path));
  });

  router.add("POST", "/__fake/fault", (ctx) => {
    state.faults.add(jsonBody(ctx));
    ctx.json(200, { faults: state.faults.list() });
  });

  router.add("POST", "/__fake/reset", (ctx) => {
    state.reset();
    ctx.empty(204);
  });

  // {"loc": "RU"} sets the country; {"loc": null} leaves the line out.
  router.add("POST", "/__fake/trace", (ctx) => {
    const { loc } = jsonBody(ctx);
    if (loc !== null && typeof loc !== "string") throw Object.assign(new Error("loc must be a text or null"), { status: 422 });
    state.trace.loc = loc;
    ctx.empty(204);
  });

  // Echoes every frame: a check that socket upgrades work end to end.
  router.ws("/__fake/echo", (ws) => {
    ws.on("message", (data, isBinary) => ws.send(data, { binary: isBinary }));
  });
}
