// Routes by method and exact path (or a pattern with named groups), per origin.
// Later features add their routes with `router.add(...)` / `router.ws(...)`.

export const ROUTES = ["global", "ru"];

export class Router {
  #http = [];
  #ws = [];

  /**
   * @param {string} method  GET, POST, ... or "*" for any
   * @param {string|RegExp} path  exact pathname, or a RegExp (named groups become ctx.params)
   * @param {(ctx) => unknown} handler
   * @param {{ route?: "global"|"ru" }} [options]  limit to one origin
   */
  add(method, path, handler, options = {}) {
    this.#http.push({ method, path, handler, route: options.route });
    return this;
  }

  /** A WebSocket endpoint; the handler gets (socket, ctx) after the upgrade. */
  ws(path, handler, options = {}) {
    this.#ws.push({ path, handler, route: options.route });
    return this;
  }

  /** { handler, params } for a request, or { status } 404 / 405. */
  match(method, pathname, route) {
    let pathMatched = false;
    for (const r of this.#http) {
      if (r.route && r.route !== route) continue;
      const params = matchPath(r.path, pathname);
      if (!params) continue;
      pathMatched = true;
      if (r.method === "*" || r.method === method) return { handler: r.handler, params };
    }
    return { status: pathMatched ? 405 : 404 };
  }

  matchWs(pathname, route) {
    for (const r of this.#ws) {
      if (r.route && r.route !== route) continue;
      const params = matchPath(r.path, pathname);
      if (params) return { handler: r.handler, params };
    }
    return null;
  }
}

function matchPath(pattern, pathname) {
  if (typeof pattern === "string") return pattern === pathname ? {} : null;
  const m = pattern.exec(pathname);
  return m ? { ...(m.groups ?? {}) } : null;
}
