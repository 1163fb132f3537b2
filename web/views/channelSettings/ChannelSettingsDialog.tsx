// "НАСТРОЙКИ КАНАЛА": name, category, description and slow mode; for the
// owner also the access by roles and the community's moderators. One request
// at a time, and the dialog stays while it runs.
import "./channelSettings.css";
import { LoaderCircle, X } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import { errorText, useViewOperationGuard, type CategoryRecord, type ChannelRecord, type SpaceMember } from "../../net";
import { DialogFocusTrap } from "../../media/dialogs/DialogFocusTrap";
import { AccessEditor } from "./AccessEditor";
import { ChannelSettingsApi } from "./api";
import { formFields, formOf, isChanged, NAME_MAX, TOPIC_MAX, type ChannelForm } from "./form";
import { SLOWMODE_MAX, SLOWMODE_PRESETS, slowmodeText } from "./permissions";

export interface ChannelSettingsDialogProps {
  channel: ChannelRecord;
  members: readonly SpaceMember[];
  owner: boolean;
  categories: readonly CategoryRecord[];
  onChannelUpdated(channel: ChannelRecord): void;
  onMembersReload(): void;
  onClose(): void;
  /** Tests give fakes. */
  api?: Pick<typeof ChannelSettingsApi, "updateChannel" | "setModerator" | "roles" | "access" | "saveAccess">;
}

type Tab = "channel" | "moderators";

export const memberName = (m: SpaceMember) => m.user.display_name || m.user.username;

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const letters = words.length > 1 ? [words[0], words[1]].map((w) => Array.from(w)[0]) : Array.from(words[0] ?? "").slice(0, 2);
  return letters.join("").toUpperCase();
}

export function Avatar({ name, color }: { name: string; color: string | null | undefined }) {
  return (
    <span class="cs-avatar" style={{ background: color ?? "#5865f2" }} aria-hidden="true">
      {initials(name)}
    </span>
  );
}

