// Everything a message shows besides its text, in a fixed order: the
// forwarded-copy line, kept media, a sticker, a voice note, a video circle,
// the files, the poll, the meet-up and the line of a failed change.
import "./extras.css";
import { Check } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { AccountGuard, errorText, isObject, type ChatMessage } from "../../net";
import { KeptMediaList } from "../../media/circles/KeptMediaCard";
import { MessageVideoCircle } from "../../media/circles/MessageVideoCircle";
import { MessageGallery } from "../../media/attachments/MessageGallery";
import { messageVoiceNote } from "../../media/voice/messageNote";
import { MessageVoiceNote } from "../../media/voice/player";
import { MessageSticker } from "../../media/stickers/MessageSticker";
import { MessageBuiltInSticker } from "../../media/emoji/MessageBuiltInSticker";
import { ExtrasApi } from "./api";
import { downloadMeetupIcs } from "./download";
import {
  attendanceCounts,
  attendFor,
  localTime,
  meetupOver,
  pollFinished,
  pollTally,
  readMeetup,
  readPoll,
  voteFor,
  type Meetup,
  type Poll,
} from "./records";

export const SAVE_FAILED = "Не удалось сохранить";

export interface MessageExtrasProps {
  message: ChatMessage;
  /** The signed-in user; without one the poll and meet-up only show. */
  userId?: string;
  /** The view grants moderation (the author may manage anyway). */
  canModerate?: boolean;
  /** The view's handler for a message the server changed. */
  onUpdate?(message: ChatMessage): void;
}

/** The author label of a forwarded copy, or null when the message is none. */
function forwardedFrom(message: ChatMessage): string | null {
  const origin = message.origin;
  if (!isObject(origin)) return null;
  const label = origin.author_label;
  return typeof label === "string" && label.trim() !== "" && label.length <= 80 ? label : "неизвестный автор";
}

/** One change at a time per message; a result for another account or a gone row is dropped. */
function useChange(onUpdate: ((message: ChatMessage) => void) | undefined) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const live = useRef(true);
  const busy = useRef(false);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const run = (change: () => Promise<ChatMessage>) => {
    if (busy.current) return;
    const snapshot = AccountGuard.snapshot();
    const current = () => live.current && AccountGuard.isCurrent(snapshot);
    busy.current = true;
    setSaving(true);
    setError("");
    change().then(
      (updated) => {
        busy.current = false;
        if (!current()) return;
        setSaving(false);
        onUpdate?.(updated);
      },
      (failure: unknown) => {
        busy.current = false;
        if (!current()) return;
        setSaving(false);
        setError(errorText(failure, SAVE_FAILED));
      },
    );
  };
  return { saving, error, setError, run };
}

export function MessageExtras({ message, userId = "", canModerate = false, onUpdate }: MessageExtrasProps) {
  const voice = messageVoiceNote(message);
  const forwarded = forwardedFrom(message);
  const poll = message.poll == null ? null : readPoll(message.poll);
  const meetup = message.event == null ? null : readMeetup(message.event);
  const manager = canModerate || (userId !== "" && message.author.id === userId);
  const change = useChange(onUpdate);
  const interactive = userId !== "" && onUpdate !== undefined;
  return (
    <>
      {forwarded !== null && <p class="message-forwarded">Пересланная копия · {forwarded}</p>}
      <KeptMediaList value={message.retained_media} />
      {message.custom_sticker != null && <MessageSticker message={message} />}
      {message.sticker_id && <MessageBuiltInSticker id={message.sticker_id} />}
      {voice.note && <MessageVoiceNote note={voice.note} identity={message.id} />}
      <MessageVideoCircle message={message} />
      {voice.files.length > 0 && <MessageGallery attachments={voice.files} />}
      {poll && (
        <PollCard
          poll={poll}
          userId={userId}
          manager={manager}
          disabled={change.saving || !interactive}
          onVote={(optionId) => change.run(() => ExtrasApi.vote(message, poll.id, optionId))}
          onClose={() => change.run(() => ExtrasApi.closePoll(message, poll.id))}
        />
      )}
      {meetup && (
        <MeetupCard
          meetup={meetup}
          userId={userId}
          manager={manager}
          disabled={change.saving || !interactive}
          onAttend={(status) => change.run(() => ExtrasApi.attend(message, meetup.id, status))}
          onCancel={() => change.run(() => ExtrasApi.cancelMeetup(message, meetup.id))}
          onError={change.setError}
        />
      )}
      {change.error && (
        <p class="message-extras-error" role="alert">
          {change.error}
        </p>
      )}
    </>
  );
}

