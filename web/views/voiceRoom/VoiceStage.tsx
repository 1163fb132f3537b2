// A voice channel's stage: the welcome with its join button, or, while in the
// call, the room activity, the participants' cards, the toolbar and the
// soundboard. The call itself is the workspace's one engine.
import "./voiceRoom.css";
import { useEffect, useState } from "preact/hooks";
import type { CallEngine } from "../../calls";
import type { ChannelRecord, UserRecord } from "../../net";
import { useWorkspaceCallsContext, type WorkspaceCalls } from "../calls";
import { STATUS_MAX, STATUS_PRESETS } from "./activity";
import { SoundboardDock } from "./SoundboardDock";
import { useRoomActivity, type RoomActivity } from "./useRoomActivity";
import { WatchPanel } from "./WatchPanel";

export const CONNECT_REFUSED = "Ваша роль не разрешает подключение к голосу";
export const SHARE_REFUSED = "Ваша роль не разрешает демонстрацию";

const PALETTE = ["#5865f2", "#3ba55c", "#faa61a", "#ed4245", "#eb459e", "#1abc9c", "#9b59b6", "#e67e22"];

/** A member's colour, the same on every device. */
export function memberColour(identity: string): string {
  let h = 0;
  for (const ch of identity) h = (h * 31 + ch.codePointAt(0)!) | 0;
  return PALETTE[Math.abs(h) % PALETTE.length];
}

export const initials = (name: string) => [...name.trim()].slice(0, 2).join("").toUpperCase() || "?";

type Engine = Partial<Pick<CallEngine, "toggleCamera" | "flipCamera">>;

function StatusForm(props: { activity: RoomActivity; onClose(): void }) {
  const [text, setText] = useState(props.activity.state?.status ?? "");
  const blank = text.trim() === "";
  const save = async () => {
    if (await props.activity.write({ kind: "status", text })) props.onClose();
  };
  return (
    <form class="room-status-form" aria-label="Статус комнаты" onSubmit={(e) => (e.preventDefault(), void save())}>
      <input value={text} maxLength={STATUS_MAX} placeholder="Чем заняты?" aria-label="Статус комнаты" onInput={(e) => setText(e.currentTarget.value)} />
      <div class="room-presets">
        {STATUS_PRESETS.map((p) => (
          <button type="button" key={p} class="room-chip" onClick={() => setText(p)}>
            {p}
          </button>
        ))}
      </div>
      <button type="submit" class="room-chip primary" disabled={props.activity.busy}>
        {blank ? "Убрать статус" : "Сохранить на 2 часа"}
      </button>
    </form>
  );
}

function ActivityPanel(props: { channel: ChannelRecord; user: UserRecord; calls: WorkspaceCalls }) {
  const [videoLoaded, setVideoLoaded] = useState(false);
  const activity = useRoomActivity(props.channel.id, videoLoaded);
  const [form, setForm] = useState(false);
  const [watching, setWatching] = useState(false);
  const state = activity.state;
  const nameOf = (identity: string) => props.calls.state.participants.find((p) => p.identity === identity)?.name ?? "участник";
  return (
    <section class="room-activity" aria-label="Активность комнаты">
      <div class="room-activity-head">
        <button type="button" class="room-chip" aria-expanded={form} onClick={() => setForm(!form)}>
          {state?.status || "Статус комнаты"}
        </button>
        <button type="button" class={"room-chip" + (state?.watch ? " live" : "")} aria-expanded={watching} onClick={() => setWatching(true)}>
          {state?.watch ? "Идёт просмотр" : "Смотреть вместе"}
        </button>
      </div>
      {form && <StatusForm activity={activity} onClose={() => setForm(false)} />}
      {activity.error && <p class="room-error" role="alert">{activity.error}</p>}
      {watching && (
        <WatchPanel
          channelId={props.channel.id}
          userId={props.user.id}
          activity={activity}
          nameOf={nameOf}
          onVideo={setVideoLoaded}
          onClose={() => {
            setWatching(false);
            setVideoLoaded(false);
          }}
        />
      )}
    </section>
  );
}

function ShareView(props: { calls: WorkspaceCalls; shareId: string; onClose(): void }) {
  const share = props.calls.state.screenShares.find((s) => s.id === props.shareId);
  const [el, setEl] = useState<HTMLVideoElement | null>(null);
  useEffect(() => {
    if (!share || !el) return;
    share.track.attach(el);
    return () => share.track.detach(el);
  }, [share?.track, el]);
  useEffect(() => {
    if (!share) props.onClose();
  }, [share]);
  if (!share) return null;
  return (
    <div class="room-share">
      <video ref={setEl} autoPlay playsInline muted aria-label={(share.source === "camera" ? "Камера " : "Экран ") + share.name} />
      <button type="button" class="room-chip" onClick={props.onClose}>
        Закрыть
      </button>
    </div>
  );
}

