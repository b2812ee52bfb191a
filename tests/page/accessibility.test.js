'use strict';
// What a screen reader and a keyboard user get: a name for every control in
// both languages, pressed states, the ringing notice as an alert dialog that
// holds the focus, and the Escape order.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday.
const mon = (time) => new Date('2025-06-02T' + time).getTime();

const ALARMS = [
  alarmRecord('Work', '07:00', { days: ['mo', 'di', 'mi', 'do', 'fr'] }),
  alarmRecord('', '09:30', { days: ['sa'], repeatType: 'once', id: 'alarm-once' }),
  alarmRecord('Gym', '18:00', { days: [], enabled: false }),
];

/**
 * The accessible name as the engine computes it for these controls, in the
 * order that matters here: aria-labelledby, aria-label, a label for the
 * field or around it, the control's own text, its title.
 */
function nameOf(el) {
  const document = el.ownerDocument;
  const text = (node) => (node ? node.textContent.replace(/\s+/g, ' ').trim() : '');
  if (el.hasAttribute('aria-labelledby')) {
    return el
      .getAttribute('aria-labelledby')
      .split(/\s+/)
      .map((id) => text(document.getElementById(id)))
      .filter(Boolean)
      .join(' ');
  }
  if (el.getAttribute('aria-label')) return el.getAttribute('aria-label').trim();
  if (el.id) {
    const label = document.querySelector(`label[for="${el.id}"]`);
    if (label && text(label)) return text(label);
  }
  const around = el.closest('label');
  if (around && text(around)) return text(around);
  if (el.tagName === 'BUTTON' || el.getAttribute('role') === 'button') {
    const own = [...el.childNodes]
      .filter((n) => !(n.nodeType === 1 && n.getAttribute('aria-hidden') === 'true'))
      .map(text)
      .join(' ')
      .trim();
    if (own) return own;
  }
  return (el.getAttribute('title') || '').trim();
}

const INTERACTIVE = 'button, input:not([type="hidden"]), select, textarea, [role="button"], [tabindex]:not([tabindex="-1"])';

async function page(language, extra = {}) {
  const env = await createAppEnv({
    now: mon('06:00:00'),
    alarms: ALARMS,
    storage: { 'sunhollow-language': language },
    ...extra,
  });
  await env.flush();
  return env;
}

const key = (env, name, options = {}) => {
  const target = env.document.activeElement || env.document.body;
  const event = new env.page.window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...options });
  target.dispatchEvent(event);
  return event;
};

test('every control has a name that says what it is, in English and German', async (t) => {
  const expected = {
    en: {
      'sleep-mode-toggle': 'Sleep mode',
      'prevent-sleep-toggle': 'Keep the computer awake',
      'snooze-duration': 'Snooze minutes',
      'preview-sound': 'Preview sound',
      days: ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'],
      item: '07:00 Work Days: Monday, Tuesday, Wednesday, Thursday, Friday',
      once: '09:30 Once Alarm Days: Saturday',
      none: '18:00 Gym No days',
    },
    de: {
      'sleep-mode-toggle': 'Nachtmodus',
      'prevent-sleep-toggle': 'Rechner wach halten',
      'snooze-duration': 'Schlummerminuten',
      'preview-sound': 'Weckton anhören',
      days: ['Sonntag', 'Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag'],
      item: '07:00 Work Tage: Montag, Dienstag, Mittwoch, Donnerstag, Freitag',
      once: '09:30 Einmalig Wecker Tage: Samstag',
      none: '18:00 Gym Keine Tage',
    },
  };
  for (const [language, names] of Object.entries(expected)) {
    await t.test(language, async () => {
      const env = await page(language);
      try {
        const document = env.document;
        for (const el of document.querySelectorAll(INTERACTIVE)) {
          const name = nameOf(el);
          const what = el.id || el.className;
          assert.ok(name !== '', `${what} has a name`);
          // A letter or a sign alone says nothing ("S", "▶", "×").
          assert.ok(/\p{L}.*\p{L}/u.test(name), `${what} is named "${name}"`);
        }
        for (const id of ['sleep-mode-toggle', 'prevent-sleep-toggle', 'snooze-duration', 'preview-sound']) {
          assert.equal(nameOf(env.byId(id)), names[id], id);
        }
        const days = [...document.querySelectorAll('#alarm-form input[name="days"]')];
        assert.deepEqual(days.map(nameOf), names.days);
        const items = [...document.querySelectorAll('#alarms-list .alarm-info')].map(nameOf);
        assert.deepEqual(items, [names.item, names.once, names.none]);
      } finally {
        env.close();
      }
    });
  }
});

test('the repeat-type buttons say which one is pressed', async () => {
  const env = await page('en');
  try {
    const pressed = () =>
      [...env.document.querySelectorAll('.repeat-type-btn')].map((b) => [b.dataset.type, b.getAttribute('aria-pressed')]);
    env.byId('add-alarm-btn').click();
    assert.deepEqual(pressed(), [['recurring', 'true'], ['once', 'false']]);
    env.document.querySelector('.repeat-type-btn[data-type="once"]').click();
    assert.deepEqual(pressed(), [['recurring', 'false'], ['once', 'true']]);
    env.byId('close-modal').click();
    env.document.querySelector('.alarm-info[data-alarm-id="alarm-once"]').click();
    assert.deepEqual(pressed(), [['recurring', 'false'], ['once', 'true']]);
  } finally {
    env.close();
  }
});

