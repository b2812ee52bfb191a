'use strict';
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord, ALARMS_KEY } = require('./support/app-env');

// 2 June 2025 is a Monday.
const MONDAY_0600 = new Date('2025-06-02T06:00:00').getTime();

/**
 * The whole page at Monday 06:00 with `alarms` stored; each wake
 * synchronisation is noted. Alerts are recorded.
 */
async function openPage({ alarms = [], language, now = MONDAY_0600 } = {}) {
  const syncs = [];
  const alerts = [];
  const previews = [];
  const env = await createAppEnv({
    now,
    alarms,
    storage: language ? { 'sunhollow-language': language } : {},
    beforeReady: (page) => {
      // Each synchronisation is noted with the list's length, then runs for real.
      const sync = page.window.syncWakeSchedule;
      page.window.syncWakeSchedule = () => {
        syncs.push(page.get('AlarmManager.getAlarms().length'));
        return sync();
      };
      page.window.alert = (text) => alerts.push(text);
      const player = page.get('AudioPlayer');
      player.preview = (sound) => previews.push(sound);
    },
  });
  const $ = env.byId;
  return {
    env,
    $,
    syncs,
    alerts,
    previews,
    stored: () => JSON.parse(env.page.window.localStorage.getItem(ALARMS_KEY) || '[]'),
    shown: () => !$('alarm-modal').classList.contains('hidden'),
    items: () => [...env.document.querySelectorAll('#alarms-list > .alarm-item')],
    focused: () => env.document.activeElement,
    key: (key, options = {}) => {
      const target = env.document.activeElement || env.document.body;
      const event = new env.page.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
      target.dispatchEvent(event);
      return event;
    },
    dayBox: (code) => env.document.querySelector(`#alarm-form input[name="days"][value="${code}"]`),
    close: () => env.close(),
  };
}

/** What an item shows, as a user reads it. */
function itemView(item) {
  const time = item.querySelector('.alarm-time-display');
  const badge = item.querySelector('.badge-once');
  return {
    time: time ? time.firstChild.textContent : null,
    badge: badge ? badge.textContent : null,
    details: item.querySelector('.alarm-details').textContent,
    days: [...item.querySelectorAll('.alarm-days-mini > span')].map((s) => (s.classList.contains('active') ? s.textContent : '-')).join(''),
    on: item.querySelector('.alarm-toggle') ? item.querySelector('.alarm-toggle').checked : null,
    dimmed: item.classList.contains('disabled'),
    unreadable: item.classList.contains('unreadable'),
  };
}

const NEW_ALARM = {
  time: '07:00',
  label: '',
  enabled: true,
  repeatType: 'recurring',
  days: ['mo', 'di', 'mi', 'do', 'fr'],
  sound: 'gentle-rise',
  volume: { start: 0.1, end: 0.7, duration: 30 },
  snooze: { enabled: true, duration: 9 },
  fadeEnabled: true,
};

/** A stored record without the fields the manager stamps on it. */
function content(record) {
  const { id, createdAt, updatedAt, ...rest } = record;
  return rest;
}

test('a new alarm saved without changes is the documented record, drawn in the list and the line', async () => {
  const p = await openPage();
  try {
    assert.equal(p.env.document.querySelector('#alarms-list > .empty-state > p').textContent, 'No alarms set');
    assert.equal(p.$('next-alarm-text').textContent, 'No alarm set');
    const syncsBefore = p.syncs.length;

    p.$('add-alarm-btn').click();
    assert.equal(p.shown(), true);
    assert.equal(p.$('modal-title').textContent, 'New Alarm');
    assert.equal(p.$('delete-alarm').classList.contains('hidden'), true);
    p.$('save-alarm').click();

    assert.equal(p.shown(), false);
    const stored = p.stored();
    assert.equal(stored.length, 1);
    assert.deepEqual(content(stored[0]), NEW_ALARM);
    assert.deepEqual(p.items().map(itemView), [
      { time: '07:00', badge: null, details: 'Alarm', days: '-MTWTF-', on: true, dimmed: false, unreadable: false },
    ]);
    assert.equal(p.$('next-alarm-text').textContent, 'Today, 07:00');
    assert.deepEqual(p.syncs.slice(syncsBefore), [1], 'one wake synchronisation, after the store');
    assert.ok(p.env.page.logsOf('log').includes('Adding new alarm'));
  } finally {
    p.close();
  }
});

