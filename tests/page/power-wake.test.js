'use strict';
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');
const { plain } = require('./support/page-env');

const HOUR = 60 * 60 * 1000;
const at = (text) => new Date(text).getTime();
const schedules = (env) => env.host.commands('update_wake_schedule').map((c) => plain(c.args));

/** A promise the test settles, for a host that has not answered yet. */
function held() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The Wake Helper box's message line, as a list of its one text (empty while it shows none). */
function helperMessage(env) {
  const line = env.byId('wake-helper-message');
  assert.ok(env.byId('wake-helper-section').contains(line));
  if (line.hidden) return [];
  assert.equal(line.getAttribute('role'), 'alert');
  return [line.querySelector('.panel-message-text').textContent];
}

/** Records the engine's modal boxes, which the page must never open. */
function recordAlerts(env) {
  const alerts = [];
  env.page.window.alert = (text) => alerts.push(String(text));
  return alerts;
}

test('the wake schedule names the next occurrence as a local time', async (t) => {
  const long = 'x'.repeat(98) + '😀😀';
  const cases = [
    {
      name: 'Sunday 22:00, alarm Mondays 07:00: the next day',
      now: '2025-06-01T22:00:00',
      alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
      sent: { nextWake: '2025-06-02T07:00:00', alarmTime: '07:00', label: 'Work' },
      days: 1,
    },
    {
      name: 'Monday 07:00:30, the Monday alarm has just rung: a week later',
      now: '2025-06-02T07:00:30',
      alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
      sent: { nextWake: '2025-06-09T07:00:00', alarmTime: '07:00', label: 'Work' },
      days: 7,
    },
    {
      name: '31 December 23:00, alarm 23:30 that Wednesday: the same evening',
      now: '2025-12-31T23:00:00',
      alarms: [alarmRecord('Party', '23:30', { days: ['mi'] })],
      sent: { nextWake: '2025-12-31T23:30:00', alarmTime: '23:30', label: 'Party' },
      days: 0,
    },
    {
      name: '31 December 23:45, the same alarm: into the next year',
      now: '2025-12-31T23:45:00',
      alarms: [alarmRecord('Party', '23:30', { days: ['mi'] })],
      sent: { nextWake: '2026-01-07T23:30:00', alarmTime: '23:30', label: 'Party' },
      days: 7,
    },
    {
      name: '31 December, alarm on Thursdays: 1 January',
      now: '2025-12-31T23:00:00',
      alarms: [alarmRecord('', '07:00', { days: ['do'] })],
      sent: { nextWake: '2026-01-01T07:00:00', alarmTime: '07:00', label: 'Alarm' },
      days: 1,
    },
    {
      name: '02:30 on the spring change is skipped by the clocks: 03:00, when it rings',
      now: '2026-03-28T23:00:00',
      alarms: [alarmRecord('Early', '02:30', { days: ['so'] })],
      sent: { nextWake: '2026-03-29T03:00:00', alarmTime: '02:30', label: 'Early' },
      days: 1,
    },
    {
      name: '02:30 on the autumn change comes twice: sent as it stands, the first pass',
      now: '2026-10-24T23:00:00',
      alarms: [alarmRecord('Early', '02:30', { days: ['so'] })],
      sent: { nextWake: '2026-10-25T02:30:00', alarmTime: '02:30', label: 'Early' },
      days: 1,
    },
    {
      name: 'an empty label is the German word for alarm in German',
      now: '2025-06-01T22:00:00',
      storage: { 'sunhollow-language': 'de' },
      alarms: [alarmRecord('', '07:00', { days: ['mo'] })],
      sent: { nextWake: '2025-06-02T07:00:00', alarmTime: '07:00', label: 'Wecker' },
      days: 1,
    },
    {
      name: 'an over-long imported label is cut to 100 characters, a pair kept whole',
      now: '2025-06-01T22:00:00',
      alarms: [alarmRecord(long + 'tail', '07:00', { days: ['mo'] })],
      sent: { nextWake: '2025-06-02T07:00:00', alarmTime: '07:00', label: long },
      days: 1,
    },
    {
      name: 'the earliest of several alarms, disabled ones left out',
      now: '2025-06-02T06:00:00',
      alarms: [
        alarmRecord('Off', '06:10', { days: ['mo'], enabled: false }),
        alarmRecord('Later', '08:00', { days: ['mo'] }),
        alarmRecord('Sooner', '06:30', { days: ['mo'] }),
      ],
      sent: { nextWake: '2025-06-02T06:30:00', alarmTime: '06:30', label: 'Sooner' },
      days: 0,
    },
    {
      name: 'no alarm: three nulls',
      now: '2025-06-02T06:00:00',
      alarms: [],
      sent: { nextWake: null, alarmTime: null, label: null },
    },
    {
      name: 'only a disabled alarm and one without days: three nulls',
      now: '2025-06-02T06:00:00',
      alarms: [alarmRecord('Off', '07:00', { enabled: false }), alarmRecord('Never', '07:00', { days: [] })],
      sent: { nextWake: null, alarmTime: null, label: null },
    },
  ];

  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await createAppEnv({ now: at(c.now), alarms: c.alarms, storage: c.storage });
      try {
        await env.flush();
        assert.deepEqual(schedules(env)[0], c.sent);
        const logs = env.page.logsOf('log');
        if (c.sent.nextWake === null) {
          assert.ok(logs.includes('Wake schedule cleared - no active alarms'));
        } else {
          assert.ok(logs.includes(`Wake schedule synced: ${c.sent.nextWake} (in ${c.days} days)`), logs.join('\n'));
        }
      } finally {
        env.close();
      }
    });
  }
});

