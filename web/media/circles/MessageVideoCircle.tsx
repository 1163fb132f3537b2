// The circle of a message: its record is checked against the message's own
// attachment (when it lists one) before anything is fetched.
import { readVideoCircleMeta } from "../../net/relay/records.ts";
import type { ChatMessage } from "../../net/messageRecord.ts";
import { CIRCLE_TEXTS } from "./limits.ts";
import { VideoCirclePlayer } from "./VideoCirclePlayer.tsx";

export function MessageVideoCircle({ message }: { message: ChatMessage }) {
  const value = message.video_circle;
  if (value === undefined || value === null) return null;
  const meta = readVideoCircleMeta(value, true);
  const id = meta?.attachment_id?.toLowerCase();
  const attachment = id ? message.attachments.find((a) => a.id.toLowerCase() === id) : undefined;
  if (!meta || !id || (attachment && (attachment.size !== meta.size || attachment.media_type !== meta.media_type))) {
    return (
      <p class="video-circle-error" role="alert">
        {CIRCLE_TEXTS.recordMismatch}
      </p>
    );
  }
  return <VideoCirclePlayer source={{ ref: { kind: "attachment", id: meta.attachment_id! }, meta }} />;
}