function Connected(props: { channel: ChannelRecord; user: UserRecord; calls: WorkspaceCalls }) {
  const { calls, channel } = props;
  const s = calls.state;
  const [shareId, setShareId] = useState<string | null>(null);
  const canShare = channel.permissions?.share_screen !== false;
  const engine = calls.engine as unknown as Engine;
  return (
    <div class="room-connected">
      <ActivityPanel channel={channel} user={props.user} calls={calls} />
      {shareId && <ShareView calls={calls} shareId={shareId} onClose={() => setShareId(null)} />}
      <ul class="room-cards" aria-label="Участники">
        {s.participants.map((p) => (
          <li key={p.identity} class={"room-card" + (p.isSpeaking ? " speaking" : "")}>
            <span class="room-avatar" style={{ background: memberColour(p.identity) }} aria-hidden="true">
              {initials(p.name)}
            </span>
            <span class="room-card-name">
              {p.name}
              {p.isLocal && <span class="room-you"> вы</span>}
            </span>
            {p.muted && (
              <span class="room-muted" aria-label="Микрофон выключен" title="Микрофон выключен">
                🔇
              </span>
            )}
            {s.screenShares
              .filter((sh) => sh.participantIdentity === p.identity)
              .map((sh) => (
                <button type="button" key={sh.id} class="room-live" aria-label={(sh.source === "camera" ? "Камера " : "Экран ") + p.name} onClick={() => setShareId(sh.id)}>
                  LIVE
                </button>
              ))}
            {!p.isLocal && (
              <label class="room-volume">
                <input
                  type="range"
                  min={0}
                  max={200}
                  step={5}
                  aria-label={"Громкость " + p.name}
                  value={Math.round(p.volume * 100)}
                  onInput={(e) => calls.engine.setParticipantVolume(p.identity, Number(e.currentTarget.value) / 100)}
                />
              </label>
            )}
          </li>
        ))}
      </ul>
      <div class="room-toolbar" role="toolbar" aria-label="Управление звонком">
        <button type="button" class={"room-tool" + (s.muted ? " danger" : "")} aria-pressed={s.muted} onClick={() => void calls.engine.toggleMute()}>
          {s.muted ? "Включить микрофон" : "Выключить микрофон"}
        </button>
        <button type="button" class={"room-tool" + (s.deafened ? " danger" : "")} aria-pressed={s.deafened} onClick={() => void calls.engine.toggleDeafen()}>
          {s.deafened ? "Включить звук" : "Заглушить звук"}
        </button>
        <button type="button" class="room-tool" aria-pressed={s.cameraEnabled} disabled={s.cameraBusy || !canShare || !engine.toggleCamera} onClick={() => void engine.toggleCamera?.()}>
          {s.cameraEnabled ? "Выключить камеру" : "Камера"}
        </button>
        {s.cameraEnabled && engine.flipCamera && (
          <button type="button" class="room-tool" onClick={() => void engine.flipCamera?.()}>
            Сменить камеру
          </button>
        )}
        <button
          type="button"
          class={"room-tool" + (s.screenSharing ? " active" : "")}
          aria-pressed={s.screenSharing}
          disabled={s.screenShareBusy}
          title={canShare ? undefined : SHARE_REFUSED}
          onClick={() => calls.screenShare(canShare)}
        >
          {s.screenShareBusy ? "Запускаем…" : "Экран"}
        </button>
        <SoundboardDock channelId={channel.id} accountId={props.user.id} deafened={s.deafened} outputGain={calls.audio.outputGain} />
        <button type="button" class="room-tool danger" onClick={() => calls.hangUp()}>
          Отключиться от голоса
        </button>
      </div>
    </div>
  );
}

export function VoiceStage(props: { channel: ChannelRecord; user: UserRecord; chatOpen?: boolean; onToggleChat?(): void }) {
  const calls = useWorkspaceCallsContext();
  const { channel } = props;
  if (!calls) return null;
  const s = calls.state;
  const here = s.channelId === channel.id;
  const connected = here && s.connected;
  const connecting = here && s.connecting && !s.connected;
  const inside = calls.voicePresence.get(channel.id) ?? [];
  const mayConnect = channel.permissions?.connect !== false;
  return (
    <section class="voice-stage" aria-label={"Голосовой канал " + channel.name}>
      <header class="voice-stage-head">
        <div>
          <h2>{channel.name}</h2>
          <p class="room-note">{channel.topic || "Голосовая комната"}</p>
        </div>
        <div class="voice-stage-actions">
          {connected && <span class="voice-stage-badge">{s.reconnecting ? "Переподключение…" : "В голосовом"}</span>}
          {props.onToggleChat && (
            <button type="button" class={"room-chip" + (props.chatOpen ? " primary" : "")} aria-pressed={props.chatOpen === true} onClick={props.onToggleChat}>
              Чат голосового канала
            </button>
          )}
        </div>
      </header>
      {connected ? (
        <Connected channel={channel} user={props.user} calls={calls} />
      ) : (
        <div class="voice-stage-welcome">
          <p class="voice-stage-kicker">ВСТРЕЧАЕМСЯ В ZANVO</p>
          <h3>{channel.name}</h3>
          <p>{inside.length > 0 ? "В комнате: " + inside.map((m) => m.name).join(", ") : "Сейчас здесь тихо. Заходите — друзья смогут присоединиться."}</p>
          <button
            type="button"
            class="room-chip primary"
            disabled={!mayConnect || connecting}
            title={mayConnect ? undefined : CONNECT_REFUSED}
            onClick={() => void calls.joinChannel(channel)}
          >
            {connecting ? "Подключаемся…" : "Присоединиться к голосовому каналу"}
          </button>
          {!mayConnect && <p class="room-note">{CONNECT_REFUSED}</p>}
          <p class="room-note">Текстовый чат доступен и без подключения к голосу.</p>
        </div>
      )}
    </section>
  );
}
