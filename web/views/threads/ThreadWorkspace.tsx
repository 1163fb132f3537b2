// The thread area under a text channel: the tools row, the channel's
// discussion list and one thread panel at a time. Panels stay mounted while
// closed, so a draft, the scroll position and focus survive reopening.
import "./threads.css";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ChannelRecord, UnreadRecord, UserRecord } from "../../net";
import { AccountGuard } from "../../net/tokens.ts";
import { listThreads, subscribeThreadEvents, threadInstanceKey, type ThreadRoot, type ThreadSummary } from "../../threads";
import { subscribeThreadOpen, takeThreadOpen, type SequencedThreadOpen } from "./openRequests.ts";
import { ThreadPanel } from "./ThreadPanel.tsx";
import { setThreadAreaState } from "./areaState.ts";
import { useDiscardDraftQuestion } from "./DiscardDraftDialog.tsx";

export interface ThreadWorkspaceProps {
  channel: ChannelRecord;
  user: UserRecord;
  canModerate?: boolean;
  unread?: UnreadRecord | null;
  /** A root deleted on the channel socket: its panel closes and is forgotten. */
  deletedRootId?: string | null;
  /** A change closes everything (access was revoked). */
  resetSignal?: number;
  /** A call is active: the thread composer records no voice. */
  voiceBusy?: boolean;
}
const LIST_KEEP = 300;

