// "<caller> зовёт в <channel>": join the voice channel or not now.
import { useWorkspaceCallsContext } from "./useWorkspaceCalls";

export function VoiceInviteBanner() {
  const calls = useWorkspaceCallsContext();
  const invite = calls?.invite;
  if (!calls || !invite) return null;
  const caller = invite.caller.display_name || invite.caller.username;
  return (
    <div class="call-invite" role="alert">
      <span class="call-invite-text">{`${caller} зовёт в ${invite.channel_name}`}</span>
      <button type="button" class="call-invite-join" onClick={() => void calls.joinInvite()}>
        Присоединиться
      </button>
      <button type="button" class="call-invite-later" onClick={() => calls.dismissInvite()}>
        Не сейчас
      </button>
    </div>
  );
}

/** Calls cannot run in this embedded page: the text and the web version. */
export function CallsUnsupportedNotice() {
  const calls = useWorkspaceCallsContext();
  if (!calls?.unsupported) return null;
  return (
    <div class="call-invite" role="alert">
      <span class="call-invite-text">Встроенный браузер не поддерживает звонки. Откройте веб-версию чата и войдите в аккаунт.</span>
      <a class="call-invite-join" href={calls.unsupported} target="_blank" rel="noreferrer">
        Открыть в браузере
      </a>
      <button type="button" class="call-invite-later" aria-label="Закрыть уведомление" onClick={() => calls.dismissUnsupported()}>
        ×
      </button>
    </div>
  );
}
