// The production adapter: the conference port on the media server's client.
import type { ConferenceClient } from "./port.ts";

export async function livekitConference(): Promise<ConferenceClient> {
  throw new Error("not built yet");
}
