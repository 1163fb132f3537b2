// Fakes for the centre's tests: storage, sounds, the thread lookup, the
// reminder fetch and the context, all injected through the centre's options.
import { memoryStorage } from "../net/testKit.ts";
import { createTokenStore, type TokenStore } from "../net/tokens.ts";
import { NotificationCentre, type NotificationCentreOptions, type NotificationContext } from "./centre.ts";
import type { NotificationTarget } from "./targets.ts";

export { memoryStorage };


export const USER = "11111111-1111-4111-8111-111111111111";
export const AUTHOR = "22222222-2222-4222-8222-222222222222";
export const SPACE = "33333333-3333-4333-8333-333333333333";
export const CHANNEL = "44444444-4444-4444-8444-444444444444";
export const CONVERSATION = "55555555-5555-4555-8555-555555555555";
export const THREAD = "66666666-6666-4666-8666-666666666666";
export const ROOT = "77777777-7777-4777-8777-777777777777";

/** A distinct UUID per number. */
export const uuid = (n: number) => `aaaaaaaa-0000-4000-8000-${String(n).padStart(12, "0")}`;

export interface Resolution {
  channelId: string;
  messageId: string;
  signal: AbortSignal | undefined;
  resolve(answer: unknown): void;
  reject(error: unknown): void;
}

export interface CentreKit {
  centre: NotificationCentre;
  context: NotificationContext;
  /** [name, volume], and the style override when one was given. */
  sounds: (string | number | undefined)[][];
  navigations: NotificationTarget[];
  resolutions: Resolution[];
  storage: ReturnType<typeof memoryStorage>;
  tokens: TokenStore;
  unlocks: number;
  /** What the next reminder fetch answers; a function is called with the signal. */
  upcoming: unknown;
  fetches: AbortSignal[];
  registered: boolean;
}

export function makeCentre(
  options: Partial<NotificationCentreOptions> & { storage?: () => Storage | null } = {},
  shared: { storage?: ReturnType<typeof memoryStorage>; tokens?: TokenStore } = {},
): CentreKit {
  const storage = shared.storage ?? memoryStorage();
  let tokens = shared.tokens;
  if (!tokens) {
    const tokenStorage = memoryStorage();
    tokens = createTokenStore({ storage: () => tokenStorage });
    tokens.write("token-1");
  }
  let ticket = 1000;
  const kit: CentreKit = {
    centre: null as unknown as NotificationCentre,
    context: { dnd: false, visibleChannel: null, visibleConversation: null, visibleThread: null },
    sounds: [],
    navigations: [],
    resolutions: [],
    storage,
    tokens,
    unlocks: 0,
    upcoming: [],
    fetches: [],
    registered: false,
  };
  kit.centre = new NotificationCentre(USER, () => kit.context, (target) => kit.navigations.push(target), {
    playSound: (...args) => void kit.sounds.push(args),
    unlockSounds: () => void (kit.unlocks += 1),
    resolveThread: (channelId, messageId, signal) =>
      new Promise((resolve, reject) => kit.resolutions.push({ channelId, messageId, signal, resolve, reject })),
    storage: () => storage,
    random: () => ticket++,
    receiverRegistered: () => kit.registered,
    fetchUpcoming: async (signal) => {
      kit.fetches.push(signal);
      const answer = kit.upcoming;
      return typeof answer === "function" ? (answer as (s: AbortSignal) => unknown)(signal) : answer;
    },
    tokens,
    ...options,
  });
  return kit;
}
