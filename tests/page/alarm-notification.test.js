'use strict';
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday; every alarm here is due at 07:00 on Mondays.
const mon = (time) => new Date('2025-06-02T' + time).getTime();
const MINUTE = 60000;
const ACTION_EVENT = 'sunhollow-notification-action';

const alarm = (label, extra = {}) => alarmRecord(label, '07:00', extra);

/** The page started in the alarm's minute, so start-up's first tick rings it. */
async function ringing(alarms, options = {}) {
  const env = await createAppEnv({ now: mon('07:00:05'), alarms, ...options });
  await env.flush();
  return env;
}

const NOTIFICATION_COMMANDS = new Set(['show_alarm_notification', 'close_alarm_notification']);
// Copied out of the page's realm, so they compare as plain objects of this one.
const notificationCalls = (env) =>
  JSON.parse(JSON.stringify(env.host.calls.filter((c) => NOTIFICATION_COMMANDS.has(c.command))));
const noticeShown = (env) => !env.byId('alarm-notification').classList.contains('hidden');
const storedIds = (env) =>
  JSON.parse(env.page.window.localStorage.getItem('morrowset-morrowset-alarms')).map((a) => a.id);

test('a ring shows the notification in the page language', async (t) => {
  const cases = [
    {
      name: 'English, labelled, snooze offered',
      record: alarm('Gym'),
      args: {
        title: '⏰ ALARM!',
        body: '07:00 · Gym',
        snooze: true,
        snoozeLabel: 'Snooze',
        stopLabel: 'Stop',
      },
    },
    {
      name: 'German, no label, snooze off',
      language: 'de',
      record: alarm('', { snooze: { enabled: false, duration: 5 } }),
      args: {
        title: '⏰ WECKER!',
        body: '07:00 Uhr · Wecker',
        snooze: false,
        snoozeLabel: 'Schlummern',
        stopLabel: 'Beenden',
      },
    },
    {
      name: 'a label beyond the editor bound is cut by characters',
      record: alarm('😴'.repeat(150)),
      args: {
        title: '⏰ ALARM!',
        body: '07:00 · ' + '😴'.repeat(100),
        snooze: true,
        snoozeLabel: 'Snooze',
        stopLabel: 'Stop',
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const storage = c.language ? { 'sunhollow-language': c.language } : {};
      const env = await ringing([c.record], { storage });
      try {
        assert.deepEqual(notificationCalls(env), [{ command: 'show_alarm_notification', args: c.args }]);
        // The window still comes forward beside it.
        assert.ok(env.host.names().includes('show_window'));
      } finally {
        env.close();
      }
    });
  }
});

test('every end of a ring closes the notification once', async (t) => {
  const cases = [
    { name: 'Stop in the window', act: (env) => env.byId('dismiss-btn').click() },
    { name: 'Snooze in the window', act: (env) => env.byId('snooze-btn').click() },
    {
      name: 'Escape',
      act: (env) =>
        env.document.dispatchEvent(new env.page.window.KeyboardEvent('keydown', { key: 'Escape' })),
    },
    { name: 'Stop in the notification', act: (env) => env.host.emit(ACTION_EVENT, 'stop') },
    { name: 'Snooze in the notification', act: (env) => env.host.emit(ACTION_EVENT, 'snooze') },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await ringing([alarm('A')]);
      try {
        await c.act(env);
        await env.flush();
        assert.equal(noticeShown(env), false);
        assert.deepEqual(
          notificationCalls(env).map((call) => call.command),
          ['show_alarm_notification', 'close_alarm_notification'],
        );
      } finally {
        env.close();
      }
    });
  }
});

test("the notification's buttons do what the notice's buttons do", async (t) => {
  await t.test('Stop ends the ring and deletes a once alarm', async () => {
    const env = await ringing([alarm('Once', { repeatType: 'once' }), alarmRecord('Keeps', '09:00')]);
    try {
      const stopsBefore = env.stops;
      env.host.emit(ACTION_EVENT, 'stop');
      await env.flush();
      assert.equal(noticeShown(env), false);
      assert.equal(env.page.get('currentlyRingingAlarm'), null);
      assert.equal(env.stops, stopsBefore + 1);
      assert.deepEqual(storedIds(env), ['alarm-Keeps']);
    } finally {
      env.close();
    }
  });

  await t.test('Snooze rings again after the snooze minutes, with a new notification', async () => {
    const env = await ringing([alarm('Nap', { snooze: { enabled: true, duration: 5 } })]);
    try {
      env.host.emit(ACTION_EVENT, 'snooze');
      await env.flush();
      assert.equal(noticeShown(env), false);
      assert.equal(env.byId('next-alarm-text').textContent, 'Snoozed until 07:05 · Nap');
      env.page.advance(5 * MINUTE);
      await env.flush();
      assert.equal(noticeShown(env), true);
      assert.deepEqual(
        notificationCalls(env).map((call) => call.command),
        ['show_alarm_notification', 'close_alarm_notification', 'show_alarm_notification'],
      );
      assert.equal(env.plays.length, 2);
    } finally {
      env.close();
    }
  });

  await t.test('presses that do not fit the ring change nothing', async () => {
    const cases = [
      {
        name: 'snooze on an alarm without snooze',
        record: alarm('A', { snooze: { enabled: false } }),
        action: 'snooze',
      },
      { name: 'an unknown action', record: alarm('A'), action: 'default' },
      { name: 'a payload that is not text', record: alarm('A'), action: { action: 'stop' } },
    ];
    for (const c of cases) {
      const env = await ringing([c.record]);
      try {
        env.host.emit(ACTION_EVENT, c.action);
        await env.flush();
        assert.equal(noticeShown(env), true, c.name);
        assert.notEqual(env.page.get('currentlyRingingAlarm'), null, c.name);
        assert.deepEqual(notificationCalls(env).map((call) => call.command), ['show_alarm_notification']);
      } finally {
        env.close();
      }
    }
  });

  await t.test('a press after the ring ended is ignored', async () => {
    const env = await ringing([alarm('Once', { repeatType: 'once' }), alarmRecord('Keeps', '09:00')]);
    try {
      env.byId('dismiss-btn').click();
      await env.flush();
      env.host.emit(ACTION_EVENT, 'stop');
      env.host.emit(ACTION_EVENT, 'snooze');
      await env.flush();
      assert.deepEqual(storedIds(env), ['alarm-Keeps']);
      assert.equal(env.byId('next-alarm-text').textContent.startsWith('Snooze'), false);
      assert.equal(notificationCalls(env).length, 2);
    } finally {
      env.close();
    }
  });
});

test('a failing notification service leaves the ring to the window', async () => {
  const failing = {
    show_alarm_notification: 'Cannot show notification: no service',
    close_alarm_notification: 'Cannot close notification: no service',
  };
  const env = await ringing([alarm('A')], { host: { failing } });
  try {
    assert.equal(noticeShown(env), true);
    assert.equal(env.plays.length, 1);
    env.byId('dismiss-btn').click();
    await env.flush();
    assert.equal(noticeShown(env), false);
    assert.deepEqual(env.page.logsOf('error'), [
      'Show alarm notification error: Cannot show notification: no service',
      'Close alarm notification error: Cannot close notification: no service',
    ]);
  } finally {
    env.close();
  }
});
