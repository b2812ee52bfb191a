'use strict';
// What the page tells the user is shown in the page: never in the engine's
// modal boxes, which stop the page's script (and every alarm) while open.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createAppEnv, alarmRecord } = require('./support/app-env');
const { PAGE_DIR } = require('./support/page-env');

// 2 June 2025 is a Monday.
const mon = (time) => new Date('2025-06-02T' + time).getTime();

/**
 * The page with the engine's three modal boxes replaced by recorders that
 * also throw, as a box that held up the script would: a message that used one
 * fails its test twice over.
 */
async function pageWithoutModals(options) {
  const modal = [];
  const env = await createAppEnv({
    ...options,
    beforeReady(page) {
      for (const name of ['alert', 'confirm', 'prompt']) {
        page.window[name] = (text) => {
          modal.push([name, String(text)]);
          throw new Error(`window.${name} used: ${text}`);
        };
      }
      if (options.beforeReady) options.beforeReady(page);
    },
  });
  await env.flush();
  return { env, modal };
}

const failing = (text) => () => Promise.reject(text);

test('no page script calls a modal box', () => {
  for (const file of fs.readdirSync(PAGE_DIR).filter((name) => name.endsWith('.js'))) {
    const source = fs.readFileSync(path.join(PAGE_DIR, file), 'utf8').replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, '');
    assert.doesNotMatch(source, /\b(alert|confirm|prompt)\s*\(/, `${file} calls a modal box`);
  }
});

test('each message shows in the page, with the alert role, and no modal box', async (t) => {
  const cases = [
    {
      name: 'a save without a day',
      options: { now: mon('06:00:00'), alarms: [] },
      act: async (env) => {
        env.byId('add-alarm-btn').click();
        for (const box of env.document.querySelectorAll('#alarm-form input[name="days"]')) box.checked = false;
        env.byId('save-alarm').click();
      },
      element: 'alarm-days-error',
      inside: 'alarm-modal',
      text: 'Please select at least one day.',
    },
    {
      name: 'a save with no whole time',
      options: { now: mon('06:00:00'), alarms: [] },
      act: async (env) => {
        env.byId('add-alarm-btn').click();
        env.byId('alarm-time').value = '7:';
        env.byId('save-alarm').click();
      },
      element: 'alarm-time-error',
      inside: 'alarm-modal',
      text: 'Enter a time from 00:00 to 23:59 as hours and minutes, for example 07:30.',
    },
    {
      name: 'start at login refused',
      options: {
        now: mon('06:00:00'),
        host: { answers: { get_autostart: false, set_autostart: failing('Read-only file system') } },
      },
      act: async (env) => {
        const toggle = env.byId('autostart-toggle');
        toggle.checked = true;
        toggle.dispatchEvent(new env.page.window.Event('change'));
        await env.flush();
        await env.flush();
      },
      element: 'autostart-message',
      inside: 'autostart-section',
      text: 'Start at login could not be changed: Read-only file system',
    },
    {
      name: 'the Wake Helper without the host',
      options: { now: mon('06:00:00'), host: null },
      act: async (env) => env.byId('install-helper-btn').click(),
      element: 'wake-helper-message',
      inside: 'wake-helper-section',
      text: 'The desktop interface is unavailable. Please run Sunhollow as a desktop app.',
    },
    {
      name: 'the Wake Helper installation failing',
      options: {
        now: mon('06:00:00'),
        host: {
          answers: {
            is_wake_helper_installed: false,
            install_wake_helper: failing('Installation failed: authorization failed or no authentication agent answered.'),
          },
        },
      },
      act: async (env) => {
        env.byId('install-helper-btn').click();
        await env.flush();
        await env.flush();
      },
      element: 'wake-helper-message',
      inside: 'wake-helper-section',
      text: 'Error: Installation failed: authorization failed or no authentication agent answered.',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { env, modal } = await pageWithoutModals(c.options);
      try {
        await c.act(env);
        const message = env.byId(c.element);
        assert.equal(message.hidden, false, 'the message shows');
        assert.equal(message.getAttribute('role'), 'alert', 'assistive technology reads it out');
        assert.ok(env.byId(c.inside).contains(message), `it is inside ${c.inside}`);
        const text = message.querySelector('.panel-message-text') || message;
        assert.equal(text.textContent, c.text);
        assert.deepEqual(modal, []);
        assert.deepEqual(env.page.uncaught, []);
      } finally {
        env.close();
      }
    });
  }
});

test('a message left open in the editor holds up no alarm', async () => {
  const { env, modal } = await pageWithoutModals({
    now: mon('06:59:30'),
    alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
  });
  try {
    env.byId('settings-btn').click();
    env.byId('add-alarm-btn').click();
    for (const box of env.document.querySelectorAll('#alarm-form input[name="days"]')) box.checked = false;
    env.byId('save-alarm').click();
    assert.equal(env.byId('alarm-days-error').hidden, false);

    env.page.advance(30 * 1000);
    await env.flush();
    assert.equal(env.page.get('currentlyRingingAlarm && currentlyRingingAlarm.label'), 'Work');
    assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false);
    assert.equal(env.page.get('new Date().getSeconds()'), 0, 'it rang as its minute began');
    // The dialog and its message are still there behind the notice.
    assert.equal(env.byId('alarm-modal').classList.contains('hidden'), false);
    assert.equal(env.byId('alarm-days-error').hidden, false);
    assert.deepEqual(modal, []);
  } finally {
    env.close();
  }
});

test('a panel message is dismissed with its button, in either language, and follows a language change', async () => {
  const { env } = await pageWithoutModals({ now: mon('06:00:00'), host: null });
  try {
    env.byId('settings-btn').click();
    env.byId('install-helper-btn').click();
    const line = env.byId('wake-helper-message');
    const select = env.byId('language-select');
    select.value = 'de';
    select.dispatchEvent(new env.page.window.Event('change'));
    assert.equal(
      line.querySelector('.panel-message-text').textContent,
      'Die Desktop-Schnittstelle ist nicht verfügbar. Bitte Sunhollow als Desktop-Anwendung starten.',
    );
    const dismiss = line.querySelector('.panel-message-dismiss');
    assert.equal(dismiss.getAttribute('aria-label'), 'Meldung schließen');
    dismiss.click();
    assert.equal(line.hidden, true);
    assert.equal(env.document.activeElement, env.byId('install-helper-btn'));
    assert.equal(env.document.querySelector('.settings-panel').classList.contains('visible'), true, 'the panel stays open');
  } finally {
    env.close();
  }
});
