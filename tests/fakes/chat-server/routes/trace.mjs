// GET /cdn-cgi/trace on the global origin only: plain text, one "loc=" line.
export function register(router, state) {
  router.add(
    "GET",
    "/cdn-cgi/trace",
    (ctx) => {
      const lines = [
        "fl=1f1",
        `h=${ctx.req.headers.host ?? ""}`,
        `ip=${ctx.req.socket.remoteAddress ?? ""}`,
        `ts=${(Date.now() / 1000).toFixed(3)}`,
        "visit_scheme=http",
        `uag=${ctx.req.headers["user-agent"] ?? ""}`,
        "colo=FRA",
        "sliver=none",
        "http=http/1.1",
      ];
      if (state.trace.loc !== null) lines.push(`loc=${state.trace.loc}`);
      lines.push("tls=off", "sni=off", "warp=off", "gateway=off", "rbi=off", "kex=none");
      ctx.text(200, lines.join("\n") + "\n", "text/plain");
    },
    { route: "global" },
  );
}