test('a language change sends the schedule again with the new word for alarm', async () => {
  const env = await createAppEnv({
    now: at('2025-06-01T22:00:00'),
    alarms: [alarmRecord('', '07:00', { days: ['mo'] })],
  });
  try {
    await env.flush();
    env.page.get('I18n').setLanguage('de');
    await env.flush();
    assert.deepEqual(
      schedules(env).map((s) => s.label),
      ['Alarm', 'Wecker'],
    );
  } finally {
    env.close();
  }
});

test('a refused wake schedule is logged and start-up goes on', async () => {
  const env = await createAppEnv({
    now: at('2025-06-01T22:00:00'),
    alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
    host: { failing: { update_wake_schedule: 'Cannot write user status: Permission denied' } },
  });
  try {
    await env.flush();
    assert.ok(
      env.page.logsOf('error').includes('Sync wake schedule error: Cannot write user status: Permission denied'),
    );
    assert.ok(env.page.logsOf('log').includes('Sunhollow - Initialized'));
  } finally {
    env.close();
  }
});

test('the power switch keeps the computer awake while it is on', async (t) => {
  const sleepCalls = (env) =>
    env.host.calls
      .filter((c) => c.command === 'prevent_sleep' || c.command === 'allow_sleep')
      .map((c) => (c.command === 'prevent_sleep' ? `prevent ${c.args.minutes}` : 'allow'));
  const status = (env) => {
    const line = env.byId('power-status');
    return { text: line.textContent.trim(), active: line.classList.contains('active') };
  };
  const ACTIVE = { text: '✓ Computer sleep is being prevented', active: true };
  const INACTIVE = { text: 'Prevents your computer from sleeping while an alarm is active', active: false };

  await t.test('on at start-up: 720 minutes at once and every 10 hours, allow once when turned off', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T06:00:00'), storage: { preventSleepEnabled: 'true' } });
    try {
      await env.flush();
      assert.deepEqual(sleepCalls(env), ['prevent 720']);
      assert.equal(env.byId('prevent-sleep-toggle').checked, true);
      assert.deepEqual(status(env), ACTIVE);
      assert.ok(env.page.logsOf('log').includes('Prevent Sleep: null'));

      env.page.advance(10 * HOUR - 1000);
      assert.deepEqual(sleepCalls(env), ['prevent 720']);
      env.page.advance(1000);
      env.page.advance(10 * HOUR);
      await env.flush();
      assert.deepEqual(sleepCalls(env), ['prevent 720', 'prevent 720', 'prevent 720']);

      env.byId('prevent-sleep-toggle').click();
      await env.flush();
      assert.equal(env.page.window.localStorage.getItem('preventSleepEnabled'), 'false');
      assert.deepEqual(status(env), INACTIVE);
      env.page.advance(20 * HOUR);
      await env.flush();
      assert.deepEqual(sleepCalls(env), ['prevent 720', 'prevent 720', 'prevent 720', 'allow']);
    } finally {
      env.close();
    }
  });

  await t.test('never set: nothing is sent, not even at the renewal', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T06:00:00') });
    try {
      env.page.advance(20 * HOUR);
      await env.flush();
      assert.deepEqual(sleepCalls(env), []);
      assert.deepEqual(status(env), INACTIVE);
      assert.equal(env.page.window.localStorage.getItem('preventSleepEnabled'), null);
    } finally {
      env.close();
    }
  });

  await t.test('stored off, then turned on: stored and sent once', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T06:00:00'), storage: { preventSleepEnabled: 'false' } });
    try {
      await env.flush();
      assert.deepEqual(sleepCalls(env), []);
      env.byId('prevent-sleep-toggle').click();
      await env.flush();
      assert.deepEqual(sleepCalls(env), ['prevent 720']);
      assert.equal(env.page.window.localStorage.getItem('preventSleepEnabled'), 'true');
      assert.deepEqual(status(env), ACTIVE);
    } finally {
      env.close();
    }
  });

  await t.test('a refused request shows that sleep is not prevented, until a renewal succeeds', async () => {
    let refuse = true;
    const env = await createAppEnv({
      now: at('2025-06-02T06:00:00'),
      storage: { preventSleepEnabled: 'true' },
      host: {
        answers: {
          prevent_sleep: () => (refuse ? Promise.reject('No sleep inhibition is available') : 'Sleep prevented'),
        },
      },
    });
    try {
      await env.flush();
      assert.deepEqual(status(env), {
        text: '⚠ Sleep could not be prevented – the computer may go to sleep',
        active: false,
      });
      assert.equal(env.byId('power-status').classList.contains('refused'), true);
      assert.ok(env.page.logsOf('error').includes('prevent_sleep error: No sleep inhibition is available'));

      env.page.get('I18n').setLanguage('de');
      assert.equal(status(env).text, '⚠ Ruhezustand konnte nicht verhindert werden – der Rechner kann einschlafen');
      env.page.get('I18n').setLanguage('en');

      refuse = false;
      env.page.advance(10 * HOUR);
      await env.flush();
      assert.deepEqual(status(env), ACTIVE);
      assert.equal(env.byId('power-status').classList.contains('refused'), false);
    } finally {
      env.close();
    }
  });

  await t.test('a failed allow_sleep is logged', async () => {
    const env = await createAppEnv({
      now: at('2025-06-02T06:00:00'),
      storage: { preventSleepEnabled: 'true' },
      host: { failing: { allow_sleep: 'Bus gone' } },
    });
    try {
      env.byId('prevent-sleep-toggle').click();
      await env.flush();
      assert.ok(env.page.logsOf('error').includes('allow_sleep error: Bus gone'));
      assert.deepEqual(status(env), INACTIVE);
    } finally {
      env.close();
    }
  });

  await t.test('without the host the line follows the switch and nothing breaks', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T06:00:00'), storage: { preventSleepEnabled: 'true' }, host: null });
    try {
      assert.deepEqual(status(env), ACTIVE);
      env.byId('prevent-sleep-toggle').click();
      assert.deepEqual(status(env), INACTIVE);
      assert.deepEqual(env.page.uncaught, []);
    } finally {
      env.close();
    }
  });
});

