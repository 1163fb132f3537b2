// The soundboard dock of a connected community voice channel: the room's
// sounds to play for everyone, and the plays of the others heard here.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, listCommunityAssets, readAssetScope, type CommunityAssetRecord } from "../../net";
import { fetchSound, PlayGate, playForRoom, readSoundboardSettings, SoundboardFilter, soundLevel, writeSoundboardSettings, type SoundboardSettings } from "./soundboard";

export const SOUNDS_LOAD_FAILED = "Не удалось загрузить звуки";
export const SOUND_PLAY_FAILED = "Не удалось запустить звук";

export interface SoundboardDockProps {
  channelId: string;
  accountId: string;
  deafened: boolean;
  outputGain: number;
}

export function SoundboardDock(props: SoundboardDockProps) {
  const [settings, setSettings] = useState<SoundboardSettings>(() => readSoundboardSettings(props.accountId));
  const [open, setOpen] = useState(false);
  const [sounds, setSounds] = useState<CommunityAssetRecord[] | null>(null);
  const [error, setError] = useState("");
  const [playError, setPlayError] = useState("");
  const [playing, setPlaying] = useState(false);
  const gate = useRef(new PlayGate());
  const filter = useRef(new SoundboardFilter());
  const audio = useRef<HTMLAudioElement | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  useEffect(() => setSettings(readSoundboardSettings(props.accountId)), [props.accountId]);

  const change = (next: SoundboardSettings) => {
    setSettings(next);
    writeSoundboardSettings(props.accountId, next);
  };

  const stopSound = () => {
    const a = audio.current;
    audio.current = null;
    if (a) {
      a.pause();
      URL.revokeObjectURL(a.src);
      a.removeAttribute("src");
    }
  };

  // Disabling, deafening or leaving stops what plays; the level follows.
  useEffect(() => {
    if (!settings.enabled || props.deafened) stopSound();
    else if (audio.current) audio.current.volume = soundLevel(settings.volume, props.outputGain);
  }, [settings.enabled, settings.volume, props.deafened, props.outputGain]);
  useEffect(() => stopSound, [props.channelId]);

  useEffect(() => {
    let hearing = 0;
    const onPlay = (e: Event) => {
      const { channelId, deafened } = latest.current;
      const s = settingsRef.current;
      if (!s.enabled || deafened) return;
      const play = filter.current.accept((e as CustomEvent).detail, channelId, Date.now());
      if (!play) return;
      const mine = ++hearing;
      fetchSound(play.spaceId, play.assetId).then(
        (blob) => {
          const now = latest.current;
          if (mine !== hearing || now.channelId !== channelId || now.deafened || !settingsRef.current.enabled) return;
          stopSound();
          const a = new Audio(URL.createObjectURL(blob));
          a.dataset.soundboard = play.assetId;
          a.volume = soundLevel(settingsRef.current.volume, now.outputGain);
          audio.current = a;
          a.onended = () => audio.current === a && stopSound();
          void a.play().catch(() => audio.current === a && stopSound());
        },
        () => {
          /* a sound that fails its check is never played */
        },
      );
    };
    window.addEventListener("zanvo:soundboard", onPlay);
    return () => window.removeEventListener("zanvo:soundboard", onPlay);
  }, []);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setError("");
    setSounds(null);
    readAssetScope(props.channelId)
      .then((spaceId) => listCommunityAssets(spaceId, "sound"))
      .then(
        (list) => live && setSounds(list),
        (e) => live && setError(errorText(e, SOUNDS_LOAD_FAILED)),
      );
    return () => {
      live = false;
    };
  }, [open, props.channelId]);

  const playRoom = (sound: CommunityAssetRecord) => {
    if (!gate.current.take(Date.now())) return;
    setPlaying(true);
    setPlayError("");
    playForRoom(props.channelId, sound.id)
      .catch((e) => setPlayError(errorText(e, SOUND_PLAY_FAILED)))
      .finally(() => {
        gate.current.done();
        setPlaying(false);
      });
  };

  return (
    <div class="soundboard">
      <button type="button" class="room-chip" aria-expanded={open} onClick={() => setOpen(!open)}>
        Саундборд
      </button>
      {open && (
        <div class="soundboard-panel" role="dialog" aria-label="Звуки комнаты">
          <header>
            <h3>Звуки комнаты</h3>
            <button type="button" class="room-chip" onClick={() => setOpen(false)}>
              Закрыть
            </button>
          </header>
          {error && <p class="room-error" role="alert">{error}</p>}
          {sounds && sounds.length === 0 && <p class="room-note">Звуков пока нет</p>}
          {sounds && sounds.length > 0 && (
            <div class="soundboard-sounds">
              {sounds.map((s) => (
                <button type="button" key={s.id} class="room-chip" disabled={playing} onClick={() => playRoom(s)}>
                  {"▶ " + s.name}
                </button>
              ))}
            </div>
          )}
          {playError && <p class="room-error" role="alert">{playError}</p>}
          <label class="soundboard-row">
            <input type="checkbox" checked={settings.enabled} onChange={(e) => change({ ...settings, enabled: e.currentTarget.checked })} />
            Слышать саундборд
          </label>
          <label class="soundboard-row">
            Громкость
            <input type="range" min={0} max={1} step={0.05} value={settings.volume} onInput={(e) => change({ ...settings, volume: Number(e.currentTarget.value) })} />
          </label>
          <p class="room-note">Звук запускается по нажатию раз в 3 секунды и не передаётся через микрофон.</p>
        </div>
      )}
    </div>
  );
}
