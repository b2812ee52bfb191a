'use strict';
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const now = new Date('2025-06-02T06:00:00').getTime();
const panelOpen = (env) => env.document.querySelector('.settings-panel').classList.contains('visible');

test('a click outside the open panel closes it; clicks in it or in a dialog do not', async (t) => {
  const cases = [
    { name: 'a side frame closes it', click: '.wood-frame.left', open: false },
    { name: 'the clock digits close it', click: '#hour1', open: false },
    { name: 'the gear button closes it again', click: '#settings-btn', open: false },
    { name: 'the gear icon inside the button closes it too', click: '#settings-btn svg', open: false },
    { name: 'the format button leaves it open', click: '#time-format-btn', open: true },
    { name: 'a heading inside the panel leaves it open', click: '.settings-header h3', open: true },
    { name: 'a switch inside the panel leaves it open', click: '#sleep-mode-toggle', open: true },
    {
      name: 'a click inside the shown dialog leaves it open',
      dialog: true,
      click: '.modal-content',
      open: true,
      dialogShown: true,
    },
    {
      name: 'the dialog backdrop closes the dialog and then the panel',
      dialog: true,
      click: '#alarm-modal',
      open: false,
      dialogShown: false,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await createAppEnv({ now });
      try {
        // The page's own dialog, opened by its own button: its backdrop
        // listener is the editor's, wired at start-up.
        const modal = env.byId('alarm-modal');
        env.byId('settings-btn').click();
        assert.equal(panelOpen(env), true);
        if (c.dialog) {
          env.byId('add-alarm-btn').click();
          assert.equal(modal.classList.contains('hidden'), false);
          assert.equal(panelOpen(env), true, 'opening the dialog leaves the panel open');
        }
        env.document.querySelector(c.click).dispatchEvent(
          new env.page.window.MouseEvent('click', { bubbles: true, cancelable: true }),
        );
        assert.equal(panelOpen(env), c.open);
        if (c.dialogShown !== undefined) assert.equal(!modal.classList.contains('hidden'), c.dialogShown);
      } finally {
        env.close();
      }
    });
  }
});

test('the panel opens only through the gear button and stays open over a language change', async () => {
  const env = await createAppEnv({ now });
  try {
    assert.equal(panelOpen(env), false);
    env.document.querySelector('.wood-frame.right').click();
    assert.equal(panelOpen(env), false);
    env.byId('settings-btn').click();
    assert.equal(panelOpen(env), true);

    const select = env.byId('language-select');
    select.value = 'de';
    select.dispatchEvent(new env.page.window.Event('change', { bubbles: true }));
    assert.equal(panelOpen(env), true);
    assert.equal(env.document.querySelector('.settings-header h3').textContent, 'Wecker-Einstellungen');
  } finally {
    env.close();
  }
});