test('what the editor writes for the fields a user changes', async (t) => {
  const cases = [
    {
      name: 'fade off keeps one volume throughout',
      edit: (p) => {
        p.$('fade-enabled').checked = false;
        p.$('volume-slider').value = '35';
      },
      expect: { volume: { start: 0.35, end: 0.35, duration: 0 }, fadeEnabled: false },
    },
    {
      name: 'days ticked in any order are stored Sunday first',
      edit: (p) => {
        for (const code of ['mo', 'di', 'mi', 'do', 'fr']) p.dayBox(code).checked = false;
        for (const code of ['sa', 'so', 'mi']) p.dayBox(code).checked = true;
      },
      expect: { days: ['so', 'mi', 'sa'] },
    },
    {
      name: 'a one-time alarm with its label, sound and time',
      edit: (p) => {
        p.env.document.querySelector('.repeat-type-btn[data-type="once"]').click();
        p.$('alarm-label').value = '  Train  ';
        p.$('alarm-sound').value = 'harp';
        p.$('alarm-time').value = '05:45';
        p.$('snooze-enabled').checked = false;
      },
      expect: { repeatType: 'once', label: '  Train  ', sound: 'harp', time: '05:45', snooze: { enabled: false, duration: 9 } },
    },
    { name: 'snooze 0 is raised to 1', edit: (p) => (p.$('snooze-duration').value = '0'), expect: { snooze: { enabled: true, duration: 1 } } },
    { name: 'snooze -4 is raised to 1', edit: (p) => (p.$('snooze-duration').value = '-4'), expect: { snooze: { enabled: true, duration: 1 } } },
    { name: 'snooze 45 is lowered to 30', edit: (p) => (p.$('snooze-duration').value = '45'), expect: { snooze: { enabled: true, duration: 30 } } },
    { name: 'snooze 12.7 is taken as 12', edit: (p) => (p.$('snooze-duration').value = '12.7'), expect: { snooze: { enabled: true, duration: 12 } } },
    // No number typed: the record default of a new alarm.
    { name: 'an empty snooze field', edit: (p) => (p.$('snooze-duration').value = ''), expect: { snooze: { enabled: true, duration: 5 } } },
    {
      name: 'a long label is cut to 100 characters, never inside one',
      edit: (p) => (p.$('alarm-label').value = 'x'.repeat(99) + '⏰'.repeat(5)),
      expect: { label: 'x'.repeat(99) + '⏰' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = await openPage();
      try {
        p.$('add-alarm-btn').click();
        c.edit(p);
        p.$('save-alarm').click();
        const stored = p.stored();
        assert.equal(stored.length, 1);
        assert.deepEqual(content(stored[0]), { ...NEW_ALARM, ...c.expect });
      } finally {
        p.close();
      }
    });
  }

  await t.test('the label field takes at most 100 characters', async () => {
    const p = await openPage();
    try {
      assert.equal(p.$('alarm-label').maxLength, 100);
    } finally {
      p.close();
    }
  });
});

test('saving without a day says so under the days, stores nothing and keeps the dialog open', async (t) => {
  for (const [language, text] of [['en', 'Please select at least one day.'], ['de', 'Bitte mindestens einen Tag auswählen.']]) {
    await t.test(language, async () => {
      const p = await openPage({ language, alarms: [alarmRecord('Gym', '06:30')] });
      try {
        const before = p.env.page.window.localStorage.getItem(ALARMS_KEY);
        p.env.document.querySelector('.alarm-info').click();
        for (const box of p.env.document.querySelectorAll('#alarm-form input[name="days"]')) box.checked = false;
        p.$('alarm-label').value = 'Changed';
        p.$('save-alarm').click();
        const message = p.$('alarm-days-error');
        assert.deepEqual([message.hidden, message.textContent, message.getAttribute('role')], [false, text, 'alert']);
        assert.ok(p.$('alarm-form').contains(message), 'the message is in the dialog');
        assert.deepEqual(p.alerts, [], 'no modal box');
        assert.equal(p.shown(), true);
        assert.equal(p.focused(), p.dayBox('so'), 'the focus on the days');
        assert.equal(p.env.page.window.localStorage.getItem(ALARMS_KEY), before);
        assert.ok(p.env.page.logsOf('log').includes('No days selected'));

        // A day ticked answers it; the save then goes through.
        p.dayBox('mi').click();
        assert.equal(message.hidden, true);
        p.$('save-alarm').click();
        assert.equal(p.shown(), false);
        assert.deepEqual(p.stored().map((r) => [r.label, r.days]), [['Changed', ['mi']]]);
      } finally {
        p.close();
      }
    });
  }

  await t.test('the message does not outlive the dialog', async () => {
    const p = await openPage();
    try {
      p.$('add-alarm-btn').click();
      for (const code of ['mo', 'di', 'mi', 'do', 'fr']) p.dayBox(code).checked = false;
      p.$('save-alarm').click();
      assert.equal(p.$('alarm-days-error').hidden, false);
      p.$('close-modal').click();
      p.$('add-alarm-btn').click();
      assert.equal(p.$('alarm-days-error').hidden, true);
    } finally {
      p.close();
    }
  });
});