export function ChannelSettingsDialog(props: ChannelSettingsDialogProps) {
  const { channel, owner } = props;
  const api = props.api ?? ChannelSettingsApi;
  const [tab, setTab] = useState<Tab>("channel");
  const [form, setForm] = useState<ChannelForm>(() => formOf(channel));
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [moderatorBusy, setModeratorBusy] = useState(false);
  /** The values the server accepted here, over the members' records. */
  const [moderators, setModerators] = useState<ReadonlyMap<string, boolean>>(new Map());
  const busy = useRef(false);
  const guard = useViewOperationGuard();
  const dialog = useRef<HTMLDivElement>(null);
  const [accessBusy, setAccessBusy] = useState(false);
  const accessRunning = useRef(false);
  const running = saving || moderatorBusy || accessBusy;
  const close = () => {
    if (!busy.current && !accessRunning.current) props.onClose();
  };
  DialogFocusTrap(dialog, close);

  const changed = isChanged(form, channel);
  const fields = formFields(form);
  const edit = (patch: Partial<ChannelForm>) => {
    setForm({ ...form, ...patch });
    setStatus("");
  };

  const save = async () => {
    if (busy.current || accessRunning.current || !changed || !fields) return;
    busy.current = true;
    setSaving(true);
    setError("");
    setStatus("");
    const op = guard.begin();
    try {
      const updated = await api.updateChannel(channel.id, fields);
      if (!op.current()) return;
      props.onChannelUpdated(updated);
      setForm(formOf(updated));
      setStatus("Изменения сохранены");
    } catch (e) {
      if (op.current()) setError(errorText(e, "Не удалось сохранить"));
    } finally {
      busy.current = false;
      if (op.current()) setSaving(false);
      op.finish();
    }
  };

  const setModerator = async (member: SpaceMember, value: boolean) => {
    if (busy.current || accessRunning.current) return;
    busy.current = true;
    setModeratorBusy(true);
    setError("");
    setStatus("");
    const op = guard.begin();
    try {
      await api.setModerator(channel.space_id, member.user.id, value);
      if (!op.current()) return;
      setModerators(new Map(moderators).set(member.user.id, value));
      props.onMembersReload();
      setStatus("Права участника обновлены");
    } catch (e) {
      if (op.current()) setError(errorText(e, "Не удалось изменить права"));
    } finally {
      busy.current = false;
      if (op.current()) setModeratorBusy(false);
      op.finish();
    }
  };

  const others = props.members.filter((m) => m.role !== "owner");
  const footer = saving ? null : status || (changed ? "Есть несохранённые изменения" : "Все изменения сохранены");

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div class="zv-dialog cs-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="cs-title">
        <button type="button" class="zv-dialog-close" aria-label="Закрыть настройки" title="Закрыть настройки" disabled={running} onClick={close}>
          <X size={18} aria-hidden="true" />
        </button>
        <p class="zv-dialog-eyebrow">НАСТРОЙКИ КАНАЛА</p>
        <h2 id="cs-title" class="zv-dialog-title">
          #{channel.name}
        </h2>
        {owner && (
          <nav class="cs-tabs" aria-label="Разделы настроек">
            {(["channel", "moderators"] as const).map((t) => (
              <button
                key={t}
                type="button"
                class={"cs-tab" + (tab === t ? " active" : "")}
                aria-current={tab === t ? "page" : undefined}
                disabled={running}
                onClick={() => {
                  setTab(t);
                  setError("");
                  setStatus("");
                }}
              >
                {t === "channel" ? "Канал" : "Модераторы сервера"}
              </button>
            ))}
          </nav>
        )}
        <div class="cs-body">
          {tab === "channel" ? (
            <form
              class="cs-form"
              onSubmit={(e) => {
                e.preventDefault();
                void save();
              }}
            >
              {owner && (
                <AccessEditor
                  channel={channel}
                  onChanged={props.onMembersReload}
                  onBusy={(b) => {
                    accessRunning.current = b;
                    setAccessBusy(b);
                  }}
                  api={api}
                />
              )}
              <fieldset class="cs-fieldset" disabled={saving}>
                <label class="cs-field">
                  <span>Название</span>
                  <input
                    value={form.name}
                    required
                    minLength={2}
                    maxLength={NAME_MAX}
                    onInput={(e) => edit({ name: (e.target as HTMLInputElement).value })}
                  />
                </label>
                <label class="cs-field">
                  <span>Категория</span>
                  <select value={form.categoryId ?? ""} onChange={(e) => edit({ categoryId: (e.target as HTMLSelectElement).value || null })}>
                    <option value="">Без категории</option>
                    {props.categories.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.name}
                      </option>
                    ))}
                  </select>
                </label>
                <label class="cs-field">
                  <span>Описание канала</span>
                  <small>Коротко расскажите, о чём здесь общаются. Описание появится в шапке.</small>
                  <textarea
                    value={form.topic}
                    maxLength={TOPIC_MAX}
                    rows={3}
                    placeholder="Например: общение, новости и планы на вечер"
                    onInput={(e) => edit({ topic: (e.target as HTMLTextAreaElement).value })}
                  />
                  <small class="cs-counter">{form.topic.length} / 300</small>
                </label>
                <div class="cs-field" role="group" aria-label="Медленный режим">
                  <span>Медленный режим</span>
                  <small>Пауза между сообщениями одного участника.</small>
                  <div class="cs-presets">
                    {SLOWMODE_PRESETS.map((seconds) => (
                      <button
                        key={seconds}
                        type="button"
                        class={"cs-chip" + (form.preset === seconds ? " active" : "")}
                        aria-pressed={form.preset === seconds}
                        onClick={() => edit({ preset: seconds })}
                      >
                        {slowmodeText(seconds)}
                      </button>
                    ))}
                    <button
                      type="button"
                      class={"cs-chip" + (form.preset === null ? " active" : "")}
                      aria-pressed={form.preset === null}
                      onClick={() => edit({ preset: null })}
                    >
                      Свой интервал
                    </button>
                  </div>
                  {form.preset === null && (
                    <label class="cs-custom">
                      Секунды{" "}
                      <input
                        type="number"
                        min={0}
                        max={SLOWMODE_MAX}
                        step={1}
                        required
                        value={form.custom}
                        onInput={(e) => edit({ custom: (e.target as HTMLInputElement).value })}
                      />{" "}
                      <small>от 0 до 3600</small>
                    </label>
                  )}
                  <small>Владелец и модераторы пишут без задержки.</small>
                </div>
              </fieldset>
              {error && (
                <p class="zv-dialog-error" role="alert">
                  {error}
                </p>
              )}
              <div class="cs-footer">
                <span class="cs-footer-status" role="status">
                  {saving ? (
                    <>
                      <LoaderCircle size={14} class="spin" aria-hidden="true" /> Сохраняем…
                    </>
                  ) : (
                    footer
                  )}
                </span>
                <button type="submit" class="zv-button zv-button--primary" disabled={!changed || !fields || running}>
                  Сохранить
                </button>
                <button type="button" class="zv-button" disabled={running} onClick={close}>
                  Закрыть
                </button>
              </div>
            </form>
          ) : (
            <section class="cs-moderators">
              <h3>Модераторы сервера</h3>
              <p class="cs-note">
                Эти права действуют во всех каналах сервера: создание и настройка каналов, закрепление и удаление сообщений. Доступа к админке платформы они не дают.
              </p>
              {others.length === 0 ? (
                <p class="cs-note">Пока нет других участников. Пригласите людей на сервер, чтобы назначить модераторов.</p>
              ) : (
                <ul class="cs-members">
                  {others.map((m) => {
                    const checked = moderators.get(m.user.id) ?? m.can_moderate;
                    return (
                      <li key={m.user.id} class="cs-member">
                        <Avatar name={memberName(m)} color={m.user.avatar_color} />
                        <span class="cs-member-name">{memberName(m)}</span>
                        <span class="cs-member-nick">@{m.user.username}</span>
                        <input
                          type="checkbox"
                          aria-label={"Модератор @" + m.user.username}
                          checked={checked}
                          disabled={running}
                          onClick={(e) => {
                            // The box shows the new value only once the server took it.
                            e.preventDefault();
                            void setModerator(m, !checked);
                          }}
                        />
                      </li>
                    );
                  })}
                </ul>
              )}
              {error && (
                <p class="zv-dialog-error" role="alert">
                  {error}
                </p>
              )}
              <div class="cs-footer">
                <span class="cs-footer-status" role="status">
                  {moderatorBusy ? (
                    <>
                      <LoaderCircle size={14} class="spin" aria-hidden="true" /> Сохраняем…
                    </>
                  ) : (
                    status || "Все изменения сохранены"
                  )}
                </span>
                <button type="button" class="zv-button" disabled={running} onClick={close}>
                  Закрыть
                </button>
              </div>
            </section>
          )}
        </div>
      </div>
    </div>
  );
}
