// The signed-in client: the space rail, the side bar, the content and the
// member list, around the workspace controller's state.
import "./workspace.css";
import { Hash, MessagesSquare, Volume2 } from "lucide-preact";
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import type { ChannelRecord, SpaceMember, SpaceRecord } from "../net";
import { CallIndicator } from "../shell/CallIndicator";
import { CallAudioRoot, CallEngine } from "../calls";
import { RoomLabel } from "../views/voiceRoom";
import { CallStage, CallsUnsupportedNotice, useWorkspaceCalls, VoiceInviteBanner, VoiceMembers, WorkspaceCallsContext, type WorkspaceCalls } from "../views/calls";
import type { WorkspaceProps } from "../views/session/contract";
import { LoadingPage } from "../views/session/StatusPages";
import { ChannelMessageView } from "../views/messages/ChannelMessageView";
import type { MessageRole } from "../views/messages/MessageRow";
import { GameActivityReporter } from "../views/gameActivity";
import { TempRoomPanel } from "../views/tempRooms";
import { CommunitySidebar, type CommunitySettingsSection, type NewChannelKind } from "./CommunitySidebar";
import { sceneJoinSound, useSpaceScene, type SceneSound } from "../views/scenes";
import { MemberList } from "./MemberList";
import { toNavigationTarget } from "./navigation";
import { openThread, threadAreaState, threadOpenOf, useDiscardDraftQuestion } from "../views/threads/index.ts";
import { useNotificationCentre } from "../notifications/useNotificationCentre";
import type { NotificationCentre, NotificationCentreOptions, NotificationContext } from "../notifications/centre";
import { canModerate, labelRole, spaceMarks } from "./model";
import { ErrorBanner, NoticeStack } from "./Notices";
import { effectiveMode } from "./presence";
import { Rail } from "./Rail";
import type { WorkspaceSeams } from "./seams";
import type { ThreadRoot } from "../threads";
import { workspaceFeatures, type CommunitySettingsProps, type NavigationTarget, type ProfileSettingsProps, type QuickSwitcherProps, type WorkspaceFeatures } from "./slots";
import { ProfileCard } from "../views/people/ProfileCard";
import { TextPrompt, type TextPromptProps } from "./TextPrompt";
import { UserPanel } from "./UserPanel";
import { HeaderActions } from "../views/channelSettings/HeaderActions";
import { PinsPanel } from "../views/channelSettings/PinsPanel";
import { ChannelSettingsDialog } from "../views/channelSettings/ChannelSettingsDialog";
import { SceneEditor } from "../views/scenes";
import { isSwitchKey } from "../views/switcher/switcher";
import { MessageSearchDialog } from "../views/search/MessageSearchDialog";
import { WorkspaceController, type PromptKind, type WorkspaceControllerOptions, type WorkspaceState } from "./workspaceController";

type PromptText = Pick<TextPromptProps, "title" | "description" | "placeholder" | "confirmLabel" | "minLength">;

const CHANNEL_PROMPT = {
  description: "Канал сразу появится у всех участников сервера.",
  placeholder: "Название канала",
  confirmLabel: "Создать канал",
  minLength: 2,
};

export const PROMPTS: Record<PromptKind, PromptText> = {
  "create-space": {
    title: "Создать сервер",
    description: "Придумайте название для нового пространства.",
    placeholder: "Название сервера",
    confirmLabel: "Создать",
    minLength: 2,
  },
  "join-space": {
    title: "Войти по коду",
    description: "Введите код приглашения, который прислал владелец сервера.",
    placeholder: "Код приглашения",
    confirmLabel: "Присоединиться",
    minLength: 4,
  },
  "create-forum": { title: "Новый форумный канал", ...CHANNEL_PROMPT },
  "create-text": { title: "Новый текстовый канал", ...CHANNEL_PROMPT },
  "create-voice": { title: "Новый голосовой канал", ...CHANNEL_PROMPT },
};

const CHANNEL_PROMPT_KIND: Record<NewChannelKind, PromptKind> = { text: "create-text", voice: "create-voice", forum: "create-forum" };

