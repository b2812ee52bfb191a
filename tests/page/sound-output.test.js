'use strict';
// The loudness guarantee on the page: the warning's rule over a table of output
// states, alarm times and the setting; the warning drawn on the face and in the
// panel and following the host's events at once; the alarm level asked for at
// every ring start and given back at every ring end.

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv } = require('./support/app-env');

const NOW = new Date('2025-06-02T12:00:00').getTime();
const HOUR = 60 * 60 * 1000;

const MUTED = { reachable: true, sink: 'rec', muted: true, volumePercent: 10 };
const LOUD = { reachable: true, sink: 'rec', muted: false, volumePercent: 60 };
const QUIET = { reachable: true, sink: 'rec', muted: false, volumePercent: 10 };
const NO_SERVER = { reachable: false, sink: null, muted: null, volumePercent: null };

function nextAt(ms, time = '07:00') {
  return { alarmId: 'a1', at: ms, time, label: '', snoozed: false };
}

test('the warning rule: output states, alarm times and the setting', async () => {
  const env = await createAppEnv({ now: NOW, host: null });
  const kind = env.page.get('soundWarningKind');
  const rows = [
    // output, next ring in hours (null: none), setting on, expected
    [MUTED, 19, true, 'willUnmute'],
    [MUTED, 19, false, 'silent'],
    [QUIET, 2, true, 'willUnmute'],
    [QUIET, 2, false, 'silent'],
    [{ ...QUIET, volumePercent: 19 }, 2, true, 'willUnmute'],
    [{ ...QUIET, volumePercent: 20 }, 2, true, null],
    [LOUD, 2, true, null],
    [LOUD, 2, false, null],
    [NO_SERVER, 2, true, 'noOutput'],
    [NO_SERVER, 2, false, 'noOutput'],
    // A server without any sink plays nowhere either.
    [{ reachable: true, sink: null, muted: null, volumePercent: null }, 2, true, 'noOutput'],
    // Only within the coming 24 hours.
    [MUTED, 24, true, 'willUnmute'],
    [MUTED, 24.01, true, null],
    [NO_SERVER, 30, true, null],
    [MUTED, null, true, null],
    // A ring whose time has passed is nothing to warn about.
    [MUTED, -0.5, true, null],
    // Before the host's first answer nothing is known, so nothing is claimed.
    [null, 2, true, null],
  ];
  for (const [output, hours, on, expected] of rows) {
    const next = hours === null ? null : nextAt(NOW + hours * HOUR);
    assert.equal(kind(output, next, NOW, on), expected, JSON.stringify({ output, hours, on }));
  }
  const time = env.page.get('warningTimeText');
  assert.deepEqual(
    [time('07:00', true), time('07:00', false), time('19:30', false), time('00:05', false), time('12:00', false)],
    ['07:00', '07:00 AM', '07:30 PM', '12:05 AM', '12:00 PM'],
  );
});

/** The output commands the page called, as plain [command, args] pairs. */
function outputCalls(p) {
  const calls = p.env.host.calls.filter((c) => ['raise_output_for_alarm', 'restore_output'].includes(c.command));
  return calls.map((c) => [c.command, c.args === undefined ? null : JSON.parse(JSON.stringify(c.args))]);
}

/** The whole page against a host whose output state the test keeps. */
async function startPage({ output = MUTED, storage = {}, failing = {} } = {}) {
  const state = { output };
  const env = await createAppEnv({
    now: NOW,
    storage,
    host: { failing, answers: { get_sound_output: () => state.output } },
  });
  await env.flush();
  const face = env.byId('sound-warning');
  const panel = env.byId('sound-warning-panel');
  return {
    env,
    state,
    face,
    panel,
    shown: () => (face.classList.contains('hidden') ? '' : face.textContent),
    nextRing(next) {
      env.page.window.dispatchEvent(new env.page.window.CustomEvent('sunhollow-next-ring-changed', { detail: { next } }));
    },
    ring(name, detail) {
      env.page.window.dispatchEvent(new env.page.window.CustomEvent(name, { detail }));
    },
    outputChanged(record) {
      state.output = record;
      env.host.emit('sunhollow-sound-output-changed', record);
    },
  };
}

