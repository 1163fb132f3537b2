// "Живой сервер": the community's landscape and join sound, saved for every member.
import { useEffect, useState } from "preact/hooks";
import { playSound } from "../../media/sounds";
import { SceneArt } from "./SceneArt";
import { announceSceneChange, SCENE_LANDSCAPES, SCENE_SOUNDS, SceneApi, type SpaceScene } from "./scene";

export interface SceneEditorApi {
  read(spaceId: string, signal: AbortSignal): Promise<SpaceScene | null>;
  save(spaceId: string, scene: SpaceScene): Promise<void>;
}

export interface SceneEditorProps {
  /** The community; shown only to members who may manage it. */
  spaceId: string;
  /** Tests hand in their own calls. */
  api?: SceneEditorApi;
}

const LOAD_FAILED = "Не удалось загрузить оформление сервера";
const SAVE_FAILED = "Не удалось сохранить оформление";
const SAVED = "Сохранено для всех участников";

type Status = { kind: "loading" } | { kind: "load-failed" } | { kind: "ready"; note: string | null; error: string | null };

export function SceneEditor({ spaceId, api = SceneApi }: SceneEditorProps) {
  const [scene, setScene] = useState<SpaceScene | null>(null);
  const [status, setStatus] = useState<Status>({ kind: "loading" });
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    const controller = new AbortController();
    setScene(null);
    setStatus({ kind: "loading" });
    api.read(spaceId, controller.signal).then(
      (answer) => {
        if (controller.signal.aborted) return;
        if (!answer) return setStatus({ kind: "load-failed" });
        setScene(answer);
        setStatus({ kind: "ready", note: null, error: null });
      },
      () => {
        if (!controller.signal.aborted) setStatus({ kind: "load-failed" });
      },
    );
    return () => controller.abort();
  }, [spaceId, api]);

  const choose = (next: SpaceScene) => {
    setScene(next);
    if (status.kind === "ready") setStatus({ kind: "ready", note: null, error: null });
  };

  const apply = async () => {
    if (!scene || saving) return;
    setSaving(true);
    const sent = scene;
    try {
      await api.save(spaceId, sent);
      announceSceneChange();
      setStatus({ kind: "ready", note: SAVED, error: null });
    } catch {
      setStatus({ kind: "ready", note: null, error: SAVE_FAILED });
    } finally {
      setSaving(false);
    }
  };

  const disabled = saving || status.kind !== "ready" || !scene;
  return (
    <section class="zv-scene-editor" aria-label="Живой сервер" aria-busy={saving || status.kind === "loading"}>
      <h3>Живой сервер</h3>
      {status.kind === "load-failed" && (
        <p class="zv-dialog-error" role="alert">
          {LOAD_FAILED}
        </p>
      )}
      {status.kind === "loading" && <p class="zv-scene-hint">Загружаем оформление…</p>}
      {scene && (
        <>
          <div class="zv-scene-preview">
            <SceneArt landscape={scene.landscape} />
          </div>
          <div class="zv-scene-choices" role="group" aria-label="Пейзаж">
            {SCENE_LANDSCAPES.map((l) => (
              <button
                type="button"
                key={l.id}
                class={l.id === scene.landscape ? "zv-scene-choice active" : "zv-scene-choice"}
                aria-pressed={l.id === scene.landscape}
                disabled={disabled}
                onClick={() => choose({ ...scene, landscape: l.id })}
              >
                {l.label}
              </button>
            ))}
          </div>
          <h4 id={`zv-scene-sound-${spaceId}`}>Звук входа в голосовой канал</h4>
          <div class="zv-scene-choices" role="group" aria-labelledby={`zv-scene-sound-${spaceId}`}>
            {SCENE_SOUNDS.map((s) => (
              <button
                type="button"
                key={s.id}
                class={s.id === scene.sound ? "zv-scene-choice active" : "zv-scene-choice"}
                aria-pressed={s.id === scene.sound}
                disabled={disabled}
                onClick={() => {
                  choose({ ...scene, sound: s.id });
                  playSound("connect", 0.6, s.id);
                }}
              >
                {s.label}
              </button>
            ))}
          </div>
          <p class="zv-scene-hint">«По теме» оставит личное оформление. Если участник отключил звуки, сервер не включит их.</p>
          <div class="zv-scene-actions">
            <button type="button" class="zv-button zv-button--primary" disabled={disabled} onClick={apply}>
              Применить к серверу
            </button>
            {status.kind === "ready" && status.note && (
              <span class="zv-scene-note" role="status">
                {status.note}
              </span>
            )}
            {status.kind === "ready" && status.error && (
              <span class="zv-dialog-error" role="alert">
                {status.error}
              </span>
            )}
          </div>
        </>
      )}
    </section>
  );
}
