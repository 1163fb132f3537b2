// Channel and community settings of the fake service, each checked against
// the caller's rights (the owner, moderators, or a role that grants it):
//   PATCH /api/channels/:id {name, category_id, topic, slowmode_seconds}    manage_channels
//   GET|PUT /api/channels/:id/access {is_private, role_ids}                 owner
//   GET   /api/channels/:id/pins                                             members who see it
//   PATCH /api/spaces/:id {name}                                             owner
//   POST  /api/spaces/:id/categories {name}; PATCH|DELETE .../categories/:cid   manage_channels
//   POST  /api/spaces/:id/roles {name, color, <six rights>}; PATCH|DELETE .../roles/:rid   owner
//   PATCH /api/spaces/:id/members/:uid/role {role_id|null}                  owner
//   PATCH /api/spaces/:id/members/:uid/moderator {can_moderate}             owner
// The layout (category and channel order) is layout.mjs's.
// Every change tells the members' social sockets "community_changed"; a channel's own
// settings also go to its sockets as "channel_settings".
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser, validationError } from "./auth.mjs";
import { broadcast, canSeeChannel, channelView, community, hasRight, memberOf, requireChannel, requireSpace, tellMembers } from "./community.mjs";

const UUID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const isUuid = (v) => typeof v === "string" && new RegExp(`^${UUID}$`).test(v);
const COLOR = /^#[0-9a-fA-F]{6}$/;
export const RIGHTS = Object.freeze({
  view_channels: true,
  send_messages: true,
  connect_voice: true,
  share_screen: true,
  manage_channels: false,
  manage_messages: false,
});
const FORBIDDEN = "Недостаточно прав";

function requireOwner(state, space, user) {
  if (memberOf(state, space.id, user.id)?.role !== "owner") throw httpError(403, FORBIDDEN);
}

function requireRight(state, spaceId, user, right) {
  if (!hasRight(state, spaceId, user.id, right)) throw httpError(403, FORBIDDEN);
}

function nameOf(body, field, min, max) {
  const value = body[field];
  if (typeof value !== "string" || value.trim().length < min) throw validationError([[field, `String should have at least ${min} characters`, "string_too_short"]]);
  if (value.trim().length > max) throw validationError([[field, `String should have at most ${max} characters`, "string_too_long"]]);
  return value.trim();
}

function roleFields(body, existing) {
  const name = nameOf(body, "name", 1, 40);
  if (typeof body.color !== "string" || !COLOR.test(body.color)) throw validationError([["color", "Invalid colour", "value_error"]]);
  const rights = {};
  for (const [key, fallback] of Object.entries(RIGHTS)) {
    const value = body[key];
    if (value !== undefined && typeof value !== "boolean") throw validationError([[key, "Input should be a valid boolean", "bool_type"]]);
    rights[key] = value ?? existing?.[key] ?? fallback;
  }
  return { name, color: body.color.toLowerCase(), ...rights };
}

const changed = (state, spaceId) => tellMembers(state, spaceId, { type: "community_changed" });

