import { render } from "preact";
import { useEffect } from "preact/hooks";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it } from "vitest";
import { useAccountRevision, useViewOperationGuard } from "./hooks.ts";
import { resetAccount } from "./testKit.ts";
import { TokenStore, type ViewOperation } from "./tokens.ts";

let root: HTMLElement;
beforeEach(() => {
  resetAccount();
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

it("a view re-renders on an account change, and its operations end with the account or the view", () => {
  const ops: ViewOperation[] = [];
  function View({ load }: { load: number }) {
    const revision = useAccountRevision();
    const guard = useViewOperationGuard();
    useEffect(() => void ops.push(guard.begin()), [guard, load]);
    return <p>{revision}</p>;
  }
  act(() => render(<View load={1} />, root));
  const start = TokenStore.revision;
  expect(root.textContent).toBe(String(start));
  expect(ops[0].current()).toBe(true);

  act(() => void TokenStore.write("t"));
  expect(root.textContent).toBe(String(start + 1));
  expect([ops[0].current(), ops[0].signal.aborted]).toEqual([false, true]);

  // A view keyed on the revision starts afresh for the new account.
  act(() => render(<View key="new" load={2} />, root));
  const fresh = ops.at(-1)!;
  expect(fresh.current()).toBe(true);
  act(() => render(null, root));
  expect([fresh.current(), fresh.signal.aborted]).toEqual([false, true]);
});