test('the time field: steppers, wheel and arrow keys set it; what is no time is refused, never changed', async (t) => {
  const wheel = (p, target, deltaY, clientX) => {
    const event = new p.env.page.window.WheelEvent('wheel', { deltaY, clientX, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event;
  };
  const step = (p, part, direction) =>
    p.env.document.querySelector(`.time-step[data-part="${part}"][data-step="${direction}"]`).click();

  await t.test('steppers wrap each part within itself', async () => {
    const p = await openPage({ alarms: [alarmRecord('Late', '23:59')] });
    try {
      p.env.document.querySelector('.alarm-info').click();
      const seen = [];
      for (const [part, direction] of [['hours', 1], ['minutes', 1], ['minutes', -1], ['minutes', -1], ['hours', -1]]) {
        step(p, part, direction);
        seen.push(p.$('alarm-time').value);
      }
      assert.deepEqual(seen, ['00:59', '00:00', '00:59', '00:58', '23:58']);
      p.$('save-alarm').click();
      assert.equal(p.stored()[0].time, '23:58');
    } finally {
      p.close();
    }
  });

  await t.test('every stepper has a name in both languages and is no Tab stop', async () => {
    for (const [language, names] of [
      ['en', ['One hour later', 'One hour earlier', 'One minute later', 'One minute earlier']],
      ['de', ['Eine Stunde später', 'Eine Stunde früher', 'Eine Minute später', 'Eine Minute früher']],
    ]) {
      const p = await openPage({ language });
      try {
        const steppers = [...p.env.document.querySelectorAll('.time-step')];
        assert.deepEqual(steppers.map((b) => b.getAttribute('aria-label')), names);
        assert.ok(steppers.every((b) => b.tabIndex === -1 && b.type === 'button'));
      } finally {
        p.close();
      }
    }
  });

  await t.test('the wheel steps the half under the pointer and keeps the dialog from scrolling', async () => {
    const p = await openPage();
    try {
      p.$('add-alarm-btn').click();
      const field = p.$('alarm-time');
      // jsdom lays nothing out: the field is a 200 px box from x = 100.
      field.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 50, right: 300, bottom: 50 });
      const up = wheel(p, field, -100, 150);
      assert.equal(up.defaultPrevented, true);
      assert.equal(field.value, '08:00');
      wheel(p, field, 100, 290);
      wheel(p, field, 100, 290);
      assert.equal(field.value, '08:58');
      wheel(p, p.env.document.querySelector('.time-steppers.hours'), 100, 0);
      assert.equal(field.value, '07:58');
    } finally {
      p.close();
    }
  });

  await t.test('arrow keys step the part the caret is in', async () => {
    const p = await openPage();
    try {
      p.$('add-alarm-btn').click();
      const field = p.$('alarm-time');
      assert.equal(p.focused(), field);
      field.setSelectionRange(1, 1);
      assert.equal(p.key('ArrowUp').defaultPrevented, true);
      assert.equal(field.value, '08:00');
      assert.deepEqual([field.selectionStart, field.selectionEnd], [0, 2], 'the hours selected');
      field.setSelectionRange(4, 4);
      p.key('ArrowDown');
      p.key('ArrowDown');
      assert.equal(field.value, '08:58');
    } finally {
      p.close();
    }
  });

  const typed = [
    // [what is typed, what is stored, or null when the save is refused]
    ['05:45', '05:45'],
    ['5:45', '05:45'],
    [' 21:07 ', '21:07'],
    ['1659', '16:59'],
    ['', null],
    ['7:', null],
    ['7', null],
    ['165', null],
    ['16599', null],
    ['24:00', null],
    ['12:60', null],
    ['12:5', null],
    ['ab:cd', null],
    ['-1:30', null],
  ];
  for (const [text, stored] of typed) {
    await t.test(`typed ${JSON.stringify(text)}`, async () => {
      const p = await openPage({ alarms: [alarmRecord('Gym', '06:30')] });
      try {
        p.env.document.querySelector('.alarm-info').click();
        const field = p.$('alarm-time');
        field.value = text;
        field.dispatchEvent(new p.env.page.window.Event('input', { bubbles: true }));
        p.$('save-alarm').click();
        const message = p.$('alarm-time-error');
        if (stored === null) {
          assert.equal(p.shown(), true, 'the dialog waits');
          assert.equal(p.stored()[0].time, '06:30', 'nothing stored');
          assert.equal(field.value, text, 'the field keeps what was typed');
          assert.deepEqual([message.hidden, message.getAttribute('role'), field.getAttribute('aria-invalid')], [false, 'alert', 'true']);
          assert.match(message.textContent, /00:00 to 23:59/);
          assert.equal(p.focused(), field);
          assert.deepEqual(p.alerts, []);
          // Made whole, the message goes and the save goes through.
          field.value = '06:45';
          field.dispatchEvent(new p.env.page.window.Event('input', { bubbles: true }));
          assert.equal(message.hidden, true);
          p.$('save-alarm').click();
          assert.equal(p.stored()[0].time, '06:45');
        } else {
          assert.equal(p.shown(), false);
          assert.equal(message.hidden, true);
          assert.equal(p.stored()[0].time, stored);
        }
      } finally {
        p.close();
      }
    });
  }

  await t.test('a partial time is told about when the field is left, and a step makes it whole', async () => {
    const p = await openPage();
    try {
      p.$('add-alarm-btn').click();
      const field = p.$('alarm-time');
      field.value = '9:';
      field.dispatchEvent(new p.env.page.window.Event('input', { bubbles: true }));
      assert.equal(p.$('alarm-time-error').hidden, true, 'not while typing');
      field.dispatchEvent(new p.env.page.window.Event('change', { bubbles: true }));
      assert.equal(p.$('alarm-time-error').hidden, false);
      // A step starts from the last whole time, 07:00.
      step(p, 'minutes', 1);
      assert.deepEqual([field.value, p.$('alarm-time-error').hidden], ['07:01', true]);
      field.value = '0905';
      field.dispatchEvent(new p.env.page.window.Event('change', { bubbles: true }));
      assert.equal(field.value, '09:05', 'four digits are shown as the time they are');
    } finally {
      p.close();
    }
  });
});

