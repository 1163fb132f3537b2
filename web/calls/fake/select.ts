// The test build's conference: the fake for the fake chat server's tokens, the
// media server's client for any other.
import type { ConferenceClient } from "../port.ts";

export async function testBuildConference(): Promise<ConferenceClient> {
  const { livekitConference } = await import("../livekit.ts");
  return livekitConference();
}
