// "Эмодзи и саундборд": a community's emoji and sounds, uploaded, renamed and
// deleted one operation at a time. The limits are the server's; the chooser
// only narrows what can be picked.
import { useEffect, useState } from "preact/hooks";
import {
  deleteCommunityAsset,
  listCommunityAssets,
  renameCommunityAsset,
  uploadCommunityAsset,
  useAccountRevision,
  type AssetKind,
  type CommunityAssetRecord,
} from "../../net";
import { errorText } from "../preview";
import { CommunityEmoji } from "./CommunityEmoji";
import { isAssetName } from "./emoji";

export interface CommunityAssetManagerProps {
  spaceId: string;
  /** Asks for a new name; null when cancelled. */
  prompt?(label: string, initial: string): Promise<string | null> | string | null;
  confirm?(question: string): Promise<boolean> | boolean;
}

const HINTS: Record<AssetKind, string> = {
  emoji: "PNG, JPEG или WebP без анимации, до 512 × 512 пикселей и 2 МБ. В сообщениях размер эмодзи — 128 пикселей.",
  sound: "PCM WAV, до 10 секунд, 48 кГц, до 2 МБ. Запуск по кнопке в активной комнате.",
};
const ACCEPT: Record<AssetKind, string> = { emoji: "image/png,image/jpeg,image/webp", sound: ".wav,audio/wav" };

export function CommunityAssetManager({ spaceId, prompt, confirm }: CommunityAssetManagerProps) {
  const revision = useAccountRevision();
  const [kind, setKind] = useState<AssetKind>("emoji");
  const [items, setItems] = useState<CommunityAssetRecord[] | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [reload, setReload] = useState(0);
  const [name, setName] = useState("");
  const [file, setFile] = useState<File | null>(null);
  const [fileKey, setFileKey] = useState(0);

  useEffect(() => {
    const controller = new AbortController();
    setItems(null);
    listCommunityAssets(spaceId, kind, controller.signal).then(
      (list) => !controller.signal.aborted && setItems(list),
      (e: unknown) => !controller.signal.aborted && setError(errorText(e, "Не удалось загрузить набор")),
    );
    return () => controller.abort();
  }, [spaceId, kind, revision, reload]);

  const run = async (work: () => Promise<void>) => {
    if (busy) return false;
    setBusy(true);
    setError("");
    try {
      await work();
      setReload((n) => n + 1);
      return true;
    } catch (e) {
      setError(errorText(e, "Действие не выполнено"));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const ask = async (label: string, initial: string) => (prompt ? await prompt(label, initial) : window.prompt(label, initial));
  const sure = async (question: string) => (confirm ? await confirm(question) : window.confirm(question));

  return (
    <section class="community-asset-manager" aria-label="Эмодзи и саундборд">
      <h3>Эмодзи и саундборд</h3>
      <label>
        Набор
        <select value={kind} disabled={busy} onChange={(e) => setKind(e.currentTarget.value as AssetKind)}>
          <option value="emoji">Эмодзи</option>
          <option value="sound">Звуки</option>
        </select>
      </label>
      <p class="muted">{HINTS[kind]}</p>
      <p class="muted">До 100 записей каждого типа. Общий лимит — 200 записей и 32 МБ. Удалённые эмодзи сохраняются для истории.</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const chosen = file;
          if (!chosen || !isAssetName(name)) return;
          void run(() => uploadCommunityAsset(spaceId, kind, name, chosen)).then((ok) => {
            if (!ok) return;
            setName("");
            setFile(null);
            setFileKey((n) => n + 1);
          });
        }}
      >
        <label>
          Имя
          <input value={name} required pattern="[a-z0-9_]{2,32}" maxLength={32} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label>
          Файл
          <input key={fileKey} type="file" accept={ACCEPT[kind]} required onChange={(e) => setFile(e.currentTarget.files?.[0] ?? null)} />
        </label>
        <button type="submit" disabled={busy}>
          Добавить
        </button>
      </form>
      {error && <p role="alert">{error}</p>}
      <ul class="community-asset-list">
        {(items ?? []).map((asset) => (
          <li key={asset.id}>
            {kind === "emoji" && <CommunityEmoji spaceId={asset.space_id} id={asset.id} name={asset.name} />}
            <span>:{asset.name}:</span>
            <button
              type="button"
              disabled={busy}
              onClick={async () => {
                const next = await ask("Новое имя", asset.name);
                if (next === null || next === asset.name) return;
                await run(() => renameCommunityAsset(spaceId, asset.id, next));
              }}
            >
              Переименовать
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={async () => {
                if (!(await sure("Удалить из набора?"))) return;
                await run(() => deleteCommunityAsset(spaceId, asset.id));
              }}
            >
              Удалить
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