test('editing an alarm: the dialog shows the record and saving merges into it', async (t) => {
  const stored = alarmRecord('Gym', '06:30', {
    enabled: false,
    repeatType: 'once',
    days: ['so', 'sa'],
    sound: 'rooster',
    volume: 0.5,
    snooze: { enabled: false, duration: 0 },
    fadeEnabled: false,
    createdAt: '2025-05-01T10:00:00.000Z',
  });

  await t.test('fields, then a save without changes', async () => {
    const p = await openPage({ alarms: [stored] });
    try {
      p.env.document.querySelector('.alarm-info').click();
      assert.equal(p.$('modal-title').textContent, 'Edit Alarm');
      assert.equal(p.$('delete-alarm').classList.contains('hidden'), false);
      assert.deepEqual(
        {
          id: p.$('alarm-id').value,
          time: p.$('alarm-time').value,
          label: p.$('alarm-label').value,
          type: p.$('alarm-repeat-type').value,
          active: [...p.env.document.querySelectorAll('.repeat-type-btn.active')].map((b) => b.dataset.type),
          days: [...p.env.document.querySelectorAll('#alarm-form input[name="days"]:checked')].map((b) => b.value),
          sound: p.$('alarm-sound').value,
          volume: p.$('volume-slider').value,
          fade: p.$('fade-enabled').checked,
          snooze: p.$('snooze-enabled').checked,
          minutes: p.$('snooze-duration').value,
        },
        { id: 'alarm-Gym', time: '06:30', label: 'Gym', type: 'once', active: ['once'], days: ['so', 'sa'], sound: 'rooster', volume: '50', fade: false, snooze: false, minutes: '9' },
      );
      p.$('save-alarm').click();
      const [saved] = p.stored();
      assert.equal(saved.id, 'alarm-Gym');
      assert.equal(saved.createdAt, '2025-05-01T10:00:00.000Z');
      assert.equal(saved.enabled, true, 'saving switches the alarm on');
      assert.deepEqual(saved.volume, { start: 0.5, end: 0.5, duration: 0 }, 'the plain-number volume in object form');
      assert.deepEqual(saved.days, ['so', 'sa']);
      assert.deepEqual(saved.snooze, { enabled: false, duration: 9 });
      assert.ok(p.env.page.logsOf('log').includes('Updating alarm: alarm-Gym'));
    } finally {
      p.close();
    }
  });

  await t.test('an emptied snooze keeps the stored minutes', async () => {
    const p = await openPage({ alarms: [alarmRecord('Gym', '06:30', { snooze: { enabled: true, duration: 12 } })] });
    try {
      p.env.document.querySelector('.alarm-info').click();
      p.$('snooze-duration').value = '';
      p.$('alarm-label').value = 'Gym late';
      p.$('save-alarm').click();
      const [saved] = p.stored();
      assert.deepEqual([saved.time, saved.label, saved.snooze], ['06:30', 'Gym late', { enabled: true, duration: 12 }]);
    } finally {
      p.close();
    }
  });

  await t.test('a new alarm after an edit starts from the defaults again', async () => {
    const p = await openPage({ alarms: [stored] });
    try {
      p.env.document.querySelector('.alarm-info').click();
      p.$('close-modal').click();
      assert.equal(p.shown(), false);
      assert.equal(p.env.page.get('editingAlarmId'), null);
      p.$('add-alarm-btn').click();
      assert.equal(p.$('alarm-id').value, '');
      p.$('save-alarm').click();
      const added = p.stored().find((r) => r.id !== 'alarm-Gym');
      assert.deepEqual(content(added), NEW_ALARM);
    } finally {
      p.close();
    }
  });

  await t.test('an alarm that goes while its dialog is open is saved as a new one', async () => {
    const p = await openPage({ alarms: [alarmRecord('Gym', '06:30')] });
    try {
      p.env.document.querySelector('.alarm-info').click();
      p.env.page.get('AlarmManager').deleteAlarm('alarm-Gym');
      p.$('alarm-label').value = 'Gym again';
      p.$('save-alarm').click();
      const stored = p.stored();
      assert.deepEqual(stored.map((r) => [r.label, r.time, r.enabled]), [['Gym again', '06:30', true]]);
      assert.notEqual(stored[0].id, 'alarm-Gym');
    } finally {
      p.close();
    }
  });

  await t.test('an alarm gone from the list opens nothing', async () => {
    const p = await openPage({ alarms: [stored] });
    try {
      p.env.page.get('editAlarm')('alarm-gone');
      assert.equal(p.shown(), false);
      assert.equal(p.env.page.get('editingAlarmId'), null);
    } finally {
      p.close();
    }
  });
});

