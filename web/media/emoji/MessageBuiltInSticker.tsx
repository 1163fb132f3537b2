// A built-in sticker in a message row, drawn from the build's own pictures;
// an id outside the catalogue shows as unavailable rather than as a picture.
import { builtInSticker } from "./emoji";
import { stickerPicture } from "./stickerArt";

export function MessageBuiltInSticker({ id }: { id: string }) {
  const sticker = builtInSticker(id);
  const src = sticker ? stickerPicture(sticker.code) : "";
  return (
    <div class="sticker-message">
      {sticker && src ? <img class="builtin-sticker-message" src={src} width={144} height={144} alt={sticker.name} title={sticker.name} /> : <span class="sticker-note">Стикер недоступен</span>}
    </div>
  );
}
