'use strict';
process.env.TZ = 'Europe/Berlin';
// Skipping the next occurrence of a recurring alarm: which occurrence rings
// next, the toggle, what the list and the next-alarm line show.

const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageEnv, plain } = require('./support/page-env');
const { createAppEnv, alarmRecord, ALARMS_KEY } = require('./support/app-env');

// 1 January 2024 is a Monday.
const at = (text) => new Date(text).getTime();

function manager(now, stored) {
  const env = createPageEnv({
    now: at(now),
    scripts: ['storage', 'alarm-manager'],
    beforeScripts(window) {
      window.localStorage.setItem(ALARMS_KEY, JSON.stringify(stored));
    },
  });
  return { env, AM: env.get('AlarmManager') };
}

const weekly = (id, time, days, extra = {}) => ({ id, time, days, enabled: true, repeatType: 'recurring', ...extra });

test('the next occurrence that rings leaves out what is skipped', () => {
  const weekdays = ['mo', 'di', 'mi', 'do', 'fr'];
  // now, alarm, skipUntil -> next occurrence
  const cases = [
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), undefined, '2024-01-01T07:00'],
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), '2024-01-01T07:00', '2024-01-08T07:00'],
    ['2024-01-01T06:00', weekly('a', '07:00', weekdays), '2024-01-01T07:00', '2024-01-02T07:00'],
    // across midnight: the skipped one is tomorrow's, the next the day after
    ['2024-01-01T23:50', weekly('a', '00:30', ['mo', 'di', 'mi']), '2024-01-02T00:30', '2024-01-03T00:30'],
    // across a week and a month
    ['2024-01-27T22:00', weekly('a', '08:00', ['so']), '2024-01-28T08:00', '2024-02-04T08:00'],
    // across the year
    ['2024-12-30T08:00', weekly('a', '07:00', ['di']), '2024-12-31T07:00', '2025-01-07T07:00'],
    // a skip whose occurrence has passed has no effect
    ['2024-01-08T06:00', weekly('a', '07:00', ['mo']), '2024-01-01T07:00', '2024-01-08T07:00'],
    // during the skipped minute itself the next one is a week on
    ['2024-01-01T07:00', weekly('a', '07:00', ['mo']), '2024-01-01T07:00', '2024-01-08T07:00'],
    // an imported skip far ahead: everything up to it is left out
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), '2024-01-15T07:00', '2024-01-22T07:00'],
    // texts that name no local date-time are ignored
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), '2024-01-01 07:00', '2024-01-01T07:00'],
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), '2024-01-01T07:00:00', '2024-01-01T07:00'],
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), '2024-02-30T07:00', '2024-01-01T07:00'],
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), '2024-01-01T24:00', '2024-01-01T07:00'],
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), 'tomorrow', '2024-01-01T07:00'],
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo']), 1704092400000, '2024-01-01T07:00'],
    // nothing rings: disabled, no real day
    ['2024-01-01T06:00', weekly('a', '07:00', ['mo'], { enabled: false }), undefined, null],
    ['2024-01-01T06:00', weekly('a', '07:00', ['xx']), undefined, null],
  ];
  for (const [now, alarm, skipUntil, expected] of cases) {
    const record = skipUntil === undefined ? alarm : { ...alarm, skipUntil };
    const { env, AM } = manager(now, [record]);
    const occurrence = AM.nextOccurrence(AM.getAlarms()[0], new Date(at(now)));
    assert.equal(occurrence ? occurrence.text : null, expected, `${now} ${alarm.days} skip ${skipUntil}`);
    assert.equal(AM.getNextAlarm() ? AM.getNextAlarm().id : null, expected ? 'a' : null);
    env.close();
  }
});

test('the next alarm moves to another alarm when the first one\'s occurrence is skipped', () => {
  const { env, AM } = manager('2024-01-01T06:00', [
    weekly('early', '07:00', ['mo'], { skipUntil: '2024-01-01T07:00' }),
    weekly('late', '08:00', ['mo']),
    weekly('tuesday', '06:00', ['di']),
  ]);
  assert.equal(AM.getNextAlarm().id, 'late');
  AM.toggleSkipNext('late');
  assert.equal(AM.getNextAlarm().id, 'tuesday');
  env.close();
});

