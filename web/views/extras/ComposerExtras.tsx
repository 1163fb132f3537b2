// The composer's poll and meet-up: the two tool buttons, their panels and the
// draft the composer adds to the message body.
import { ChartBar, CalendarPlus, Plus, X } from "lucide-preact";
import "./extras.css";
import { useState } from "preact/hooks";
import type { MeetupDraft, PollDraft } from "../composer/composer";
import { CAPACITY_MAX, POLL_OPTIONS_MAX } from "./records";

export type RichMode = "poll" | "event";

export const POLL_HOURS = [
  { hours: 1, label: "1 час" },
  { hours: 24, label: "24 часа" },
  { hours: 168, label: "7 дней" },
] as const;

export const MEETUP_DURATION_MIN = 15;
export const MEETUP_DURATION_MAX = 1440;

const freshPoll = (): PollDraft => ({ question: "", options: ["", ""], hours: 24 });
const freshMeetup = (): MeetupDraft => ({ title: "", game: "", description: "", start: "", durationMinutes: 120, capacity: 0 });

export interface RichDraft {
  mode: RichMode | null;
  poll: PollDraft;
  meetup: MeetupDraft;
  toggle(mode: RichMode): void;
  setPoll(poll: PollDraft): void;
  setMeetup(meetup: MeetupDraft): void;
  clear(): void;
  /** What the body gets: the open panel's draft only. */
  body: { poll: PollDraft | null; meetup: MeetupDraft | null };
  fingerprint: unknown;
}

export function useRichDraft(): RichDraft {
  const [mode, setMode] = useState<RichMode | null>(null);
  const [poll, setPoll] = useState(freshPoll);
  const [meetup, setMeetup] = useState(freshMeetup);
  return {
    mode,
    poll,
    meetup,
    toggle: (next) => setMode((open) => (open === next ? null : next)),
    setPoll,
    setMeetup,
    clear: () => {
      setMode(null);
      setPoll(freshPoll());
      setMeetup(freshMeetup());
    },
    body: { poll: mode === "poll" ? poll : null, meetup: mode === "event" ? meetup : null },
    fingerprint: [mode, poll, meetup],
  };
}

/** A whole number within [min, max]; anything else keeps the old value. */
function wholeIn(text: string, min: number, max: number, old: number): number {
  if (!/^\d{1,5}$/.test(text)) return old;
  return Math.min(max, Math.max(min, Number(text)));
}

export function RichTools({ draft, disabled }: { draft: RichDraft; disabled: boolean }) {
  return (
    <>
      <button
        type="button"
        class="composer-attach composer-poll"
        aria-label="Создать опрос"
        title="Опрос"
        aria-pressed={draft.mode === "poll"}
        disabled={disabled}
        onClick={() => draft.toggle("poll")}
      >
        <ChartBar size={18} aria-hidden="true" />
      </button>
      <button
        type="button"
        class="composer-attach composer-meetup"
        aria-label="Создать игровую встречу"
        title="Игровая встреча"
        aria-pressed={draft.mode === "event"}
        disabled={disabled}
        onClick={() => draft.toggle("event")}
      >
        <CalendarPlus size={18} aria-hidden="true" />
      </button>
    </>
  );
}

export function RichPanel({ draft, disabled }: { draft: RichDraft; disabled: boolean }) {
  if (draft.mode === "poll") return <PollPanel draft={draft} disabled={disabled} />;
  if (draft.mode === "event") return <MeetupPanel draft={draft} disabled={disabled} />;
  return null;
}

