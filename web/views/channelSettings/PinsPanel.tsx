// "Закрепы": the channel's pinned messages, read on open and every 10 s; a
// moderator unpins one at a time. Refresh answers that overlap an unpin are
// dropped, so an unpinned message never comes back.
import { LoaderCircle, X } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, isAbortError, useViewOperationGuard, type ChannelRecord, type ChatMessage } from "../../net";
import { DialogFocusTrap } from "../../media/dialogs/DialogFocusTrap";
import { MessageText } from "../messages/MessageRow";
import { ChannelSettingsApi } from "./api";
import { Avatar } from "./ChannelSettingsDialog";

export const PINS_REFRESH_MS = 10_000;
export const NARROW_QUERY = "(max-width: 1180px)";

export interface PinsPanelProps {
  channel: ChannelRecord;
  moderator: boolean;
  refreshKey: number;
  onClose(): void;
  onMessageUpdated(message: ChatMessage): void;
  username?: string;
  api?: Pick<typeof ChannelSettingsApi, "pins" | "unpin">;
}

const DATE = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "short" });

function useNarrow(): boolean {
  const query = typeof window.matchMedia === "function" ? window.matchMedia(NARROW_QUERY) : null;
  const [narrow, setNarrow] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const on = () => setNarrow(query.matches);
    query.addEventListener("change", on);
    return () => query.removeEventListener("change", on);
  }, []);
  return narrow;
}

export function PinsPanel(props: PinsPanelProps) {
  const { channel, moderator } = props;
  const api = props.api ?? ChannelSettingsApi;
  const [pins, setPins] = useState<ChatMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [unpinning, setUnpinning] = useState<string | null>(null);
  const unpins = useRef(0);
  const unpinRunning = useRef(false);
  const guard = useViewOperationGuard();
  const panel = useRef<HTMLElement>(null);
  const narrow = useNarrow();
  DialogFocusTrap(panel, props.onClose, { trapTab: narrow });

  useEffect(() => {
    setLoading(true);
    setPins([]);
    setError("");
    let controller: AbortController | null = null;
    const load = () => {
      controller?.abort();
      const op = guard.begin();
      controller = op.controller;
      const counter = unpins.current;
      api
        .pins(channel.id, op.signal)
        .then((list) => {
          if (!op.current() || unpinRunning.current || unpins.current !== counter) return;
          setPins(list);
          setError("");
          setLoading(false);
        })
        .catch((e: unknown) => {
          if (!op.current() || isAbortError(e)) return;
          setError(errorText(e, "Ошибка загрузки"));
          setLoading(false);
        })
        .finally(() => op.finish());
    };
    load();
    const timer = setInterval(load, PINS_REFRESH_MS);
    return () => {
      clearInterval(timer);
      controller?.abort();
    };
  }, [channel.id, props.refreshKey]);

  const unpin = async (message: ChatMessage) => {
    if (unpinRunning.current) return;
    unpinRunning.current = true;
    unpins.current += 1;
    setUnpinning(message.id);
    setError("");
    const op = guard.begin();
    try {
      const updated = await api.unpin(channel.id, message.id);
      if (!op.current()) return;
      setPins((list) => list.filter((p) => p.id !== message.id));
      props.onMessageUpdated(updated);
    } catch (e) {
      if (op.current()) setError(errorText(e, "Не удалось открепить"));
    } finally {
      unpins.current += 1;
      unpinRunning.current = false;
      if (op.current()) setUnpinning(null);
      op.finish();
    }
  };

  const body = (
    <aside
      ref={panel}
      class={"pins-panel" + (narrow ? " pins-panel--modal" : "")}
      role={narrow ? "dialog" : "complementary"}
      aria-modal={narrow ? "true" : undefined}
      aria-label="Закрепы"
      tabIndex={-1}
    >
      <header class="pins-header">
        <h2>
          Закрепы <span class="pins-channel">#{channel.name}</span>
        </h2>
        <button type="button" class="zv-icon-button" aria-label="Закрыть закрепы" title="Закрыть закрепы" onClick={props.onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      {error && (
        <p class="zv-dialog-error" role="alert">
          {error}
        </p>
      )}
      {loading ? (
        <p class="pins-loading">
          <LoaderCircle size={16} class="spin" aria-hidden="true" /> Загружаем закрепы…
        </p>
      ) : pins.length === 0 ? (
        <div class="pins-empty">
          <h3>Важное — под рукой</h3>
          {error && <p>Не удалось получить сообщения. Попробуем ещё раз автоматически.</p>}
          <p>
            {moderator
              ? "Закрепите сообщение через меню в чате. Оно появится здесь для всех участников."
              : "Здесь появятся сообщения, закреплённые владельцем или модераторами."}
          </p>
        </div>
      ) : (
        <ul class="pins-list">
          {pins.map((pin) => {
            const name = pin.author.display_name || pin.author.username;
            return (
              <li key={pin.id} class="pins-card">
                <div class="pins-card-head">
                  <Avatar name={name} color={pin.author.avatar_color} />
                  <strong>{name}</strong>
                  <time dateTime={pin.created_at}>{DATE.format(new Date(pin.created_at))}</time>
                </div>
                <div class="pins-card-text">
                  <MessageText text={pin.content} username={props.username ?? ""} />
                </div>
                {moderator && (
                  <button
                    type="button"
                    class="zv-button pins-unpin"
                    aria-label={"Открепить сообщение @" + pin.author.username}
                    disabled={unpinning !== null}
                    onClick={() => void unpin(pin)}
                  >
                    Открепить
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
  if (!narrow) return body;
  return (
    <div
      class="pins-scrim"
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      {body}
    </div>
  );
}