test('skip next toggles, is only for recurring alarms, and export and import carry it', () => {
  const { env, AM } = manager('2024-01-01T06:00', [
    weekly('a', '07:00', ['mo', 'mi']),
    { ...weekly('once', '07:30', ['mo']), repeatType: 'once' },
    weekly('off', '07:00', ['xx']),
  ]);
  const stored = () => JSON.parse(env.window.localStorage.getItem(ALARMS_KEY));

  assert.equal(AM.toggleSkipNext('a').skipUntil, '2024-01-01T07:00');
  assert.equal(stored()[0].skipUntil, '2024-01-01T07:00');
  assert.deepEqual(plain(AM.pendingSkip(AM.getAlarm('a'))), { text: '2024-01-01T07:00', day: 'mo' });
  assert.equal(AM.nextOccurrence(AM.getAlarm('a')).text, '2024-01-03T07:00');

  const exported = AM.exportAlarms();
  assert.match(exported, /"skipUntil": "2024-01-01T07:00"/);

  // The same action undoes it; the record is as it was.
  assert.equal('skipUntil' in AM.toggleSkipNext('a'), false);
  assert.equal('skipUntil' in stored()[0], false);
  assert.equal(AM.nextOccurrence(AM.getAlarm('a')).text, '2024-01-01T07:00');

  assert.equal(AM.toggleSkipNext('once'), null, 'a once alarm is simply switched off instead');
  assert.equal(AM.toggleSkipNext('off'), null, 'no occurrence to skip');
  assert.equal(AM.toggleSkipNext('missing'), null);
  assert.equal(stored().filter((r) => 'skipUntil' in r).length, 0);

  assert.equal(AM.importAlarms(exported), true);
  assert.equal(AM.getAlarm('a').skipUntil, '2024-01-01T07:00');
  env.close();
});

test('the list offers the skip on recurring alarms, shows it, and the line names the next week', async () => {
  const env = await createAppEnv({
    now: at('2025-06-02T06:00:00'),
    alarms: [
      alarmRecord('Work', '07:00', { id: 'work', days: ['mo'] }),
      alarmRecord('Trip', '09:00', { id: 'trip', days: ['mo'], repeatType: 'once' }),
    ],
  });
  try {
    const item = (id) => env.document.querySelector(`#alarms-list .alarm-item[data-id="${id}"]`);
    const skipLine = (id) => item(id).querySelector('.alarm-skip');
    const button = (id) => item(id).querySelector('.btn-skip-next');
    assert.equal(button('trip'), null, 'a once alarm has no skip');
    assert.equal(button('work').textContent, 'Skip next');
    assert.equal(skipLine('work'), null);

    button('work').click();
    assert.equal(skipLine('work').textContent, 'skips Mon 07:00');
    assert.equal(button('work').getAttribute('aria-pressed'), 'true');
    assert.equal(JSON.parse(env.page.window.localStorage.getItem(ALARMS_KEY))[0].skipUntil, '2025-06-02T07:00');
    // The once alarm at 09:00 is next now.
    assert.equal(env.byId('next-alarm-text').textContent, 'Trip, 09:00');

    env.page.get('I18n').setLanguage('de');
    assert.equal(skipLine('work').textContent, 'lässt Mo 07:00 aus');
    assert.equal(button('work').textContent, 'Nächsten auslassen');
    env.page.get('I18n').setLanguage('en');

    // Without the once alarm, the line names the following week's Monday.
    env.page.get('AlarmManager').deleteAlarm('trip');
    env.page.get('renderAlarms()');
    assert.equal(env.byId('next-alarm-text').textContent, 'Work, 07:00');
    env.page.get('AlarmManager').updateAlarm('work', { label: '' });
    env.page.get('renderAlarms()');
    assert.equal(env.byId('next-alarm-text').textContent, 'Monday, 07:00');

    button('work').click();
    assert.equal(skipLine('work'), null, 'undone');
    assert.equal(env.byId('next-alarm-text').textContent, 'Today, 07:00');
  } finally {
    env.close();
  }
});

test('a skip shows until its occurrence has passed', async () => {
  const env = await createAppEnv({
    now: at('2025-06-02T06:59:00'),
    alarms: [alarmRecord('', '07:00', { id: 'work', days: ['mo'], skipUntil: '2025-06-02T07:00' })],
  });
  try {
    const skipLine = () => env.document.querySelector('#alarms-list .alarm-skip');
    assert.equal(skipLine().textContent, 'skips Mon 07:00');
    env.tickAt(at('2025-06-02T07:01:00'));
    env.page.get('renderAlarms()');
    assert.equal(skipLine(), null);
    assert.equal(env.byId('next-alarm-text').textContent, 'Monday, 07:00');
  } finally {
    env.close();
  }
});