function helperBox(env) {
  const button = env.byId('install-helper-btn');
  return {
    dot: env.byId('helper-status-dot').className,
    text: env.byId('helper-status-text').textContent.trim(),
    button: button.textContent.trim(),
    buttonClass: button.className,
    disabled: button.disabled,
  };
}

const CHECKING = {
  dot: 'status-dot',
  text: 'Checking…',
  button: 'Install Helper',
  buttonClass: 'btn-helper-install',
  disabled: false,
};
const INSTALLED = {
  dot: 'status-dot active',
  text: 'Active',
  button: 'Uninstall Helper',
  buttonClass: 'btn-helper-uninstall',
  disabled: false,
};
const NOT_INSTALLED = {
  dot: 'status-dot inactive',
  text: 'Not installed',
  button: 'Install Helper',
  buttonClass: 'btn-helper-install',
  disabled: false,
};

test('the Wake Helper start-up draws the host state and its next wake', async (t) => {
  await t.test('not installed: drawn so, nothing more asked', async () => {
    const env = await createAppEnv({
      now: at('2025-06-02T06:00:00'),
      host: { answers: { is_wake_helper_installed: false } },
    });
    try {
      await env.flush();
      assert.deepEqual(helperBox(env), NOT_INSTALLED);
      assert.deepEqual(env.host.commands('get_wake_helper_status'), []);
      assert.ok(env.page.logsOf('log').includes('Wake Helper installed: false'));
    } finally {
      env.close();
    }
  });

  await t.test('installed: synchronised, then the next wake shown, rewritten on a language change', async () => {
    const env = await createAppEnv({
      now: at('2025-06-01T22:00:00'),
      alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
      host: {
        answers: {
          is_wake_helper_installed: true,
          get_wake_helper_status: { installed: true, next_wake: '2025-06-02T07:00:00' },
        },
      },
    });
    try {
      await env.flush();
      await env.flush();
      assert.deepEqual(helperBox(env), INSTALLED);
      const names = env.host.names().filter((n) => /wake_schedule|helper/.test(n));
      // One from the list drawing, one from the helper's start-up before its status.
      assert.deepEqual(names, [
        'update_wake_schedule',
        'is_wake_helper_installed',
        'update_wake_schedule',
        'get_wake_helper_status',
      ]);
      assert.equal(env.byId('wake-helper-info').style.display, 'block');
      assert.equal(env.byId('wake-helper-next').textContent, 'Next wake: 2025-06-02T07:00:00');

      env.page.get('I18n').setLanguage('de');
      assert.equal(env.byId('wake-helper-next').textContent, 'Nächstes Aufwachen: 2025-06-02T07:00:00');
      assert.deepEqual(helperBox(env), {
        ...INSTALLED,
        text: 'Aktiv',
        button: 'Systemdienst entfernen',
      });
    } finally {
      env.close();
    }
  });

  await t.test('before the first answer a language change still reads "checking"', async () => {
    const answer = held();
    const env = await createAppEnv({
      now: at('2025-06-02T06:00:00'),
      host: { answers: { is_wake_helper_installed: () => answer.promise } },
    });
    try {
      assert.deepEqual(helperBox(env), CHECKING);
      env.page.get('I18n').setLanguage('de');
      assert.equal(helperBox(env).text, env.page.get("I18n.t('checking')"));
      assert.equal(helperBox(env).dot, 'status-dot');
      answer.resolve(true);
      await env.flush();
      assert.equal(helperBox(env).text, 'Aktiv');
    } finally {
      env.close();
    }
  });

  await t.test('a failed query is logged and the box keeps "checking"', async () => {
    const env = await createAppEnv({
      now: at('2025-06-02T06:00:00'),
      host: { failing: { is_wake_helper_installed: 'Bridge broken' } },
    });
    try {
      await env.flush();
      assert.deepEqual(helperBox(env), CHECKING);
      assert.ok(env.page.logsOf('error').includes('Wake helper init error: Bridge broken'));
    } finally {
      env.close();
    }
  });
});

