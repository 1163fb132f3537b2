// Every route module of the fake service. A new feature adds its module here.
import * as admin from "./admin.mjs";
import * as assets from "./assets.mjs";
import * as auth from "./auth.mjs";
import * as calls from "./calls.mjs";
import * as callTransfer from "./call-transfer.mjs";
import * as circles from "./circles.mjs";
import * as community from "./community.mjs";
import * as communitySettings from "./community-settings.mjs";
import * as control from "./control.mjs";
import * as diagnostics from "./diagnostics.mjs";
import * as conversations from "./conversations.mjs";
import * as events from "./events.mjs";
import * as extras from "./extras.mjs";
import * as files from "./files.mjs";
import * as forum from "./forum.mjs";
import * as friends from "./friends.mjs";
import * as health from "./health.mjs";
import * as layout from "./layout.mjs";
import * as me from "./me.mjs";
import * as messages from "./messages.mjs";
import * as passwordReset from "./password-reset.mjs";
import * as people from "./people.mjs";
import * as profiles from "./profiles.mjs";
import * as packs from "./packs.mjs";
import * as relay from "./relay.mjs";
import * as rooms from "./rooms.mjs";
import * as push from "./push.mjs";
import * as pushDevices from "./push-devices.mjs";
import * as sockets from "./sockets.mjs";
import * as stickers from "./stickers.mjs";
import * as tempRooms from "./temp-rooms.mjs";
import * as scheduled from "./scheduled.mjs";
import * as search from "./search.mjs";
import * as threads from "./threads.mjs";
import * as tickets from "./tickets.mjs";
import * as trace from "./trace.mjs";
import * as updates from "./updates.mjs";
import * as voice from "./voice.mjs";
import * as voiceRooms from "./voice-rooms.mjs";

// auth first: the others use its account state; layout and communitySettings after community,
// whose state they use and change.
// messages and conversations before sockets: their channel and conversation socket endpoints are the ones that answer.
// extras before events: the meet-up changes share its path prefix.
// callTransfer after calls, whose conference rooms a claim ends.
// tempRooms after community, whose channels and presence it changes, and before profiles.
// rooms after assets: a soundboard play names one of its sounds.
// diagnostics beside voice, before any pattern route under /api/voice.
// admin last: its reset re-adds the administrator after auth and community seeded theirs,
// and it reads the reports that people keeps.
const MODULES = [control, health, trace, auth, me, passwordReset, tickets, community, layout, communitySettings, messages, conversations, friends, sockets, files, voice, diagnostics, voiceRooms, tempRooms, circles, profiles, updates, push, pushDevices, threads, scheduled, extras, events, people, relay, assets, rooms, stickers, packs, forum, search, calls, callTransfer, admin];

export function registerRoutes(router, state) {
  for (const m of MODULES) m.register(router, state);
}