test('an edit that changes the schedule drops the skip; one that changes only the label keeps it', async (t) => {
  // edit in the dialog -> whether the skip is still stored
  const cases = [
    ['label only', (env) => (env.byId('alarm-label').value = 'Gym'), true],
    ['new time', (env) => (env.byId('alarm-time').value = '07:30'), false],
    ['emptied time keeps the stored one', (env) => (env.byId('alarm-time').value = ''), true],
    ['another day', (env) => env.document.querySelector('#alarm-form input[name="days"][value="di"]').click(), false],
  ];
  for (const [name, edit, kept] of cases) {
    await t.test(name, async () => {
      const env = await createAppEnv({
        now: at('2025-06-02T06:00:00'),
        alarms: [alarmRecord('Work', '07:00', { id: 'work', days: ['mo'], skipUntil: '2025-06-02T07:00' })],
      });
      try {
        env.document.querySelector('#alarms-list .alarm-item[data-id="work"] .alarm-info').click();
        edit(env);
        env.byId('save-alarm').click();
        const stored = JSON.parse(env.page.window.localStorage.getItem(ALARMS_KEY))[0];
        assert.equal(stored.skipUntil, kept ? '2025-06-02T07:00' : undefined);
      } finally {
        env.close();
      }
    });
  }
});

test('the wake schedule moves to the occurrence after the skipped one', async (t) => {
  // now, alarms -> nextWake sent
  const cases = [
    ['2025-06-02T06:00:00', [{ days: ['mo'], skipUntil: '2025-06-02T07:00' }], '2025-06-09T07:00:00'],
    ['2025-06-02T06:00:00', [{ days: ['mo', 'di'], skipUntil: '2025-06-02T07:00' }], '2025-06-03T07:00:00'],
    // skipped tomorrow morning, seen the evening before
    ['2025-06-01T22:00:00', [{ days: ['mo', 'mi'], skipUntil: '2025-06-02T07:00' }], '2025-06-04T07:00:00'],
    // a skip already past, or not a date-time, changes nothing
    ['2025-06-02T06:00:00', [{ days: ['mo'], skipUntil: '2025-05-26T07:00' }], '2025-06-02T07:00:00'],
    ['2025-06-02T06:00:00', [{ days: ['mo'], skipUntil: 'next' }], '2025-06-02T07:00:00'],
  ];
  for (const [now, extras, nextWake] of cases) {
    await t.test(`${now} ${JSON.stringify(extras)}`, async () => {
      const env = await createAppEnv({
        now: at(now),
        alarms: extras.map((extra, i) => alarmRecord('A' + i, '07:00', extra)),
      });
      try {
        await env.flush();
        const sent = env.host.commands('update_wake_schedule').map((c) => c.args.nextWake);
        assert.equal(sent.at(-1), nextWake);
      } finally {
        env.close();
      }
    });
  }
});

test('a skipped occurrence gets no screen wake and no ring; the one after it does', async () => {
  const env = await createAppEnv({
    now: at('2025-06-01T23:59:00'),
    alarms: [alarmRecord('Night', '00:00', { id: 'night', days: ['mo', 'di'], skipUntil: '2025-06-02T00:00' })],
  });
  const wakes = () => env.host.commands('wake_screen').length;
  try {
    // Sunday 23:59:30 is the screen wake's window for Monday 00:00, which is skipped.
    env.tickAt(at('2025-06-01T23:59:30'));
    env.tickAt(at('2025-06-02T00:00:05'));
    assert.equal(wakes(), 0);
    assert.deepEqual(env.plays, []);
    assert.equal(env.page.get('currentlyRingingAlarm'), null);

    // Tuesday's occurrence is not skipped.
    env.tickAt(at('2025-06-02T23:59:30'));
    assert.equal(wakes(), 1);
    env.tickAt(at('2025-06-03T00:00:02'));
    assert.equal(env.plays.length, 1);
    assert.equal(env.page.get('currentlyRingingAlarm.id'), 'night');
  } finally {
    env.close();
  }
});
