// Message search of the fake service, over what the signed-in account may read.
//   GET /api/messages/search?q=&offset=&limit=&space_id=|conversation_id=&channel_id=&author_id=&after=&before=
//       -> {items, has_more}, newest first; an item is {id, author {id, username, display_name},
//          created_at, content} with channel_id, channel_name and space_id for a channel
//          message or conversation_id for a personal one. The text matches case-blind as a
//          part of the content; after/before are calendar dates (UTC, both days included).
// Test control (never logged or faulted):
//   POST /__fake/search/garbage {times?}   the next answers carry one malformed item
//   POST /__fake/search/more {times?}      the next answers claim has_more whatever is left
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { community, requireSpace } from "./community.mjs";
import { social } from "./conversations.mjs";

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const DATE = /^\d{4}-\d{2}-\d{2}$/;

function defaults() {
  return { garbage: 0, more: 0 };
}

const author = (m) => ({ id: m.author.id, username: m.author.username, display_name: m.author.display_name });

function optionalId(q, key) {
  const value = q.get(key);
  if (value !== null && !UUID.test(value)) throw httpError(422, `${key} must be a UUID`);
  return value?.toLowerCase() ?? null;
}

function day(q, key, end) {
  const value = q.get(key);
  if (value === null) return null;
  if (!DATE.test(value) || Number.isNaN(Date.parse(value))) throw httpError(422, `${key} must be a date`);
  return Date.parse(value + "T00:00:00Z") + (end ? 86_400_000 : 0);
}

export function register(router, state) {
  state.features.search = defaults();
  state.onReset(() => Object.assign(state.features.search, defaults()));
  const s = () => state.features.search;

  router.add(
    "GET",
    "/api/messages/search",
    handle((ctx) => {
      const user = requireUser(ctx);
      const q = ctx.url.searchParams;
      const text = (q.get("q") ?? "").trim().toLowerCase();
      if (text.length === 0 || text.length > 200) throw httpError(422, "q must be 1 to 200 characters");
      const offset = Number(q.get("offset") ?? 0);
      const limit = Number(q.get("limit") ?? 30);
      if (!Number.isInteger(offset) || offset < 0 || offset > 10_000) throw httpError(422, "offset out of range");
      if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw httpError(422, "limit out of range");
      const spaceId = optionalId(q, "space_id");
      const conversationId = optionalId(q, "conversation_id");
      const channelId = optionalId(q, "channel_id");
      const authorId = optionalId(q, "author_id");
      const after = day(q, "after", false);
      const before = day(q, "before", true);
      if ((spaceId === null) === (conversationId === null)) throw httpError(422, "space_id or conversation_id");

      let found = [];
      if (spaceId !== null) {
        const space = requireSpace(ctx, spaceId, user);
        const c = community(state);
        for (const channel of c.channels.values()) {
          if (channel.space_id !== space.id || channel.kind !== "text") continue;
          if (channelId !== null && channel.id !== channelId) continue;
          for (const m of c.messages.get(channel.id) ?? []) {
            found.push({ m, extra: { channel_id: channel.id, channel_name: channel.name, space_id: space.id } });
          }
        }
      } else {
        const conversation = social(state).conversations.get(conversationId);
        if (!conversation) throw httpError(404, "Диалог не найден");
        if (!conversation.participants.includes(user.id)) throw httpError(403, "Нет доступа к диалогу");
        for (const m of conversation.messages) found.push({ m, extra: { conversation_id: conversation.id } });
      }
      found = found.filter(({ m }) => {
        const at = Date.parse(m.created_at);
        if (!m.content.toLowerCase().includes(text)) return false;
        if (authorId !== null && m.author.id !== authorId) return false;
        if (after !== null && at < after) return false;
        return before === null || at < before;
      });
      found.sort((a, b) => Date.parse(b.m.created_at) - Date.parse(a.m.created_at));
      const page = found.slice(offset, offset + limit).map(({ m, extra }) => ({ id: m.id, author: author(m), created_at: m.created_at, content: m.content, ...extra }));
      let hasMore = offset + limit < found.length;
      if (s().more > 0) {
        s().more -= 1;
        hasMore = true;
      }
      if (s().garbage > 0) {
        s().garbage -= 1;
        page.push({ id: "not-a-message", content: 5 });
      }
      ctx.json(200, { items: page, has_more: hasMore });
    }),
  );

  router.add("POST", "/__fake/search/garbage", (ctx) => {
    s().garbage = jsonBody(ctx).times ?? 1;
    ctx.empty(204);
  });
  router.add("POST", "/__fake/search/more", (ctx) => {
    s().more = jsonBody(ctx).times ?? 1;
    ctx.empty(204);
  });
}

