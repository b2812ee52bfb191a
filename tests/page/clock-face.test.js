'use strict';
// The clock face: the digits, the format, the status bar, the next-alarm line, the colon.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const at = (text) => new Date(text).getTime();

function face(env) {
  const text = (id) => env.byId(id).textContent;
  const has = (el, cls) => el.classList.contains(cls);
  const ampm = env.document.querySelector('.ampm-indicator');
  return {
    digits: text('hour1') + text('hour2') + ':' + text('min1') + text('min2'),
    ampm: !has(ampm, 'visible') ? '' : has(env.byId('am-indicator'), 'active') ? 'AM' : 'PM',
    pmAndAm: has(env.byId('am-indicator'), 'active') && has(env.byId('pm-indicator'), 'active'),
    days: [...env.document.querySelectorAll('.weekday-item.active')].map((e) => e.getAttribute('data-day')),
  };
}

test('the clock face in 24 and 12-hour form', async (t) => {
  // 2 June 2025 is a Monday, 1 June a Sunday.
  const cases = [
    { time: '2025-06-02T00:15:00', h24: '00:15', h12: '12:15', ampm: 'AM', day: 'mo' },
    { time: '2025-06-02T07:09:59', h24: '07:09', h12: '07:09', ampm: 'AM', day: 'mo' },
    { time: '2025-06-02T11:59:00', h24: '11:59', h12: '11:59', ampm: 'AM', day: 'mo' },
    { time: '2025-06-02T12:00:00', h24: '12:00', h12: '12:00', ampm: 'PM', day: 'mo' },
    { time: '2025-06-02T13:05:00', h24: '13:05', h12: '01:05', ampm: 'PM', day: 'mo' },
    { time: '2025-06-01T23:59:30', h24: '23:59', h12: '11:59', ampm: 'PM', day: 'so' },
  ];
  for (const c of cases) {
    await t.test(c.time, async () => {
      const env = await createAppEnv({ now: at(c.time) });
      try {
        assert.deepEqual(face(env), { digits: c.h24, ampm: '', pmAndAm: false, days: [c.day] });
        env.byId('time-format-btn').click();
        assert.deepEqual(face(env), { digits: c.h12, ampm: c.ampm, pmAndAm: false, days: [c.day] });
      } finally {
        env.close();
      }
    });
  }
});

test('a tick writes to the document only when something visible changes', async () => {
  const env = await createAppEnv({ now: at('2025-06-01T23:58:00') });
  try {
    const observer = new env.page.window.MutationObserver(() => {});
    observer.observe(env.document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    // The colon's blink is the one change that is meant to happen every second.
    const colon = env.document.querySelector('.colon');
    const changedIds = () => {
      const ids = observer.takeRecords().filter((r) => r.target !== colon).map((r) => {
        const node = r.target.nodeType === 1 ? r.target : r.target.parentNode;
        return node.id || node.getAttribute('data-day');
      });
      return [...new Set(ids)].sort();
    };

    env.page.advance(59000); // 23:58:01 to 23:58:59
    assert.deepEqual(changedIds(), []);
    env.page.advance(1000); // 23:59
    assert.deepEqual(changedIds(), ['min2']);
    env.page.advance(60000); // 00:00 on Monday
    assert.deepEqual(changedIds(), ['hour1', 'hour2', 'min1', 'min2', 'mo', 'so']);
    assert.deepEqual(face(env).days, ['mo']);
    env.page.advance(30000);
    assert.deepEqual(changedIds(), []);
    observer.disconnect();
  } finally {
    env.close();
  }
});

test('the stored clock format', async (t) => {
  const cases = [
    { stored: undefined, label: '24H', twelve: false },
    { stored: 'true', label: '24H', twelve: false },
    { stored: 'false', label: '12H', twelve: true },
    { stored: 'yes', label: '12H', twelve: true },
  ];
  for (const c of cases) {
    await t.test(String(c.stored), async () => {
      const storage = c.stored === undefined ? {} : { use24HourFormat: c.stored };
      const env = await createAppEnv({ now: at('2025-06-02T15:00:00'), storage });
      try {
        assert.equal(env.byId('format-label').textContent, c.label);
        assert.equal(env.byId('time-format-btn').classList.contains('active-12h'), c.twelve);
        assert.equal(face(env).digits, c.twelve ? '03:00' : '15:00');
      } finally {
        env.close();
      }
    });
  }
});

test('status-bar buttons', async (t) => {
  const documentClicks = (env) => {
    const seen = [];
    env.document.addEventListener('click', (e) => seen.push(e.target.id));
    return seen;
  };

  await t.test('format toggle: stored, drawn at once, the open settings panel stays open', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T19:30:00') });
    try {
      const clicks = documentClicks(env);
      const panel = env.document.querySelector('.settings-panel');
      env.byId('settings-btn').click();
      assert.equal(panel.classList.contains('visible'), true);
      env.byId('time-format-btn').click();
      assert.equal(env.page.window.localStorage.getItem('use24HourFormat'), 'false');
      assert.equal(face(env).digits, '07:30');
      assert.equal(env.byId('format-label').textContent, '12H');
      env.byId('time-format-btn').click();
      assert.equal(env.page.window.localStorage.getItem('use24HourFormat'), 'true');
      assert.equal(panel.classList.contains('visible'), true);
      env.byId('settings-btn').click();
      assert.equal(panel.classList.contains('visible'), false);
      assert.deepEqual(clicks, []);
    } finally {
      env.close();
    }
  });

  await t.test('hide and quit through the host', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T10:00:00'), host: { failing: {} } });
    try {
      env.byId('hide-btn').click();
      env.byId('quit-btn').click();
      await env.flush();
      assert.deepEqual(env.host.commands('hide_window').length, 1);
      assert.equal(env.host.closed, 1);
      assert.equal(env.byId('hide-btn').hasAttribute('hidden'), false);
    } finally {
      env.close();
    }
  });

  await t.test('a failed hide is only logged', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T10:00:00'), host: { failing: { hide_window: 'No window' } } });
    try {
      env.byId('hide-btn').click();
      await env.flush();
      assert.deepEqual(env.page.logsOf('error'), ['Hide window error: No window']);
    } finally {
      env.close();
    }
  });

  await t.test('without the host: hide is hidden, quit closes the document window', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T10:00:00'), host: null });
    const realClose = env.page.window.close;
    try {
      let closed = 0;
      env.page.window.close = () => (closed += 1);
      env.byId('hide-btn').click();
      env.byId('quit-btn').click();
      assert.equal(env.byId('hide-btn').hasAttribute('hidden'), true);
      assert.equal(closed, 1);
    } finally {
      env.page.window.close = realClose;
      env.close();
    }
  });
});

