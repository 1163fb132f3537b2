// The search dialog's state: pages of results, the offer of more, and a
// request sequence so that only the newest request's answer counts.
import { AccountGuard, errorText, isAbortError } from "../../net";
import { SEARCH_PAGE_SIZE, searchMessages, type SearchCall, type SearchItem, type SearchQuery } from "./api";

export const SEARCH_OFFSET_LIMIT = 10_000;
export const SEARCH_UNAVAILABLE = "Поиск недоступен";

export interface SearchState {
  readonly results: readonly SearchItem[];
  readonly nextOffset: number;
  readonly loading: boolean;
  readonly searched: boolean;
  readonly more: boolean;
  readonly error: string;
}

export const INITIAL_SEARCH: SearchState = Object.freeze({ results: [], nextOffset: 0, loading: false, searched: false, more: false, error: "" });

/** More is offered while the server has more and the next page stays within the offset limit. */
export function moreAvailable(hasMore: boolean, offset: number): boolean {
  return hasMore && offset + SEARCH_PAGE_SIZE <= SEARCH_OFFSET_LIMIT;
}

const DATE = /^\d{4}-\d{2}-\d{2}$/;

/** A calendar date from a date field, or null when empty or malformed. */
export function searchDate(value: string): string | null {
  return DATE.test(value) && !Number.isNaN(Date.parse(value + "T00:00:00Z")) ? value : null;
}

export class SearchSession {
  #state: SearchState = INITIAL_SEARCH;
  #seq = 0;
  #abort: AbortController | null = null;
  readonly #call: SearchCall;
  readonly #listeners = new Set<() => void>();
  readonly #account = AccountGuard.snapshot();

  constructor(call: SearchCall = searchMessages) {
    this.#call = call;
  }

  get state(): SearchState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(patch: Partial<SearchState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }

  /** A change of the text or a filter, or closing: the running request no longer counts and the results go. */
  invalidate(): void {
    this.#seq += 1;
    this.#abort?.abort();
    this.#abort = null;
    if (this.#state !== INITIAL_SEARCH) this.#set(INITIAL_SEARCH);
  }

  /** "Найти": the first page, replacing the results. */
  submit(query: SearchQuery): Promise<void> {
    if (this.#state.loading || query.text.trim() === "") return Promise.resolve();
    return this.#run(query, 0, false);
  }

  /** "Показать ещё": the next page, appended. */
  loadMore(query: SearchQuery): Promise<void> {
    if (this.#state.loading || !this.#state.more) return Promise.resolve();
    return this.#run(query, this.#state.nextOffset, true);
  }

  async #run(query: SearchQuery, offset: number, append: boolean): Promise<void> {
    const seq = ++this.#seq;
    this.#abort?.abort();
    const abort = (this.#abort = new AbortController());
    this.#set({ loading: true, error: "" });
    const current = () => seq === this.#seq && AccountGuard.isCurrent(this.#account);
    try {
      const page = await this.#call(query, offset, abort.signal);
      if (!current()) return;
      this.#set({
        results: append ? [...this.#state.results, ...page.items] : page.items,
        nextOffset: offset + SEARCH_PAGE_SIZE,
        more: moreAvailable(page.has_more, offset),
        loading: false,
        searched: true,
      });
    } catch (error) {
      if (!current()) return;
      this.#set({ loading: false, searched: true, more: false, error: isAbortError(error) ? "" : errorText(error, SEARCH_UNAVAILABLE) });
    }
  }
}