export function register(router, state) {
  const CHANNEL = new RegExp(`^/api/channels/(?<id>${UUID})$`);
  router.add(
    "PATCH",
    CHANNEL,
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      requireRight(state, channel.space_id, user, "manage_channels");
      const body = jsonBody(ctx);
      const name = nameOf(body, "name", 2, 80);
      const categoryId = body.category_id ?? null;
      if (categoryId !== null && community(state).categories.get(String(categoryId).toLowerCase())?.space_id !== channel.space_id)
        throw validationError([["category_id", "Unknown category", "value_error"]]);
      const topic = body.topic ?? "";
      if (typeof topic !== "string" || topic.length > 300) throw validationError([["topic", "String should have at most 300 characters", "string_too_long"]]);
      const slow = body.slowmode_seconds;
      if (!Number.isInteger(slow) || slow < 0 || slow > 3600) throw validationError([["slowmode_seconds", "Input should be between 0 and 3600", "value_error"]]);
      Object.assign(channel, { name, category_id: categoryId === null ? null : categoryId.toLowerCase(), topic: topic === "" ? null : topic, slowmode_seconds: slow });
      const { access_role_ids, ...record } = channel;
      broadcast(state, (s) => s.scope === "channel" && s.resource_id === channel.id, { type: "channel_settings", channel: record });
      changed(state, channel.space_id);
      ctx.json(200, channelView(state, channel, user.id));
    }),
  );

  const ACCESS = new RegExp(`^/api/channels/(?<id>${UUID})/access$`);
  const accessOf = (channel) => ({ is_private: channel.is_private, role_ids: [...(channel.access_role_ids ?? [])] });
  router.add(
    "GET",
    ACCESS,
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      requireOwner(state, { id: channel.space_id }, user);
      ctx.json(200, accessOf(channel));
    }),
  );
  router.add(
    "PUT",
    ACCESS,
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      requireOwner(state, { id: channel.space_id }, user);
      const body = jsonBody(ctx);
      if (typeof body.is_private !== "boolean") throw validationError([["is_private", "Input should be a valid boolean", "bool_type"]]);
      if (!Array.isArray(body.role_ids) || !body.role_ids.every(isUuid)) throw validationError([["role_ids", "Input should be a list of ids", "list_type"]]);
      const roles = community(state).roles;
      const ids = body.role_ids.map((id) => id.toLowerCase());
      if (!ids.every((id) => roles.get(id)?.space_id === channel.space_id)) throw validationError([["role_ids", "Unknown role", "value_error"]]);
      channel.is_private = body.is_private;
      channel.access_role_ids = body.is_private ? [...new Set(ids)] : [];
      changed(state, channel.space_id);
      ctx.json(200, accessOf(channel));
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/channels/(?<id>${UUID})/pins$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      if (!canSeeChannel(state, channel, user.id)) throw httpError(403, "Нет доступа к каналу");
      const list = community(state).messages.get(channel.id) ?? [];
      ctx.json(200, list.filter((m) => m.is_pinned).reverse());
    }),
  );

  router.add(
    "PATCH",
    new RegExp(`^/api/spaces/(?<id>${UUID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      requireOwner(state, space, user);
      space.name = nameOf(jsonBody(ctx), "name", 2, 80);
      changed(state, space.id);
      ctx.json(200, space);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/spaces/(?<id>${UUID})/categories$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      requireRight(state, space.id, user, "manage_channels");
      const name = nameOf(jsonBody(ctx), "name", 1, 80);
      const c = community(state);
      const position = [...c.categories.values()].filter((x) => x.space_id === space.id).length;
      const category = { id: randomUUID(), space_id: space.id, name, position };
      c.categories.set(category.id, category);
      changed(state, space.id);
      const { space_id, ...rest } = category;
      ctx.json(200, rest);
    }),
  );

  const CATEGORY = new RegExp(`^/api/spaces/(?<id>${UUID})/categories/(?<cid>${UUID})$`);
  const requireCategory = (ctx, user) => {
    const space = requireSpace(ctx, ctx.params.id, user);
    requireRight(state, space.id, user, "manage_channels");
    const category = community(state).categories.get(ctx.params.cid.toLowerCase());
    if (!category || category.space_id !== space.id) throw httpError(404, "Категория не найдена");
    return { space, category };
  };
  router.add(
    "PATCH",
    CATEGORY,
    handle((ctx) => {
      const { space, category } = requireCategory(ctx, requireUser(ctx));
      category.name = nameOf(jsonBody(ctx), "name", 1, 80);
      changed(state, space.id);
      const { space_id, ...rest } = category;
      ctx.json(200, rest);
    }),
  );
  router.add(
    "DELETE",
    CATEGORY,
    handle((ctx) => {
      const { space, category } = requireCategory(ctx, requireUser(ctx));
      const c = community(state);
      c.categories.delete(category.id);
      // Channels and their messages stay, without a category.
      for (const ch of c.channels.values()) if (ch.category_id === category.id) ch.category_id = null;
      changed(state, space.id);
      ctx.empty(204);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/spaces/(?<id>${UUID})/roles$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      requireOwner(state, space, user);
      const c = community(state);
      const position = [...c.roles.values()].filter((r) => r.space_id === space.id).length;
      const role = { id: randomUUID(), space_id: space.id, position, ...roleFields(jsonBody(ctx)) };
      c.roles.set(role.id, role);
      changed(state, space.id);
      const { space_id, ...rest } = role;
      ctx.json(200, rest);
    }),
  );

  const ROLE = new RegExp(`^/api/spaces/(?<id>${UUID})/roles/(?<rid>${UUID})$`);
  const requireRole = (ctx, user) => {
    const space = requireSpace(ctx, ctx.params.id, user);
    requireOwner(state, space, user);
    const role = community(state).roles.get(ctx.params.rid.toLowerCase());
    if (!role || role.space_id !== space.id) throw httpError(404, "Роль не найдена");
    return { space, role };
  };
  router.add(
    "PATCH",
    ROLE,
    handle((ctx) => {
      const { space, role } = requireRole(ctx, requireUser(ctx));
      Object.assign(role, roleFields(jsonBody(ctx), role));
      changed(state, space.id);
      const { space_id, ...rest } = role;
      ctx.json(200, rest);
    }),
  );
  router.add(
    "DELETE",
    ROLE,
    handle((ctx) => {
      const { space, role } = requireRole(ctx, requireUser(ctx));
      const c = community(state);
      c.roles.delete(role.id);
      for (const m of c.members.get(space.id).values()) m.role_ids = m.role_ids.filter((id) => id !== role.id);
      for (const ch of c.channels.values()) if (ch.access_role_ids) ch.access_role_ids = ch.access_role_ids.filter((id) => id !== role.id);
      changed(state, space.id);
      ctx.empty(204);
    }),
  );

  const MEMBER = (what) => new RegExp(`^/api/spaces/(?<id>${UUID})/members/(?<uid>${UUID})/${what}$`);
  const requireMember = (ctx, user) => {
    const space = requireSpace(ctx, ctx.params.id, user);
    requireOwner(state, space, user);
    const member = memberOf(state, space.id, ctx.params.uid.toLowerCase());
    if (!member) throw httpError(404, "Участник не найден");
    return { space, member };
  };
  router.add(
    "PATCH",
    MEMBER("role"),
    handle((ctx) => {
      const { space, member } = requireMember(ctx, requireUser(ctx));
      const roleId = jsonBody(ctx).role_id ?? null;
      if (roleId !== null && (!isUuid(roleId) || community(state).roles.get(roleId.toLowerCase())?.space_id !== space.id))
        throw validationError([["role_id", "Unknown role", "value_error"]]);
      member.role_ids = roleId === null ? [] : [roleId.toLowerCase()];
      changed(state, space.id);
      ctx.json(200, { label_role_id: roleId === null ? null : roleId.toLowerCase(), role_ids: member.role_ids });
    }),
  );
  router.add(
    "PATCH",
    MEMBER("moderator"),
    handle((ctx) => {
      const { space, member } = requireMember(ctx, requireUser(ctx));
      const value = jsonBody(ctx).can_moderate;
      if (typeof value !== "boolean") throw validationError([["can_moderate", "Input should be a valid boolean", "bool_type"]]);
      if (member.role === "owner") throw httpError(409, "Владелец всегда модератор");
      member.can_moderate = value;
      changed(state, space.id);
      ctx.json(200, { can_moderate: value });
    }),
  );
}
