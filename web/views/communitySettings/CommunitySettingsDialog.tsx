// "НАСТРОЙКИ СООБЩЕСТВА": overview, categories, emoji and sounds, and for
// the owner the roles with their rights and the members. One change at a
// time; the dialog cannot close while it runs; each change re-reads the
// community.
import "../channelSettings/channelSettings.css";
import { LoaderCircle, X } from "lucide-preact";
import type { ComponentType } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  errorText,
  isAbortError,
  useViewOperationGuard,
  type CategoryRecord,
  type ChannelRecord,
  type SpaceMember,
  type SpaceRecord,
} from "../../net";
import { DialogFocusTrap } from "../../media/dialogs/DialogFocusTrap";
import { CommunityAssetManager } from "../../media/emoji";
import type { CommunitySettingsSection } from "../channels/CommunityMenu";
import { Avatar, memberName } from "../channelSettings/ChannelSettingsDialog";
import { defaultRights, ROLE_PERMISSIONS, type RoleRights } from "../channelSettings/permissions";
import { CommunitySettingsApi, COLOR, NEW_ROLE_COLOR, swapCategories, type RoleDetail } from "./api";

export type SettingsSection = CommunitySettingsSection;

export interface CommunitySettingsProps {
  space: SpaceRecord;
  channels: readonly ChannelRecord[];
  categories: readonly CategoryRecord[];
  members: readonly SpaceMember[];
  owner: boolean;
  /** The section to open on. */
  section?: SettingsSection;
  onSpaceUpdated(space: SpaceRecord): void;
  /** Re-reads the community (channels, members, categories, roles). */
  onReload(): void;
  onClose(): void;
  /** The scene editor of the overview (owner only), when built. */
  sceneEditor?: ComponentType<{ spaceId: string; onBusyChange?: (busy: boolean) => void }> | null;
  api?: typeof CommunitySettingsApi;
}

const SECTION_LABEL: Record<SettingsSection, string> = {
  overview: "Обзор",
  categories: "Категории",
  emoji: "Эмодзи и звуки",
  roles: "Роли и участники",
};

interface RoleForm {
  id: string | null;
  name: string;
  color: string;
  rights: RoleRights;
}

const newRole = (): RoleForm => ({ id: null, name: "", color: NEW_ROLE_COLOR, rights: defaultRights() });

