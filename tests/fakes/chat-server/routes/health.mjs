// GET /api/health on both origins: what the route selector probes.
export function register(router) {
  router.add("GET", "/api/health", (ctx) => ctx.json(200, { status: "ok", service: "Zanvo Chat" }));
}
