// Screen and camera changes are single-flight per room and connection generation.
export interface BusyOperation {
  readonly room: object;
  readonly generation: number;
}

export class BusyToggleLock {
  #active: BusyOperation | null = null;

  begin(room: object, generation: number): BusyOperation | null {
    const active = this.#active;
    if (active !== null && active.room === room && active.generation === generation) return null;
    const operation = Object.freeze({ room, generation });
    this.#active = operation;
    return operation;
  }

  isCurrent(operation: BusyOperation, room: object | null, generation: number): boolean {
    return this.#active === operation && operation.room === room && operation.generation === generation;
  }

  finish(operation: BusyOperation): boolean {
    if (this.#active !== operation) return false;
    this.#active = null;
    return true;
  }

  invalidate(): void {
    this.#active = null;
  }
}