test('dragging the clock moves the window', async (t) => {
  const press = (env, target, buttons) =>
    target.dispatchEvent(new env.page.window.MouseEvent('mousedown', { bubbles: true, buttons }));

  await t.test('primary button alone, outside buttons', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T10:00:00') });
    try {
      press(env, env.byId('hour1'), 1);
      press(env, env.byId('clock-body'), 3);
      press(env, env.byId('time-format-btn'), 1);
      press(env, env.byId('settings-btn').querySelector('path'), 1);
      press(env, env.byId('alarm-notification'), 1);
      await env.flush();
      assert.equal(env.host.drags, 1);
    } finally {
      env.close();
    }
  });

  await t.test('a refused drag is logged', async () => {
    const env = await createAppEnv({
      now: at('2025-06-02T10:00:00'),
      host: { failing: { startDragging: 'not supported' } },
    });
    try {
      press(env, env.byId('clock-body'), 1);
      await env.flush();
      assert.deepEqual(env.page.logsOf('error'), ['Dragging not available: not supported']);
    } finally {
      env.close();
    }
  });
});

test('the next-alarm line', async (t) => {
  const base = { enabled: true, repeatType: 'recurring', sound: 'harp', volume: 0.7, snooze: { enabled: true, duration: 5 } };
  const cases = [
    { now: '2025-06-02T06:00', alarm: { time: '06:30', label: 'Gym', days: ['fr'] }, text: 'Gym, 06:30' },
    { now: '2025-06-02T06:00', alarm: { time: '07:00', label: '', days: ['mo'] }, text: 'Today, 07:00' },
    { now: '2025-06-02T07:00', alarm: { time: '07:00', label: '', days: ['mo', 'di'] }, text: 'Tomorrow, 07:00' },
    { now: '2025-06-02T07:30', alarm: { time: '07:00', label: '', days: ['mo'] }, text: 'Monday, 07:00' },
    { now: '2025-06-02T07:30', alarm: { time: '19:30', label: '', days: ['do'] }, text: 'Thursday, 19:30' },
  ];
  for (const c of cases) {
    await t.test(c.text, async () => {
      const env = await createAppEnv({
        now: at(c.now),
        alarms: [{ id: 'alarm-1', ...base, ...c.alarm }],
        storage: { use24HourFormat: 'false' },
      });
      try {
        const line = env.byId('next-alarm-text');
        assert.equal(line.textContent, c.text);
        assert.equal(line.classList.contains('alarm-set'), true);
      } finally {
        env.close();
      }
    });
  }

  await t.test('no alarm, then a language change', async () => {
    const env = await createAppEnv({ now: at('2025-06-02T06:00') });
    try {
      const line = env.byId('next-alarm-text');
      assert.equal(line.textContent, 'No alarm set');
      assert.equal(line.classList.contains('alarm-set'), false);
      env.page.get('I18n').setLanguage('de');
      assert.equal(line.textContent, 'Kein Wecker gestellt');
    } finally {
      env.close();
    }
  });

  await t.test('a language change during a snooze keeps the snooze on the line', async () => {
    const env = await createAppEnv({
      now: at('2025-06-02T07:00:10'),
      alarms: [{ id: 'alarm-1', ...base, time: '07:00', label: '', days: ['mo', 'di'] }],
    });
    try {
      env.byId('snooze-btn').click();
      const line = env.byId('next-alarm-text');
      assert.equal(line.textContent, 'Snoozed until 07:05 · Alarm');
      env.page.get('I18n').setLanguage('de');
      assert.equal(line.textContent, 'Schlummern bis 07:05 · Wecker');
      assert.equal(env.byId('alarm-notification').classList.contains('hidden'), true);
    } finally {
      env.close();
    }
  });
});

