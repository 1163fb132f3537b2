// The thread area under a text channel: tools row, discussion list and panel.
import type { ChannelRecord, UserRecord } from "../../net";

export interface ThreadWorkspaceProps {
  channel: ChannelRecord;
  user: UserRecord;
  canModerate?: boolean;
}

export function ThreadWorkspace(_props: ThreadWorkspaceProps) {
  return null;
}
