// Attachment uploads and the HTTP send of a composed message. A chat is named
// by exactly one of a channel or a personal conversation.
import { apiRequest } from "./api.ts";
import { unexpectedAnswer } from "./errors.ts";
import { pathId } from "./ids.ts";
import { readMessage, type ChatMessage } from "./messageRecord.ts";
import { isObject, type JsonObject } from "./records.ts";

export type ChatTarget = { channelId: string } | { conversationId: string };

export const UPLOAD_NOT_CONFIRMED = "Сервер не подтвердил загрузку файла";

/** What the server keeps of an uploaded file; only the id is relied on. */
export interface UploadRecord {
  id: string;
  filename?: string;
  size?: number;
  media_type?: string;
}

function readUploadRecord(value: unknown): UploadRecord {
  if (!isObject(value) || typeof value.id !== "string" || value.id.trim() === "" || value.id.length > 200) {
    throw new Error(UPLOAD_NOT_CONFIRMED);
  }
  const record: UploadRecord = { id: value.id };
  if (typeof value.filename === "string") record.filename = value.filename;
  if (Number.isSafeInteger(value.size)) record.size = value.size as number;
  if (typeof value.media_type === "string") record.media_type = value.media_type;
  return record;
}

/** POST "/files/upload?" with the raw file; the name travels URL-encoded in "X-File-Name". */
export async function uploadAttachment(target: ChatTarget, file: File, signal?: AbortSignal | null): Promise<UploadRecord> {
  const query = "channelId" in target ? "channel_id=" + pathId(target.channelId) : "conversation_id=" + pathId(target.conversationId);
  const answer = await apiRequest("/files/upload?" + query, {
    method: "POST",
    headers: { "Content-Type": "application/octet-stream", "X-File-Name": encodeURIComponent(file.name) },
    body: file,
    signal,
  });
  return readUploadRecord(answer);
}

/** POST the composed body to the chat; the answer must be a message of that chat. */
export async function sendChatMessage(target: ChatTarget, body: JsonObject, signal?: AbortSignal | null): Promise<ChatMessage> {
  const channel = "channelId" in target;
  const path = channel
    ? `/channels/${pathId(target.channelId)}/messages`
    : `/social/conversations/${pathId(target.conversationId)}/messages`;
  const answer = await apiRequest(path, { method: "POST", body: JSON.stringify(body), signal });
  const message = readMessage(answer, channel ? "channel" : "conversation");
  const place = channel ? message?.channel_id : message?.conversation_id;
  const wanted = channel ? target.channelId : target.conversationId;
  if (!message || place?.toLowerCase() !== wanted.toLowerCase()) throw unexpectedAnswer();
  return message;
}
