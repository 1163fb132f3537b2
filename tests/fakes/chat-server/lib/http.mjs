// Small response helpers shared by every route.

export function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { "Content-Type": "application/json", "Content-Length": body.length, ...headers });
  res.end(body);
}

export function sendText(res, status, text, contentType = "text/plain; charset=utf-8", headers = {}) {
  const body = Buffer.from(text);
  res.writeHead(status, { "Content-Type": contentType, "Content-Length": body.length, ...headers });
  res.end(body);
}

export function sendEmpty(res, status, headers = {}) {
  res.writeHead(status, headers);
  res.end();
}

/** An error a route throws: answered with `status` and {detail}, a text or the real API's list. */
export function httpError(status, detail) {
  return Object.assign(new Error(typeof detail === "string" ? detail : "invalid"), { status, detail });
}

/** Reads the whole request body; past `cap` bytes the request is answered 413. */
export function readBody(req, cap) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > cap) {
        reject(Object.assign(new Error("request body too large"), { status: 413 }));
        req.destroy();
        return;
      }
      parts.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

/** The request body as a JSON object, or an error with status 422 like the real API. */
export function jsonBody(ctx) {
  let value;
  try {
    value = JSON.parse(ctx.body.toString("utf8"));
  } catch {
    throw Object.assign(new Error("body must be JSON"), { status: 422 });
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw Object.assign(new Error("body must be a JSON object"), { status: 422 });
  }
  return value;
}
