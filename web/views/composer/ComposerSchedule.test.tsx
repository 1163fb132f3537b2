import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScheduledReceipt } from "../../net/scheduled";
import { idempotentServer } from "../../net/receipts/testServer.ts";
import { installFetch, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { Composer } from "./Composer.tsx";

const CHANNEL = "0b8f6c2e-1d2a-4c3b-9e4f-000000000001";
const USER = "0b8f6c2e-1d2a-4c3b-9e4f-000000000002";
const ANSWERED = "0b8f6c2e-1d2a-4c3b-9e4f-000000000003";

let root: HTMLElement;
let server: ReturnType<typeof idempotentServer>;
let value: string;
let scheduled: [ScheduledReceipt, string][];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2027-01-10T12:00:00Z"));
  resetAccount();
  TokenStore.write("tok");
  server = idempotentServer();
  installFetch(server.handler);
  value = "";
  scheduled = [];
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
function draw(replyTo: string | null = null) {
  render(
    <Composer
      scope={{ channelId: CHANNEL }}
      accountId={USER}
      value={value}
      onValue={(v) => {
        value = v;
        draw(replyTo);
      }}
      onText={() => {}}
      placeholder="Написать"
      contentPrefix="> цитата\n"
      replyToMessageId={replyTo}
      onScheduled={(receipt, kind) => scheduled.push([receipt, kind])}
    />,
    root,
  );
}
const scheduleButton = () => root.querySelector<HTMLButtonElement>('button[aria-label="Запланировать сообщение"]')!;
const modal = () => document.querySelector<HTMLElement>('[data-attachment-modal][aria-label="Запланировать сообщение"]');
async function press(name: string) {
  const b = [...modal()!.querySelectorAll("button")].find((x) => x.textContent === name)!;
  act(() => b.click());
  await settle();
}

describe("scheduling from the composer", () => {
  it("offers scheduling only with something to send, and sends an answer by its id without the quote", async () => {
    act(() => draw(ANSWERED));
    expect(scheduleButton().disabled).toBe(true);
    value = "  увидимся  ";
    act(() => draw(ANSWERED));
    act(() => scheduleButton().click());
    expect(modal()).not.toBeNull();
    await press("Проверить время");
    await press("Подтвердить расписание");
    expect(JSON.parse(server.committed[0].body)).toMatchObject({
      message: { content: "увидимся", attachment_ids: [] },
      reply_to_message_id: ANSWERED,
    });
    expect(value).toBe("");
    expect(scheduled.map(([r, kind]) => [r.effect, kind])).toEqual([["created", "message"]]);
    // The receipt stays on screen although the draft it came from is gone.
    expect(modal()!.textContent).toContain("Расписание сохранено");
  });

  it("closes the dialog when the draft changes under it", () => {
    value = "первый";
    act(() => draw());
    act(() => scheduleButton().click());
    expect(modal()).not.toBeNull();
    value = "второй";
    act(() => draw());
    expect(modal()).toBeNull();
  });
});