test('deleting from the editor removes the alarm at once; the last one clears the line and the schedule', async () => {
  const p = await openPage({ alarms: [alarmRecord('Gym', '06:30')] });
  try {
    p.env.document.querySelector('.alarm-info').click();
    const syncsBefore = p.syncs.length;
    p.$('delete-alarm').click();
    assert.equal(p.shown(), false);
    assert.deepEqual(p.stored(), []);
    assert.equal(p.env.document.querySelector('#alarms-list > .empty-state > p').textContent, 'No alarms set');
    assert.equal(p.$('next-alarm-text').textContent, 'No alarm set');
    assert.deepEqual(p.syncs.slice(syncsBefore), [0]);
    assert.equal(p.env.page.get('deleteCurrentAlarm()'), undefined);
    assert.ok(p.env.page.logsOf('log').includes('No editingAlarmId, returning'));
  } finally {
    p.close();
  }
});

test('the list: order, dimmed and once items, label fallback, days, user text as text', async () => {
  const alarms = [
    alarmRecord('Late', '21:00', { days: ['so', 'sa'], enabled: false }),
    alarmRecord('<img src=x>', '06:30', { repeatType: 'once', days: ['mo', 'fr'] }),
    alarmRecord('', '06:30', { id: 'second-0630', days: ['di'] }),
    alarmRecord('   ', '05:00'),
  ];
  const p = await openPage({ alarms });
  try {
    assert.deepEqual(p.items().map(itemView), [
      { time: '05:00', badge: null, details: '   ', days: '-M-----', on: true, dimmed: false, unreadable: false },
      { time: '06:30', badge: 'Once', details: '<img src=x>', days: '-M---F-', on: true, dimmed: false, unreadable: false },
      { time: '06:30', badge: null, details: 'Alarm', days: '--T----', on: true, dimmed: false, unreadable: false },
      { time: '21:00', badge: null, details: 'Late', days: 'S-----S', on: false, dimmed: true, unreadable: false },
    ]);
    assert.equal(p.env.document.querySelector('#alarms-list img'), null, 'a label is never markup');
    assert.deepEqual(p.items().map((i) => i.dataset.id), ['alarm-   ', 'alarm-<img src=x>', 'second-0630', 'alarm-Late']);
  } finally {
    p.close();
  }
});

