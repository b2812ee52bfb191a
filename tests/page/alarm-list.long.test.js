'use strict';
// A long list (a restored backup may hold 100 000 records) is drawn slice by
// slice: the first thousand items at once, the rest in later tasks, so the
// tick and a ring never wait for the whole of it; a change meanwhile starts
// the drawing over, and a keyboard user's place is drawn at once.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

const NOW = new Date('2025-06-02T06:00:00').getTime(); // a Monday
const SLICE = 1000;
const pad = (n) => String(n).padStart(2, '0');

/**
 * `count` alarms on Tuesdays, one a minute from 00:00 on (round the clock again
 * after 1440), stored in reverse; the last of them is due on this Monday at 06:01.
 */
function longList(count) {
  const alarms = [];
  for (let i = count - 1; i > 0; i--) {
    alarms.push(alarmRecord('A' + i, pad(Math.floor(i / 60) % 24) + ':' + pad(i % 60), { id: 'a' + i, days: ['di'] }));
  }
  alarms.push(alarmRecord('Due', '06:01', { id: 'a0' }));
  return alarms;
}

const listIds = (env) => Array.from(env.page.get('AlarmManager.getAlarms()'), (a) => a.id);
const itemIds = (env) => Array.from(env.byId('alarms-list').querySelectorAll('.alarm-item'), (item) => item.dataset.id);

test('a long list draws its first slice at once and the rest in later tasks, in time order', async () => {
  const count = SLICE + 300;
  const env = await createAppEnv({ now: NOW, alarms: longList(count) });
  try {
    await env.flush();
    // Start-up drew the list; the later slices run at the next timers.
    env.page.advance(0);
    const expected = listIds(env);
    assert.equal(expected.length, count);
    assert.deepEqual(itemIds(env), expected);

    // A change starts a new drawing: the first slice now, the old one's slices stop.
    env.page.get("AlarmManager.deleteAlarm('a5')");
    assert.equal(itemIds(env).length, SLICE);
    env.page.get("AlarmManager.deleteAlarm('a6')");
    env.page.advance(0);
    assert.deepEqual(itemIds(env), expected.filter((id) => id !== 'a5' && id !== 'a6'));

    // The tick runs between the slices: an alarm due meanwhile rings.
    env.page.get("AlarmManager.deleteAlarm('a7')");
    env.tickAt(new Date('2025-06-02T06:01:01').getTime());
    assert.ok(!env.byId('alarm-notification').classList.contains('hidden'), 'the 06:01 alarm rings');
    assert.equal(env.byId('alarm-display-label').textContent, 'Due');
    env.page.advance(0);
    assert.deepEqual(itemIds(env), listIds(env));
    assert.equal(itemIds(env).length, count - 3);
    assert.deepEqual(env.page.uncaught, []);
  } finally {
    env.close();
  }
});

test('with a list control focused the whole list is drawn at once and the focus stays', async () => {
  const count = SLICE + 500;
  const env = await createAppEnv({ now: NOW, alarms: longList(count) });
  try {
    await env.flush();
    env.page.advance(0);
    const late = env.byId('alarms-list').querySelector('[data-id="a1400"] .alarm-toggle');
    late.focus();
    env.page.get("AlarmManager.updateAlarm('a10', { label: 'Changed' })");
    assert.equal(itemIds(env).length, count, 'every item drawn at once');
    const focused = env.document.activeElement;
    assert.ok(focused.classList.contains('alarm-toggle'));
    assert.equal(focused.closest('.alarm-item').dataset.id, 'a1400');
  } finally {
    env.close();
  }
});
