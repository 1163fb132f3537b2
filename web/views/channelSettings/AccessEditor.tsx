// "Доступ к каналу" (owner only): private or open, and which roles enter.
import { useEffect, useState } from "preact/hooks";
import { errorText, isAbortError, useViewOperationGuard, type ChannelRecord } from "../../net";
import { ChannelSettingsApi, type RoleChoice } from "./api";

export interface AccessEditorProps {
  channel: ChannelRecord;
  onChanged(): void;
  /** While a save runs the dialog around stays open. */
  onBusy?(busy: boolean): void;
  api?: Pick<typeof ChannelSettingsApi, "roles" | "access" | "saveAccess">;
}

export function AccessEditor({ channel, onChanged, onBusy, api = ChannelSettingsApi }: AccessEditorProps) {
  const [roles, setRoles] = useState<RoleChoice[] | null>(null);
  const [isPrivate, setPrivate] = useState(false);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [loadError, setLoadError] = useState("");
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const guard = useViewOperationGuard();

  useEffect(() => {
    const op = guard.begin();
    setRoles(null);
    setLoadError("");
    Promise.all([api.roles(channel.space_id, op.signal), api.access(channel.id, op.signal)])
      .then(([list, access]) => {
        if (!op.current()) return;
        setRoles(list);
        setPrivate(access.is_private);
        setChosen(new Set(access.role_ids));
      })
      .catch((e: unknown) => {
        if (op.current() && !isAbortError(e)) setLoadError(errorText(e, "Не удалось загрузить доступ"));
      })
      .finally(() => op.finish());
    return () => op.controller.abort();
  }, [channel.id, channel.space_id]);

  const save = async () => {
    if (saving || roles === null) return;
    setSaving(true);
    onBusy?.(true);
    setStatus("");
    setError("");
    const op = guard.begin();
    try {
      const roleIds = isPrivate ? roles.filter((r) => chosen.has(r.id)).map((r) => r.id) : [];
      await api.saveAccess(channel.id, { is_private: isPrivate, role_ids: roleIds });
      if (!op.current()) return;
      setStatus("Права сохранены. Подключения чата перепроверены.");
      onChanged();
    } catch (e) {
      if (op.current()) setError(errorText(e, "Ошибка сохранения"));
    } finally {
      if (op.current()) setSaving(false);
      onBusy?.(false);
      op.finish();
    }
  };

  const disabled = roles === null || saving;
  const toggle = (id: string) => {
    const next = new Set(chosen);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setChosen(next);
    setStatus("");
  };
  return (
    <fieldset class="cs-access" role="group" aria-label="Доступ к каналу" disabled={disabled}>
      <legend>Доступ к каналу</legend>
      <p class="cs-note">В приватный канал входят только выбранные роли и владелец сервера. Модерация сама по себе не обходит приватность.</p>
      {loadError && (
        <p class="zv-dialog-error" role="alert">
          {loadError}
        </p>
      )}
      <label class="cs-check">
        <input
          type="checkbox"
          checked={isPrivate}
          onChange={(e) => {
            setPrivate((e.target as HTMLInputElement).checked);
            setStatus("");
          }}
        />{" "}
        Приватный канал
      </label>
      {isPrivate &&
        roles !== null &&
        (roles.length === 0 ? (
          <p class="cs-note">Сначала создайте роль в настройках сервера. Пока доступ будет только у владельца.</p>
        ) : (
          <ul class="cs-roles">
            {roles.map((role) => (
              <li key={role.id}>
                <label class="cs-check">
                  <input type="checkbox" checked={chosen.has(role.id)} onChange={() => toggle(role.id)} />{" "}
                  <span class="cs-dot" style={{ background: role.color ?? "#8b9aff" }} aria-hidden="true" /> {role.name}
                </label>
              </li>
            ))}
          </ul>
        ))}
      <div class="cs-access-actions">
        <button type="button" class="zv-button" onClick={() => void save()}>
          Сохранить доступ
        </button>
        {status && <span role="status">{status}</span>}
      </div>
      {error && (
        <p class="zv-dialog-error" role="alert">
          {error}
        </p>
      )}
    </fieldset>
  );
}