test('the colon is dimmed for the second half of each second, and rests while hidden', async () => {
  const env = await createAppEnv({ now: at('2025-06-02T06:00:00') });
  try {
    let hidden = false;
    Object.defineProperty(env.document, 'hidden', { configurable: true, get: () => hidden });
    const colon = env.document.querySelector('.colon');
    const dimmed = () => colon.classList.contains('colon-dim');
    const seen = [];
    for (let ms = 0; ms < 2000; ms += 100) {
      seen.push(dimmed() ? 'd' : 'f');
      env.page.advance(100);
    }
    // Full from the start of each second, dim from 510 ms (sampled every 100 ms).
    assert.equal(seen.join(''), 'ffffffdddd'.repeat(2));

    env.page.advance(600); // into a dim half
    assert.equal(dimmed(), true);
    hidden = true;
    env.document.dispatchEvent(new env.page.window.Event('visibilitychange'));
    assert.equal(dimmed(), false, 'a hidden page shows the colon at rest');
    const observer = new env.page.window.MutationObserver(() => {});
    observer.observe(colon, { attributes: true });
    env.page.advance(5000);
    assert.equal(observer.takeRecords().length, 0, 'no blinking while nobody can see it');

    env.page.setNow(at('2025-06-02T06:01:00.700'));
    hidden = false;
    env.document.dispatchEvent(new env.page.window.Event('visibilitychange'));
    assert.equal(dimmed(), true, 'the blink resumes in phase with the clock');
    env.page.advance(300);
    assert.equal(dimmed(), false);
    observer.disconnect();
  } finally {
    env.close();
  }
});

test('a hidden page pauses the style animations and keeps ticking', async () => {
  const env = await createAppEnv({
    now: at('2025-06-02T06:58:50'),
    alarms: [{ id: 'alarm-1', time: '07:00', label: '', enabled: true, repeatType: 'recurring', days: ['mo'] }],
  });
  try {
    let hidden = false;
    Object.defineProperty(env.document, 'hidden', { configurable: true, get: () => hidden });
    const root = env.document.documentElement;
    const setHidden = (value) => {
      hidden = value;
      env.document.dispatchEvent(new env.page.window.Event('visibilitychange'));
    };
    assert.equal(root.classList.contains('page-hidden'), false);

    setHidden(true);
    assert.equal(root.classList.contains('page-hidden'), true);
    env.page.advance(80000); // 07:00:10, hidden
    assert.equal(env.byId('alarm-notification').classList.contains('hidden'), false);

    // Coming back between two slowed ticks draws the face at once.
    env.page.setNow(at('2025-06-02T07:05:00'));
    setHidden(false);
    assert.equal(root.classList.contains('page-hidden'), false);
    assert.equal(face(env).digits, '07:05');
  } finally {
    env.close();
  }
});

test('once the page runs, every style sheet is its own and applies to the screen', async () => {
  const env = await createAppEnv({ now: at('2025-06-02T06:00:00') });
  try {
    const sheets = [...env.document.querySelectorAll('link[rel="stylesheet"]')];
    assert.ok(sheets.length > 0);
    for (const sheet of sheets) {
      assert.doesNotMatch(sheet.getAttribute('href'), /^(https?:)?\/\//, 'no sheet from a server');
      assert.equal(sheet.hasAttribute('media'), false);
    }
  } finally {
    env.close();
  }
});
