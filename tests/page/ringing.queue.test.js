'use strict';
// Rings that wait for each other, and snoozes kept across a reload.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday; the records ring on Mondays.
const mon = (time) => new Date('2025-06-02T' + time).getTime();
const MINUTE = 60000;
const SNOOZES_KEY = 'sunhollow-snoozes';

/** What the notice shows: time, label and the late line (null while hidden). */
function shown(env) {
  if (env.byId('alarm-notification').classList.contains('hidden')) return null;
  const late = env.byId('alarm-display-late');
  return [
    env.byId('alarm-display-time').textContent,
    env.byId('alarm-display-label').textContent,
    late.classList.contains('hidden') ? '' : late.textContent,
  ];
}

test('three alarms and a snooze ring one after the other, in the order they came due', async () => {
  const env = await createAppEnv({
    now: mon('07:00:05'),
    alarms: [
      alarmRecord('A', '07:00', { snooze: { enabled: true, duration: 1 } }),
      alarmRecord('B', '07:00'),
      alarmRecord('C', '07:02'),
    ],
  });
  try {
    assert.deepEqual(shown(env), ['07:00', 'A', '']);
    env.byId('snooze-btn').click(); // A again at 07:01:05; B waited behind A
    assert.deepEqual(shown(env), ['07:00', 'B', '']);
    env.page.advance(3 * MINUTE - 5000); // 07:03:00: A's snooze and C came due under B
    assert.deepEqual(shown(env), ['07:00', 'B', '']);

    const order = [];
    while (shown(env)) {
      env.byId('dismiss-btn').click();
      if (shown(env)) order.push(shown(env));
    }
    assert.deepEqual(order, [
      ['07:00', 'A', 'Alarm 07:01 — 1 minute late'],
      ['07:02', 'C', 'Alarm 07:02 — 1 minute late'],
    ]);
    // Each ring once: A, B, A's snooze, C; nothing more the rest of the day.
    env.page.advance(60 * MINUTE);
    assert.deepEqual(
      env.plays.map((p) => p.sound),
      ['gentle-rise', 'gentle-rise', 'gentle-rise', 'gentle-rise'],
    );
    assert.equal(shown(env), null);
    assert.equal(env.page.get('ringQueue.length'), 0);
  } finally {
    env.close();
  }
});

test('the window stays forward until the last waiting ring ends', async () => {
  const env = await createAppEnv({
    now: mon('07:00:05'),
    alarms: [alarmRecord('A', '07:00'), alarmRecord('B', '07:00')],
    host: { visible: false },
  });
  try {
    await env.flush();
    env.byId('dismiss-btn').click();
    await env.flush();
    assert.equal(env.host.visible, true, 'B rings: the window stays');
    assert.equal(env.host.commands('hide_window').length, 0);
    env.byId('dismiss-btn').click();
    await env.flush();
    assert.equal(env.host.visible, false, 'hidden again as it was');
  } finally {
    env.close();
  }
});

test('an occurrence rings once even when the clock is set back across it', async () => {
  const env = await createAppEnv({ now: mon('07:00:10'), alarms: [alarmRecord('A', '07:00')] });
  try {
    env.byId('dismiss-btn').click();
    for (const time of ['06:59:50', '07:00:00', '07:00:30', '07:01:30']) env.tickAt(mon(time));
    assert.equal(env.plays.length, 1);
    assert.equal(shown(env), null);
  } finally {
    env.close();
  }
});

/** The page run again on the local storage an earlier run left behind. */
function storageOf(env) {
  const items = {};
  const storage = env.page.window.localStorage;
  for (let i = 0; i < storage.length; i++) items[storage.key(i)] = storage.getItem(storage.key(i));
  return items;
}

test('a pending snooze survives a reload of the page', async (t) => {
  const snoozedRun = async () => {
    const env = await createAppEnv({ now: mon('07:00:05'), alarms: [alarmRecord('A', '07:00')] });
    env.byId('snooze-btn').click(); // due at 07:05:05
    const items = storageOf(env);
    env.close();
    return items;
  };

  await t.test('stored as a list of its own beside an unchanged alarm list', async () => {
    const before = await createAppEnv({ now: mon('06:00:00'), alarms: [alarmRecord('A', '07:00')] });
    const alarmsBefore = before.page.window.localStorage.getItem('morrowset-morrowset-alarms');
    before.close();
    const items = await snoozedRun();
    assert.equal(items['morrowset-morrowset-alarms'], alarmsBefore);
    const snoozes = JSON.parse(items[SNOOZES_KEY]);
    assert.equal(snoozes.length, 1);
    assert.equal(snoozes[0].dueAt, mon('07:05:05'));
    assert.equal(snoozes[0].alarm.label, 'A');
  });

  const cases = [
    { name: 'reloaded before it is due: rings at its time', reloadAt: '07:03:00', wait: 2 * MINUTE + 5000, shows: ['07:00', 'A', ''] },
    { name: 'reloaded 4 minutes after it was due: rings at once, late', reloadAt: '07:09:30', wait: 0, shows: ['07:00', 'A', 'Alarm 07:05 — 4 minutes late'] },
    { name: 'reloaded an hour later: reported missed', reloadAt: '08:05:05', wait: 0, shows: null, missed: ['Missed alarm: 07:00 A, today'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const items = await snoozedRun();
      // The list holds A for 07:00 still; the reload is past its minute.
      const env = await createAppEnv({ now: mon(c.reloadAt), storage: items });
      try {
        if (c.wait) {
          env.page.advance(c.wait - 1000);
          assert.equal(shown(env), null, 'not before its time');
          env.page.advance(1000);
        }
        assert.deepEqual(shown(env), c.shows);
        const missed = Array.from(env.document.querySelectorAll('#missed-alarm-list li'), (li) => li.textContent);
        assert.deepEqual(missed, c.missed ?? []);
        if (c.shows) env.byId('dismiss-btn').click();
        assert.equal(env.page.window.localStorage.getItem(SNOOZES_KEY), null, 'done with, so no longer stored');
        env.page.advance(10 * MINUTE);
        assert.equal(env.plays.length, c.shows ? 1 : 0, 'rang once at most');
      } finally {
        env.close();
      }
    });
  }

  await t.test('a broken snooze list is skipped with an error and nothing rings from it', async () => {
    const env = await createAppEnv({
      now: mon('08:00:00'),
      storage: { [SNOOZES_KEY]: '[{"id": 3}, "x", {"id": "s", "dueAt": "soon", "alarm": {}}' },
    });
    try {
      env.page.advance(MINUTE);
      assert.equal(shown(env), null);
      assert.ok(env.page.logsOf('error').some((line) => line.startsWith('Snooze list error:')));
      assert.deepEqual(env.page.uncaught, []);
    } finally {
      env.close();
    }
  });
});
