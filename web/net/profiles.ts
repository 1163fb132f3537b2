// Profile records and profile pictures shared by every avatar of the page.
// Records live 30 s and concurrent reads of one user share one request;
// each picture is downloaded once, shared by its displays and released with
// the last one. Everything belongs to the signed-in account: a token change
// drops it all, and a late answer for an older account is discarded.
import { abortError, abortReason } from "./abort.ts";
import { apiRequest } from "./api.ts";
import { pathId } from "./ids.ts";
import { chatOrigin } from "./origin.ts";
import { fail, optionalText, text } from "./recordChecks.ts";
import { isObject } from "./records.ts";
import { API_PREFIX, bearer } from "./server.ts";
import { TokenStore } from "./tokens.ts";
import { DEFAULT_DEADLINE_MS, mediaType, transportFetch } from "./transport.ts";

export const PROFILE_TTL_MS = 30_000;
/** Past this many records the whole cache is emptied before the next one is stored. */
export const PROFILE_CACHE_LIMIT = 300;
export const PICTURE_LIMIT = 5 * 1024 * 1024;
export const PICTURE_TYPES = "image/png,image/jpeg,image/gif,image/webp";
const ACCEPTED_TYPES = new Set(PICTURE_TYPES.split(","));
export const PROFILE_ASSETS_EVENT = "zanvo:profile-assets";
export const STALE_PROFILE = "Stale profile";
export const SESSION_CHANGED = "Session changed";

export const PICTURE_WRONG_TYPE = "Выберите PNG, JPEG, GIF или WebP";
export const PICTURE_EMPTY = "Файл пуст";
export const PICTURE_TOO_LARGE = "Максимальный размер — 5 МБ";

const PICTURE_ID = /^[A-Za-z0-9_-]{1,100}$/;

export function isPictureId(value: unknown): value is string {
  return typeof value === "string" && PICTURE_ID.test(value);
}

export interface ProfileRecord {
  id: string;
  display_name: string;
  username: string;
  banner_color: string | null;
  assets: { avatar: string | null; banner: string | null };
  bio: string | null;
  favorite_games: string | null;
  game: string | null;
}

function pictureRef(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (!isPictureId(value)) fail();
  return value;
}

/** GET "/profiles/{id}": the record of `userId` and no other. */
export function readProfileRecord(value: unknown, userId: string): ProfileRecord {
  if (!isObject(value) || value.id !== userId) fail();
  const assets = value.assets ?? null;
  if (assets !== null && !isObject(assets)) fail();
  return {
    id: userId,
    display_name: text(value.display_name, 0, 120),
    username: text(value.username, 1, 80),
    banner_color: optionalText(value.banner_color, 64),
    assets: { avatar: pictureRef(assets?.avatar), banner: pictureRef(assets?.banner) },
    bio: optionalText(value.bio, 4000),
    favorite_games: optionalText(value.favorite_games, 4000),
    game: optionalText(value.game, 200),
  };
}

/** Empty when `file` may be uploaded as a profile picture, else the reason. */
export function checkPictureFile(file: Blob): string {
  if (!ACCEPTED_TYPES.has(file.type)) return PICTURE_WRONG_TYPE;
  if (file.size === 0) return PICTURE_EMPTY;
  if (file.size > PICTURE_LIMIT) return PICTURE_TOO_LARGE;
  return "";
}