test('the ringing notice is an alert dialog named by its time and label, described by its heading', async () => {
  const env = await page('en', { now: mon('07:00:02') });
  try {
    const notice = env.byId('alarm-notification');
    assert.equal(notice.classList.contains('hidden'), false);
    assert.equal(notice.getAttribute('role'), 'alertdialog');
    assert.equal(notice.getAttribute('aria-modal'), 'true');
    assert.equal(nameOf(notice), '07:00 Work');
    await env.flush();
    assert.equal(notice.getAttribute('aria-describedby'), 'alarm-ringing-title', 'no line that does not show');
    assert.equal(env.byId('alarm-ringing-title').textContent, '⏰ ALARM!');
  } finally {
    env.close();
  }
});

test('a ring that starts late is described by how late it is', async () => {
  const env = await createAppEnv({ now: mon('06:55:30'), alarms: [alarmRecord('Work', '07:00')] });
  try {
    env.tickAt(mon('07:04:30'));
    const notice = env.byId('alarm-notification');
    assert.equal(notice.getAttribute('aria-describedby'), 'alarm-ringing-title alarm-display-late');
    assert.equal(env.byId('alarm-display-late').textContent, 'Alarm 07:00 — 4 minutes late');
  } finally {
    env.close();
  }
});

test('the ringing notice takes the focus, keeps Tab on its buttons and gives the focus back', async (t) => {
  const cases = [
    { name: 'snooze offered: Snooze first', snooze: { enabled: true, duration: 5 }, first: 'snooze-btn', cycle: ['dismiss-btn', 'snooze-btn'] },
    { name: 'no snooze: Stop alone', snooze: { enabled: false }, first: 'dismiss-btn', cycle: ['dismiss-btn', 'dismiss-btn'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await createAppEnv({
        now: mon('06:59:58'),
        alarms: [alarmRecord('Work', '07:00', { snooze: c.snooze })],
      });
      try {
        await env.flush();
        env.byId('settings-btn').click();
        const before = env.byId('language-select');
        before.focus();
        env.page.advance(2000);
        await env.flush();
        assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false);
        assert.equal(env.document.activeElement.id, c.first);
        const seen = [];
        for (const shift of [false, false]) {
          assert.equal(key(env, 'Tab', { shiftKey: shift }).defaultPrevented, true);
          seen.push(env.document.activeElement.id);
        }
        assert.deepEqual(seen, c.cycle);
        // Shift+Tab as GTK reports it: no key name, the Tab code.
        key(env, '', { code: 'Tab', shiftKey: true });
        assert.ok(['snooze-btn', 'dismiss-btn'].includes(env.document.activeElement.id));

        key(env, 'Escape');
        await env.flush();
        assert.equal(env.byId('alarm-notification').classList.contains('hidden'), true);
        assert.equal(env.document.activeElement, before, 'the focus is back where it was');
        assert.equal(env.document.querySelector('.settings-panel').classList.contains('visible'), true,
          'Escape stopped the alarm only');
      } finally {
        env.close();
      }
    });
  }

  await t.test('a snooze ends the notice the same way', async () => {
    const env = await createAppEnv({ now: mon('06:59:58'), alarms: [alarmRecord('Work', '07:00')] });
    try {
      await env.flush();
      env.byId('time-format-btn').focus();
      env.page.advance(2000);
      await env.flush();
      assert.equal(env.document.activeElement.id, 'snooze-btn');
      env.byId('snooze-btn').click();
      await env.flush();
      assert.equal(env.document.activeElement.id, 'time-format-btn');
    } finally {
      env.close();
    }
  });
});

test('Escape closes the notice first, then the editor, then the settings panel', async () => {
  const env = await createAppEnv({ now: mon('06:59:58'), alarms: [alarmRecord('Work', '07:00')] });
  try {
    await env.flush();
    const panel = env.document.querySelector('.settings-panel');
    env.byId('settings-btn').click();
    env.byId('add-alarm-btn').click();
    env.page.advance(2000);
    await env.flush();
    const state = () => [
      !env.byId('alarm-notification').classList.contains('hidden'),
      !env.byId('alarm-modal').classList.contains('hidden'),
      panel.classList.contains('visible'),
    ];
    assert.deepEqual(state(), [true, true, true]);
    key(env, 'Escape');
    assert.deepEqual(state(), [false, true, true]);
    key(env, 'Escape');
    assert.deepEqual(state(), [false, false, true]);
    env.byId('language-select').focus();
    key(env, 'Escape');
    assert.deepEqual(state(), [false, false, false]);
    assert.equal(env.document.activeElement, env.byId('settings-btn'), 'the focus on the gear button');
    assert.equal(key(env, 'Escape').defaultPrevented, false);
    assert.deepEqual(state(), [false, false, false]);
  } finally {
    env.close();
  }
});
