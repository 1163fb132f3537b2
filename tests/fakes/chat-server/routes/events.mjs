// Upcoming meet-ups as the notification centre reads them (bearer token of the
// signed-in account):
//   GET /api/events/upcoming   the list a test set, as a JSON array
//
// Test control (never logged or faulted):
//   POST /__fake/events  {events: [...]}  what the next answers say; the records are sent as
//                                         they are, so a test can hand the page bad ones
//   GET  /__fake/events  {events}
import { jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";

export function register(router, state) {
  const events = (state.features.events = { list: [] });
  state.onReset(() => {
    events.list = [];
  });

  router.add("POST", "/__fake/events", (ctx) => {
    const body = jsonBody(ctx);
    if (!Array.isArray(body.events)) throw Object.assign(new Error("events must be a list"), { status: 422 });
    events.list = body.events;
    ctx.empty(204);
  });
  router.add("GET", "/__fake/events", (ctx) => ctx.json(200, { events: events.list }));

  router.add(
    "GET",
    "/api/events/upcoming",
    handle((ctx) => {
      requireUser(ctx);
      ctx.json(200, events.list);
    }),
  );
}