test('the helper button installs or removes the Wake Helper', async (t) => {
  const cases = [
    {
      name: 'install succeeds: installed, then the schedule is sent',
      installed: false,
      command: 'install_wake_helper',
      answer: (op) => op.resolve('Wake Helper installed successfully.\n'),
      busy: 'Installing…',
      after: INSTALLED,
      messages: [],
      requery: false,
      synced: true,
    },
    {
      name: 'authentication cancelled: the host text in the box message, the state read back',
      installed: false,
      command: 'install_wake_helper',
      answer: (op) => op.reject('Installation canceled by the user.'),
      busy: 'Installing…',
      after: NOT_INSTALLED,
      messages: ['Error: Installation canceled by the user.'],
      requery: true,
    },
    {
      name: 'removal fails: the message, and the state read back (still installed)',
      installed: true,
      command: 'uninstall_wake_helper',
      answer: (op) => op.reject('Uninstallation failed: rm: cannot remove'),
      busy: 'Removing…',
      after: INSTALLED,
      messages: ['Error: Uninstallation failed: rm: cannot remove'],
      requery: true,
    },
    {
      name: 'removal succeeds: not installed and the next-wake line hidden',
      installed: true,
      command: 'uninstall_wake_helper',
      answer: (op) => op.resolve('Wake Helper uninstalled successfully.'),
      busy: 'Removing…',
      after: NOT_INSTALLED,
      messages: [],
      requery: false,
    },
    {
      name: 'install fails and the read-back fails too: counted as not installed',
      installed: false,
      command: 'install_wake_helper',
      answer: (op) => op.reject('Installation failed: pkexec missing'),
      busy: 'Installing…',
      after: NOT_INSTALLED,
      messages: ['Error: Installation failed: pkexec missing'],
      requery: true,
      requeryFails: true,
    },
  ];

  for (const c of cases) {
    await t.test(c.name, async () => {
      const op = held();
      let queries = 0;
      const env = await createAppEnv({
        now: at('2025-06-01T22:00:00'),
        alarms: [alarmRecord('Work', '07:00', { days: ['mo'] })],
        host: {
          answers: {
            is_wake_helper_installed: () => {
              queries += 1;
              if (queries > 1 && c.requeryFails) return Promise.reject('Bridge broken');
              return c.installed;
            },
            get_wake_helper_status: { next_wake: '2025-06-02T07:00:00' },
            [c.command]: () => op.promise,
          },
        },
      });
      try {
        await env.flush();
        await env.flush();
        const alerts = recordAlerts(env);
        env.byId('settings-btn').click();
        const panel = env.document.querySelector('.settings-panel');
        assert.equal(panel.classList.contains('visible'), true);
        const syncsBefore = schedules(env).length;

        env.byId('install-helper-btn').click();
        assert.deepEqual(helperBox(env), {
          ...(c.installed ? INSTALLED : NOT_INSTALLED),
          button: c.busy,
          disabled: true,
        });
        // A second press while the first runs starts nothing.
        env.byId('install-helper-btn').click();
        assert.equal(env.host.commands(c.command).length, 1);

        c.answer(op);
        await env.flush();
        await env.flush();
        assert.deepEqual(helperBox(env), c.after);
        assert.deepEqual(helperMessage(env), c.messages);
        assert.deepEqual(alerts, [], 'no modal box');
        assert.equal(queries, c.requery ? 2 : 1);
        assert.equal(schedules(env).length - syncsBefore, c.synced ? 1 : 0);
        // The next-wake line follows the schedule: shown while the helper is
        // installed (also right after an installation), hidden by a removal.
        const info = c.after === INSTALLED ? 'block' : 'none';
        assert.equal(env.byId('wake-helper-info').style.display, info);
        assert.equal(panel.classList.contains('visible'), true, 'the panel stays open');
        assert.ok(env.page.logsOf('log').includes('toggleWakeHelper called'));
      } finally {
        env.close();
      }
    });
  }

  await t.test('without the host: the box\'s message says so and the box keeps "checking"', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T06:00:00'), host: null });
    try {
      const alerts = recordAlerts(env);
      env.byId('install-helper-btn').click();
      await env.flush();
      assert.deepEqual(helperMessage(env), [
        'The desktop interface is unavailable. Please run Sunhollow as a desktop app.',
      ]);
      assert.deepEqual(alerts, [], 'no modal box');
      assert.deepEqual(helperBox(env), CHECKING);
    } finally {
      env.close();
    }
  });
});
