// The workspace's calls: the dock and rail tools, the invitation banner, the
// voice channel members, and the hook that runs the call duties.
export { CallDock, RailCallTools } from "./CallDock";
export { VoiceInviteBanner, CallsUnsupportedNotice } from "./VoiceInviteBanner";
export { VoiceMembers } from "./VoiceMembers";
export { useWorkspaceCalls, WorkspaceCallsContext, useWorkspaceCallsContext, type WorkspaceCalls, type WorkspaceCallsOptions } from "./useWorkspaceCalls";
export { CallWiring, bridgeCall } from "./callWiring";
export { keyLabel, pushToTalkHint } from "./keyLabel";
export { CallStage, chooseShownStream } from "./CallStage";
export { ScreenShareViewer, shareCaption } from "./ScreenShareViewer";