export interface WorkspaceExtras {
  seams?: Partial<WorkspaceSeams>;
  features?: Partial<WorkspaceFeatures>;
  /** Test hooks for the controller (fake sockets, reads). */
  controllerOptions?: Partial<WorkspaceControllerOptions>;
  /** Test hooks for the notification centre (sounds, thread lookup, reminders). */
  notificationOptions?: NotificationCentreOptions;
  /** Test hooks for the calls (a stand-in engine, presence and ping). */
  callOptions?: Pick<Parameters<typeof useWorkspaceCalls>[0], "engine" | "readPresence" | "ping" | "readCommunity" | "sendDiagnostics">;
}

type OpenFeature = "quickSwitcher" | "scheduledMessages" | "profileSettings" | "notificationSettings" | "communitySettings";

/** Ctrl+K (Cmd+K) opens the quick switcher when no dialog is open; taken before anything else sees it. */
function useQuickSwitchKey(enabled: boolean, open: () => void) {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !isSwitchKey(e)) return;
      e.preventDefault();
      if (!document.querySelector('[aria-modal="true"]')) open();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [enabled]);
}

function FeatureDialog(props: {
  feature: OpenFeature | null;
  features: WorkspaceFeatures;
  user: WorkspaceProps["user"];
  spaceId: string | null;
  centre: NotificationCentre;
  spaces: readonly SpaceRecord[];
  channels: readonly ChannelRecord[];
  switcher: Omit<QuickSwitcherProps, "user" | "onClose" | "onNavigate">;
  onClose(): void;
  onNavigate(target: NavigationTarget): void;
  profile: Omit<ProfileSettingsProps, "user" | "onClose">;
  community: Omit<CommunitySettingsProps, "onClose"> | null;
}) {
  const { feature, features, user, onClose } = props;
  if (feature === "notificationSettings" && features.notificationSettings) {
    const NotificationSettings = features.notificationSettings;
    return (
      <NotificationSettings user={user} onClose={onClose} centre={props.centre} spaces={props.spaces} spaceId={props.spaceId} channels={props.channels} />
    );
  }
  if (feature === "quickSwitcher" && features.quickSwitcher) {
    const QuickSwitcher = features.quickSwitcher;
    return <QuickSwitcher user={user} onClose={onClose} onNavigate={props.onNavigate} {...props.switcher} />;
  }
  if (feature === "communitySettings" && features.communitySettings && props.community) {
    const CommunitySettings = features.communitySettings;
    return <CommunitySettings key={props.community.space.id} {...props.community} onClose={onClose} />;
  }
  if (feature === "profileSettings" && features.profileSettings) {
    const ProfileSettings = features.profileSettings;
    return <ProfileSettings user={user} onClose={onClose} {...props.profile} />;
  }
  const Dialog = feature === "scheduledMessages" ? features.scheduledMessages : null;
  return Dialog ? <Dialog user={user} onClose={onClose} /> : null;
}

/** What the notification centre must not announce: the user is looking at it, or asked for quiet. */
function notificationContext(state: WorkspaceState): NotificationContext {
  return {
    dnd: state.ownPresence !== null && effectiveMode(state.ownPresence) === "dnd",
    visibleChannel: state.home ? null : state.channelId,
    visibleConversation: state.home ? state.conversationId : null,
    visibleThread: state.home ? null : threadAreaState().visibleThreadId,
  };
}

function useController(controller: WorkspaceController) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const off = controller.subscribe(() => rerender(undefined));
    controller.start();
    return () => {
      off();
      controller.dispose();
    };
  }, [controller]);
  return controller.state;
}

function EmptyPane({ icon, title, text }: { icon: preact.ComponentChildren; title: string; text?: string }) {
  return (
    <div class="zv-empty">
      <span class="zv-empty-icon" aria-hidden="true">
        {icon}
      </span>
      <h2>{title}</h2>
      {text && <p>{text}</p>}
    </div>
  );
}

