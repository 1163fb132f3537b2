// The main frame never leaves the local page: the https form of the local origin is refused like
// any foreign page, about:blank brings the page back, and so does a renderer that died. After
// each, the page and its commands answer again.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Session, localPage } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import { pageReady } from './shell.mjs';

const idle = "window.zanvoHost.core.invoke('set_idle', { idle: false })";

describe('main frame navigation', () => {
  const s = new Session();
  let app;
  let page;

  // A fresh session on the page once it is the application page again with its host object.
  async function pageBack() {
    page?.close();
    page = null;
    page = await waitFor(
      async () => {
        const p = await app.page(localPage, { timeout: 2000 }).catch(() => null);
        if (!p) return null;
        const ok = await p
          .evaluate("document.readyState === 'complete' && typeof window.zanvoHost?.core?.invoke === 'function'")
          .catch(() => false);
        if (ok) return p;
        p.close();
        return null;
      },
      { timeout: 20000, what: 'the application page back' },
    );
    assert.equal(await page.evaluate('location.href'), 'quelt://localhost/index.html');
    assert.deepEqual(await page.settle(idle), { ok: true, value: null });
  }

  before(async () => {
    app = await s.launch();
    page = await app.page(localPage);
    await pageReady(page);
  });
  after(async () => {
    page?.close();
    await s.cleanup();
  });

  it('refuses the https form of the local origin', async () => {
    await page.evaluate('window.__stay = 1');
    for (const target of ['https://quelt.localhost/', 'https://quelt.localhost/index.html']) {
      await page.evaluate(`location.href = ${JSON.stringify(target)}`);
      await sleep(1000);
      assert.equal(await page.evaluate('location.href + " " + window.__stay'), 'quelt://localhost/index.html 1', target);
      assert.deepEqual(await page.settle(idle), { ok: true, value: null }, target);
    }
  });

  it('never stays on about:blank', async () => {
    await page.evaluate('window.__stay = 1');
    await page.evaluate("location.href = 'about:blank'").catch(() => {});
    await sleep(1000);
    await pageBack();
    assert.ok(app.running);
  });

  it('loads the page again after its renderer died', async () => {
    await page.evaluate('window.__stay = 1');
    await page.send('Page.crash').catch(() => {});
    await pageBack();
    assert.equal(await page.evaluate('window.__stay'), undefined, 'a new document');
    assert.ok(app.running);
  });
});