test('the face and the panel name a muted output before the next alarm, and follow the events at once', async () => {
  const p = await startPage();
  assert.equal(p.face.getAttribute('role'), 'status');
  assert.equal(p.face.getAttribute('aria-live'), 'polite');
  assert.equal(p.shown(), '', 'no alarm ahead: no warning');

  p.nextRing(nextAt(NOW + 19 * HOUR));
  assert.equal(p.shown(), 'Sound is muted — the 07:00 alarm will unmute it');
  assert.equal(p.panel.textContent, p.face.textContent);
  assert.equal(p.panel.classList.contains('hidden'), false);

  p.outputChanged(LOUD);
  assert.equal(p.shown(), '');
  assert.equal(p.panel.classList.contains('hidden'), true);
  p.outputChanged(NO_SERVER);
  assert.equal(p.shown(), 'No sound output — the 07:00 alarm will only show');
  p.outputChanged(QUIET);
  assert.equal(p.shown(), 'Sound is muted — the 07:00 alarm will unmute it');

  // The setting switched off in the panel.
  const toggle = p.env.byId('ring-when-muted-toggle');
  assert.equal(toggle.checked, true);
  toggle.checked = false;
  toggle.dispatchEvent(new p.env.page.window.Event('change'));
  assert.equal(p.shown(), 'Sound is muted — the 07:00 alarm will be silent');
  assert.deepEqual(JSON.parse(p.env.page.window.localStorage.getItem('sunhollow-alarm-level')), {
    ringWhenMuted: false,
    minimumPercent: 50,
  });

  // The face's 12-hour form, and German.
  p.env.byId('time-format-btn').click();
  assert.equal(p.shown(), 'Sound is muted — the 07:00 AM alarm will be silent');
  p.env.page.get('I18n').setLanguage('de');
  assert.equal(p.shown(), 'Ton ist stummgeschaltet — der Wecker um 07:00 AM bleibt stumm');
  p.outputChanged(NO_SERVER);
  assert.equal(p.shown(), 'Keine Tonausgabe — der Wecker um 07:00 AM wird nur angezeigt');

  p.nextRing(null);
  assert.equal(p.shown(), '');
});

test('an alarm further than a day ahead is warned about once it comes within the day, and not after it rang', async () => {
  const p = await startPage();
  p.nextRing(nextAt(NOW + 24 * HOUR + 10000, '12:00'));
  assert.equal(p.shown(), '');
  p.env.page.advance(9000);
  assert.equal(p.shown(), '');
  p.env.page.advance(2000);
  assert.equal(p.shown(), 'Sound is muted — the 12:00 alarm will unmute it');
  p.nextRing(nextAt(NOW + 30000, '12:00'));
  p.env.page.advance(15000);
  assert.equal(p.shown(), 'Sound is muted — the 12:00 alarm will unmute it');
  p.env.page.advance(30000);
  assert.equal(p.shown(), '');
});

test('every ring start raises the output to the stored level and every ring end restores it', async () => {
  const p = await startPage({ storage: { 'sunhollow-alarm-level': '{"ringWhenMuted":true,"minimumPercent":70}' } });
  const level = p.env.byId('alarm-minimum-level');
  assert.equal(level.value, '70');
  assert.equal(p.env.byId('alarm-minimum-level-value').textContent, '70 %');

  for (const how of ['stop', 'snooze', 'missed', 'quit']) {
    p.env.host.calls.length = 0;
    p.ring('sunhollow-ring-started', { alarmId: 'a1', time: '07:00', label: '', snoozed: false });
    p.ring('sunhollow-ring-ended', { alarmId: 'a1', how });
    assert.deepEqual(
      outputCalls(p),
      [
        ['raise_output_for_alarm', { minimumPercent: 70 }],
        ['restore_output', null],
      ],
      how,
    );
  }

  // A new level from the panel, used by the next ring.
  level.value = '90';
  level.dispatchEvent(new p.env.page.window.Event('input'));
  assert.equal(p.env.byId('alarm-minimum-level-value').textContent, '90 %');
  assert.equal(level.getAttribute('aria-valuetext'), '90 %');
  level.dispatchEvent(new p.env.page.window.Event('change'));
  p.env.host.calls.length = 0;
  p.ring('sunhollow-ring-started', { alarmId: 'a1' });
  assert.deepEqual(outputCalls(p), [['raise_output_for_alarm', { minimumPercent: 90 }]]);

  // Switched off during the ring: what was raised is still given back.
  const toggle = p.env.byId('ring-when-muted-toggle');
  toggle.checked = false;
  toggle.dispatchEvent(new p.env.page.window.Event('change'));
  p.ring('sunhollow-ring-ended', { alarmId: 'a1', how: 'stop' });
  assert.equal(p.env.host.commands('restore_output').length, 1);

  // Off: the ring leaves the output alone.
  p.env.host.calls.length = 0;
  p.ring('sunhollow-ring-started', { alarmId: 'a1' });
  p.ring('sunhollow-ring-ended', { alarmId: 'a1', how: 'stop' });
  assert.deepEqual(outputCalls(p), []);
  assert.equal(level.disabled, true);
});

test('a failing host is logged, and a stored setting that is no setting reads as the defaults', async () => {
  const p = await startPage({
    storage: { 'sunhollow-alarm-level': '{"ringWhenMuted":"yes","minimumPercent":"loud"}' },
    failing: { raise_output_for_alarm: 'The sound server is not reachable' },
  });
  assert.equal(p.env.byId('ring-when-muted-toggle').checked, true);
  assert.equal(p.env.byId('alarm-minimum-level').value, '50');
  p.ring('sunhollow-ring-started', { alarmId: 'a1' });
  await p.env.flush();
  assert.ok(
    p.env.page.logsOf('error').includes('Raise sound output error: The sound server is not reachable'),
    p.env.page.logsOf('error').join('\n'),
  );
  // Out-of-range levels are held to what the control offers.
  const low = await startPage({ storage: { 'sunhollow-alarm-level': '{"minimumPercent":3}' } });
  assert.equal(low.env.byId('alarm-minimum-level').value, '20');
});
