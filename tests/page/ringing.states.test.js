'use strict';
// The ring state machine: an occurrence's states, the events it announces and
// the wake schedule that follows every change of what rings next.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday.
const mon = (time) => new Date('2025-06-02T' + time).getTime();
const MINUTE = 60000;
const SNOOZES_KEY = 'sunhollow-snoozes';
const NONE = { nextWake: null, alarmTime: null, label: null };

/** The page with the ring events recorded as short texts. */
async function startPage({ now, alarms, storage, host } = {}) {
  const events = [];
  const env = await createAppEnv({
    now,
    alarms,
    storage,
    host,
    beforeReady: (page) => {
      const w = page.window;
      w.addEventListener('sunhollow-ring-started', (e) =>
        events.push(`started ${e.detail.alarmId} ${e.detail.time} ${e.detail.label}${e.detail.snoozed ? ' snoozed' : ''}`),
      );
      w.addEventListener('sunhollow-ring-ended', (e) => events.push(`ended ${e.detail.alarmId} ${e.detail.how}`));
      w.addEventListener('sunhollow-next-ring-changed', (e) => {
        const n = e.detail.next;
        events.push(n ? `next ${n.alarmId} ${new Date(n.at).toTimeString().slice(0, 5)}${n.snoozed ? ' snoozed' : ''}` : 'next none');
      });
    },
  });
  await env.flush();
  return { env, events };
}

/** The schedule last sent to the host, and how many were sent. */
function lastWake(env) {
  const sent = env.host.commands('update_wake_schedule');
  const { nextWake, alarmTime, label } = sent[sent.length - 1].args;
  return { nextWake, alarmTime, label };
}

function ringingLabel(env) {
  return env.page.get('currentlyRingingAlarm && currentlyRingingAlarm.label');
}

function switchOff(env, id) {
  const box = env.document.querySelector(`.alarm-toggle[data-alarm-id="${id}"]`);
  box.checked = false;
  box.dispatchEvent(new env.page.window.Event('change', { bubbles: true }));
}

test('an occurrence through its states, the events and the wake schedule after every transition', async (t) => {
  const work = (extra) => alarmRecord('Work', '07:00', { id: 'work', days: ['mo', 'di'], ...extra });
  const TUESDAY = { nextWake: '2025-06-03T07:00:00', alarmTime: '07:00', label: 'Work' };
  const cases = [
    {
      name: 'due -> ringing -> snoozed -> ringing -> done',
      alarms: [work()],
      steps: [
        { act: (env) => env.page.advance(10 * 1000), ringing: 'Work', wake: TUESDAY, events: ['started work 07:00 Work', 'next work 07:00'] },
        {
          act: (env) => env.byId('snooze-btn').click(),
          ringing: null,
          snoozes: 1,
          wake: { nextWake: '2025-06-02T07:05:00', alarmTime: '07:05', label: 'Work' },
          events: ['ended work snooze', 'next work 07:05 snoozed'],
        },
        {
          act: (env) => env.page.advance(5 * MINUTE),
          ringing: 'Work',
          snoozes: 1,
          wake: TUESDAY,
          events: ['started work 07:00 Work snoozed', 'next work 07:00'],
        },
        { act: (env) => env.byId('dismiss-btn').click(), ringing: null, snoozes: 0, wake: TUESDAY, events: ['ended work stop'] },
      ],
    },
    {
      name: 'ringing -> missed -> acknowledged: the notice lists it, a once alarm stays until then',
      alarms: [work({ repeatType: 'once' }), alarmRecord('Later', '09:00', { id: 'later', days: ['mi'] })],
      steps: [
        { act: (env) => env.page.advance(10 * 1000), ringing: 'Work', wake: TUESDAY, events: ['started work 07:00 Work', 'next work 07:00'] },
        {
          act: (env) => env.page.get('endRingMissed()'),
          ringing: null,
          missed: ['Missed alarm: 07:00 Work, today'],
          wake: TUESDAY,
          events: ['ended work missed'],
        },
        {
          // The once alarm goes with the acknowledgement, so Tuesday's ring with it.
          act: (env) => env.byId('missed-alarm-ack').click(),
          missed: [],
          wake: { nextWake: '2025-06-04T09:00:00', alarmTime: '09:00', label: 'Later' },
          events: ['next later 09:00'],
        },
      ],
    },
    {
      name: 'snoozed -> alarm switched off -> done: no ring, nothing left to wake for',
      alarms: [work()],
      steps: [
        { act: (env) => env.page.advance(10 * 1000), ringing: 'Work', wake: TUESDAY, events: ['started work 07:00 Work', 'next work 07:00'] },
        {
          act: (env) => env.byId('snooze-btn').click(),
          snoozes: 1,
          wake: { nextWake: '2025-06-02T07:05:00', alarmTime: '07:05', label: 'Work' },
          events: ['ended work snooze', 'next work 07:05 snoozed'],
        },
        { act: (env) => switchOff(env, 'work'), snoozes: 0, wake: NONE, events: ['next none'] },
        { act: (env) => env.page.advance(10 * MINUTE), ringing: null, wake: NONE, events: [] },
      ],
    },
    {
      name: 'due while another rings: waits, then rings when the first ends',
      alarms: [work(), alarmRecord('Gym', '07:00', { id: 'gym', days: ['mo'] })],
      steps: [
        { act: (env) => env.page.advance(10 * 1000), ringing: 'Work', wake: TUESDAY, events: ['started work 07:00 Work', 'next work 07:00'] },
        {
          act: (env) => env.byId('dismiss-btn').click(),
          ringing: 'Gym',
          wake: TUESDAY,
          events: ['ended work stop', 'started gym 07:00 Gym'],
        },
        { act: (env) => env.byId('dismiss-btn').click(), ringing: null, wake: TUESDAY, events: ['ended gym stop'] },
      ],
    },
  ];

  for (const c of cases) {
    await t.test(c.name, async () => {
      const { env, events } = await startPage({ now: mon('06:59:50'), alarms: c.alarms });
      try {
        assert.deepEqual(lastWake(env), { nextWake: '2025-06-02T07:00:00', alarmTime: '07:00', label: 'Work' });
        events.length = 0;
        for (const [i, step] of c.steps.entries()) {
          step.act(env);
          await env.flush();
          const where = `step ${i + 1}`;
          assert.deepEqual(events, step.events, where);
          events.length = 0;
          if ('ringing' in step) assert.equal(ringingLabel(env), step.ringing, where);
          if ('snoozes' in step) {
            const stored = env.page.window.localStorage.getItem(SNOOZES_KEY);
            assert.equal(stored === null ? 0 : JSON.parse(stored).length, step.snoozes, where);
          }
          if ('missed' in step) {
            const lines = Array.from(env.document.querySelectorAll('#missed-alarm-list li'), (li) => li.textContent);
            assert.deepEqual(lines, step.missed, where);
          }
          assert.deepEqual(lastWake(env), step.wake, where);
        }
        assert.deepEqual(env.page.uncaught, []);
      } finally {
        env.close();
      }
    });
  }
});

