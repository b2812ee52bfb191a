'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPageEnv, plain } = require('./support/page-env');

const START = Date.UTC(2024, 0, 1, 7, 0, 0);

/**
 * A recording stand-in for the Web Audio API. Each context's currentTime follows
 * the page's fake clock while the context runs and stands still while it is
 * suspended, as an engine's does, so note times can be read against
 * env.advance(). `resumeWorks` decides whether resume() gets a suspended
 * context running.
 */
function installFakeAudio(window, { initialState = 'running', resumeWorks = true, name = 'AudioContext' } = {}) {
  const audio = { contexts: [], resumeWorks };

  class FakeParam {
    constructor(value) {
      this.value = value;
      this.initial = value;
      this.events = [];
    }
    record(type, value, time) {
      if (!Number.isFinite(value) || !Number.isFinite(time)) throw new TypeError(`non-finite ${type}`);
      this.events.push({ type, value, time });
      this.value = value;
    }
    setValueAtTime(v, t) {
      this.record('set', v, t);
    }
    linearRampToValueAtTime(v, t) {
      this.record('linear', v, t);
    }
    exponentialRampToValueAtTime(v, t) {
      this.record('exponential', v, t);
    }
    setTargetAtTime(v, t) {
      this.record('target', v, t);
    }
    cancelScheduledValues(t) {
      this.events = this.events.filter((e) => e.time < t);
      this.cancelled = (this.cancelled || 0) + 1;
    }
    /** The value the engine would use at context time t: steps and straight ramps. */
    valueAt(t) {
      let value = this.initial;
      let last = { time: 0, value };
      for (const e of [...this.events].sort((a, b) => a.time - b.time)) {
        if (e.time <= t + 1e-9) {
          value = e.value;
          last = e;
        } else {
          if (e.type === 'linear') value = last.value + ((e.value - last.value) * (t - last.time)) / (e.time - last.time);
          break;
        }
      }
      return value;
    }
  }

  class FakeNode {
    constructor(ctx) {
      this.ctx = ctx;
      this.outputs = [];
      this.everConnected = [];
      this.disconnected = false;
    }
    connect(target) {
      this.outputs.push(target);
      this.everConnected.push(target);
      return target;
    }
    disconnect() {
      this.disconnected = true;
      this.outputs = [];
    }
  }

  class FakeGain extends FakeNode {
    constructor(ctx) {
      super(ctx);
      this.gain = new FakeParam(1);
    }
  }

  class FakeOscillator extends FakeNode {
    constructor(ctx) {
      super(ctx);
      this.type = 'sine';
      this.frequency = new FakeParam(440);
      this.startedAt = null;
      this.stopCalls = [];
      this.onended = null;
    }
    start(t = 0) {
      if (this.startedAt !== null) throw new window.DOMException('started twice', 'InvalidStateError');
      this.startedAt = t;
    }
    stop(t) {
      if (this.startedAt === null) throw new window.DOMException('not started', 'InvalidStateError');
      this.stopCalls.push(t);
    }
  }

  class FakeContext {
    constructor() {
      this.clockMs = 0;
      this.runningSince = null;
      this.state = initialState;
      this.destination = { kind: 'destination' };
      this.oscillators = [];
      this.gains = [];
      this.resumeCalls = 0;
      audio.contexts.push(this);
    }
    get state() {
      return this._state;
    }
    set state(value) {
      if (this.runningSince !== null) this.clockMs += window.Date.now() - this.runningSince;
      this.runningSince = value === 'running' ? window.Date.now() : null;
      this._state = value;
    }
    get currentTime() {
      const running = this.runningSince === null ? 0 : window.Date.now() - this.runningSince;
      return (this.clockMs + running) / 1000;
    }
    createOscillator() {
      if (this.state === 'closed') throw new window.DOMException('closed', 'InvalidStateError');
      const o = new FakeOscillator(this);
      this.oscillators.push(o);
      return o;
    }
    createGain() {
      if (this.state === 'closed') throw new window.DOMException('closed', 'InvalidStateError');
      const g = new FakeGain(this);
      this.gains.push(g);
      return g;
    }
    resume() {
      this.resumeCalls += 1;
      if (audio.resumeWorks && this.state === 'suspended') this.state = 'running';
      return Promise.resolve();
    }
    close() {
      if (this.state === 'closed') return Promise.reject(new window.DOMException('closed', 'InvalidStateError'));
      this.state = 'closed';
      return Promise.resolve();
    }
    /** The gain the page created as its master: the one wired to the output. */
    get master() {
      return this.gains.find((g) => g.everConnected.includes(this.destination));
    }
    /** Fires `ended` for every note whose stop time has passed, as the engine would. */
    finishEndedNotes() {
      for (const o of this.oscillators) {
        const end = o.stopCalls[0];
        if (!o.ended && end !== undefined && end <= this.currentTime + 1e-9) {
          o.ended = true;
          if (typeof o.onended === 'function') o.onended();
        }
      }
    }
  }

  window[name] = FakeContext;
  return audio;
}

