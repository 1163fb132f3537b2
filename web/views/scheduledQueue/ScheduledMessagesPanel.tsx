// The panel as the workspace opens it from the rail.
import type { DialogProps } from "../../workspace/slots.tsx";
import { formatQueueTime, queueApi } from "./bindings.ts";
import { RescheduleDialog } from "./RescheduleDialog.tsx";
import { ScheduledQueuePanel, type QueueBindings } from "./ScheduledQueuePanel.tsx";

const bindings: QueueBindings = { api: queueApi, formatTime: formatQueueTime, RescheduleDialog };

export function ScheduledMessagesPanel({ user, onClose }: DialogProps) {
  return <ScheduledQueuePanel user={user} onClose={onClose} bindings={bindings} />;
}
