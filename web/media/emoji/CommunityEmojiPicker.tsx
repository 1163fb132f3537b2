// "Эмодзи сервера": the open channel's community emoji as buttons that hand
// their token to the composer.
import { useEffect, useState } from "preact/hooks";
import { listCommunityAssets, readAssetScope, useAccountRevision, type CommunityAssetRecord } from "../../net";
import { errorText } from "../preview";
import { CommunityEmoji } from "./CommunityEmoji";
import { communityEmojiToken } from "./emoji";

export interface CommunityEmojiPickerProps {
  channelId: string;
  onPick(token: string): void;
}

type Load = { state: "loading" } | { state: "ready"; items: CommunityAssetRecord[] } | { state: "failed"; message: string };

export function CommunityEmojiPicker({ channelId, onPick }: CommunityEmojiPickerProps) {
  const revision = useAccountRevision();
  const [load, setLoad] = useState<Load>({ state: "loading" });
  useEffect(() => {
    const controller = new AbortController();
    setLoad({ state: "loading" });
    (async () => {
      const spaceId = await readAssetScope(channelId, controller.signal);
      return listCommunityAssets(spaceId, "emoji", controller.signal);
    })().then(
      (items) => {
        if (!controller.signal.aborted) setLoad({ state: "ready", items });
      },
      (error: unknown) => {
        if (!controller.signal.aborted) setLoad({ state: "failed", message: errorText(error, "Не удалось загрузить эмодзи сервера") });
      },
    );
    return () => controller.abort();
  }, [channelId, revision]);

  return (
    <section class="community-emoji-picker" aria-label="Эмодзи сервера">
      <h3>Эмодзи сервера</h3>
      {load.state === "failed" && <p role="alert">{load.message}</p>}
      {load.state === "ready" && load.items.length === 0 && <p class="muted">Набор пока пуст</p>}
      {load.state === "ready" && load.items.length > 0 && (
        <div class="community-emoji-grid">
          {load.items.map((asset) => (
            <button key={asset.id} type="button" class="community-emoji-button" title={asset.name} aria-label={"Эмодзи " + asset.name} onClick={() => onPick(communityEmojiToken(asset))}>
              <CommunityEmoji spaceId={asset.space_id} id={asset.id} name={asset.name} />
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