test('a snooze ends with its alarm: switched off, deleted or rescheduled, it never rings', async (t) => {
  const cases = [
    { name: 'switched off in the list', change: (env) => switchOff(env, 'work') },
    { name: 'deleted', change: (env) => env.page.get("AlarmManager.deleteAlarm('work')") },
    { name: 'its time changed', change: (env) => env.page.get("AlarmManager.updateAlarm('work', { time: '08:00' })") },
    { name: 'its days changed', change: (env) => env.page.get("AlarmManager.updateAlarm('work', { days: ['mo', 'fr'] })") },
    { name: 'its type changed', change: (env) => env.page.get("AlarmManager.updateAlarm('work', { repeatType: 'once' })") },
    {
      name: 'deleted in the editor',
      change: (env) => {
        env.document.querySelector('.alarm-item[data-id="work"] .alarm-info').click();
        env.byId('delete-alarm').click();
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { env } = await startPage({
        now: mon('07:00:05'),
        alarms: [alarmRecord('Work', '07:00', { id: 'work', days: ['mo', 'di'] })],
      });
      try {
        env.byId('snooze-btn').click();
        assert.ok(env.document.querySelector('.alarm-item[data-id="work"] .btn-cancel-snooze'));
        c.change(env);
        await env.flush();
        assert.equal(env.page.window.localStorage.getItem(SNOOZES_KEY), null, 'the snooze is gone');
        assert.equal(env.document.querySelector('.btn-cancel-snooze'), null);
        env.page.advance(15 * MINUTE);
        assert.equal(env.plays.length, 1, 'rang once, before the snooze');
        assert.equal(ringingLabel(env), null);
        assert.notEqual(lastWake(env).alarmTime, '07:05');
      } finally {
        env.close();
      }
    });
  }

  await t.test('an edit of its label only keeps the snooze', async () => {
    const { env } = await startPage({
      now: mon('07:00:05'),
      alarms: [alarmRecord('Work', '07:00', { id: 'work', days: ['mo', 'di'] })],
    });
    try {
      env.byId('snooze-btn').click();
      env.page.get("AlarmManager.updateAlarm('work', { label: 'Office' })");
      env.page.advance(5 * MINUTE);
      assert.equal(ringingLabel(env), 'Work', 'rings as it was when it rang');
    } finally {
      env.close();
    }
  });

  await t.test('a stored snooze of an alarm no longer in the list never rings after a reload', async () => {
    const snooze = {
      id: 'snooze-gone@1',
      dueAt: mon('07:05:05'),
      alarm: alarmRecord('Gone', '07:00', { id: 'gone' }),
    };
    const { env } = await startPage({
      now: mon('07:03:00'),
      alarms: [alarmRecord('Other', '09:00', { id: 'other' })],
      storage: { [SNOOZES_KEY]: JSON.stringify([snooze]) },
    });
    try {
      assert.equal(env.byId('next-alarm-text').textContent, 'Other, 09:00');
      env.page.advance(5 * MINUTE);
      assert.equal(env.plays.length, 0);
      assert.equal(env.page.window.localStorage.getItem(SNOOZES_KEY), null);
    } finally {
      env.close();
    }
  });
});