test('the switch turns an alarm off and on without opening the editor', async () => {
  const p = await openPage({ alarms: [alarmRecord('Gym', '06:30'), alarmRecord('Work', '08:00')] });
  try {
    assert.equal(p.$('next-alarm-text').textContent, 'Gym, 06:30');
    const switchOf = (label) => p.items().find((i) => itemView(i).details === label).querySelector('.alarm-toggle');
    const syncsBefore = p.syncs.length;
    switchOf('Gym').click();
    assert.equal(p.shown(), false);
    assert.deepEqual(p.stored().map((r) => [r.label, r.enabled]), [['Gym', false], ['Work', true]]);
    assert.deepEqual(p.items().map((i) => itemView(i).dimmed), [true, false]);
    assert.equal(p.$('next-alarm-text').textContent, 'Work, 08:00');
    assert.equal(p.syncs.length, syncsBefore + 1);
    switchOf('Gym').click();
    assert.deepEqual(p.stored().map((r) => r.enabled), [true, true]);
    assert.equal(p.$('next-alarm-text').textContent, 'Gym, 06:30');
  } finally {
    p.close();
  }
});

test('records the page cannot read are listed as such, kept untouched and deleted one by one', async (t) => {
  const good = alarmRecord('Gym', '06:30');
  const unreadable = [
    { time: '25:99', label: 'bad hour', days: ['mo'], enabled: true }, // no id
    { id: 'alarm-Gym', time: '06:30', days: 'mo', enabled: true }, // shares the good alarm's id
    { id: 'no-time', label: 'x', days: ['mo'], enabled: true },
    { id: 'no-enabled', time: '09:00', days: ['mo'] },
  ];
  const all = [good, ...unreadable];

  await t.test('shown with their time, in English and German', async () => {
    for (const [language, text] of [['en', 'Unreadable alarm'], ['de', 'Nicht lesbarer Wecker']]) {
      const p = await openPage({ alarms: all, language });
      try {
        const views = p.items().map((i) => [itemView(i).time, itemView(i).details, itemView(i).unreadable]);
        assert.deepEqual(views, [
          ['06:30', 'Gym', false],
          ['06:30', text, true],
          ['09:00', text, true],
          ['25:99', text, true],
          [null, text, true],
        ]);
        for (const item of p.items().filter((i) => itemView(i).unreadable)) {
          assert.equal(item.querySelector('.alarm-toggle'), null, 'no switch');
          assert.ok(item.querySelector('button.btn-delete-unreadable'), 'a delete button');
          item.querySelector('.alarm-info').click();
          assert.equal(p.shown(), false, 'no editor');
        }
      } finally {
        p.close();
      }
    }
  });

  await t.test('edits of the good alarm leave them as they were', async () => {
    const p = await openPage({ alarms: all });
    try {
      p.items()[0].querySelector('.alarm-toggle').click();
      p.items()[0].querySelector('.alarm-info').click();
      p.$('alarm-label').value = 'Gym 2';
      p.$('save-alarm').click();
      const stored = p.stored();
      assert.deepEqual(stored.slice(1), unreadable);
      assert.equal(stored[0].label, 'Gym 2');
    } finally {
      p.close();
    }
  });

  await t.test('an alarm whose id is missing or shared gets its own before a change, so no other record is hit', async () => {
    const sharing = { id: 'alarm-Gym', time: 'later', days: ['mo'], enabled: true };
    const withoutId = { ...alarmRecord('Work', '08:00') };
    delete withoutId.id;
    const p = await openPage({ alarms: [sharing, good, withoutId] });
    try {
      const infoOf = (label) => p.items().find((i) => itemView(i).details === label);
      infoOf('Gym').querySelector('.alarm-toggle').click();
      infoOf('Work').querySelector('.alarm-info').click();
      p.$('alarm-label').value = 'Work late';
      p.$('save-alarm').click();
      infoOf('Gym').querySelector('.alarm-info').click();
      p.$('alarm-label').value = 'Gym 2';
      p.$('save-alarm').click();

      const [first, gym, work] = p.stored();
      assert.deepEqual(first, sharing, 'the unreadable record is untouched');
      assert.deepEqual([gym.label, gym.enabled, work.label, work.time], ['Gym 2', true, 'Work late', '08:00']);
      assert.ok(gym.id !== 'alarm-Gym' && typeof work.id === 'string' && work.id !== gym.id);
    } finally {
      p.close();
    }
  });

  await t.test('deleting removes exactly the record of its item', async () => {
    const p = await openPage({ alarms: all });
    try {
      const deleteItem = (time) =>
        p.items()
          .find((i) => itemView(i).unreadable && itemView(i).time === time)
          .querySelector('.btn-delete-unreadable')
          .click();
      deleteItem('06:30'); // the one sharing the good alarm's id
      assert.deepEqual(p.stored(), [good, unreadable[0], unreadable[2], unreadable[3]]);
      deleteItem(null); // no time at all
      deleteItem('25:99'); // no id at all
      assert.deepEqual(p.stored(), [good, unreadable[3]]);
      assert.equal(p.shown(), false);
      assert.equal(p.$('next-alarm-text').textContent, 'Gym, 06:30');
    } finally {
      p.close();
    }
  });
});