function DiscussionList(props: { channelId: string; onChoose(summary: ThreadSummary): void; onClose(): void }) {
  const [unreadOnly, setUnreadOnly] = useState(false);
  const [items, setItems] = useState<ThreadSummary[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [refresh, setRefresh] = useState(0);
  const seq = useRef(0);

  const load = async (more: boolean) => {
    const mine = ++seq.current;
    setLoading(true);
    setError("");
    try {
      const page = await listThreads(props.channelId, { state: unreadOnly ? "unread" : "all", before: more ? (cursor ?? undefined) : undefined });
      if (mine !== seq.current) return;
      setItems((old) => {
        if (!more) return page.items;
        const known = new Set(old.map((t) => t.id));
        return [...old, ...page.items.filter((t) => !known.has(t.id))].slice(-LIST_KEEP);
      });
      setCursor(page.next_cursor);
    } catch (e) {
      if (mine !== seq.current || (e instanceof DOMException && e.name === "AbortError")) return;
      setItems([]);
      setError(e instanceof Error && e.message ? e.message : "Не удалось загрузить обсуждения");
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };

  useEffect(() => {
    void load(false);
  }, [unreadOnly, refresh]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = subscribeThreadEvents((event) => {
      if (event.type !== "thread_activity" || event.channel_id !== props.channelId) return;
      clearTimeout(timer);
      timer = setTimeout(() => setRefresh((n) => n + 1), 50);
    });
    return () => {
      off();
      clearTimeout(timer);
      seq.current++;
    };
  }, [props.channelId]);

  return (
    <section class="thread-sheet thread-list" aria-label="Обсуждения канала">
      <header class="thread-sheet-head">
        <h3>Обсуждения</h3>
        <button type="button" class="thread-close" aria-label="Закрыть" onClick={props.onClose}>
          ×
        </button>
      </header>
      <label class="thread-toggle">
        <input type="checkbox" checked={unreadOnly} onChange={(e) => setUnreadOnly((e.target as HTMLInputElement).checked)} /> Только непрочитанные
      </label>
      <button type="button" class="thread-link" disabled={loading} onClick={() => setRefresh((n) => n + 1)}>
        Обновить список
      </button>
      {error && <p class="thread-error" role="alert">{error}</p>}
      {loading && items.length === 0 && <p class="thread-muted">Загрузка обсуждений…</p>}
      {!loading && !error && items.length === 0 && <p class="thread-muted">{unreadOnly ? "Непрочитанных обсуждений нет." : "Обсуждений пока нет."}</p>}
      <ul class="thread-entries">
        {items.map((t) => (
          <li key={t.id}>
            <button type="button" class="thread-entry" onClick={() => props.onChoose(t)}>
              {t.reply_count} ответов{t.unread_count > 0 && <span class="thread-unread"> · {t.unread_count} непрочитанных</span>}
              {t.mention_count > 0 && <span class="thread-mentions"> · {t.mention_count} упоминаний</span>}
            </button>
          </li>
        ))}
      </ul>
      {cursor && (
        <button type="button" class="thread-link" disabled={loading} onClick={() => void load(true)}>
          Показать ещё обсуждения
        </button>
      )}
    </section>
  );
}

interface OpenRoot {
  root: ThreadRoot;
  around: string | null;
  key: string;
}

export function ThreadWorkspace(props: ThreadWorkspaceProps) {
  const { channel, user } = props;
  const epoch = useMemo(() => AccountGuard.snapshot().revision, []);
  const [listOpen, setListOpen] = useState(false);
  const [current, setCurrent] = useState<OpenRoot | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [visible, setVisible] = useState<string | null>(null);
  const handled = useRef(0);
  const latest = useRef({ current, dirty });
  latest.current = { current, dirty };

  const discard = useDiscardDraftQuestion();
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const openRoot = async (rootId: string, around: string | null) => {
    const { current: now, dirty: hasDraft } = latest.current;
    if (now && now.root.root_message_id !== rootId && hasDraft && (!(await discard.ask()) || !alive.current)) return;
    showRoot(rootId, around);
  };

  const showRoot = (rootId: string, around: string | null) => {
    const now = latest.current.current;
    let key: string;
    try {
      key = threadInstanceKey(user.id, epoch, channel.id, rootId);
    } catch {
      return;
    }
    if (!now || now.key !== key) setDirty(false);
    setCurrent({ root: { kind: "channel", channel_id: channel.id, root_message_id: rootId }, around, key });
    setListOpen(false);
    setPanelOpen(true);
  };

  useEffect(() => {
    const take = (request: SequencedThreadOpen | null) => {
      if (!request || request.sequence <= handled.current) return;
      handled.current = request.sequence;
      void openRoot(request.rootMessageId, request.aroundMessageId);
    };
    take(takeThreadOpen(channel.id));
    return subscribeThreadOpen((request) => take(takeThreadOpen(channel.id) === request ? request : null));
  }, [channel.id]);

  const forget = () => {
    setCurrent(null);
    setPanelOpen(false);
    setDirty(false);
    setVisible(null);
  };
  const { deletedRootId = null, resetSignal = 0 } = props;
  useEffect(() => {
    if (deletedRootId !== null && latest.current.current?.root.root_message_id === deletedRootId) forget();
  }, [deletedRootId]);
  const firstReset = useRef(resetSignal);
  useEffect(() => {
    if (resetSignal === firstReset.current) return;
    firstReset.current = resetSignal;
    forget();
    setListOpen(false);
  }, [resetSignal]);

  useEffect(() => setThreadAreaState({ visibleThreadId: visible, dirty }), [visible, dirty]);
  useEffect(() => () => setThreadAreaState({ visibleThreadId: null, dirty: false }), []);

  const unread = props.unread;
  const tu = unread?.thread_unread_count ?? 0;
  const tm = unread?.thread_mention_count ?? 0;

  return (
    <div class="thread-area" data-open={listOpen || (current && panelOpen) ? "" : undefined}>
      <div class="thread-tools">
        <button
          type="button"
          class="thread-tools-list"
          onClick={() => {
            setPanelOpen(false);
            setListOpen(true);
          }}
        >
          Обсуждения{tu > 0 && ` · ${tu} непрочитанных`}
          {tm > 0 && ` · ${tm} упоминаний`}
        </button>
        {current && !panelOpen && (
          <button type="button" class="thread-tools-back" onClick={() => setPanelOpen(true)}>
            Вернуться в обсуждение{dirty && " · черновик"}
          </button>
        )}
      </div>
      {listOpen && <DiscussionList channelId={channel.id} onChoose={(t) => void openRoot(t.root_message_id, null)} onClose={() => setListOpen(false)} />}
      {current && (
        <ThreadPanel
          key={current.key}
          accountId={user.id}
          user={user}
          root={current.root}
          open={panelOpen}
          aroundMessageId={current.around}
          canModerate={props.canModerate ?? false}
          voiceBusy={props.voiceBusy ?? false}
          onClose={() => setPanelOpen(false)}
          onDirtyChange={setDirty}
          onVisible={setVisible}
          onUnreadChange={() => window.dispatchEvent(new Event("zanvo:thread-summary-refresh"))}
        />
      )}
      {discard.dialog}
    </div>
  );
}
