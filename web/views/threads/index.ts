// The thread area of a text channel and the ways to open a thread in it.
//
//   openThread(request: { channelId: string; rootMessageId: string; aroundMessageId?: string | null }): void
//     Opens the thread of that root in the channel's ThreadWorkspace (closing the discussion list;
//     asks first when another thread has an unsent draft). Works for forum channels too: the
//     forum view mounts <ThreadWorkspace channel={channel} user={user} /> once beside its list.
//   threadOpenOf(target: { channelId?, threadId?, rootId?, messageId? }): ThreadOpenRequest | null
//     The thread a navigation target (a notification for a reply) names, for openThread.
//   useDiscardDraftQuestion(): { ask(): Promise<boolean>; dialog } — the page's own "Удалить несохранённый
//     черновик обсуждения?" (render `dialog`); the workspace asks it before leaving a thread draft.
//   ThreadWorkspace(props: { channel: ChannelRecord; user: UserRecord; canModerate?: boolean; deletedRootId?;
//     resetSignal?; voiceBusy? }):
//     the tools row, the discussion list and the thread panel of one channel (the workspace's
//     `threadArea` slot; key it by channel id).
export { openThread, subscribeThreadOpen, latestThreadOpen, threadOpenOf, type ThreadOpenRequest } from "./openRequests.ts";
export { ThreadWorkspace, type ThreadWorkspaceProps } from "./ThreadWorkspace.tsx";
export { ThreadSummaryButton } from "./ThreadSummaryButton.tsx";
export { ThreadPanel, type ThreadPanelProps } from "./ThreadPanel.tsx";
export { threadAreaState, type ThreadAreaState } from "./areaState.ts";
export { useDiscardDraftQuestion, DISCARD_DRAFT } from "./DiscardDraftDialog.tsx";
