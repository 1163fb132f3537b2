// Valid thread records for tests; each test breaks the one thing it is about.
// An override of undefined removes the key, as it would be missing from JSON.
export const CHANNEL = "0b5c8a52-3f8e-4d2a-9c1b-7e6f5a4d3c2b";
export const ROOT = "1c6d9b63-4a9f-4e3b-8d2c-8f7a6b5e4d3c";
export const THREAD = "2d7eac74-5bae-4f4c-9e3d-9a8b7c6f5e4d";
export const REPLY = "3e8fbd85-6cbf-4a5d-8f4e-ab9c8d7a6f5e";
export const AUTHOR = "4f90ce96-7dca-4b6e-9a5f-bcad9e8b7a6f";

type Fields = Record<string, unknown>;

function merged(base: Fields, overrides: Fields): Fields {
  const out: Fields = { ...base, ...overrides };
  for (const [key, value] of Object.entries(out)) if (value === undefined) delete out[key];
  return out;
}

export function summary(overrides: Fields = {}): Fields {
  return merged({
    id: THREAD,
    target: { kind: "channel", channel_id: CHANNEL },
    root_message_id: ROOT,
    reply_count: 2,
    unread_count: 1,
    mention_count: 0,
    last_reply_at: "2025-03-01T10:00:00.123456Z",
    last_reply_id: REPLY,
  }, overrides);
}

function message(id: string, overrides: Fields): Fields {
  return merged({
    id,
    channel_id: CHANNEL,
    content: "Привет",
    created_at: "2025-03-01T10:00:00+03:00",
    author: { id: AUTHOR, username: "mira", display_name: "Мира", avatar_color: "#5ae1c2" },
    reactions: [{ emoji: "🔥", user_ids: [AUTHOR] }],
    attachments: [{ id: "5a01df07-8edb-4c7f-8b60-cdbeaf9c8b70", filename: "a.png", size: 10, media_type: "image/png" }],
    is_pinned: false,
  }, overrides);
}

export function rootMessage(overrides: Fields = {}): Fields {
  return message(ROOT, { thread: summary(), ...overrides });
}

export function reply(overrides: Fields = {}): Fields {
  return message(REPLY, { thread_id: THREAD, thread_revision: 1, thread: null, ...overrides });
}

export function readState(overrides: Fields = {}): Fields {
  return merged({
    thread_id: THREAD,
    unread_count: 0,
    mention_count: 0,
    last_read_message_id: REPLY,
    last_read_at: "2025-03-01T10:05:00Z",
  }, overrides);
}
