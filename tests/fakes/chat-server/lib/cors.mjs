// CORS for the allowed page origins only: the desktop shell's local origin and
// whatever browser-test origins the server was started with.

export const SHELL_ORIGIN = "quelt://localhost";
const ALLOW_HEADERS = "Authorization, Content-Type, X-File-Name";
const ALLOW_METHODS = "GET, POST, PUT, PATCH, DELETE, OPTIONS";

/** Headers to add to an answer for this request (none for a foreign origin). */
export function corsHeaders(req, allowed) {
  const origin = req.headers.origin;
  if (origin === undefined || !allowed.has(origin)) return { Vary: "Origin" };
  return { "Access-Control-Allow-Origin": origin, Vary: "Origin" };
}

/** Answers a preflight. Foreign origins get 403 without any CORS header. */
export function answerPreflight(req, res, allowed) {
  const origin = req.headers.origin;
  if (origin === undefined || !allowed.has(origin)) {
    res.writeHead(403, { Vary: "Origin", "Content-Length": 0 });
    res.end();
    return;
  }
  const headers = {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Allow-Methods": ALLOW_METHODS,
    "Access-Control-Allow-Headers": ALLOW_HEADERS,
    "Access-Control-Max-Age": "600",
    Vary: "Origin",
    "Content-Length": 0,
  };
  // Local-network preflights from a page origin that is not itself loopback.
  if (req.headers["access-control-request-private-network"] === "true") {
    headers["Access-Control-Allow-Private-Network"] = "true";
  }
  res.writeHead(204, headers);
  res.end();
}
