// Threads of the fake service, as far as the client's tests reach them (bearer token of the
// signed-in account):
//   GET /api/threads/resolve?kind=channel&target_id=:channel&message_id=:message
//       -> {thread_id, root_message_id} of the thread the message is a reply in, both null
//          when it is none; 422 "unsupported_target" for another kind, 422 for ids that are
//          not UUIDs
//
// Test control (never logged or faulted):
//   POST /__fake/threads  {replies: [{channel_id, message_id, thread_id, root_message_id}]}
//                         the replies resolve finds from now on (replaces the previous list)
//   GET  /__fake/threads  {replies: [...]}
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const REPLY_KEYS = ["channel_id", "message_id", "thread_id", "root_message_id"];

function defaults() {
  return { replies: [] };
}

function checkReply(entry) {
  if (typeof entry !== "object" || entry === null || Array.isArray(entry)) throw httpError(422, "a reply must be an object");
  for (const key of REPLY_KEYS) if (!UUID.test(entry[key] ?? "")) throw httpError(422, `${key} must be a lower-case UUID`);
  return Object.fromEntries(REPLY_KEYS.map((key) => [key, entry[key]]));
}

export function register(router, state) {
  const threads = (state.features.threads = defaults());
  state.onReset(() => Object.assign(threads, defaults()));

  router.add("POST", "/__fake/threads", (ctx) => {
    const body = jsonBody(ctx);
    if (!Array.isArray(body.replies)) throw httpError(422, "replies must be a list");
    threads.replies = body.replies.map(checkReply);
    ctx.empty(204);
  });
  router.add("GET", "/__fake/threads", (ctx) => ctx.json(200, { replies: threads.replies }));

  router.add(
    "GET",
    "/api/threads/resolve",
    handle((ctx) => {
      requireUser(ctx);
      const q = ctx.url.searchParams;
      if (q.get("kind") !== "channel") throw httpError(422, "unsupported_target");
      const channelId = q.get("target_id") ?? "";
      const messageId = q.get("message_id") ?? "";
      if (!UUID.test(channelId) || !UUID.test(messageId)) throw httpError(422, "target_id and message_id must be UUIDs");
      const found = threads.replies.find((r) => r.channel_id === channelId && r.message_id === messageId);
      ctx.json(200, { thread_id: found?.thread_id ?? null, root_message_id: found?.root_message_id ?? null });
    }),
  );
}