export function Workspace(props: WorkspaceProps & WorkspaceExtras) {
  const { user } = props;
  const features = useMemo(() => ({ ...workspaceFeatures, ...props.features }), []);
  const latestProps = useRef(props);
  latestProps.current = props;
  const navigate = (target: NavigationTarget) => {
    setFeature(null);
    setSavedView(false);
    // A reply in a thread opens its thread around it; the channel's history stays where it is.
    const thread = "channelId" in target ? threadOpenOf(target) : null;
    if (thread && "channelId" in target) {
      controller.navigate({ channelId: target.channelId, spaceId: target.spaceId ?? null });
      openThread(thread);
      return;
    }
    controller.navigate(target);
  };
  // The switcher, and a notification opening a thread of another channel, leave an unsent
  // thread reply only when the user agrees.
  const discardDraft = useDiscardDraftQuestion();
  const leaveDraft = async (leaves: boolean, target: NavigationTarget) => {
    if (leaves && threadAreaState().dirty && !(await discardDraft.ask())) return;
    navigate(target);
  };
  const switchTo = (target: NavigationTarget) =>
    void leaveDraft("conversationId" in target || target.channelId !== controller.state.channelId, target);
  // Created before the controller, whose socket events it takes; it reads the controller only later.
  const centre = useNotificationCentre(
    user.id,
    () => notificationContext(controller.state),
    (target) => {
      const to = toNavigationTarget(target);
      if (to !== null) void leaveDraft("channelId" in to && threadOpenOf(to) !== null && to.channelId !== controller.state.channelId, to);
    },
    props.notificationOptions,
  );
  const callsRef = useRef<WorkspaceCalls | null>(null);
  const controller = useMemo(
    () =>
      new WorkspaceController({
        user,
        onUserUpdated: (saved) => latestProps.current.onUserUpdated(saved),
        seams: {
          notifyMessage: (frame) => centre.notify(frame),
          notifyCall: (id, caller) => centre.notifyCall(id, caller),
          playSound: (name) => centre.playSound(name),
          voiceInvite: (invite) => callsRef.current?.receiveInvite(invite),
          ...props.seams,
        },
        ...props.controllerOptions,
      }),
    [user.id],
  );
  const state = useController(controller);
  // The "connect" sound takes the open community's scene sound for its own voice channels.
  const joinSound = useRef<() => SceneSound>(() => "inherit");
  const calls = useWorkspaceCalls({
    playSound: (name) => (name === "connect" ? centre.playSound(name, joinSound.current()) : centre.playSound(name)),
    notice: (text) => controller.notice(text),
    open: (spaceId, channelId) => navigate({ spaceId, channelId }),
    voiceChannels: state.home || !state.community ? null : state.community.channels.filter((c) => c.kind === "voice"),
    ...props.callOptions,
  });
  callsRef.current = calls;
  const [feature, setFeature] = useState<OpenFeature | null>(null);
  const [savedView, setSavedView] = useState(false);
  const [searching, setSearching] = useState(false);
  const [homeSide, setHomeSide] = useState<HTMLElement | null>(null);
  const [pinsOpen, setPinsOpen] = useState(false);
  /** The channel whose settings dialog is open (from the header or the channel list). */
  const [channelSettingsId, setChannelSettingsId] = useState<string | null>(null);
  const [pinsRefresh, setPinsRefresh] = useState(0);
  // Another space closes the settings of the one left (the channel's go with its header).
  useEffect(() => {
    setFeature((f) => (f === "communitySettings" ? null : f));
    setChannelSettingsId(null);
    setPinsOpen(false);
  }, [state.spaceId]);
  useQuickSwitchKey(features.quickSwitcher !== null, () => setFeature("quickSwitcher"));

  const community = state.community;
  // A temporary room made in the sidebar is joined once the community lists it.
  // Leaving that community first forgets it.
  const joinCreated = useRef<{ spaceId: string; channelId: string } | null>(null);
  useEffect(() => {
    const wanted = joinCreated.current;
    if (wanted === null) return;
    if (wanted.spaceId !== state.spaceId || state.home) {
      joinCreated.current = null;
      return;
    }
    const room = community?.channels.find((c) => c.id === wanted.channelId && c.kind === "voice");
    if (!room) return;
    joinCreated.current = null;
    void calls.joinChannel(room);
  }, [community, state.spaceId, state.home]);
  const space = controller.space;
  const channel = controller.channel;
  const ownMember = controller.ownMember;
  const moderator = canModerate(ownMember, channel);
  const isOwner = space !== null && (space.owner_id === user.id || ownMember?.role === "owner");
  const mayManageChannels =
    isOwner || ownMember?.can_moderate === true || (community?.channels ?? []).some((c) => c.permissions?.manage_channels === true);
  const scene = useSpaceScene(state.home ? null : (space?.id ?? null));
  joinSound.current = () => {
    const callChannel = calls.engine.state.channelId;
    const inOpenSpace = space !== null && callChannel !== null && (community?.channels ?? []).some((c) => c.id === callChannel);
    return sceneJoinSound(scene, inOpenSpace ? space.id : null, space?.id ?? null);
  };
  const [settingsSection, setSettingsSection] = useState<CommunitySettingsSection>("overview");
  const openCommunitySettings = features.communitySettings
    ? (section: CommunitySettingsSection) => {
        setSettingsSection(section);
        setFeature("communitySettings");
      }
    : null;

  const roles = useMemo(() => {
    const byUser = new Map<string, MessageRole>();
    for (const member of community?.members ?? []) {
      const role = labelRole(member, community?.roles ?? []);
      if (role) byUser.set(member.user.id, { name: role.name, color: role.color });
    }
    return byUser;
  }, [community]);
  const roleOf = useMemo(() => (userId: string) => roles.get(userId) ?? null, [roles]);

  const unreadTotal = useMemo(() => [...state.unread.values()].reduce((sum, u) => sum + Math.max(0, u.unread_count), 0), [state.unread]);
  const anyUnread = useMemo(() => [...state.unread.values()].some((u) => u.unread_count > 0), [state.unread]);
  // A new object per signal, as the indicator counts them.
  const indicatorSignal = useMemo(
    () => (state.unreadSignal ? { conversationId: state.unreadSignal.conversationId, count: state.unreadSignal.unreadCount } : null),
    [state.unreadSignal],
  );

  if (!state.loaded) return <LoadingPage text="Зажигаем Zanvo…" />;

  const presenceOf = (m: SpaceMember) => state.presence.get(m.user.id);
  const Home = features.home;
  const ThreadArea = features.threadArea;
  const Forum = features.forum;
  const VoiceStage = features.voiceStage;
  const ProfileSettings = features.profileSettings;
  const Saved = features.saved;
  const CallDock = features.callDock;
  const Island = features.island;
  // A forum topic's replies are its root message's thread.
  const openTopicThread = (root: ThreadRoot) => openThread({ channelId: root.channel_id, rootMessageId: root.root_message_id });
  const closeFeature = () => {
    if (feature === "profileSettings") {
      if (state.profileSave.busy) return;
      controller.clearProfileError();
    }
    setFeature(null);
  };
  const ownRole = !state.home ? labelRole(ownMember, community?.roles ?? []) : null;
  const canTimeout = ownMember !== undefined && (ownMember.role === "owner" || ownMember.can_moderate);
  const prompt = state.prompt;

  let content: preact.ComponentChildren = null;
  const savedShown = state.home && savedView && Saved !== null;
  if (state.home) {
    // Home stays mounted under the saved view, so the open conversation and its draft are kept.
    content = Home ? (
      <Home
        user={user}
        incomingCall={state.incomingCall}
        onIncomingCallTaken={() => controller.incomingCallTaken()}
        socialRefresh={state.socialRefresh}
        unreadSignal={state.unreadSignal}
        socialStatus={state.socialStatus}
        target={state.conversationTarget}
        onOpenConversation={(id) => controller.conversationShown(id)}
        presence={state.presence}
        onPresence={(found) => controller.overviewPresence(found)}
        side={homeSide}
        savedShown={savedShown}
        onCloseSaved={() => setSavedView(false)}
        onQuickSwitch={features.quickSwitcher ? () => setFeature("quickSwitcher") : null}
        startCall={(id, name, notify) => calls.startPersonal(id, name, notify)}
      />
    ) : (
      <EmptyPane icon={<img src="./zanvo-chat-v4-192.png" width={56} height={56} alt="" />} title="Друзья и личные сообщения" />
    );
    // One shape whether or not the saved view is shown, so home is never remounted by it.
    content = (
      <>
        {savedShown && !Home ? null : content}
        {savedShown && Saved && <Saved user={user} onClose={() => setSavedView(false)} />}
      </>
    );
  } else if (!space) {
    content = <EmptyPane icon={<Hash size={30} />} title="Серверов пока нет" text="Создайте свой сервер или войдите по коду приглашения." />;
  } else if (!community) {
    content = null;
  } else if (!channel) {
    content = <EmptyPane icon={<Hash size={30} />} title="Каналов пока нет" text="Создайте первый канал сервера." />;
  } else if (channel.kind === "voice") {
    const chatOpen = state.session?.channel.id === channel.id;
    content = VoiceStage ? (
      <VoiceStage channel={channel} user={user} chatOpen={chatOpen} onToggleChat={() => controller.setVoiceChat(!chatOpen)} />
    ) : (
      <EmptyPane icon={<Volume2 size={30} />} title={channel.name} text="Голосовой канал" />
    );
  } else if (channel.is_forum) {
    content = Forum ? (
      <Forum
        key={channel.id}
        channel={channel}
        user={user}
        spaceName={space.name}
        canModerate={moderator}
        onOpenThread={openTopicThread}
        onUnreadChange={() => controller.requestUnreadReload()}
        threadArea={
          ThreadArea ? (
            <ThreadArea key={`${user.id}:${channel.id}`} channel={channel} user={user} unread={state.unread.get(channel.id) ?? null} canModerate={moderator} />
          ) : null
        }
      />
    ) : <EmptyPane icon={<MessagesSquare size={30} />} title={channel.name} text="Форумный канал" />;
  }

  const session = state.session;
  const voiceChatOpen = !state.home && channel?.kind === "voice" && session?.channel.id === channel.id;
  const channelSettingsChannel = state.home ? null : (community?.channels.find((c) => c.id === channelSettingsId) ?? null);
  const sessionChannel = session ? (community?.channels.find((c) => c.id === session.channel.id) ?? session.channel) : null;

  const callState = calls.state;
  return (
    <WorkspaceCallsContext.Provider value={calls}>
      <div class="zv-workspace" data-home={state.home ? "" : undefined}>
        {calls.engine instanceof CallEngine && <CallAudioRoot engine={calls.engine} />}
        <GameActivityReporter userId={user.id} />
        <CallIndicator
          accountId={user.id}
          callActive={callState.connected || state.incomingCall !== null}
          speaking={callState.participants.some((p) => p.isSpeaking)}
          unread={anyUnread}
          unreadSignal={indicatorSignal}
        />
        <Rail
          spaces={state.spaces}
          selectedSpaceId={state.spaceId}
          home={state.home}
          marks={(id) => spaceMarks(state.unread, id)}
          isAdmin={user.is_admin}
          onHome={() => {
            setSavedView(false);
            setSearching(false);
            controller.showHome();
          }}
          onSpace={(id) => {
            setSavedView(false);
            setSearching(false);
            controller.selectSpace(id);
          }}
          onCreate={() => controller.openPrompt("create-space")}
          onJoin={() => controller.openPrompt("join-space")}
          onScheduled={features.scheduledMessages ? () => setFeature("scheduledMessages") : null}
          onSaved={
            Saved
              ? () => {
                  controller.showHome();
                  setSavedView(true);
                }
              : null
          }
          callTools={CallDock ? <CallDock user={user} place="rail" /> : null}
          island={
            Island ? (
              <Island
                user={user}
                unread={unreadTotal}
                unreadSignal={state.unreadSignal}
                inbox={(conversationId) => {
                  if (conversationId) return navigate({ conversationId });
                  const first = [...state.unread.values()].find((u) => u.unread_count > 0);
                  if (first) navigate({ channelId: first.channel_id, spaceId: first.space_id });
                  else if (features.notificationSettings) setFeature("notificationSettings");
                }}
                resume={(kind, target) =>
                  calls.wiring.resume(kind === "direct" ? "direct" : "channel", target, community?.channels.find((c) => c.id === target)?.name ?? null, () =>
                    controller.incomingCallTaken(),
                  )
                }
              />
            ) : null
          }
        />
        <aside class="zv-sidebar">
          {state.home || !space ? (
            <div class="zv-home-sidebar" ref={Home && state.home ? setHomeSide : undefined}>
              {!(Home && state.home) && <h1 class="zv-sidebar-title">Личные сообщения</h1>}
            </div>
          ) : (
            <CommunitySidebar
              space={space}
              channels={community?.channels ?? []}
              categories={community?.categories ?? []}
              unread={state.unread}
              activeChannelId={state.channelId}
              storageKey={`zanvo.categories.${user.id}.${space.id}`}
              loading={community === null}
              inviteCopied={state.inviteCopied}
              onSelect={(c) => {
                controller.selectChannel(c.id);
                // Joining a voice channel from the list joins its call.
                if (c.kind === "voice" && !(callState.channelId === c.id && (callState.connected || callState.connecting))) void calls.joinChannel(c);
              }}
              connectedChannelId={callState.connected ? callState.channelId : null}
              renderVoiceMembers={(c) => (
                <>
                  <RoomLabel channel={c} />
                  <VoiceMembers channel={c} />
                </>
              )}
              onCopyInvite={() => void controller.copyInvite()}
              mayManage={mayManageChannels}
              isOwner={isOwner}
              scene={scene}
              onCreateChannel={(kind, categoryId) => controller.openPrompt(CHANNEL_PROMPT_KIND[kind], categoryId)}
              onSaveLayout={(layout) => controller.saveLayout(layout)}
              onOpenSettings={openCommunitySettings}
              onCategorySettings={openCommunitySettings ? () => openCommunitySettings("categories") : null}
              onChannelSettings={(c) => setChannelSettingsId(c.id)}
              onQuickSwitch={features.quickSwitcher ? () => setFeature("quickSwitcher") : null}
              tempRooms={
                <TempRoomPanel
                  spaceId={space.id}
                  userId={user.id}
                  connected={callState.connected ? (community?.channels.find((c) => c.id === callState.channelId && c.kind === "voice") ?? null) : null}
                  onCreated={(id) => {
                    joinCreated.current = { spaceId: space.id, channelId: id };
                    controller.showCreatedChannel(id);
                  }}
                  onChanged={() => controller.requestCommunityReload()}
                />
              }
            />
          )}
          {CallDock && <CallDock user={user} place="sidebar" />}
          <UserPanel
            user={user}
            detail={callState.connected ? "В голосовом · " + (callState.channelName ?? "") : null}
            presence={state.ownPresence}
            socialStatus={state.socialStatus}
            onLogout={props.onLogout}
            onSettings={ProfileSettings ? () => setFeature("profileSettings") : null}
            onNotifications={features.notificationSettings ? () => setFeature("notificationSettings") : null}
            presenceSupported={state.presenceSupported}
            role={ownRole ? { name: ownRole.name, color: ownRole.color } : null}
            onPresence={(mode, customStatus) => controller.setPresence(mode, customStatus)}
          />
        </aside>
        <main class={"zv-content" + (voiceChatOpen ? " zv-voice-chat" : "")}>
          <CallStage />
          {content}
          {session && sessionChannel && space && (
            <div class="zv-channel-pane" hidden={state.home}>
              <ChannelMessageView
                session={session}
                channel={sessionChannel}
                spaceName={space.name}
                user={user}
                canModerate={moderator}
                roleOf={roleOf}
                home={state.home}
                unread={state.unread.get(sessionChannel.id) ?? null}
                marker={controller.marker}
                onProfile={(userId, messageId) => controller.openProfile(userId, messageId)}
                onNotice={(text) => controller.notice(text)}
                aside={
                  ThreadArea
                    ? (signals) => (
                        <ThreadArea
                          key={`${user.id}:${sessionChannel.id}`}
                          channel={sessionChannel}
                          user={user}
                          unread={state.unread.get(sessionChannel.id) ?? null}
                          canModerate={moderator}
                          deletedRootId={signals.deletedRootId}
                          resetSignal={signals.reset}
                        />
                      )
                    : null
                }
                onSearch={() => setSearching(true)}
                onOpenQueue={features.scheduledMessages ? () => setFeature("scheduledMessages") : undefined}
                onPinChanged={() => setPinsRefresh((n) => n + 1)}
                headerActions={
                  <HeaderActions
                    channel={sessionChannel}
                    ownMember={ownMember}
                    pinsOpen={pinsOpen}
                    onTogglePins={() => setPinsOpen(!pinsOpen)}
                    onOpenSettings={() => setChannelSettingsId(sessionChannel.id)}
                  />
                }
                panel={
                  pinsOpen && !state.home ? (
                    <PinsPanel
                      channel={sessionChannel}
                      moderator={moderator}
                      refreshKey={pinsRefresh}
                      username={user.username}
                      onClose={() => setPinsOpen(false)}
                      onMessageUpdated={(message) => session.applyUpdated(message)}
                    />
                  ) : null
                }
              />
            </div>
          )}
        </main>
        {!state.home && community && (
          <MemberList
            members={community.members}
            roles={community.roles}
            presenceOf={presenceOf}
            onMember={(member, mention) => (mention ? controller.mention(member.user.username) : controller.openProfile(member.user.id))}
          />
        )}
        <div class="zv-toasts">
          <ErrorBanner error={state.error} onClose={() => controller.closeError()} />
          <VoiceInviteBanner />
          <CallsUnsupportedNotice />
          <NoticeStack notices={state.notices} onClose={(id) => controller.closeNotice(id)} />
        </div>
        {prompt && (
          <TextPrompt
            key={prompt.kind}
            {...PROMPTS[prompt.kind]}
            busy={prompt.busy}
            error={prompt.error}
            onClose={() => controller.closePrompt()}
            onSubmit={(text) => void controller.submitPrompt(text)}
          />
        )}
        {channelSettingsChannel && community && (
          <ChannelSettingsDialog
            key={channelSettingsChannel.id}
            channel={channelSettingsChannel}
            members={community.members}
            owner={isOwner}
            categories={community.categories}
            onChannelUpdated={(record) => {
              controller.channelUpdated(record);
              controller.requestCommunityReload();
            }}
            onMembersReload={() => controller.requestCommunityReload()}
            onClose={() => setChannelSettingsId(null)}
          />
        )}
        <FeatureDialog
          feature={feature}
          features={features}
          user={user}
          spaceId={state.spaceId}
          centre={centre}
          spaces={state.spaces}
          channels={community?.channels ?? []}
          switcher={{
            channels: community?.channels ?? [],
            spaceId: state.spaceId,
            spaceName: space?.name ?? null,
            unread: state.unread,
            currentId: state.home ? state.conversationId : state.channelId,
          }}
          onClose={closeFeature}
          onNavigate={switchTo}
          community={
            space && community
              ? {
                  space,
                  channels: community.channels,
                  categories: community.categories,
                  members: community.members,
                  owner: isOwner,
                  onSpaceUpdated: () => controller.requestCommunityReload(),
                  onReload: () => controller.requestCommunityReload(),
                  section: settingsSection,
                  sceneEditor: SceneEditor,
                }
              : null
          }
          profile={{
            presence: state.ownPresence,
            presenceSupported: state.presenceSupported,
            theme: props.theme,
            busy: state.profileSave.busy,
            error: state.profileSave.error,
            onTheme: props.onTheme,
            onSave: (profile, presence) =>
              void controller.saveProfile({ ...profile }, presence).then((saved) => {
                if (saved) setFeature((f) => (f === "profileSettings" ? null : f));
              }),
          }}
        />
        {searching && !state.home && community && state.spaceId && (
          <MessageSearchDialog
            scope={{ spaceId: state.spaceId }}
            channels={community.channels.filter((c) => c.kind === "text" && !c.is_forum)}
            members={community.members.map((m) => ({ id: m.user.id, name: m.user.display_name || m.user.username }))}
            onJump={(item) => {
              if (item.channel_id) navigate({ channelId: item.channel_id, spaceId: item.space_id ?? state.spaceId, messageId: item.id });
            }}
            onClose={() => setSearching(false)}
          />
        )}
        <ProfileCard user={user} spaceId={state.home ? null : state.spaceId} canTimeout={canTimeout} />
        {discardDraft.dialog}
      </div>
    </WorkspaceCallsContext.Provider>
  );
}