export function CommunitySettingsDialog(props: CommunitySettingsProps) {
  const { space, owner } = props;
  const api = props.api ?? CommunitySettingsApi;
  const sections: SettingsSection[] = owner ? ["overview", "categories", "emoji", "roles"] : ["overview", "categories", "emoji"];
  const [section, setSection] = useState<SettingsSection>(props.section && sections.includes(props.section) ? props.section : "overview");
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [confirm, setConfirm] = useState<string | null>(null);
  const [name, setName] = useState(space.name);
  const [category, setCategory] = useState<{ id: string | null; name: string }>({ id: null, name: "" });
  const [roles, setRoles] = useState<RoleDetail[] | null>(null);
  const [rolesError, setRolesError] = useState("");
  const [role, setRole] = useState<RoleForm>(newRole);
  const [rolesRead, setRolesRead] = useState(0);
  const guard = useViewOperationGuard();
  const dialog = useRef<HTMLDivElement>(null);
  // The scene editor saves on its own; the dialog stays open while it does.
  const sceneSaving = useRef(false);
  const [sceneBusy, setSceneBusy] = useState(false);
  const close = () => {
    if (!running.current && !sceneSaving.current) props.onClose();
  };
  DialogFocusTrap(dialog, close);

  useEffect(() => setName(space.name), [space.name]);

  useEffect(() => {
    if (!owner) return;
    const op = guard.begin();
    api
      .roles(space.id, op.signal)
      .then((list) => {
        if (!op.current()) return;
        setRoles(list);
        setRolesError("");
      })
      .catch((e: unknown) => {
        if (op.current() && !isAbortError(e)) setRolesError(errorText(e, "Не удалось загрузить роли"));
      })
      .finally(() => op.finish());
    return () => op.controller.abort();
  }, [space.id, owner, rolesRead]);

  /** The one door of every change: one at a time, then the re-read. */
  const change = async (run: () => Promise<unknown>, after?: () => void): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError("");
    setStatus("");
    const op = guard.begin();
    try {
      await run();
      if (!op.current()) return false;
      props.onReload();
      setRolesRead((n) => n + 1);
      setStatus("Изменения сохранены");
      setConfirm(null);
      after?.();
      return true;
    } catch (e) {
      if (op.current()) setError(errorText(e, "Не удалось сохранить"));
      return false;
    } finally {
      running.current = false;
      if (op.current()) setBusy(false);
      op.finish();
    }
  };

  const pick = (next: SettingsSection) => {
    setSection(next);
    setConfirm(null);
    setStatus("");
    setError("");
  };

  /** A delete asks twice; another target asks again. */
  const confirmed = (key: string) => {
    if (confirm === key) return true;
    setConfirm(key);
    setStatus("");
    return false;
  };

  const ordered = [...props.categories].sort((a, b) => a.position - b.position);
  const channelsIn = (id: string) => props.channels.filter((c) => c.category_id === id).length;

  let body: preact.ComponentChildren = null;
  if (section === "overview") {
    const SceneEditor = props.sceneEditor;
    body = (
      <section class="cm-section">
        {owner && SceneEditor && (
          <SceneEditor
            spaceId={space.id}
            onBusyChange={(b) => {
              sceneSaving.current = b;
              setSceneBusy(b);
            }}
          />
        )}
        <p class="cs-note">Место для ваших разговоров, игр и встреч. Настройки каналов доступны через меню рядом с их названием.</p>
        <ul class="cm-figures">
          <li>
            <strong>{props.members.length}</strong> участников
          </li>
          <li>
            <strong>{props.channels.length}</strong> каналов
          </li>
          <li>
            <strong>{props.categories.length}</strong> категорий
          </li>
        </ul>
        <form
          class="cm-form"
          onSubmit={(e) => {
            e.preventDefault();
            const trimmed = name.trim();
            if (owner && trimmed !== space.name && trimmed.length >= 2)
              void change(async () => props.onSpaceUpdated(await api.renameSpace(space.id, trimmed)));
          }}
        >
          <label class="cs-field">
            <span>Название сервера</span>
            <input value={name} minLength={2} maxLength={80} readOnly={!owner} disabled={busy} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
          </label>
          {owner ? (
            <button type="submit" class="zv-button zv-button--primary" disabled={busy || name.trim() === space.name || name.trim().length < 2}>
              Сохранить название
            </button>
          ) : (
            <p class="cs-note">Название изменяет только владелец.</p>
          )}
        </form>
      </section>
    );
  } else if (section === "categories") {
    const renaming = category.id !== null;
    body = (
      <section class="cm-section">
        <p class="cs-note">Группируйте текстовые и голосовые каналы. Перетаскивайте их в списке слева или перемещайте через меню канала.</p>
        <ul class="cm-rows">
          {ordered.map((c, i) => (
            <li key={c.id} class="cm-row">
              <span class="cm-row-name">{c.name}</span>
              <span class="cm-row-meta">{channelsIn(c.id)} каналов</span>
              <button
                type="button"
                class="zv-button"
                aria-label={"Выше: " + c.name}
                disabled={busy || i === 0}
                onClick={() => {
                  const layout = swapCategories(ordered, props.channels, i, -1);
                  if (layout) void change(() => api.saveLayout(space.id, layout));
                }}
              >
                ↑
              </button>
              <button
                type="button"
                class="zv-button"
                aria-label={"Ниже: " + c.name}
                disabled={busy || i === ordered.length - 1}
                onClick={() => {
                  const layout = swapCategories(ordered, props.channels, i, 1);
                  if (layout) void change(() => api.saveLayout(space.id, layout));
                }}
              >
                ↓
              </button>
              <button type="button" class="zv-button" aria-label={"Переименовать категорию " + c.name} disabled={busy} onClick={() => setCategory({ id: c.id, name: c.name })}>
                Переименовать
              </button>
              <button
                type="button"
                class="zv-button cm-danger"
                aria-label={"Удалить категорию " + c.name}
                disabled={busy}
                onClick={() => {
                  if (confirmed("category:" + c.id)) void change(() => api.deleteCategory(space.id, c.id));
                }}
              >
                Удалить
              </button>
            </li>
          ))}
        </ul>
        {confirm?.startsWith("category:") && <p class="cm-confirm">Нажмите удаление ещё раз для подтверждения. Каналы и сообщения сохранятся.</p>}
        <form
          class="cm-form"
          onSubmit={(e) => {
            e.preventDefault();
            const trimmed = category.name.trim();
            if (trimmed.length < 1 || trimmed.length > 80) return;
            const id = category.id;
            void change(
              () => (id === null ? api.createCategory(space.id, trimmed) : api.renameCategory(space.id, id, trimmed)),
              () => setCategory({ id: null, name: "" }),
            );
          }}
        >
          <label class="cs-field">
            <span>{renaming ? "Новое название категории" : "Новая категория"}</span>
            <input
              value={category.name}
              maxLength={80}
              placeholder="Например: Игровая зона"
              disabled={busy}
              onInput={(e) => setCategory({ ...category, name: (e.target as HTMLInputElement).value })}
            />
          </label>
          <button type="submit" class="zv-button zv-button--primary" disabled={busy || category.name.trim().length === 0}>
            {renaming ? "Сохранить" : "Создать категорию"}
          </button>
          {renaming && (
            <button type="button" class="zv-button" disabled={busy} onClick={() => setCategory({ id: null, name: "" })}>
              Отмена
            </button>
          )}
        </form>
      </section>
    );
  } else if (section === "emoji") {
    body = (
      <section class="cm-section">
        <CommunityAssetManager spaceId={space.id} />
      </section>
    );
  } else {
    body = (
      <RolesSection
        {...props}
        roles={roles}
        rolesError={rolesError}
        busy={busy}
        confirm={confirm}
        confirmed={confirmed}
        role={role}
        setRole={setRole}
        change={change}
        api={api}
      />
    );
  }

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div class="zv-dialog cs-dialog cm-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="cm-title">
        <button type="button" class="zv-dialog-close" aria-label="Закрыть настройки" title="Закрыть настройки" disabled={busy || sceneBusy} onClick={close}>
          <X size={18} aria-hidden="true" />
        </button>
        <p class="zv-dialog-eyebrow">НАСТРОЙКИ СООБЩЕСТВА</p>
        <h2 id="cm-title" class="zv-dialog-title">
          {space.name}
        </h2>
        <nav class="cs-tabs" aria-label="Разделы настроек">
          {sections.map((s) => (
            <button key={s} type="button" class={"cs-tab" + (section === s ? " active" : "")} aria-current={section === s ? "page" : undefined} disabled={busy || sceneBusy} onClick={() => pick(s)}>
              {SECTION_LABEL[s]}
            </button>
          ))}
        </nav>
        <div class="cs-body">{body}</div>
        {error && (
          <p class="zv-dialog-error" role="alert">
            {error}
          </p>
        )}
        <div class="cs-footer">
          <span class="cs-footer-status" role="status">
            {busy ? (
              <>
                <LoaderCircle size={14} class="spin" aria-hidden="true" /> Сохраняем…
              </>
            ) : (
              status || "Zanvo · ваше сообщество"
            )}
          </span>
          <button type="button" class="zv-button zv-button--primary" disabled={busy || sceneBusy} onClick={close}>
            Готово
          </button>
        </div>
      </div>
    </div>
  );
}