interface PollCardProps {
  poll: Poll;
  userId: string;
  manager: boolean;
  disabled: boolean;
  onVote(optionId: string | null): void;
  onClose(): void;
}

export function PollCard({ poll, userId, manager, disabled, onVote, onClose }: PollCardProps) {
  const finished = pollFinished(poll, Date.now());
  const tally = pollTally(poll, userId);
  return (
    <section class={finished ? "poll-card finished" : "poll-card"} aria-label={"Опрос: " + poll.question}>
      <p class="extras-kicker">{finished ? "ЗАВЕРШЁННЫЙ ОПРОС" : "ОПРОС"}</p>
      <h4 class="extras-title">{poll.question}</h4>
      <div class="poll-options">
        {tally.options.map((t) => (
          <button
            key={t.option.id}
            type="button"
            class={t.mine ? "poll-option mine" : "poll-option"}
            aria-pressed={t.mine}
            disabled={disabled || finished}
            onClick={() => onVote(voteFor(t.option.id, tally.mine))}
          >
            <span class="poll-bar" style={{ width: t.share + "%" }} aria-hidden="true" />
            <span class="poll-tick" aria-hidden="true">
              {t.mine && <Check size={14} />}
            </span>
            <span class="poll-label">{t.option.label}</span>
            <span class="poll-count">
              {t.votes} · {t.share}%
            </span>
          </button>
        ))}
      </div>
      <footer class="extras-footer">
        <span>{tally.total} голосов · один вариант</span>
        <span>Голоса видны участникам · до {localTime(poll.closes_at)}</span>
        {manager && !finished && (
          <button type="button" class="extras-manage" disabled={disabled} onClick={onClose}>
            Завершить
          </button>
        )}
      </footer>
    </section>
  );
}

interface MeetupCardProps {
  meetup: Meetup;
  userId: string;
  manager: boolean;
  disabled: boolean;
  onAttend(status: "going" | "interested" | null): void;
  onCancel(): void;
  onError(text: string): void;
}

export function MeetupCard({ meetup, userId, manager, disabled, onAttend, onCancel, onError }: MeetupCardProps) {
  const over = meetupOver(meetup, Date.now());
  const counts = attendanceCounts(meetup, userId);
  const off = disabled || over;
  return (
    <section class={meetup.cancelled ? "meetup-card cancelled" : "meetup-card"} aria-label={"Встреча: " + meetup.title}>
      <p class="extras-kicker">{meetup.cancelled ? "ВСТРЕЧА ОТМЕНЕНА" : "ИГРОВАЯ ВСТРЕЧА"}</p>
      <h4 class="extras-title">{meetup.title}</h4>
      {meetup.game && <p class="meetup-game">{meetup.game}</p>}
      {meetup.description && <p class="meetup-description">{meetup.description}</p>}
      <p class="meetup-when">
        {localTime(meetup.starts_at)} · {meetup.duration_minutes} мин
      </p>
      <p class="meetup-counts">
        {counts.going}
        {meetup.capacity > 0 ? " / " + meetup.capacity : ""} идут · {counts.interested} интересуются
      </p>
      <div class="meetup-actions">
        <button type="button" aria-pressed={counts.mine === "going"} disabled={off} onClick={() => onAttend(attendFor("going", counts.mine))}>
          Участвовать
        </button>
        <button type="button" aria-pressed={counts.mine === "interested"} disabled={off} onClick={() => onAttend(attendFor("interested", counts.mine))}>
          Интересно
        </button>
        <button
          type="button"
          onClick={() => {
            onError("");
            const refused = downloadMeetupIcs(meetup);
            if (refused) onError(refused);
          }}
        >
          В календарь
        </button>
        {manager && !over && (
          <button type="button" class="extras-manage danger" disabled={disabled} onClick={onCancel}>
            Отменить встречу
          </button>
        )}
      </div>
    </section>
  );
}
