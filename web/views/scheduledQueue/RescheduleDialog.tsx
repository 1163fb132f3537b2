// A queued row moved to another moment through the scheduling dialog. The
// identity carries the row's version, so a newer version is another intent;
// a reschedule never uploads anything.
import { browserTimeZone, localTimeText } from "../../net/scheduled/index.ts";
import { ScheduleDialog } from "../scheduled/ScheduleDialog.tsx";
import type { RescheduleDialogProps } from "./ScheduledQueuePanel.tsx";
import { RESCHEDULE_NO_MEDIA } from "./texts.ts";

const noMedia = () => Promise.reject(new Error(RESCHEDULE_NO_MEDIA));

function localDue(dueAt: string, zone: string): string | null {
  try {
    return localTimeText(dueAt, zone);
  } catch {
    return null;
  }
}

export function RescheduleDialog({ accountId, row, scopeEpoch, onCommitted, onClose }: RescheduleDialogProps) {
  const zone = browserTimeZone();
  return (
    <ScheduleDialog
      accountId={accountId}
      target={row.target}
      capturedIdentity={`reschedule:${row.id}:${row.revision}`}
      scopeEpoch={scopeEpoch}
      initialZone={zone}
      initialLocal={localDue(row.due_at, zone)}
      reschedule={{ id: row.id, revision: row.revision }}
      prepare={noMedia}
      onCommitted={onCommitted}
      onClose={onClose}
    />
  );
}