test('the backdrop closes the dialog, a click inside it does not; preview plays the chosen sound', async () => {
  const p = await openPage();
  try {
    p.$('add-alarm-btn').click();
    p.$('alarm-label').click();
    p.env.document.querySelector('.modal-content').click();
    assert.equal(p.shown(), true);
    p.$('alarm-sound').value = 'zen-bells';
    p.$('preview-sound').click();
    assert.deepEqual(p.previews, ['zen-bells']);
    p.$('alarm-modal').click();
    assert.equal(p.shown(), false);
    assert.deepEqual(p.stored(), []);
  } finally {
    p.close();
  }
});

test('a language change redraws the list and the open dialog\'s heading', async () => {
  const p = await openPage({ alarms: [alarmRecord('', '06:30', { days: ['di', 'do'] })] });
  try {
    p.env.document.querySelector('.alarm-info').click();
    p.env.page.get('I18n').setLanguage('de');
    assert.equal(p.$('modal-title').textContent, 'Wecker bearbeiten');
    assert.deepEqual(p.items().map(itemView), [
      { time: '06:30', badge: null, details: 'Wecker', days: '--D-D--', on: true, dimmed: false, unreadable: false },
    ]);
    p.$('close-modal').click();
    p.$('add-alarm-btn').click();
    assert.equal(p.$('modal-title').textContent, 'Neuer Wecker');
  } finally {
    p.close();
  }
});

