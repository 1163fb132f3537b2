// The scheduled-messages queue panel ("Отложенные сообщения").
export { ScheduledMessagesPanel } from "./ScheduledMessagesPanel.tsx";
export { ScheduledQueuePanel, type QueueBindings, type RescheduleDialogProps, type ScheduledQueuePanelProps } from "./ScheduledQueuePanel.tsx";