test('the snooze on the next-alarm line, at once and after a reload, in both languages and forms', async (t) => {
  const alarms = [alarmRecord('Work', '07:00', { id: 'work', days: ['mo', 'di'] })];
  const snoozedStorage = async () => {
    const { env } = await startPage({ now: mon('07:00:05'), alarms });
    env.byId('snooze-btn').click();
    const line = env.byId('next-alarm-text').textContent;
    const items = { [SNOOZES_KEY]: env.page.window.localStorage.getItem(SNOOZES_KEY) };
    env.close();
    return { line, items };
  };
  const cases = [
    { name: 'English, 24-hour', storage: {}, text: 'Snoozed until 07:05 · Work' },
    { name: 'German, 24-hour', storage: { 'sunhollow-language': 'de' }, text: 'Schlummern bis 07:05 · Work' },
    { name: 'English, 12-hour', storage: { use24HourFormat: 'false' }, text: 'Snoozed until 7:05 AM · Work' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { line, items } = await snoozedStorage();
      assert.equal(line, 'Snoozed until 07:05 · Work', 'at once');
      const { env } = await startPage({ now: mon('07:02:00'), alarms, storage: { ...items, ...c.storage } });
      try {
        assert.equal(env.byId('next-alarm-text').textContent, c.text, 'after the reload');
        assert.equal(env.byId('next-alarm-text').classList.contains('alarm-set'), true);
        assert.deepEqual(lastWake(env), { nextWake: '2025-06-02T07:05:00', alarmTime: '07:05', label: 'Work' });
        // The list shows it on its alarm.
        assert.equal(env.document.querySelector('.alarm-item[data-id="work"] .alarm-snooze').textContent.includes('07:05') ||
          env.document.querySelector('.alarm-item[data-id="work"] .alarm-snooze').textContent.includes('7:05'), true);
      } finally {
        env.close();
      }
    });
  }

  await t.test('the face switched to 12-hour form rewrites the line', async () => {
    const { env } = await startPage({ now: mon('07:00:05'), alarms });
    try {
      env.byId('snooze-btn').click();
      env.byId('time-format-btn').click();
      assert.equal(env.byId('next-alarm-text').textContent, 'Snoozed until 7:05 AM · Work');
    } finally {
      env.close();
    }
  });

  await t.test('an alarm due before the snooze ends is what the line shows', async () => {
    const { env } = await startPage({
      now: mon('07:00:05'),
      alarms: [...alarms, alarmRecord('Tea', '07:03', { id: 'tea' })],
    });
    try {
      env.byId('snooze-btn').click();
      assert.equal(env.byId('next-alarm-text').textContent, 'Tea, 07:03');
      assert.deepEqual(lastWake(env), { nextWake: '2025-06-02T07:03:00', alarmTime: '07:03', label: 'Tea' });
    } finally {
      env.close();
    }
  });
});

test('the list shows a pending snooze with a button that cancels it, by mouse or keyboard', async (t) => {
  for (const how of ['click', 'keyboard']) {
    await t.test(how, async () => {
      const { env } = await startPage({
        now: mon('07:00:05'),
        alarms: [alarmRecord('Work', '07:00', { id: 'work', days: ['mo', 'di'] })],
      });
      try {
        env.byId('snooze-btn').click();
        const item = () => env.document.querySelector('.alarm-item[data-id="work"]');
        assert.equal(item().querySelector('.alarm-snooze').textContent, 'Snoozed until 07:05');
        const button = item().querySelector('.btn-cancel-snooze');
        assert.equal(button.textContent, 'Cancel snooze');
        assert.equal(button.getAttribute('aria-label'), 'Cancel the snooze until 07:05 of Work');
        assert.equal(button.tabIndex, 0);
        env.page.get("I18n.setLanguage('de')");
        assert.equal(item().querySelector('.btn-cancel-snooze').getAttribute('aria-label'), 'Schlummern bis 07:05 von Work beenden');
        env.page.get("I18n.setLanguage('en')");

        const again = item().querySelector('.btn-cancel-snooze');
        if (how === 'click') {
          again.click();
        } else {
          // A button's Enter is its click; what matters is that the focus can reach it.
          again.focus();
          assert.equal(env.document.activeElement, again);
          again.click();
        }
        await env.flush();
        assert.equal(item().querySelector('.alarm-snooze'), null);
        assert.equal(env.page.window.localStorage.getItem(SNOOZES_KEY), null);
        assert.equal(env.byId('next-alarm-text').textContent, 'Work, 07:00');
        assert.deepEqual(lastWake(env), { nextWake: '2025-06-03T07:00:00', alarmTime: '07:00', label: 'Work' });
        env.page.advance(10 * MINUTE);
        assert.equal(env.plays.length, 1);
      } finally {
        env.close();
      }
    });
  }
});

