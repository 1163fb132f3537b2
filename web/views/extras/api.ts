// The four changes of a poll or meet-up; each answers the whole message again.
import { apiRequest, pathId, readMessage, unexpectedAnswer, type ChatMessage } from "../../net";
import type { AttendanceStatus } from "./records";

/** The answer must be the same message in the same place. */
function sameMessage(answer: unknown, before: ChatMessage): ChatMessage {
  const scope = before.channel_id ? "channel" : "conversation";
  const message = readMessage(answer, scope);
  if (!message || message.id !== before.id || message.channel_id !== before.channel_id || message.conversation_id !== before.conversation_id) {
    throw unexpectedAnswer();
  }
  return message;
}

const send = async (path: string, method: "PUT" | "POST", message: ChatMessage, body?: object) =>
  sameMessage(await apiRequest(path, { method, body: body === undefined ? undefined : JSON.stringify(body) }), message);

export const ExtrasApi = {
  vote: (message: ChatMessage, pollId: string, optionId: string | null) =>
    send(`/polls/${pathId(pollId)}/vote`, "PUT", message, { option_id: optionId === null ? null : optionId }),
  closePoll: (message: ChatMessage, pollId: string) => send(`/polls/${pathId(pollId)}/close`, "POST", message),
  attend: (message: ChatMessage, meetupId: string, status: AttendanceStatus | null) =>
    send(`/events/${pathId(meetupId)}/attendance`, "PUT", message, { status }),
  cancelMeetup: (message: ChatMessage, meetupId: string) => send(`/events/${pathId(meetupId)}/cancel`, "POST", message),
};
