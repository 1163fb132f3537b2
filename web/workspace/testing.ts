// Fixtures for the tests of the workspace and of what it mounts: a channel
// record and a community API that fails the calls a test does not expect.
import type { ChannelRecord } from "../net";
import type { WorkspaceApi } from "./workspaceController";

/** A text channel at the top; a test sets what it is about. */
export function channelRecord(fields: Partial<ChannelRecord> & Pick<ChannelRecord, "id" | "space_id" | "name">): ChannelRecord {
  return { kind: "text", is_forum: false, category_id: null, position: 0, topic: null, slowmode_seconds: 0, is_private: false, ...fields };
}

const unused = async (): Promise<never> => {
  throw new Error("unused");
};

/** No spaces, empty communities, nothing unread, the user online; creating and joining are not expected. */
export function workspaceApi(overrides: Partial<WorkspaceApi> = {}): WorkspaceApi {
  return {
    spaces: async () => [],
    community: async (spaceId) => ({ spaceId, channels: [], members: [], categories: [], roles: [] }),
    unread: async () => [],
    markRead: async () => {},
    createSpace: unused,
    joinSpace: unused,
    createChannel: unused,
    presence: async () => ({ self: { status: "online" }, users: [] }),
    ...overrides,
  };
}
