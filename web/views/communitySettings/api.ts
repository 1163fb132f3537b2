// The community settings calls. Roles are read here with their rights (the
// workspace's own read keeps only names and colours); every record is
// checked whole and every identifier before it enters a path.
import { apiRequest, CommunityApi, isObject, isUuid, pathId, readSpace, unexpectedAnswer, type SpaceRecord } from "../../net";
import { ROLE_PERMISSIONS, rightsOf, type RoleRights } from "../channelSettings/permissions";

export interface RoleDetail {
  id: string;
  name: string;
  color: string;
  rights: RoleRights;
}

export interface RoleFields {
  name: string;
  color: string;
  rights: RoleRights;
}

export interface LayoutBody {
  channels: { id: string; category_id: string | null }[];
  categories: string[];
}

export const COLOR = /^#[0-9a-fA-F]{6}$/;
export const NEW_ROLE_COLOR = "#8b9aff";
const RIGHT_KEYS = new Set<string>(ROLE_PERMISSIONS.map((r) => r.key));
const ROLE_KEYS = new Set(["id", "name", "color", "position", "permissions", ...RIGHT_KEYS]);

export function readRoleDetail(value: unknown): RoleDetail {
  if (!isObject(value) || !isUuid(value.id)) throw unexpectedAnswer();
  for (const key of Object.keys(value)) if (!ROLE_KEYS.has(key)) throw unexpectedAnswer();
  const { name, color } = value;
  if (typeof name !== "string" || name.length < 1 || name.length > 40) throw unexpectedAnswer();
  if (typeof color !== "string" || !COLOR.test(color)) throw unexpectedAnswer();
  // Rights come flat or under "permissions"; each one present must be a boolean.
  const given: Record<string, boolean> = {};
  const sources = [value, isObject(value.permissions) ? value.permissions : {}];
  if (value.permissions !== undefined && value.permissions !== null && !isObject(value.permissions)) throw unexpectedAnswer();
  for (const source of sources) {
    for (const key of RIGHT_KEYS) {
      const right = (source as Record<string, unknown>)[key];
      if (right === undefined) continue;
      if (typeof right !== "boolean") throw unexpectedAnswer();
      given[key] = right;
    }
  }
  return { id: value.id, name, color, rights: rightsOf(given) };
}

export function readRoleDetails(value: unknown): RoleDetail[] {
  if (!Array.isArray(value)) throw unexpectedAnswer();
  return value.map(readRoleDetail);
}

const json = (method: string, body: unknown) => ({ method, body: JSON.stringify(body) });
const roleBody = (fields: RoleFields) => ({ name: fields.name, color: fields.color, ...fields.rights });

function checkIds(ids: readonly unknown[]): void {
  if (!ids.every(isUuid)) throw new TypeError("Некорректный идентификатор");
}

export const CommunitySettingsApi = {
  async renameSpace(spaceId: string, name: string): Promise<SpaceRecord> {
    const space = readSpace(await apiRequest(`/spaces/${pathId(spaceId)}`, json("PATCH", { name })));
    if (space.id !== spaceId) throw unexpectedAnswer();
    return space;
  },
  async createCategory(spaceId: string, name: string): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/categories`, json("POST", { name }));
  },
  async renameCategory(spaceId: string, categoryId: string, name: string): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/categories/${pathId(categoryId)}`, json("PATCH", { name }));
  },
  async deleteCategory(spaceId: string, categoryId: string): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/categories/${pathId(categoryId)}`, { method: "DELETE" });
  },
  async roles(spaceId: string, signal?: AbortSignal | null): Promise<RoleDetail[]> {
    return readRoleDetails(await apiRequest(`/spaces/${pathId(spaceId)}/roles`, { signal }));
  },
  async createRole(spaceId: string, fields: RoleFields): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/roles`, json("POST", roleBody(fields)));
  },
  async updateRole(spaceId: string, roleId: string, fields: RoleFields): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/roles/${pathId(roleId)}`, json("PATCH", roleBody(fields)));
  },
  async deleteRole(spaceId: string, roleId: string): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/roles/${pathId(roleId)}`, { method: "DELETE" });
  },
  async setMemberRole(spaceId: string, userId: string, roleId: string | null): Promise<void> {
    if (roleId !== null) checkIds([roleId]);
    await apiRequest(`/spaces/${pathId(spaceId)}/members/${pathId(userId)}/role`, json("PATCH", { role_id: roleId }));
  },
  async setModerator(spaceId: string, userId: string, canModerate: boolean): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/members/${pathId(userId)}/moderator`, json("PATCH", { can_moderate: canModerate }));
  },
  /** The channel list's layout save: categories in the new order. */
  saveLayout(spaceId: string, layout: LayoutBody): Promise<void> {
    return CommunityApi.saveLayout(spaceId, layout);
  },
};

/** The categories with `index` and its neighbour in `step` swapped; the channels as they are. */
export function swapCategories(
  categories: readonly { id: string }[],
  channels: readonly { id: string; category_id: string | null; position: number }[],
  index: number,
  step: -1 | 1,
): LayoutBody | null {
  const other = index + step;
  if (index < 0 || other < 0 || index >= categories.length || other >= categories.length) return null;
  const ids = categories.map((c) => c.id);
  [ids[index], ids[other]] = [ids[other], ids[index]];
  const ordered = [...channels].sort((a, b) => a.position - b.position);
  return { channels: ordered.map((c) => ({ id: c.id, category_id: c.category_id })), categories: ids };
}