/** The leading bytes each accepted type must start with. */
function signatureMatches(type: string, b: Uint8Array): boolean {
  const at = (offset: number, ...bytes: number[]) => bytes.every((v, i) => b[offset + i] === v);
  switch (type) {
    case "image/png":
      return at(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
    case "image/jpeg":
      return at(0, 0xff, 0xd8, 0xff);
    case "image/gif":
      return at(0, 0x47, 0x49, 0x46, 0x38) && (b[4] === 0x37 || b[4] === 0x39) && b[5] === 0x61;
    case "image/webp":
      return at(0, 0x52, 0x49, 0x46, 0x46) && at(8, 0x57, 0x45, 0x42, 0x50);
    default:
      return false;
  }
}

interface ProfileEntry {
  record: ProfileRecord;
  fetchedAt: number;
}

interface ProfileLoad {
  controller: AbortController;
  result: Promise<ProfileRecord>;
  waiters: number;
  settled: boolean;
}

interface PictureEntry {
  displays: number;
  controller: AbortController;
  url: string;
  pending: Promise<string>;
  version: number;
  generation: number;
}

export interface ProfileCacheOptions {
  store?: TokenStore;
  now?: () => number;
  /** Where "zanvo:profile-assets" is dispatched (the window). */
  events?: EventTarget | null;
}

const ignore = () => {};

export class ProfileCache {
  readonly #store: TokenStore;
  readonly #now: () => number;
  readonly #events: EventTarget | null;
  readonly #profiles = new Map<string, ProfileEntry>();
  readonly #loads = new Map<string, ProfileLoad>();
  readonly #pictures = new Map<string, PictureEntry>();
  readonly #listeners = new Set<() => void>();
  #generation = 0;
  #version = 0;

  constructor(options: ProfileCacheOptions = {}) {
    this.#store = options.store ?? TokenStore;
    this.#now = options.now ?? Date.now;
    this.#events = options.events === undefined ? (typeof window === "undefined" ? null : window) : options.events;
    this.#store.subscribe(() => {
      this.#generation += 1;
      this.invalidateProfiles();
    });
  }

  /** +1 on every token notification. */
  get generation(): number {
    return this.#generation;
  }

  /** +1 on every invalidation; views re-render on it. */
  get version(): number {
    return this.#version;
  }

  /** Called after every invalidation (account changes included). */
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  readProfile(userId: string, signal?: AbortSignal | null): Promise<ProfileRecord> {
    if (signal?.aborted) return Promise.reject(abortReason(signal, "Aborted"));
    const token = this.#store.read();
    if (token === null) return Promise.reject(abortError(SESSION_CHANGED));
    let path: string;
    try {
      path = "/profiles/" + pathId(userId);
    } catch (error) {
      return Promise.reject(error);
    }
    const cached = this.#profiles.get(userId);
    if (cached && this.#now() - cached.fetchedAt < PROFILE_TTL_MS) return Promise.resolve(cached.record);
    const running = this.#loads.get(userId);
    if (running) return this.#join(userId, running, signal);

    const generation = this.#generation;
    const controller = new AbortController();
    const load: ProfileLoad = { controller, result: null as never, waiters: 0, settled: false };
    load.result = (async () => {
      let body: unknown;
      try {
        body = await apiRequest(path, { cache: "no-store", signal: controller.signal });
      } finally {
        load.settled = true;
      }
      const counts =
        !controller.signal.aborted &&
        this.#store.read() === token &&
        this.#generation === generation &&
        this.#loads.get(userId) === load;
      if (!counts) throw abortError(STALE_PROFILE);
      const record = readProfileRecord(body, userId);
      if (this.#profiles.size > PROFILE_CACHE_LIMIT) this.#profiles.clear();
      this.#profiles.set(userId, { record, fetchedAt: this.#now() });
      return record;
    })();
    load.result.then(ignore, ignore).then(() => {
      if (this.#loads.get(userId) === load) this.#loads.delete(userId);
    });
    this.#loads.set(userId, load);
    return this.#join(userId, load, signal);
  }

  #join(userId: string, load: ProfileLoad, signal?: AbortSignal | null): Promise<ProfileRecord> {
    load.waiters += 1;
    return new Promise<ProfileRecord>((resolve, reject) => {
      let done = false;
      const settle = (finish: () => void) => {
        if (done) return;
        done = true;
        signal?.removeEventListener("abort", onAbort);
        load.waiters -= 1;
        // Nobody waits any more: the request stops.
        if (load.waiters === 0 && !load.settled && this.#loads.get(userId) === load) {
          this.#loads.delete(userId);
          load.controller.abort(abortError(STALE_PROFILE));
        }
        finish();
      };
      const onAbort = () => settle(() => reject(abortReason(signal!, "Aborted")));
      signal?.addEventListener("abort", onAbort, { once: true });
      load.result.then(
        (record) => settle(() => resolve(record)),
        (error: unknown) => settle(() => reject(error)),
      );
    });
  }

  /**
   * One display of a picture: starts its download unless one runs, and calls
   * `onReady` with the object URL once it is there and still belongs to this
   * account. The returned release (idempotent) ends the display.
   */
  displayPicture(pictureId: string | null | undefined, onReady: (url: string) => void): () => void {
    const token = this.#store.read();
    if (token === null || !isPictureId(pictureId)) return ignore;
    let entry = this.#pictures.get(pictureId);
    if (!entry) entry = this.#startPicture(pictureId, token);
    const own = entry;
    const generation = this.#generation;
    own.displays += 1;
    let shown = true;
    own.pending.then((url) => {
      if (shown && url && this.#store.read() === token && this.#generation === generation && !own.controller.signal.aborted) {
        onReady(url);
      }
    });
    return () => {
      if (!shown) return;
      shown = false;
      own.displays -= 1;
      if (own.displays === 0 && this.#pictures.get(pictureId) === own) {
        this.#pictures.delete(pictureId);
        own.controller.abort(abortError(STALE_PROFILE));
        if (own.url) URL.revokeObjectURL(own.url);
      }
    };
  }

  #startPicture(pictureId: string, token: string): PictureEntry {
    const generation = this.#generation;
    const controller = new AbortController();
    const entry: PictureEntry = { displays: 0, controller, url: "", pending: null as never, version: this.#version, generation };
    const current = () =>
      !controller.signal.aborted &&
      this.#store.read() === token &&
      this.#generation === generation &&
      this.#pictures.get(pictureId) === entry;
    entry.pending = (async () => {
      try {
        const response = await transportFetch(
          chatOrigin + API_PREFIX + "/profiles/assets/file/" + encodeURIComponent(pictureId),
          { headers: { Authorization: bearer(token) }, cache: "no-store", signal: controller.signal, maxBodyBytes: PICTURE_LIMIT },
          DEFAULT_DEADLINE_MS,
        );
        if (response.status < 200 || response.status >= 300) return "";
        const type = mediaType(response.headers);
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (!current() || !ACCEPTED_TYPES.has(type)) return "";
        if (bytes.byteLength < 1 || bytes.byteLength > PICTURE_LIMIT || !signatureMatches(type, bytes)) return "";
        // The blob carries the checked type, never one the server chose.
        entry.url = URL.createObjectURL(new Blob([bytes], { type }));
        return entry.url;
      } catch {
        return "";
      }
    })().then((url) => {
      if (!url && this.#pictures.get(pictureId) === entry) this.#pictures.delete(pictureId);
      return url;
    });
    this.#pictures.set(pictureId, entry);
    return entry;
  }

  /** The picture's object URL, or "" while it loads, after a failure or for an older account or version. */
  profilePictureUrl(pictureId: string | null | undefined): string {
    if (this.#store.read() === null || !isPictureId(pictureId)) return "";
    const entry = this.#pictures.get(pictureId);
    if (!entry || entry.version !== this.#version || entry.generation !== this.#generation) return "";
    return entry.url;
  }

  /** Forgets one user's profile (or all), releases every picture and tells the views. */
  invalidateProfiles(userId?: string): void {
    const stop = (load: ProfileLoad) => load.controller.abort(abortError(STALE_PROFILE));
    if (userId === undefined) {
      this.#profiles.clear();
      const loads = [...this.#loads.values()];
      this.#loads.clear();
      loads.forEach(stop);
    } else {
      this.#profiles.delete(userId);
      const load = this.#loads.get(userId);
      this.#loads.delete(userId);
      if (load) stop(load);
    }
    const pictures = [...this.#pictures.values()];
    this.#pictures.clear();
    for (const entry of pictures) {
      entry.controller.abort(abortError(STALE_PROFILE));
      if (entry.url) URL.revokeObjectURL(entry.url);
    }
    this.#version += 1;
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch (error) {
        console.error("profile listener failed", error);
      }
    }
    this.#events?.dispatchEvent(new CustomEvent(PROFILE_ASSETS_EVENT, { detail: { userId } }));
  }
}

/** The page's one cache. */
export const profileCache = new ProfileCache();

export const readProfile = (userId: string, signal?: AbortSignal | null) => profileCache.readProfile(userId, signal);
export const profilePictureUrl = (pictureId: string | null | undefined) => profileCache.profilePictureUrl(pictureId);
export const invalidateProfiles = (userId?: string) => profileCache.invalidateProfiles(userId);
