// Which conferencing client the page uses, chosen at build time: the media server's
// client in every build; the test build also carries the fake conference that joins
// test pages to each other, taken for the tokens the fake chat server issues.
import type { ConferenceClient, ConferenceLoader } from "./port.ts";

declare const __ZANVO_FAKE_CONFERENCE__: boolean;

let loading: Promise<ConferenceClient> | null = null;

export const loadConference: ConferenceLoader = () => {
  if (loading === null) {
    const load = __ZANVO_FAKE_CONFERENCE__
      ? import("./fake/select.ts").then((m) => m.testBuildConference())
      : import("./livekit.ts").then((m) => m.livekitConference());
    loading = load.catch((error: unknown) => {
      loading = null;
      throw error;
    });
  }
  return loading;
};
