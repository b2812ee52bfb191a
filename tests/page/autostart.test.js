'use strict';
// The start-at-login switch against a fake host that keeps an entry the way the
// real one does: what the switch shows is always what the host reads back.

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const NOW = new Date('2025-06-02T12:00:00').getTime();

/**
 * A host whose entry starts as `enabled`; `writes` decides what set_autostart
 * does: 'store' keeps the wish, 'ignore' answers the unchanged state (a write
 * that did not take), or an error text to reject with.
 */
function autostartHost(enabled, writes = 'store') {
  const state = { enabled };
  return {
    state,
    options: {
      answers: {
        get_autostart: () => state.enabled,
        set_autostart: (args) => {
          if (writes !== 'store' && writes !== 'ignore') return Promise.reject(writes);
          if (writes === 'store') state.enabled = args.enabled;
          return state.enabled;
        },
      },
    },
  };
}

async function startPage(host, language) {
  const alerts = [];
  const storage = language ? { 'sunhollow-language': language } : {};
  const env = await createAppEnv({
    now: NOW,
    storage,
    host: host.options,
    beforeReady(page) {
      page.window.alert = (text) => alerts.push(String(text));
    },
  });
  await env.flush();
  env.alerts = alerts;
  env.toggle = env.byId('autostart-toggle');
  return env;
}

async function flip(env) {
  env.toggle.click();
  // The switch shows the old state until the host has answered.
  const shownWhileWaiting = env.toggle.checked;
  await env.flush();
  await env.flush();
  return shownWhileWaiting;
}

test('the switch shows the host state at start-up and after each change', async (t) => {
  const cases = [
    { name: 'off, switched on', start: false, writes: 'store', after: true },
    { name: 'on, switched off', start: true, writes: 'store', after: false },
    { name: 'off, the host keeps it off', start: false, writes: 'ignore', after: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const host = autostartHost(c.start, c.writes);
      const env = await startPage(host);
      assert.equal(env.toggle.checked, c.start, 'drawn from get_autostart at start-up');
      assert.equal(await flip(env), c.start);
      assert.deepEqual(
        env.host.commands('set_autostart').map((call) => ({ ...call.args })),
        [{ enabled: !c.start }],
      );
      assert.equal(env.toggle.checked, c.after);
      assert.equal(env.toggle.disabled, false);
      assert.deepEqual(env.alerts, []);
      env.close();
    });
  }
});

test('a failed write says so in the section with the host text and leaves the switch as it was', async (t) => {
  const reason = 'Cannot write /home/u/.config/autostart/org.sunhollow.Sunhollow.desktop.XXXXXX: Read-only file system';
  const cases = [
    { language: 'en', alert: `Start at login could not be changed: ${reason}`, dismiss: 'Dismiss message' },
    { language: 'de', alert: `„Beim Anmelden starten“ ließ sich nicht ändern: ${reason}`, dismiss: 'Meldung schließen' },
  ];
  for (const c of cases) {
    await t.test(c.language, async () => {
      const host = autostartHost(false, reason);
      const env = await startPage(host, c.language);
      await flip(env);
      assert.equal(env.toggle.checked, false);
      assert.equal(env.toggle.disabled, false);
      const message = env.byId('autostart-message');
      assert.deepEqual(
        [message.hidden, message.getAttribute('role'), message.querySelector('.panel-message-text').textContent],
        [false, 'alert', c.alert],
      );
      assert.ok(env.byId('autostart-section').contains(message));
      assert.deepEqual(env.alerts, [], 'no modal box');
      // The state is read back once more after the failure.
      assert.equal(env.host.commands('get_autostart').length, 2);
      assert.ok(env.page.logsOf('error').some((text) => text.startsWith('Autostart error:')));
      // Dismissed, the line goes and the focus is back on the switch.
      const dismiss = message.querySelector('.panel-message-dismiss');
      assert.equal(dismiss.getAttribute('aria-label'), c.dismiss);
      dismiss.click();
      assert.equal(message.hidden, true);
      assert.equal(env.document.activeElement, env.toggle);
      env.close();
    });
  }
});

test('without the host the section is hidden and nothing is asked', async () => {
  const env = await createAppEnv({ now: NOW, host: null });
  await env.flush();
  assert.ok(env.byId('autostart-section').classList.contains('hidden'));
  assert.deepEqual(env.page.logsOf('error'), []);
  env.close();
});