test('keyboard: focus moves into the dialog, Tab stays inside, and focus returns on close', async (t) => {
  await t.test('a new alarm: Escape closes unsaved and focus is back on the add button', async () => {
    const p = await openPage();
    try {
      p.$('add-alarm-btn').focus();
      p.$('add-alarm-btn').click();
      assert.equal(p.focused(), p.$('alarm-time'));

      // From the last control forward to the first, and back.
      p.$('save-alarm').focus();
      assert.equal(p.key('Tab').defaultPrevented, true);
      assert.equal(p.focused(), p.$('close-modal'));
      assert.equal(p.key('Tab', { shiftKey: true }).defaultPrevented, true);
      assert.equal(p.focused(), p.$('save-alarm'), 'the hidden delete button is skipped');
      // Shift+Tab as GTK delivers it: no key name, the physical code of Tab.
      p.$('close-modal').focus();
      assert.equal(p.key('Unidentified', { code: 'Tab', shiftKey: true }).defaultPrevented, true);
      assert.equal(p.focused(), p.$('save-alarm'));
      // In between, the engine moves the focus itself.
      p.$('alarm-label').focus();
      assert.equal(p.key('Tab').defaultPrevented, false);
      // Focus that slipped out of the dialog is brought back in.
      p.env.document.body.focus();
      p.$('settings-btn').focus();
      p.key('Tab');
      assert.equal(p.focused(), p.$('close-modal'));

      p.key('Escape');
      assert.equal(p.shown(), false);
      assert.equal(p.focused(), p.$('add-alarm-btn'));
      assert.deepEqual(p.stored(), []);
      // Closed, Tab is the engine's again.
      assert.equal(p.key('Tab').defaultPrevented, false);
    } finally {
      p.close();
    }
  });

  await t.test('an item opened with Enter: after a save focus is on the same alarm\'s new item', async () => {
    const p = await openPage({ alarms: [alarmRecord('Gym', '06:30'), alarmRecord('Work', '08:00')] });
    try {
      const infoOf = (label) => p.items().find((i) => itemView(i).details === label).querySelector('.alarm-info');
      infoOf('Work').focus();
      p.key('Enter');
      assert.equal(p.shown(), true);
      assert.equal(p.$('modal-title').textContent, 'Edit Alarm');
      assert.equal(p.focused(), p.$('alarm-time'));
      p.$('alarm-time').value = '05:00';
      p.$('save-alarm').click();
      assert.equal(p.focused(), infoOf('Work'));
      assert.deepEqual(p.items().map((i) => itemView(i).details), ['Work', 'Gym']);

      // Space opens it as well; Shift+Tab from the first control wraps to the last.
      p.key(' ');
      assert.equal(p.shown(), true);
      p.$('close-modal').focus();
      p.key('Tab', { shiftKey: true });
      assert.equal(p.focused(), p.$('save-alarm'));
      p.$('delete-alarm').click();
      assert.equal(p.focused(), p.$('add-alarm-btn'), 'the item is gone: the add button takes the focus');
    } finally {
      p.close();
    }
  });

  await t.test('a list rebuilt while the dialog is open: focus goes to the same alarm\'s new item', async () => {
    const p = await openPage({ alarms: [alarmRecord('Gym', '06:30')] });
    try {
      const opener = p.env.document.querySelector('.alarm-info');
      opener.focus();
      opener.click();
      p.env.page.get('I18n').setLanguage('de'); // redraws the list behind the dialog
      p.key('Escape');
      assert.equal(opener.isConnected, false);
      assert.equal(p.focused(), p.env.document.querySelector('.alarm-info'));
    } finally {
      p.close();
    }
  });

  await t.test('a switch keeps the focus through the redraw', async () => {
    const p = await openPage({ alarms: [alarmRecord('Gym', '06:30')] });
    try {
      p.env.document.querySelector('.alarm-toggle').focus();
      p.env.document.querySelector('.alarm-toggle').click();
      assert.equal(p.focused(), p.env.document.querySelector('.alarm-toggle'));
      assert.equal(p.focused().checked, false);
    } finally {
      p.close();
    }
  });

  await t.test('while an alarm rings over the dialog, Tab is the notice\'s, and the focus comes back after', async () => {
    const p = await openPage({ alarms: [alarmRecord('Gym', '06:00', { snooze: { enabled: false } })], now: MONDAY_0600 - 1500 });
    try {
      p.$('add-alarm-btn').click();
      p.$('save-alarm').focus();
      p.env.page.advance(2000); // the tick rings the alarm
      await p.env.flush();
      assert.equal(p.$('alarm-notification').classList.contains('hidden'), false);
      assert.equal(p.focused(), p.$('dismiss-btn'));
      assert.equal(p.key('Tab').defaultPrevented, true);
      assert.equal(p.focused(), p.$('dismiss-btn'), 'Stop is the notice\'s only button');
      p.key('Escape');
      await p.env.flush();
      assert.equal(p.shown(), true, 'Escape stopped the alarm, the dialog stays');
      assert.equal(p.focused(), p.$('save-alarm'));
    } finally {
      p.close();
    }
  });
});
