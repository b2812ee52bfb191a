'use strict';
// Gaps between ticks (a suspend, a stopped program) around an alarm.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday.
const at = (text) => new Date(text).getTime();
const mon = (time) => at('2025-06-02T' + time);

const missedLines = (env) => Array.from(env.document.querySelectorAll('#missed-alarm-list li'), (li) => li.textContent);
const missedShown = (env) => !env.byId('missed-alarms').classList.contains('hidden');
const lateLine = (env) => {
  const late = env.byId('alarm-display-late');
  return late.classList.contains('hidden') ? '' : late.textContent;
};
const ringing = (env) => !env.byId('alarm-notification').classList.contains('hidden');

/** Counts the page's local-storage writes from now on. */
function countWrites(env) {
  const storage = env.page.window.localStorage;
  const counter = { writes: 0 };
  for (const name of ['setItem', 'removeItem']) {
    const original = storage[name].bind(storage);
    storage[name] = (...args) => {
      counter.writes += 1;
      return original(...args);
    };
  }
  return counter;
}

test('a gap between two ticks around a 07:00 alarm: ring now, ring late, or report missed', async (t) => {
  const cases = [
    { gap: '30 s', before: '06:59:45', after: '07:00:15', rings: true, late: '' },
    { gap: '61 s', before: '06:59:59.500', after: '07:01:00.500', rings: true, late: 'Alarm 07:00 — 1 minute late' },
    { gap: '9 min', before: '06:55:30', after: '07:04:30', rings: true, late: 'Alarm 07:00 — 4 minutes late' },
    { gap: '10 min late exactly', before: '06:59:00', after: '07:10:00', rings: true, late: 'Alarm 07:00 — 10 minutes late' },
    { gap: '11 min', before: '06:59:00', after: '07:10:01', rings: false, missed: ['Missed alarm: 07:00 Work, today'] },
    { gap: '3 h', before: '05:00:00', after: '08:00:00', rings: false, missed: ['Missed alarm: 07:00 Work, today'] },
    {
      gap: '3 h, German',
      before: '05:00:00',
      after: '08:00:00',
      rings: false,
      language: 'de',
      missed: ['Verpasster Wecker: 07:00 Work, heute'],
    },
    {
      gap: '9 min, German',
      before: '06:55:30',
      after: '07:04:30',
      rings: true,
      language: 'de',
      late: 'Wecker 07:00 — 4 Minuten zu spät',
    },
  ];
  for (const c of cases) {
    await t.test(c.gap, async () => {
      const env = await createAppEnv({
        now: mon(c.before),
        alarms: [alarmRecord('Work', '07:00')],
        storage: c.language ? { 'sunhollow-language': c.language } : {},
      });
      try {
        const counter = countWrites(env);
        env.tickAt(mon(c.after));
        assert.equal(ringing(env), c.rings);
        if (c.rings) assert.equal(lateLine(env), c.late);
        assert.deepEqual(missedLines(env), c.missed ?? []);
        assert.equal(missedShown(env), Boolean(c.missed));
        assert.equal(counter.writes, 0, 'the check writes nothing to storage');
        // Later ticks neither ring it again nor report it twice.
        env.tickAt(mon(c.after) + 1000);
        env.tickAt(mon(c.after) + 2000);
        assert.equal(env.plays.length, c.rings ? 1 : 0);
        assert.deepEqual(missedLines(env), c.missed ?? []);
      } finally {
        env.close();
      }
    });
  }
});

test('a suspend over a weekend reports each missed day by its name, and rings what is still fresh', async () => {
  const env = await createAppEnv({
    now: at('2025-05-30T22:00:00'), // Friday evening
    alarms: [
      alarmRecord('', '07:00', { id: 'alarm-daily', days: ['so', 'mo', 'di', 'mi', 'do', 'fr', 'sa'] }),
      alarmRecord('Late', '07:55'),
    ],
  });
  try {
    env.tickAt(mon('08:00:00'));
    assert.deepEqual(missedLines(env), [
      'Missed alarm: 07:00, Saturday',
      'Missed alarm: 07:00, yesterday',
      'Missed alarm: 07:00, today',
    ]);
    assert.equal(ringing(env), true);
    assert.equal(env.byId('alarm-display-label').textContent, 'Late');
    assert.equal(lateLine(env), 'Alarm 07:55 — 5 minutes late');

    // The day words follow the calendar and the language.
    env.page.get('I18n').setLanguage('de');
    assert.equal(missedLines(env)[1], 'Verpasster Wecker: 07:00, gestern');
    assert.equal(lateLine(env), 'Wecker 07:55 — 5 Minuten zu spät');
    env.page.get('I18n').setLanguage('en');
    env.byId('dismiss-btn').click();
    env.tickAt(at('2025-06-03T00:00:05'));
    assert.deepEqual(missedLines(env).slice(1), ['Missed alarm: 07:00, Sunday', 'Missed alarm: 07:00, yesterday']);
  } finally {
    env.close();
  }
});

test('acknowledging the notice clears it and only then deletes a missed one-time alarm', async () => {
  const env = await createAppEnv({
    now: mon('05:00:00'),
    alarms: [
      alarmRecord('Once', '07:00', { repeatType: 'once' }),
      alarmRecord('Weekly', '07:30'),
      alarmRecord('Evening', '20:00'),
    ],
  });
  try {
    const manager = env.page.get('AlarmManager');
    env.tickAt(mon('09:00:00'));
    assert.deepEqual(missedLines(env), ['Missed alarm: 07:00 Once, today', 'Missed alarm: 07:30 Weekly, today']);
    assert.ok(manager.getAlarm('alarm-Once'), 'kept while the notice shows');
    env.page.advance(60 * 60 * 1000);
    assert.ok(manager.getAlarm('alarm-Once'), 'still kept an hour later');
    assert.equal(missedShown(env), true);

    env.byId('missed-alarm-ack').click();
    assert.equal(missedShown(env), false);
    assert.deepEqual(missedLines(env), []);
    assert.equal(manager.getAlarm('alarm-Once'), undefined);
    assert.deepEqual([...manager.getAlarms().map((a) => a.id)], ['alarm-Weekly', 'alarm-Evening']);
    const stored = JSON.parse(env.page.window.localStorage.getItem('morrowset-morrowset-alarms'));
    assert.deepEqual(
      stored.map((a) => a.id),
      ['alarm-Weekly', 'alarm-Evening'],
    );
    assert.equal(env.byId('next-alarm-text').textContent, 'Evening, 20:00');
    assert.equal(env.plays.length, 0);
  } finally {
    env.close();
  }
});

test('a skipped occurrence neither rings, nor wakes the screen, nor counts as missed', async (t) => {
  const skipped = alarmRecord('Work', '07:00', { skipUntil: '2025-06-02T07:00' });
  for (const [name, before, after] of [
    ['ticking through its minute', '06:59:00', null],
    ['across a gap', '05:00:00', '08:00:00'],
  ]) {
    await t.test(name, async () => {
      const env = await createAppEnv({ now: mon(before), alarms: [skipped] });
      try {
        if (after) env.tickAt(mon(after));
        else env.page.advance(2 * 60 * 1000);
        assert.equal(ringing(env), false);
        assert.deepEqual(missedLines(env), []);
        assert.equal(env.host.commands('wake_screen').length, 0);
        // The week after, it rings again.
        env.tickAt(at('2025-06-09T07:00:00'));
        assert.equal(ringing(env), true);
      } finally {
        env.close();
      }
    });
  }
});
