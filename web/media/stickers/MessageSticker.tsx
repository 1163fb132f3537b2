// A personal sticker in a message row: the still or animated view from the
// message's own sticker endpoint, or "Стикер недоступен" for a record that
// is not valid.
import type { ChatMessage } from "../../net/messageRecord.ts";
import { readMessageSticker, STICKER_TEXTS, type StickerSource } from "./records.ts";
import { StickerView } from "./StickerViews.tsx";

export function MessageSticker({ message }: { message: ChatMessage }) {
  const sticker = readMessageSticker(message.custom_sticker);
  const source: StickerSource | null = message.channel_id
    ? { kind: "channel", channelId: message.channel_id, messageId: message.id }
    : message.conversation_id
      ? { kind: "conversation", conversationId: message.conversation_id, messageId: message.id }
      : null;
  return (
    <div class="sticker-message">
      {sticker && source ? <StickerView source={source} sticker={sticker} size={144} /> : <span class="sticker-note">{STICKER_TEXTS.unavailable}</span>}
    </div>
  );
}