interface RolesSectionProps extends CommunitySettingsProps {
  roles: RoleDetail[] | null;
  rolesError: string;
  busy: boolean;
  confirm: string | null;
  confirmed(key: string): boolean;
  role: RoleForm;
  setRole(role: RoleForm): void;
  change(run: () => Promise<unknown>, after?: () => void): Promise<boolean>;
  api: typeof CommunitySettingsApi;
}

function RolesSection(props: RolesSectionProps) {
  const { roles, busy, role, setRole, change, api, space } = props;
  const editing = role.id !== null;
  const valid = role.name.trim().length >= 1 && role.name.trim().length <= 40 && COLOR.test(role.color);
  const labelOf = (m: SpaceMember) => m.role_ids.find((id) => roles?.some((r) => r.id === id)) ?? "";
  return (
    <section class="cm-section">
      <p class="cs-note">
        Роли задают реальные права на каналы, сообщения, голос и демонстрацию. Приватные каналы дополнительно ограничивают допущенные роли. Админку платформы роли не
        открывают.
      </p>
      {props.rolesError && (
        <p class="zv-dialog-error" role="alert">
          {props.rolesError}
        </p>
      )}
      {roles === null && !props.rolesError && <p class="cs-note">Загружаем роли…</p>}
      <ul class="cm-rows">
        {(roles ?? []).map((r) => (
          <li key={r.id} class="cm-row">
            <span class="cm-chip" style={{ borderColor: r.color, color: r.color }}>
              {r.name}
            </span>
            <button
              type="button"
              class="zv-button"
              aria-label={"Изменить роль " + r.name}
              disabled={busy}
              onClick={() => setRole({ id: r.id, name: r.name, color: r.color, rights: { ...r.rights } })}
            >
              Изменить
            </button>
            <button
              type="button"
              class="zv-button cm-danger"
              aria-label={"Удалить роль " + r.name}
              disabled={busy}
              onClick={() => {
                if (props.confirmed("role:" + r.id)) void change(() => api.deleteRole(space.id, r.id));
              }}
            >
              Удалить
            </button>
          </li>
        ))}
      </ul>
      {props.confirm?.startsWith("role:") && <p class="cm-confirm">Повторное нажатие удалит роль и снимет её с участников.</p>}
      <form
        class="cm-form cm-role-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!valid) return;
          const fields = { name: role.name.trim(), color: role.color, rights: role.rights };
          const id = role.id;
          void change(() => (id === null ? api.createRole(space.id, fields) : api.updateRole(space.id, id, fields)), () => setRole(newRole()));
        }}
      >
        <label class="cs-field">
          <span>{editing ? "Название роли" : "Новая роль"}</span>
          <input value={role.name} maxLength={40} placeholder="Например: Свои люди" disabled={busy} onInput={(e) => setRole({ ...role, name: (e.target as HTMLInputElement).value })} />
        </label>
        <label class="cs-field cm-color">
          <span>Цвет</span>
          <input type="color" value={role.color} disabled={busy} onInput={(e) => setRole({ ...role, color: (e.target as HTMLInputElement).value })} />
        </label>
        <div class="cm-rights">
          {ROLE_PERMISSIONS.map((right) => (
            <label key={right.key} class="cs-check">
              <input
                type="checkbox"
                checked={role.rights[right.key]}
                disabled={busy}
                onChange={(e) => setRole({ ...role, rights: { ...role.rights, [right.key]: (e.target as HTMLInputElement).checked } })}
              />{" "}
              {right.label}
            </label>
          ))}
        </div>
        <div class="cm-form-actions">
          <button type="submit" class="zv-button zv-button--primary" disabled={busy || !valid}>
            {editing ? "Сохранить" : "Добавить"}
          </button>
          <button type="button" class="zv-button" disabled={busy} onClick={() => setRole(newRole())}>
            Отмена
          </button>
        </div>
      </form>
      <h3 class="cm-subtitle">Участники и права</h3>
      <ul class="cm-members">
        {props.members.map((m) => {
          const isOwner = m.role === "owner";
          const label = labelOf(m);
          return (
            <li key={m.user.id} class="cs-member">
              <Avatar name={memberName(m)} color={m.user.avatar_color} />
              <span class="cs-member-name">{memberName(m)}</span>
              <span class="cs-member-nick">
                @{m.user.username}
                {isOwner ? " · владелец" : ""}
              </span>
              <select
                aria-label={"Роль @" + m.user.username}
                value={label}
                disabled={busy || roles === null}
                onChange={(e) => {
                  const select = e.target as HTMLSelectElement;
                  const value = select.value || null;
                  // Shows the member's role until the server took the new one.
                  select.value = label;
                  void change(() => api.setMemberRole(space.id, m.user.id, value));
                }}
              >
                <option value="">Обычный участник</option>
                {(roles ?? []).map((r) => (
                  <option key={r.id} value={r.id}>
                    {r.name}
                  </option>
                ))}
              </select>
              {!isOwner && (
                <label class="cs-check">
                  <input
                    type="checkbox"
                    aria-label={"Модератор @" + m.user.username}
                    checked={m.can_moderate}
                    disabled={busy}
                    onClick={(e) => {
                      e.preventDefault();
                      void change(() => api.setModerator(space.id, m.user.id, !m.can_moderate));
                    }}
                  />{" "}
                  Модератор
                </label>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
