'use strict';
/**
 * A jsdom window that runs the real page scripts, for the page's unit tests.
 *
 *   const { createPageEnv } = require('./support/page-env');
 *   const env = createPageEnv({
 *     html,          // optional document text; default: an empty document
 *     scripts,       // page scripts to load in order: 'storage', 'alarm-manager', ...
 *                    //   (a bare name means page/<name>.js; an absolute path is used as is)
 *     now,           // optional Date or ms: the page's Date stands still at this instant
 *     fakeTimers,    // optional boolean: fake setTimeout/setInterval (and Date) driven
 *                    //   by env.advance(); the clock starts at `now` or the real time
 *     storageQuota,  // optional: jsdom's localStorage quota in code units (default 5000000)
 *     beforeScripts, // optional (window) => void: seed localStorage, install fakes
 *                    //   such as an AudioContext before the page scripts run
 *   });
 *
 *   env.window               the jsdom window
 *   env.get('Storage')       evaluate an expression in the page's global scope; this is
 *                            how tests reach the modules, since a script's top-level
 *                            `const Storage` is no window property (window.Storage is
 *                            the DOM's own Storage interface)
 *   env.run(source)          run more code as a classic script of the page
 *   env.load(name)           load one more page script
 *   env.logs                 every console call: { level, args, text }; `text` is the
 *                            arguments joined by spaces, errors shown by their message
 *   env.logsOf(level)        the texts logged at one level ('log', 'warn', 'error', ...)
 *   env.uncaught             exceptions that escaped page code (from jsdom)
 *   env.advance(ms)          fake timers: move the clock, firing due timers in order
 *   env.setNow(ms)           fake clock: jump without firing timers
 *   env.now()                fake clock: the current ms
 *   env.pendingTimers()      fake timers: how many timeouts/intervals are still armed
 *   env.ready()              promise, settled once the document's DOMContentLoaded ran
 *   env.close()              close the window (ends its real timers too)
 *
 *   plain(value)             (exported) a copy of page data made of this realm's objects:
 *                            page arrays and objects have the window's prototypes, which
 *                            assert.deepStrictEqual tells apart from the test's own
 *
 * Scripts run through vm.Script in the window's context, so they behave as classic
 * scripts do in the browser: their top-level const/let/class share one scope.
 */

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM, VirtualConsole } = require('jsdom');

const PAGE_DIR = path.resolve(__dirname, '..', '..', '..', 'page');
const DEFAULT_HTML = '<!DOCTYPE html><html><head></head><body></body></html>';

function formatArg(arg) {
  if (arg && typeof arg === 'object' && typeof arg.message === 'string') {
    return arg.name && arg.name !== 'Error' ? `${arg.name}: ${arg.message}` : arg.message;
  }
  if (typeof arg === 'string') return arg;
  try {
    return JSON.stringify(arg) ?? String(arg);
  } catch {
    return String(arg);
  }
}

/** Fake Date and timers for one window, moved only by the test. */
function installFakeClock(window, startMs, withTimers) {
  const RealDate = window.Date;
  const state = { now: startMs, seq: 0, timers: new Map() };

  function FakeDate(...args) {
    if (!new.target) return new RealDate(state.now).toString();
    return args.length === 0 ? new RealDate(state.now) : new RealDate(...args);
  }
  FakeDate.prototype = RealDate.prototype;
  FakeDate.now = () => state.now;
  FakeDate.parse = RealDate.parse;
  FakeDate.UTC = RealDate.UTC;
  window.Date = FakeDate;

  if (!withTimers) return state;

  const add = (fn, delay, args, repeat) => {
    const id = ++state.seq;
    const ms = Math.max(0, Number(delay) || 0);
    state.timers.set(id, { id, fn, args, at: state.now + ms, interval: repeat ? Math.max(1, ms) : 0 });
    return id;
  };
  const clear = (id) => {
    state.timers.delete(id);
  };
  window.setTimeout = (fn, delay, ...args) => add(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => add(fn, delay, args, true);
  window.clearTimeout = clear;
  window.clearInterval = clear;

  state.advance = (ms) => {
    const target = state.now + ms;
    for (;;) {
      let next = null;
      for (const t of state.timers.values()) {
        if (t.at <= target && (!next || t.at < next.at || (t.at === next.at && t.id < next.id))) next = t;
      }
      if (!next) break;
      state.now = Math.max(state.now, next.at);
      if (next.interval) next.at += next.interval;
      else state.timers.delete(next.id);
      if (typeof next.fn === 'function') next.fn.apply(window, next.args);
    }
    state.now = target;
  };
  return state;
}

function createPageEnv(options = {}) {
  const logs = [];
  const uncaught = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    virtualConsole.on(level, (...args) => logs.push({ level, args, text: args.map(formatArg).join(' ') }));
  }
  virtualConsole.on('jsdomError', (err) => uncaught.push(err));

  const dom = new JSDOM(options.html ?? DEFAULT_HTML, {
    url: 'https://sunhollow.test/',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole,
    ...(options.storageQuota ? { storageQuota: options.storageQuota } : {}),
  });
  const { window } = dom;
  const context = dom.getInternalVMContext();

  const readyPromise = new Promise((resolve) => {
    if (window.document.readyState !== 'loading') resolve();
    else window.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true });
  });

  let clock = null;
  if (options.now !== undefined || options.fakeTimers) {
    const start = options.now !== undefined ? new Date(options.now).getTime() : Date.now();
    clock = installFakeClock(window, start, Boolean(options.fakeTimers));
  }

  const run = (source, filename = 'inline.js') => new vm.Script(source, { filename }).runInContext(context);
  const load = (name) => {
    const file = path.isAbsolute(name) ? name : path.join(PAGE_DIR, name.endsWith('.js') ? name : `${name}.js`);
    return run(fs.readFileSync(file, 'utf8'), file);
  };

  if (options.beforeScripts) options.beforeScripts(window);
  for (const name of options.scripts ?? []) load(name);

  const needTimers = () => {
    if (!clock || !clock.advance) throw new Error('page-env: create the env with fakeTimers: true');
    return clock;
  };

  return {
    window,
    logs,
    uncaught,
    run,
    load,
    get: (expression) => run(expression, 'get.js'),
    logsOf: (level) => logs.filter((l) => l.level === level).map((l) => l.text),
    advance: (ms) => needTimers().advance(ms),
    setNow: (ms) => {
      if (!clock) throw new Error('page-env: create the env with now or fakeTimers');
      clock.now = new Date(ms).getTime();
    },
    now: () => (clock ? clock.now : Date.now()),
    pendingTimers: () => needTimers().timers.size,
    ready: () => readyPromise,
    close: () => window.close(),
  };
}

/** A JSON copy of page data in the test's own realm (undefined stays undefined). */
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

module.exports = { createPageEnv, plain, PAGE_DIR };
