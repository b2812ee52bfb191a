'use strict';
process.env.TZ = 'Europe/Berlin';
// The RTC wake read back into the Wake Helper box a few seconds after each
// schedule change, with a warning when it does not match the next alarm.

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

const at = (text) => new Date(text).getTime();

async function installedPage({ now, alarms, rtc }) {
  const env = await createAppEnv({
    now: at(now),
    alarms,
    host: {
      answers: {
        is_wake_helper_installed: true,
        get_wake_helper_status: { installed: true, next_wake: null },
        get_rtc_wake: () => rtc.value,
      },
    },
  });
  await env.flush();
  await env.flush();
  return env;
}

function rtcBox(env) {
  const shown = (id) => !env.byId(id).hidden && !env.byId('rtc-wake-info').hidden;
  return {
    line: shown('rtc-wake-line') ? env.byId('rtc-wake-line').textContent : null,
    warning: shown('rtc-wake-warning') ? env.byId('rtc-wake-warning').textContent : null,
  };
}

test('the RTC line and its warning for what the RTC holds', async (t) => {
  const MISSING = 'The RTC holds no wake for the next alarm.';
  const DIFFERS = "The RTC wake differs from the next alarm's wake time.";
  // RTC answer -> box, for an alarm on Monday 2 June 2025 at 07:00, seen Sunday evening
  const cases = [
    ['2025-06-02T06:59:00', { line: 'RTC wake: Mon 06:59', warning: null }],
    ['2025-06-02T06:59:50', { line: 'RTC wake: Mon 06:59', warning: null }],
    ['2025-06-02T06:58:00', { line: 'RTC wake: Mon 06:58', warning: null }],
    ['2025-06-02T06:57:59', { line: 'RTC wake: Mon 06:57', warning: DIFFERS }],
    ['2025-06-02T07:00:01', { line: 'RTC wake: Mon 07:00', warning: DIFFERS }],
    ['2025-06-09T06:59:00', { line: 'RTC wake: Mon 06:59', warning: DIFFERS }],
    [null, { line: null, warning: MISSING }],
  ];
  for (const [answer, expected] of cases) {
    await t.test(String(answer), async () => {
      const rtc = { value: answer };
      const env = await installedPage({
        now: '2025-06-01T22:00:00',
        alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
        rtc,
      });
      try {
        assert.deepEqual(env.host.commands('get_rtc_wake'), [], 'not read before the helper had time');
        assert.deepEqual(rtcBox(env), { line: null, warning: null });
        env.page.advance(5000);
        await env.flush();
        assert.equal(env.host.commands('get_rtc_wake').length, 1, 'one read for the changes of the start-up');
        assert.deepEqual(rtcBox(env), expected);
      } finally {
        env.close();
      }
    });
  }
});

test('no alarm: the RTC is shown but nothing is expected of it; German; uninstalled hides it', async () => {
  const rtc = { value: '2025-06-02T06:59:00' };
  const env = await installedPage({ now: '2025-06-01T22:00:00', alarms: [], rtc });
  try {
    env.page.advance(5000);
    await env.flush();
    assert.deepEqual(rtcBox(env), { line: 'RTC wake: Mon 06:59', warning: null });

    env.page.get('I18n').setLanguage('de');
    assert.deepEqual(rtcBox(env), { line: 'RTC-Weckzeit: Mo 06:59', warning: null });

    // An alarm added now: the RTC still holds the old wake, a minute off from 06:29.
    env.page.get("AlarmManager.addAlarm({ time: '06:30', days: ['mo'] })");
    env.page.get('renderAlarms()');
    await env.flush();
    env.page.advance(5000);
    await env.flush();
    assert.deepEqual(rtcBox(env), {
      line: 'RTC-Weckzeit: Mo 06:59',
      warning: 'Die RTC-Weckzeit weicht von der Weckzeit des nächsten Weckers ab.',
    });

    env.byId('install-helper-btn').click();
    await env.flush();
    await env.flush();
    assert.deepEqual(rtcBox(env), { line: null, warning: null });
  } finally {
    env.close();
  }
});

test('without the Wake Helper the RTC is never read', async () => {
  const env = await createAppEnv({
    now: at('2025-06-01T22:00:00'),
    alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
    host: { answers: { is_wake_helper_installed: false } },
  });
  try {
    await env.flush();
    env.page.advance(60000);
    await env.flush();
    assert.deepEqual(env.host.commands('get_rtc_wake'), []);
    assert.deepEqual(rtcBox(env), { line: null, warning: null });
  } finally {
    env.close();
  }
});