test('a pending snooze gets its screen wake half a minute before it rings', async () => {
  const { env } = await startPage({
    now: mon('07:00:05'),
    alarms: [alarmRecord('Work', '07:00', { id: 'work', snooze: { enabled: true, duration: 1 } })],
  });
  try {
    env.byId('snooze-btn').click(); // rings at 07:01:05
    env.page.advance(24 * 1000); // 07:00:29, 36 s ahead
    assert.equal(env.host.commands('wake_screen').length, 0);
    env.page.advance(2 * 1000); // 07:00:31, 34 s ahead
    assert.equal(env.host.commands('wake_screen').length, 1);
    env.page.advance(34 * 1000); // 07:01:05
    assert.equal(ringingLabel(env), 'Work');
    assert.equal(env.host.commands('wake_screen').length, 1);
  } finally {
    env.close();
  }
});

test('the ring starts its sound and notice even when every later step fails', async () => {
  const { env, events } = await startPage({
    now: mon('06:59:59'),
    alarms: [alarmRecord('Work', '07:00', { id: 'work' })],
    host: {
      failing: {
        is_window_visible: 'No window',
        show_alarm_notification: 'No notification service',
        update_wake_schedule: 'Cannot write user status',
        has_sound_output: 'No sound server',
      },
    },
  });
  try {
    // A view that throws on every ring event holds up nothing either.
    env.page.window.addEventListener('sunhollow-ring-started', () => {
      throw new Error('broken view');
    });
    env.page.advance(1000);
    await env.flush();
    assert.equal(ringingLabel(env), 'Work');
    assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false);
    assert.equal(env.plays.length, 1);
    assert.ok(events.includes('started work 07:00 Work'));
    const errors = env.page.logsOf('error');
    for (const prefix of ['Show window error:', 'Show alarm notification error:', 'Sync wake schedule error:']) {
      assert.ok(errors.some((line) => line.startsWith(prefix)), prefix);
    }
    env.byId('dismiss-btn').click();
    assert.equal(ringingLabel(env), null);
  } finally {
    env.close();
  }
});

test('the Wake Helper\'s next-wake line follows every schedule sent', async () => {
  let held = null;
  const { env } = await startPage({
    now: mon('07:00:05'),
    alarms: [alarmRecord('Work', '07:00', { id: 'work', days: ['mo', 'di'] })],
    host: {
      answers: {
        is_wake_helper_installed: true,
        update_wake_schedule: (args) => {
          held = args.nextWake;
          return null;
        },
        get_wake_helper_status: () => ({ installed: true, next_wake: held }),
      },
    },
  });
  try {
    await env.flush();
    const line = () => env.byId('wake-helper-next').textContent;
    assert.equal(line(), 'Next wake: 2025-06-03T07:00:00');
    env.byId('snooze-btn').click();
    await env.flush();
    await env.flush();
    assert.equal(line(), 'Next wake: 2025-06-02T07:05:00');
    switchOff(env, 'work');
    await env.flush();
    await env.flush();
    assert.equal(env.byId('wake-helper-info').style.display, 'none', 'nothing to wake for: hidden');
  } finally {
    env.close();
  }
});

test('the wake schedule follows what rings next, not the list drawing', async () => {
  const { env, events } = await startPage({
    now: mon('06:00:00'),
    alarms: [alarmRecord('Work', '07:00', { id: 'work' }), alarmRecord('Gym', '08:00', { id: 'gym' })],
  });
  try {
    const sent = () => env.host.commands('update_wake_schedule').length;
    const before = sent();
    events.length = 0;
    env.page.get('renderAlarms()');
    // A change that leaves the next ring as it was sends nothing either.
    env.page.get("AlarmManager.updateAlarm('gym', { label: 'Swim' })");
    await env.flush();
    assert.equal(sent(), before);
    assert.deepEqual(events, []);
    env.page.get("AlarmManager.updateAlarm('work', { time: '06:30' })");
    await env.flush();
    assert.equal(sent(), before + 1);
    assert.deepEqual(lastWake(env), { nextWake: '2025-06-02T06:30:00', alarmTime: '06:30', label: 'Work' });
  } finally {
    env.close();
  }
});
