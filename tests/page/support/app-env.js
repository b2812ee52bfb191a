'use strict';
/**
 * The whole page (document and every real page script) in jsdom, for the
 * tests of the main page script, with the world around it faked:
 *
 *   - a fixed clock and fake timers (page-env's), moved by the test;
 *   - the host bridge, as a recorder that answers like the shell does;
 *   - a Web Audio context that records nothing but keeps the real sound
 *     player running (jsdom has none).
 *
 *   const env = await createAppEnv({ now, alarms, storage, host, htmlFile });
 *
 *   env.page       the page-env (window, get, run, logs, advance, ...)
 *   env.host       the fake bridge, or null for a page without the host;
 *                  env.host.emit(name, payload) sends a host event to the page
 *   env.plays      every AudioPlayer.playAlarm call as { sound, options }
 *   env.stops      how many times AudioPlayer.stop was called
 *   env.tickAt(ms) move the clock to `ms` without firing timers and run one tick,
 *                  as a slowed timer of a hidden window would
 *   env.flush()    let pending promise callbacks (host answers) run
 */

const fs = require('node:fs');
const path = require('node:path');
const { createPageEnv, PAGE_DIR } = require('./page-env');

const ALARMS_KEY = 'morrowset-morrowset-alarms';


function pageHtml() {
  return fs.readFileSync(path.join(PAGE_DIR, 'index.html'), 'utf8');
}

/** The page scripts as the document loads them, in order, without ".js". */
function pageScripts(html) {
  return [...html.matchAll(/<script src="([^"]+)\.js"><\/script>/g)].map((match) => match[1]);
}

/**
 * A stand-in for the shell's bridge. Commands answer as the host does; a
 * command listed in `failing` rejects with its text, as the bridge passes
 * host errors on. `answers` gives more commands their answer: a value, or a
 * function of the arguments returning a value or a promise (a test that
 * holds the promise decides when the host answers). `requestedVariant` is a
 * variant another start asked for; `fake.emit(name)` sends a host event to the
 * page's listeners.
 */
function createFakeHost({ visible = true, failing = {}, requestedVariant = null, answers: extra = {} } = {}) {
  const fake = {
    visible,
    requestedVariant,
    calls: [],
    closed: 0,
    drags: 0,
    commands(name) {
      return fake.calls.filter((c) => c.command === name);
    },
    names() {
      return fake.calls.map((c) => c.command);
    },
    listeners: [],
    /** Delivers a host event to the page's listeners, as the shell does. */
    emit(name, payload) {
      for (const l of fake.listeners) if (l.name === name) l.handler({ event: name, payload });
    },
  };
  const answers = {
    is_window_visible: () => fake.visible,
    show_window: () => {
      fake.visible = true;
      return null;
    },
    hide_window: () => {
      fake.visible = false;
      return null;
    },
    wake_screen: () => null,
    // Answers the pending request once, as the host forgets it when taken.
    take_requested_variant: () => {
      const variant = fake.requestedVariant;
      fake.requestedVariant = null;
      return variant;
    },
  };
  for (const [name, answer] of Object.entries(extra)) {
    answers[name] = typeof answer === 'function' ? answer : () => answer;
  }
  fake.bridge = {
    invoke(command, args) {
      fake.calls.push({ command, args });
      if (Object.hasOwn(failing, command)) return Promise.reject(failing[command]);
      const answer = answers[command];
      return answer ? Promise.resolve(answer(args)) : Promise.resolve(null);
    },
    window: {
      close() {
        fake.closed += 1;
        return Promise.resolve();
      },
      startDragging() {
        fake.drags += 1;
        return failing.startDragging ? Promise.reject(failing.startDragging) : Promise.resolve();
      },
    },
    event: {
      listen(name, handler) {
        fake.listeners.push({ name, handler });
        return Promise.resolve(() => {
          fake.listeners = fake.listeners.filter((l) => l.handler !== handler);
        });
      },
    },
  };
  return fake;
}

// Just enough Web Audio for the real sound player to run in jsdom.
function installFakeAudio(window) {
  const param = () => ({ value: 0, setValueAtTime() {}, linearRampToValueAtTime() {}, cancelScheduledValues() {} });
  const node = (extra) => ({ connect() {}, disconnect() {}, ...extra });
  window.AudioContext = class {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = node({});
    }
    createGain() {
      return node({ gain: param() });
    }
    createOscillator() {
      return node({ type: 'sine', frequency: param(), start() {}, stop() {}, onended: null });
    }
    resume() {
      return Promise.resolve();
    }
    close() {
      this.state = 'closed';
      return Promise.resolve();
    }
  };
}

/**
 * @param {object} options
 * @param {Date|number} options.now start of the fixed clock
 * @param {object[]} [options.alarms] alarm records stored before the page loads
 * @param {object} [options.storage] more local-storage items (key to text)
 * @param {object|null} [options.host] createFakeHost options, or null for no bridge
 * @param {function} [options.beforeReady] (page) => void, run after the scripts
 *   loaded and before the document's ready event starts the page
 * @param {number} [options.storageQuota] local storage's quota in code units
 */
async function createAppEnv({ now, alarms, storage = {}, host = {}, beforeReady, storageQuota } = {}) {
  const fakeHost = host === null ? null : createFakeHost(host);
  const plays = [];
  const counters = { stops: 0 };

  const html = pageHtml();
  const page = createPageEnv({
    html,
    now,
    fakeTimers: true,
    storageQuota,
    beforeScripts(window) {
      if (alarms !== undefined) window.localStorage.setItem(ALARMS_KEY, JSON.stringify(alarms));
      for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
      if (fakeHost) window.SunhollowHost = fakeHost.bridge;
      installFakeAudio(window);
    },
  });

  for (const name of pageScripts(html)) {
    page.load(name);
    if (name === 'audio-player') {
      // Record what the ringing asks of the real player, then let it play.
      const player = page.get('AudioPlayer');
      const { playAlarm, stop } = player;
      player.playAlarm = (sound, options) => {
        // A copy made here, so the record compares as a plain object of this realm.
        plays.push({ sound, options: options && { ...options } });
        return playAlarm(sound, options);
      };
      player.stop = () => {
        counters.stops += 1;
        return stop();
      };
    }
  }
  if (beforeReady) beforeReady(page);
  await page.ready();

  const env = {
    page,
    host: fakeHost,
    plays,
    get stops() {
      return counters.stops;
    },
    document: page.window.document,
    byId: (id) => page.window.document.getElementById(id),
    tickAt(ms) {
      page.setNow(ms);
      page.get('updateClock()');
    },
    flush: () => new Promise((resolve) => setImmediate(resolve)),
    close: () => page.close(),
  };
  return env;
}

/**
 * A complete enabled weekly alarm record, Mondays at `time`, with its fields
 * overridden by `extra`; the id follows the label.
 */
function alarmRecord(label, time, extra = {}) {
  return {
    id: 'alarm-' + (label || 'unlabelled'),
    time,
    label,
    enabled: true,
    repeatType: 'recurring',
    days: ['mo'],
    sound: 'gentle-rise',
    volume: { start: 0.1, end: 0.7, duration: 30 },
    snooze: { enabled: true, duration: 5 },
    ...extra,
  };
}

module.exports = { createAppEnv, createFakeHost, alarmRecord, ALARMS_KEY };