function PollPanel({ draft, disabled }: { draft: RichDraft; disabled: boolean }) {
  const poll = draft.poll;
  const setOption = (i: number, value: string) => draft.setPoll({ ...poll, options: poll.options.map((o, k) => (k === i ? value : o)) });
  return (
    <section class="composer-rich" aria-label="Создание опроса">
      <header class="composer-rich-head">
        <h3>Новый опрос</h3>
        <button type="button" class="composer-rich-close" aria-label="Отменить создание" title="Отменить создание" onClick={draft.clear}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <label class="composer-rich-field">
        <span>Вопрос</span>
        <input value={poll.question} maxLength={200} disabled={disabled} onInput={(e) => draft.setPoll({ ...poll, question: e.currentTarget.value })} />
      </label>
      {poll.options.map((option, i) => (
        <div class="composer-rich-option" key={i}>
          <label class="composer-rich-field">
            <span>Вариант {i + 1}</span>
            <input value={option} maxLength={100} disabled={disabled} onInput={(e) => setOption(i, e.currentTarget.value)} />
          </label>
          {poll.options.length > 2 && (
            <button
              type="button"
              aria-label={"Удалить вариант " + (i + 1)}
              title={"Удалить вариант " + (i + 1)}
              disabled={disabled}
              onClick={() => draft.setPoll({ ...poll, options: poll.options.filter((_, k) => k !== i) })}
            >
              <X size={14} aria-hidden="true" />
            </button>
          )}
        </div>
      ))}
      {poll.options.length < POLL_OPTIONS_MAX && (
        <button type="button" class="composer-rich-add" disabled={disabled} onClick={() => draft.setPoll({ ...poll, options: [...poll.options, ""] })}>
          <Plus size={14} aria-hidden="true" /> Добавить вариант
        </button>
      )}
      <label class="composer-rich-field">
        <span>Завершится через</span>
        <select value={String(poll.hours)} disabled={disabled} onChange={(e) => draft.setPoll({ ...poll, hours: Number(e.currentTarget.value) })}>
          {POLL_HOURS.map((h) => (
            <option key={h.hours} value={String(h.hours)}>
              {h.label}
            </option>
          ))}
        </select>
      </label>
      <p class="composer-rich-note">Один вариант на участника. Голос можно изменить; голоса видны участникам.</p>
    </section>
  );
}

function MeetupPanel({ draft, disabled }: { draft: RichDraft; disabled: boolean }) {
  const m = draft.meetup;
  const set = (change: Partial<MeetupDraft>) => draft.setMeetup({ ...m, ...change });
  return (
    <section class="composer-rich" aria-label="Создание игровой встречи">
      <header class="composer-rich-head">
        <h3>Новая игровая встреча</h3>
        <button type="button" class="composer-rich-close" aria-label="Отменить создание" title="Отменить создание" onClick={draft.clear}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <label class="composer-rich-field">
        <span>Название</span>
        <input value={m.title} maxLength={100} disabled={disabled} onInput={(e) => set({ title: e.currentTarget.value })} />
      </label>
      <label class="composer-rich-field">
        <span>Игра</span>
        <input value={m.game} maxLength={100} disabled={disabled} onInput={(e) => set({ game: e.currentTarget.value })} />
      </label>
      <label class="composer-rich-field">
        <span>Описание</span>
        <textarea value={m.description} maxLength={500} rows={2} disabled={disabled} onInput={(e) => set({ description: e.currentTarget.value })} />
      </label>
      <div class="composer-rich-row">
        <label class="composer-rich-field">
          <span>Начало · ваше местное время</span>
          <input type="datetime-local" value={m.start} disabled={disabled} onInput={(e) => set({ start: e.currentTarget.value })} />
        </label>
        <label class="composer-rich-field">
          <span>Длительность, мин</span>
          <input
            type="number"
            min={MEETUP_DURATION_MIN}
            max={MEETUP_DURATION_MAX}
            value={m.durationMinutes}
            disabled={disabled}
            onChange={(e) => set({ durationMinutes: wholeIn(e.currentTarget.value, MEETUP_DURATION_MIN, MEETUP_DURATION_MAX, m.durationMinutes) })}
          />
        </label>
        <label class="composer-rich-field">
          <span>Мест · 0 без лимита</span>
          <input
            type="number"
            min={0}
            max={CAPACITY_MAX}
            value={m.capacity}
            disabled={disabled}
            onChange={(e) => set({ capacity: wholeIn(e.currentTarget.value, 0, CAPACITY_MAX, m.capacity) })}
          />
        </label>
      </div>
      <p class="composer-rich-note">Автор записывается автоматически. Напоминание появится за 15 минут, если приложение открыто.</p>
    </section>
  );
}