function playerEnv(audioOptions) {
  let audio;
  const env = createPageEnv({
    now: START,
    fakeTimers: true,
    scripts: ['audio-player'],
    beforeScripts(window) {
      audio = installFakeAudio(window, audioOptions);
    },
  });
  return { env, audio, Player: env.get('AudioPlayer') };
}

// A ringing's timetable begins this long after it is started, so that its first
// note, too, reaches the engine ahead of its time.
const LEAD = 0.04;

/** The notes due by now on a ringing's timetable (the rest wait ahead). */
function played(ctx) {
  return ctx.oscillators.filter((o) => o.startedAt <= ctx.currentTime + LEAD + 1e-9);
}

// The notes of a sound started at context time 0 as [ms on its timetable, Hz];
// a preview's timetable has no lead.
function noteList(ctx, lead = LEAD) {
  return ctx.oscillators.map((o) => [Math.round((o.startedAt - lead) * 1000), o.frequency.events[0].value]);
}

// The frequency played at each of `count` steps `tempo` ms apart (0 for a rest).
function stepFrequencies(ctx, tempo, count, lead = LEAD) {
  const byTime = new Map(noteList(ctx, lead));
  return Array.from({ length: count }, (_, k) => byTime.get(k * tempo) ?? 0);
}

const approx = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} != ${expected}`);

test('getAvailableSounds lists the table in order with its names', () => {
  const { env, Player } = playerEnv();
  assert.deepEqual(plain(Player.getAvailableSounds()), [
    { id: 'gentle-rise', name: '🌅 Gentle Rise' },
    { id: 'morning-birds', name: '🐦 Morning Birds' },
    { id: 'ocean-waves', name: '🌊 Ocean Waves' },
    { id: 'wind-chimes', name: '🎐 Wind Chimes' },
    { id: 'soft-piano', name: '🎹 Soft Piano' },
    { id: 'zen-bells', name: '🔔 Zen Bells' },
    { id: 'digital-beep', name: '📟 Digital Beep' },
    { id: 'classic-alarm', name: '⏰ Classic Alarm' },
    { id: 'rooster', name: '🐓 Rooster' },
    { id: 'harp', name: '🎵 Harp' },
  ]);
  assert.equal(Player.isPlaying(), false);
  env.close();
});

test('each order rule plays its steps at the sound\'s tempo', () => {
  // [key, tempo, expected frequency per step (0 = rest)]
  const cases = [
    ['digital-beep', 200, [880, 0, 880, 0, 880, 880, 0, 880, 0, 880, 880]],
    ['ocean-waves', 800, [110, 196, 130, 165, 165, 130, 196, 110, 110, 196]],
    ['classic-alarm', 150, [660, 880, 660, 880, 660, 880, 660, 880]],
    ['rooster', 100, [220, 330, 440, 550, 660, 880, 660, 440, 220, 330]],
    ['zen-bells', 1200, [440, 554, 659, 440, 554]],
    ['gentle-rise', 500, [262, 330, 392, 523, 262]],
    ['no-such-sound', 500, [262, 330, 392, 523, 262]],
  ];
  for (const [key, tempo, expected] of cases) {
    const { env, audio, Player } = playerEnv();
    Player.playAlarm(key, {});
    env.advance(tempo * (expected.length - 1));
    const ctx = audio.contexts[0];
    assert.deepEqual(stepFrequencies(ctx, tempo, expected.length), expected, key);
    assert.equal(played(ctx).length, expected.filter((f) => f !== 0).length, `${key}: no extra notes`);
    Player.stop();
    env.close();
  }
});

test('random orders pick from the table by Math.random at every step', () => {
  const cases = [
    ['morning-birds', 150, [0, 0.5, 0.99, 0.2, 0.7], [1047, 1397, 1175, 1175, 1319]],
    ['wind-chimes', 300, [0.99, 0, 0.4, 0.6], [1047, 523, 784, 880]],
  ];
  for (const [key, tempo, draws, expected] of cases) {
    const { env, audio, Player } = playerEnv();
    const queue = draws.slice();
    // Notes written ahead draw too; past the listed draws they take the first entry.
    env.window.Math.random = () => (queue.length > 0 ? queue.shift() : 0);
    Player.playAlarm(key);
    env.advance(tempo * (expected.length - 1));
    assert.deepEqual(stepFrequencies(audio.contexts[0], tempo, expected.length), expected, key);
    assert.equal(queue.length, 0, `${key}: one draw per step, in order`);
    Player.stop();
    env.close();
  }
});

test('every note has its wave, an 0.8 peak after 20 ms, falls to 0 and ends at 80 % of the interval', () => {
  const sounds = {
    'gentle-rise': ['sine', 0.4],
    'morning-birds': ['sine', 0.12],
    'ocean-waves': ['sine', 0.64],
    'wind-chimes': ['sine', 0.24],
    'soft-piano': ['sine', 0.32],
    'zen-bells': ['sine', 0.96],
    'digital-beep': ['square', 0.16],
    'classic-alarm': ['square', 0.12],
    rooster: ['sawtooth', 0.08],
    harp: ['sine', 0.096],
  };
  for (const [key, [wave, seconds]] of Object.entries(sounds)) {
    const { env, audio, Player } = playerEnv();
    env.advance(1234); // a context time other than 0
    Player.playAlarm(key, { startVolume: 0.3 });
    const ctx = audio.contexts[0];
    env.advance(1000);
    const osc = ctx.oscillators[ctx.oscillators.length - 1];
    const t0 = osc.startedAt;
    const noteGain = osc.outputs[0];
    assert.equal(osc.type, wave, key);
    assert.deepEqual(osc.frequency.events.map((e) => e.time), [t0], key);
    assert.deepEqual(noteGain.gain.events.map((e) => e.type), ['set', 'linear', 'linear'], key);
    const [silent, peak, end] = noteGain.gain.events;
    assert.deepEqual([silent.value, peak.value, end.value], [0, 0.8, 0], key);
    approx(silent.time, t0, `${key} start`);
    approx(peak.time, t0 + 0.02, `${key} peak`);
    approx(end.time, t0 + seconds, `${key} fade end`);
    assert.equal(osc.stopCalls.length, 1, key);
    approx(osc.stopCalls[0], t0 + seconds, `${key} stop`);
    assert.ok(noteGain.outputs[0] === ctx.master && ctx.master.outputs[0] === ctx.destination, `${key} wiring`);
    Player.stop();
    env.close();
  }
});

test('the volume rises 0.002 per 100 ms from 0.1 to 0.7 over 30 s, in jumps, then holds', () => {
  const { env, audio, Player } = playerEnv();
  Player.playAlarm('classic-alarm', { startVolume: 0.1, endVolume: 0.7, duration: 30 });
  const ctx = audio.contexts[0];
  const master = ctx.master;
  const volume = () => master.gain.valueAt(ctx.currentTime + LEAD);
  assert.equal(volume(), 0.1);
  for (let step = 1; step <= 300; step++) {
    env.advance(100);
    approx(volume(), 0.1 + 0.002 * step, `step ${step}`);
  }
  assert.equal(volume(), 0.7, 'exactly the end volume at 30 s');
  assert.ok(master.gain.events.every((e) => e.type === 'set'), 'jumps, not glides');
  const eventsAt30 = master.gain.events.length;
  env.advance(10000);
  assert.equal(volume(), 0.7);
  assert.equal(master.gain.events.length, eventsAt30, 'no more volume steps');
  assert.equal(env.pendingTimers(), 1, 'only the refill timer is left');
  assert.equal(Player.isPlaying(), true, 'the sound goes on');
  Player.stop();
  env.close();
});

test('no rise without a duration or with the end below the start; missing options take defaults', () => {
  // [options, volume held at the start, volume after 40 s]
  const cases = [
    [{ startVolume: 0.1, endVolume: 0.7, duration: 0 }, 0.1, 0.1],
    [{ startVolume: 0.7, endVolume: 0.3, duration: 30 }, 0.7, 0.7],
    [{ startVolume: 0.5, endVolume: 0.5, duration: 30 }, 0.5, 0.5],
    [{}, 0.1, 1.0],
    [undefined, 0.1, 1.0],
    [{ startVolume: null, endVolume: null, duration: null }, 0.1, 1.0],
    [{ startVolume: 0, endVolume: 0.4, duration: 10 }, 0, 0.4],
    [{ startVolume: 'loud', endVolume: NaN, duration: Infinity }, 0.1, 1.0],
  ];
  for (const [options, first, last] of cases) {
    const { env, audio, Player } = playerEnv();
    Player.playAlarm('harp', options);
    const ctx = audio.contexts[0];
    const master = ctx.master;
    assert.equal(master.gain.valueAt(ctx.currentTime + LEAD), first, JSON.stringify(options));
    env.advance(100);
    if (first === last) {
      assert.equal(master.gain.events.length, 1, `${JSON.stringify(options)}: never changed`);
    }
    env.advance(40000);
    approx(master.gain.valueAt(ctx.currentTime + LEAD), last, JSON.stringify(options));
    Player.stop();
    env.close();
  }
});

test('stop ends timers, notes, gain and context; twice is harmless; the next play opens a new context', () => {
  const { env, audio, Player } = playerEnv();
  Player.stop(); // idle
  Player.playAlarm('rooster', { duration: 30 });
  env.advance(250);
  const ctx = audio.contexts[0];
  const master = ctx.master;
  assert.equal(env.pendingTimers(), 1);

  Player.stop();
  assert.equal(Player.isPlaying(), false);
  assert.equal(env.pendingTimers(), 0, 'no timer left running while idle');
  assert.equal(ctx.state, 'closed');
  assert.equal(master.gain.value, 0);
  assert.equal(master.gain.valueAt(ctx.currentTime + 10), 0, 'no volume step written ahead survives the stop');
  assert.equal(master.disconnected, true);
  for (const o of ctx.oscillators) assert.equal(o.stopCalls.length, 2, 'every note, sounding or waiting, is stopped');

  const made = ctx.oscillators.length;
  Player.stop();
  env.advance(5000);
  assert.equal(ctx.oscillators.length, made, 'nothing plays after stop');
  assert.deepEqual(env.uncaught, []);

  Player.playAlarm('rooster');
  assert.equal(audio.contexts.length, 2);
  assert.equal(audio.contexts[1].state, 'running');
  Player.stop();
  env.close();
});

test('notes that have ended leave the list, so a long ringing holds only what still sounds', () => {
  const { env, audio, Player } = playerEnv();
  Player.playAlarm('rooster');
  const ctx = audio.contexts[0];
  for (let i = 0; i < 100; i++) {
    env.advance(100);
    ctx.finishEndedNotes();
  }
  Player.stop();
  const stoppedAgain = ctx.oscillators.filter((o) => o.stopCalls.length === 2);
  assert.equal(played(ctx).length, 101);
  // The sounding note and the five written into the half second ahead.
  assert.ok(stoppedAgain.length <= 6, `only the sounding and waiting notes are stopped, not ${stoppedAgain.length}`);
  env.close();
});

test('a context that stays suspended is asked to resume again at every refill until it runs', () => {
  const { env, audio, Player } = playerEnv({ initialState: 'suspended', resumeWorks: false });
  Player.playAlarm('classic-alarm');
  const ctx = audio.contexts[0];
  const afterStart = ctx.resumeCalls;
  assert.ok(afterStart >= 1);
  env.advance(100 * 4);
  assert.equal(ctx.resumeCalls, afterStart + 4, 'one more try per refill');
  assert.deepEqual(env.logsOf('warn'), ['Audio context suspended, retrying resume']);

  audio.resumeWorks = true;
  env.advance(100);
  assert.equal(ctx.state, 'running');
  const once = ctx.resumeCalls;
  env.advance(1500);
  assert.equal(ctx.resumeCalls, once, 'a running context is left alone');
  Player.stop();
  env.close();
});

test('without Web Audio the failure reaches the caller and nothing is left running', () => {
  const env = createPageEnv({ now: START, fakeTimers: true, scripts: ['audio-player'] });
  const Player = env.get('AudioPlayer');
  assert.throws(() => Player.playAlarm('harp'));
  assert.equal(Player.isPlaying(), false);
  assert.equal(env.pendingTimers(), 0);
  Player.stop();
  env.close();

  // Engines that offer only the prefixed constructor still play.
  let audio;
  const prefixed = createPageEnv({
    now: START,
    fakeTimers: true,
    scripts: ['audio-player'],
    beforeScripts(window) {
      audio = installFakeAudio(window, { name: 'webkitAudioContext' });
    },
  });
  prefixed.get('AudioPlayer').playAlarm('harp');
  assert.equal(played(audio.contexts[0]).length, 1);
  prefixed.get('AudioPlayer').stop();
  prefixed.close();
});

test('preview plays up to six notes of the table, 250 ms apart at volume 0.6, then closes', () => {
  const cases = [
    ['rooster', [220, 330, 440, 550, 660, 880]],
    ['zen-bells', [440, 554, 659]],
    ['digital-beep', [880, 0, 880, 0, 880]],
    ['morning-birds', [1047, 1175, 1319, 1397, 1319, 1175]],
    ['no-such-sound', [262, 330, 392, 523]],
  ];
  for (const [key, expected] of cases) {
    const { env, audio, Player } = playerEnv();
    env.window.Math.random = () => {
      throw new Error('a preview plays the table in order');
    };
    Player.preview(key);
    const ctx = audio.contexts[0];
    assert.equal(ctx.master.gain.value, 0.6, key);
    env.advance(250 * (expected.length - 1));
    assert.deepEqual(stepFrequencies(ctx, 250, expected.length, 0), expected, key);
    for (const o of ctx.oscillators) approx(o.stopCalls[0] - o.startedAt, 0.25, `${key} note length`);
    assert.equal(Player.isPlaying(), true, key);
    env.advance(249);
    assert.equal(ctx.state, 'running', `${key}: still open just before the end`);
    env.advance(1);
    assert.equal(ctx.state, 'closed', `${key}: closed 250 ms after the last note`);
    assert.equal(Player.isPlaying(), false, key);
    assert.equal(env.pendingTimers(), 0, key);
    assert.equal(ctx.oscillators.length, expected.filter((f) => f !== 0).length, key);
    env.close();
  }
});

test('a new start ends a running preview at once and runs to its own end', () => {
  const { env, audio, Player } = playerEnv();
  Player.preview('rooster');
  env.advance(500);
  Player.preview('zen-bells');
  const [first, second] = audio.contexts;
  assert.equal(first.state, 'closed');
  assert.equal(first.oscillators.length, 3, 'the first preview plays no more');
  env.advance(750);
  assert.deepEqual(plain(noteList(second).map(([, f]) => f)), [440, 554, 659]);
  assert.equal(second.state, 'closed');

  Player.preview('harp');
  env.advance(250);
  const harp = audio.contexts[2];
  const harpNotes = harp.oscillators.length;
  assert.equal(harpNotes, 2);
  Player.playAlarm('classic-alarm', { duration: 0 });
  assert.equal(audio.contexts.length, 3, 'the alarm plays in the context already open');
  env.advance(10000);
  assert.equal(harp.state, 'running', 'the alarm is not ended by the old preview step');
  assert.equal(Player.isPlaying(), true);
  assert.equal(played(harp).length - harpNotes, Math.floor(10000 / 150) + 1,
    'only the alarm plays on');
  Player.stop();
  assert.equal(harp.state, 'closed');
  assert.equal(env.pendingTimers(), 0);
  env.close();
});

test('prepare makes the context ahead of the ring and closes it when no ring comes', () => {
  const { env, audio, Player } = playerEnv();
  Player.prepare();
  assert.equal(audio.contexts.length, 1);
  const early = audio.contexts[0];
  env.advance(30000);
  Player.playAlarm('classic-alarm', { duration: 0 });
  assert.equal(audio.contexts.length, 1, 'the ring uses the prepared context');
  assert.equal(played(early).length, 1);
  env.advance(120000);
  assert.equal(early.state, 'running', 'a ringing context is not closed by the preparation');
  Player.stop();
  assert.equal(early.state, 'closed');
  assert.equal(env.pendingTimers(), 0);

  Player.prepare();
  Player.prepare();
  assert.equal(audio.contexts.length, 2, 'preparing twice makes one context');
  const unused = audio.contexts[1];
  env.advance(89000);
  assert.equal(unused.state, 'running');
  env.advance(1000);
  assert.equal(unused.state, 'closed', 'closed 90 s after the last preparation');
  assert.equal(env.pendingTimers(), 0);
  env.close();
});

test('notes and volume steps keep the context\'s clock when the timer stalls', async (t) => {
  // [what, ms the timer stands still while the audio clock runs on]
  for (const [what, stallMs] of [
    ['a stall shorter than the look-ahead loses nothing', 350],
    ['a longer stall drops the notes it missed and keeps the rhythm after it', 2000],
  ]) {
    await t.test(what, () => {
      const { env, audio, Player } = playerEnv();
      Player.playAlarm('classic-alarm', { startVolume: 0.1, endVolume: 0.7, duration: 30 });
      const ctx = audio.contexts[0];
      env.advance(1000);
      // No timer runs, the page is busy; the context plays what was written.
      env.setNow(env.now() + stallMs);
      env.advance(3000);
      const notesAt = ctx.oscillators.map((o) => o.startedAt - LEAD);
      for (const time of notesAt) {
        const step = time / 0.15;
        approx(step, Math.round(step), `note at ${time} s sits on the 150 ms grid`);
      }
      assert.equal(new Set(notesAt.map((x) => x.toFixed(6))).size, notesAt.length, 'no two notes at once');
      const end = ctx.currentTime;
      const expected = Math.floor(end / 0.15) + 1;
      const lost = stallMs > 400 ? Math.floor((stallMs - 400) / 150) : 0;
      assert.ok(
        played(ctx).length >= expected - lost - 1 && played(ctx).length <= expected,
        `${played(ctx).length} notes by ${end} s`,
      );
      if (lost === 0) assert.equal(played(ctx).length, expected, 'every note played');
      // Frequencies follow the note number, so the alternation holds across the stall.
      for (const o of ctx.oscillators) {
        const n = Math.round((o.startedAt - LEAD) / 0.15);
        assert.equal(o.frequency.events[0].value, n % 2 === 0 ? 660 : 880);
      }
      // The fade is a function of the context's time: 0.1 + 0.02 per second.
      approx(ctx.master.gain.valueAt(end + LEAD), 0.1 + 0.002 * Math.floor(end * 10 + 1e-9), 'volume');
      // On the 100 ms grid, but for one catch-up jump when the stall outlasted the window.
      const offGrid = ctx.master.gain.events.slice(1).filter((e) => {
        const t = (e.time - LEAD) * 10;
        return Math.abs(t - Math.round(t)) > 1e-6;
      });
      assert.ok(offGrid.length <= (lost > 0 ? 1 : 0), `volume steps off the grid: ${JSON.stringify(offGrid)}`);
      Player.stop();
      env.close();
    });
  }
});

test('a context that stays suspended gets no notes, and one that runs again picks the rhythm up', () => {
  const { env, audio, Player } = playerEnv({ initialState: 'suspended', resumeWorks: false });
  Player.playAlarm('classic-alarm', { startVolume: 0.1, endVolume: 0.7, duration: 30 });
  const ctx = audio.contexts[0];
  env.advance(60000);
  assert.equal(ctx.oscillators.length, 0, 'a minute suspended makes no note');
  assert.equal(ctx.master.gain.events.length, 1, 'nor any volume step');

  audio.resumeWorks = true;
  env.advance(100);
  assert.equal(ctx.state, 'running');
  // Only what fits into the look-ahead window, not a minute's worth at once.
  assert.ok(ctx.oscillators.length <= 4, `${ctx.oscillators.length} notes written at the resume`);
  env.advance(3000);
  const starts = played(ctx).map((o) => o.startedAt);
  const gaps = starts.slice(1).map((s, i) => s - starts[i]);
  for (const gap of gaps) approx(gap, 0.15, 'one note per 150 ms');
  // The fade starts where the sound starts, not while nothing could be heard.
  approx(ctx.master.gain.valueAt(ctx.currentTime), 0.1 + 0.002 * Math.floor((ctx.currentTime - starts[0]) * 10 + 1e-9), 'volume');
  Player.stop();
  env.close();
});
