// Friends, friend requests, user search and group conversations of the fake
// service, on the social state of conversations.mjs. Each change tells the
// people it concerns over their social sockets, as the real service does.
//   GET    /api/social/search?q=                       users whose username or name contains q (not self)
//   POST   /api/social/requests/:userId                a request to that user (409 when one exists)
//   POST   /api/social/requests/:requestId/accept      only the addressee accepts
//   DELETE /api/social/friendships/:id                 declines, cancels or ends a friendship
//   POST   /api/social/groups {title, user_ids}        a group of the caller and 2-9 friends -> {id, ...entry}
//   PATCH  /api/social/groups/:id {title}              the owner renames
//   DELETE /api/social/groups/:id/members/:userId      the owner removes a member; anyone removes self (leaves)
// Test control: POST /__fake/social/request {from, to}  a pending request between two usernames
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { accounts, handle, requireUser } from "./auth.mjs";
import { authorOf, broadcast, userById } from "./community.mjs";
import { entryOf, friendsOf, social } from "./conversations.mjs";

const ID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const TITLE_MAX = 80;

function tell(state, userIds, frame) {
  for (const userId of userIds) broadcast(state, (s) => s.scope === "social" && s.user_id === userId, frame);
}

const between = (state, a, b) => social(state).friendships.find((f) => f.users.includes(a) && f.users.includes(b));

function requestFrom(state, from, to) {
  if (from === to) throw httpError(422, "Нельзя добавить себя");
  if (!userById(state, to)) throw httpError(404, "Пользователь не найден");
  if (between(state, from, to)) throw httpError(409, "Заявка уже есть или вы уже друзья");
  const friendship = { id: randomUUID(), users: [from, to], status: "pending", from };
  social(state).friendships.push(friendship);
  tell(state, [to], { type: "friend_request", request_id: friendship.id, user: authorOf(userById(state, from)) });
  return friendship;
}

function checkTitle(title) {
  if (typeof title !== "string" || title.trim() === "" || title.length > TITLE_MAX) throw httpError(422, "Название: от 1 до 80 символов");
  return title.trim();
}

function requireGroup(ctx, id, user) {
  const group = social(ctx.state).conversations.get(id.toLowerCase());
  if (!group || !group.is_group) throw httpError(404, "Группа не найдена");
  if (!group.participants.includes(user.id)) throw httpError(403, "Нет доступа к группе");
  return group;
}

export function register(router, state) {
  router.add(
    "GET",
    "/api/social/search",
    handle((ctx) => {
      const user = requireUser(ctx);
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      if (q.length < 2) return ctx.json(200, []);
      const found = [...accounts(state).users.values()]
        .filter((u) => u.id !== user.id && (u.username.toLowerCase().includes(q) || (u.display_name ?? "").toLowerCase().includes(q)))
        .slice(0, 20)
        .map(authorOf);
      ctx.json(200, found);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/social/requests/(?<id>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const friendship = requestFrom(state, user.id, ctx.params.id.toLowerCase());
      ctx.json(200, { id: friendship.id, status: "pending" });
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/social/requests/(?<id>${ID})/accept$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const friendship = social(state).friendships.find((f) => f.id === ctx.params.id.toLowerCase());
      if (!friendship || friendship.status !== "pending" || !friendship.users.includes(user.id)) throw httpError(404, "Заявка не найдена");
      if (friendship.from === user.id) throw httpError(403, "Свою заявку принять нельзя");
      friendship.status = "accepted";
      tell(state, [friendship.from], { type: "friend_accepted", request_id: friendship.id, user: authorOf(user) });
      ctx.empty(204);
    }),
  );

  router.add(
    "DELETE",
    new RegExp(`^/api/social/friendships/(?<id>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const s = social(state);
      const at = s.friendships.findIndex((f) => f.id === ctx.params.id.toLowerCase() && f.users.includes(user.id));
      if (at < 0) throw httpError(404, "Заявка не найдена");
      const [gone] = s.friendships.splice(at, 1);
      tell(
        state,
        gone.users.filter((u) => u !== user.id),
        { type: "social_changed" },
      );
      ctx.empty(204);
    }),
  );

  router.add(
    "POST",
    "/api/social/groups",
    handle((ctx) => {
      const user = requireUser(ctx);
      const body = jsonBody(ctx);
      const title = checkTitle(body.title);
      const ids = body.user_ids;
      if (!Array.isArray(ids) || ids.some((id) => typeof id !== "string" || !new RegExp(`^${ID}$`).test(id))) throw httpError(422, "Некорректные участники");
      const members = [...new Set(ids.map((id) => id.toLowerCase()))];
      if (members.length < 2 || members.length > 9) throw httpError(422, "Выберите от 2 до 9 друзей");
      const friends = new Set(friendsOf(state, user.id).map((f) => f.peer));
      if (members.some((id) => !friends.has(id))) throw httpError(403, "В группу можно позвать только друзей");
      const group = { id: randomUUID(), is_group: true, title, owner_id: user.id, participants: [user.id, ...members], messages: [], reads: new Map() };
      social(state).conversations.set(group.id, group);
      tell(state, members, { type: "social_changed" });
      ctx.json(200, entryOf(state, group, user.id));
    }),
  );

  router.add(
    "PATCH",
    new RegExp(`^/api/social/groups/(?<id>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const group = requireGroup(ctx, ctx.params.id, user);
      if (group.owner_id !== user.id) throw httpError(403, "Переименовать группу может только создатель");
      group.title = checkTitle(jsonBody(ctx).title);
      tell(
        state,
        group.participants.filter((u) => u !== user.id),
        { type: "social_changed" },
      );
      ctx.json(200, entryOf(state, group, user.id));
    }),
  );

  router.add(
    "DELETE",
    new RegExp(`^/api/social/groups/(?<id>${ID})/members/(?<member>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const group = requireGroup(ctx, ctx.params.id, user);
      const member = ctx.params.member.toLowerCase();
      if (member !== user.id && group.owner_id !== user.id) throw httpError(403, "Убрать участника может только создатель");
      if (!group.participants.includes(member)) throw httpError(404, "Участник не найден");
      const before = [...group.participants];
      group.participants = group.participants.filter((u) => u !== member);
      // The owner leaving hands the group to the next member.
      if (member === group.owner_id) group.owner_id = group.participants[0] ?? null;
      if (group.participants.length === 0) social(state).conversations.delete(group.id);
      tell(
        state,
        before.filter((u) => u !== user.id),
        { type: "social_changed" },
      );
      ctx.empty(204);
    }),
  );

  router.add("POST", "/__fake/social/request", (ctx) => {
    const { from, to } = jsonBody(ctx);
    const find = (name) => [...accounts(state).users.values()].find((u) => u.username === name);
    const a = find(from);
    const b = find(to);
    if (!a || !b) throw httpError(422, "unknown username");
    ctx.json(200, requestFrom(state, a.id, b.id));
  });
}
