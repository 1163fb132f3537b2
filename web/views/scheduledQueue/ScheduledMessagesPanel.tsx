// The panel as the workspace opens it from the rail.
import { formatQueueTime, queueApi } from "./bindings.ts";
import { RescheduleDialog } from "./RescheduleDialog.tsx";
import { ScheduledQueuePanel, type QueueBindings } from "./ScheduledQueuePanel.tsx";

const bindings: QueueBindings = { api: queueApi, formatTime: formatQueueTime, RescheduleDialog };

export function ScheduledMessagesPanel({ user, onClose }: { user: { id: string }; onClose(): void }) {
  return <ScheduledQueuePanel user={user} onClose={onClose} bindings={bindings} />;
}
