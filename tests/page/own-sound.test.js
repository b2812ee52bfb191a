'use strict';
// An alarm's own sound and its "stop ringing after" limit: the record's fields,
// the fallback when the own sound cannot play, the editor's choice through the
// host, and a ring that gives up and shows as missed.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, alarmRecord } = require('./support/app-env');

// 2 June 2025 is a Monday.
const mon = (time) => new Date('2025-06-02T' + time).getTime();
const MINUTE = 60000;
const COPY = 'a'.repeat(64) + '.ogg';

/**
 * The page with a sound server behind fetch and a decoder behind the fake
 * audio context: `files` maps a copy's name to what decoding it does
 * ('ok', or an error name the decoder rejects with); a name not in it is 404.
 */
async function startPage({ now, alarms, host, files = {} }) {
  const heard = { fetched: [], sources: [], ended: [] };
  const env = await createAppEnv({
    now,
    alarms,
    host,
    beforeReady: (page) => {
      const w = page.window;
      w.fetch = async (url) => {
        heard.fetched.push(String(url));
        const name = String(url).replace(/^\/sounds\//, '');
        const known = Object.hasOwn(files, name);
        return { status: known ? 200 : 404, ok: known, arrayBuffer: async () => new ArrayBuffer(16), file: name };
      };
      // The bytes carry no name; the last fetched one is what is decoded.
      w.AudioContext.prototype.decodeAudioData = async function decode() {
        const name = heard.fetched[heard.fetched.length - 1].replace(/^\/sounds\//, '');
        if (files[name] !== 'ok') {
          const error = new Error('Decoding failed');
          error.name = files[name];
          throw error;
        }
        return { duration: 2, name };
      };
      w.AudioContext.prototype.createBufferSource = function source() {
        const node = {
          buffer: null,
          loop: false,
          started: false,
          connect() {},
          disconnect() {},
          start() {
            node.started = true;
          },
          stop() {
            node.stopped = true;
          },
        };
        heard.sources.push(node);
        return node;
      };
      w.addEventListener('sunhollow-ring-ended', (e) => heard.ended.push(e.detail.how));
    },
  });
  await env.flush();
  return { env, heard };
}

async function settle(env) {
  for (let i = 0; i < 5; i++) await env.flush();
}

function shown(env, id) {
  const el = env.byId(id);
  return !el.hidden && !el.classList.contains('hidden');
}

test('the record reader takes the own-sound and limit fields only of their type', async (t) => {
  const { env } = await startPage({ now: mon('06:00:00'), alarms: [] });
  t.after(() => env.close());
  const read = (record) => JSON.parse(JSON.stringify(env.page.get('AlarmManager.ringSettingsOf')(record)));
  const base = alarmRecord('Own', '07:00', { sound: 'own-sound' });

  const cases = [
    { fields: {}, want: { soundFile: null, soundName: '', stopAfter: 'never', stopAfterMinutes: null } },
    {
      fields: { soundFile: COPY, soundName: 'Lerche.ogg', stopAfter: 15 },
      want: { soundFile: COPY, soundName: 'Lerche.ogg', stopAfter: 15, stopAfterMinutes: 15 },
    },
    { fields: { stopAfter: 'never' }, want: { soundFile: null, soundName: '', stopAfter: 'never', stopAfterMinutes: null } },
    // Wrong types and values outside the choices count as missing.
    {
      fields: { soundFile: '../../etc/passwd', soundName: 7, stopAfter: 7 },
      want: { soundFile: null, soundName: '', stopAfter: 'never', stopAfterMinutes: null },
    },
    {
      fields: { soundFile: COPY.toUpperCase(), soundName: null, stopAfter: '5' },
      want: { soundFile: null, soundName: '', stopAfter: 'never', stopAfterMinutes: null },
    },
    { fields: { soundFile: { x: 1 }, stopAfter: 0 }, want: { soundFile: null, soundName: '', stopAfter: 'never', stopAfterMinutes: null } },
  ];
  for (const c of cases) {
    const got = read({ ...base, ...c.fields });
    const picked = { soundFile: got.soundFile, soundName: got.soundName, stopAfter: got.stopAfter, stopAfterMinutes: got.stopAfterMinutes };
    assert.deepEqual(picked, c.want, JSON.stringify(c.fields));
    assert.equal(got.sound, 'own-sound');
  }

  // The editor reads the same; a record from before these fields opens with "never".
  const editor = JSON.parse(JSON.stringify(env.page.get('AlarmManager.editorValuesOf')(alarmRecord('Old', '07:00'))));
  assert.equal(editor.stopAfter, 'never');
  assert.equal(editor.soundFile, null);

  // addAlarm keeps the fields it is given and adds none it is not; export and import carry them.
  const added = env.page.get('AlarmManager.addAlarm')({ days: ['mo'], sound: 'own-sound', soundFile: COPY, soundName: 'x.ogg', stopAfter: 30 });
  assert.deepEqual([added.soundFile, added.soundName, added.stopAfter], [COPY, 'x.ogg', 30]);
  const plain = env.page.get('AlarmManager.addAlarm')({ days: ['mo'] });
  assert.ok(!('soundFile' in plain) && !('stopAfter' in plain));
  const text = env.page.get('AlarmManager.exportAlarms()');
  env.page.get('AlarmManager.clearAllAlarms()');
  assert.equal(env.page.get('AlarmManager.importAlarms')(text), true);
  const back = env.page.get('AlarmManager.getAlarm')(added.id);
  assert.deepEqual([back.sound, back.soundFile, back.soundName, back.stopAfter], ['own-sound', COPY, 'x.ogg', 30]);
});

test('an own sound rings looped from its copy at the alarm volume and rise', async (t) => {
  const alarm = alarmRecord('Own', '07:00', { sound: 'own-sound', soundFile: COPY, soundName: 'Lerche.ogg' });
  const { env, heard } = await startPage({ now: mon('06:59:58'), alarms: [alarm], files: { [COPY]: 'ok' } });
  t.after(() => env.close());
  env.page.advance(3000);
  await settle(env);
  assert.ok(shown(env, 'alarm-notification'));
  assert.deepEqual(heard.fetched, ['/sounds/' + COPY]);
  assert.equal(heard.sources.length, 1);
  assert.ok(heard.sources[0].started && heard.sources[0].loop);
  assert.deepEqual(env.plays, [], 'no synthesised sound');
  assert.equal(env.page.get('AudioPlayer.isPlaying()'), true);
  assert.ok(!shown(env, 'alarm-display-own-sound-failed'));
  env.byId('dismiss-btn').click();
  assert.ok(heard.sources[0].stopped);
});

test('an own sound that cannot be played rings with Gentle Rise and the notice says so', async (t) => {
  const cases = [
    { name: 'the copy is missing', soundFile: COPY, files: {} },
    { name: 'the copy cannot be decoded', soundFile: COPY, files: { [COPY]: 'EncodingError' } },
    { name: 'there is no decoder for its format', soundFile: COPY, files: { [COPY]: 'NotSupportedError' } },
    { name: 'the record names no copy (imported without it)', soundFile: undefined, files: {} },
    { name: 'the record names a copy of no valid form', soundFile: 'song.ogg', files: { 'song.ogg': 'ok' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const alarm = alarmRecord('Own', '07:00', {
        sound: 'own-sound',
        soundFile: c.soundFile,
        volume: { start: 0.1, end: 0.5, duration: 30 },
        fadeEnabled: true,
      });
      const { env, heard } = await startPage({ now: mon('06:59:58'), alarms: [alarm], files: c.files });
      try {
        env.page.advance(3000);
        await settle(env);
        assert.ok(shown(env, 'alarm-notification'));
        assert.deepEqual(JSON.parse(JSON.stringify(env.plays)), [
          { sound: 'gentle-rise', options: { startVolume: 0.1, endVolume: 0.5, duration: 30 } },
        ]);
        assert.ok(heard.sources.every((s) => !s.started));
        assert.ok(shown(env, 'alarm-display-own-sound-failed'));
        assert.equal(
          env.byId('alarm-display-own-sound-failed').textContent,
          'Its own sound could not be played – ringing with Gentle Rise',
        );
        assert.equal(env.page.get('AudioPlayer.isPlaying()'), true);
        // The line follows the language while the ring shows.
        env.page.get('I18n').setLanguage('de');
        assert.equal(
          env.byId('alarm-display-own-sound-failed').textContent,
          'Der eigene Klang ließ sich nicht abspielen – es klingelt „Sanftes Erwachen“',
        );
        env.byId('dismiss-btn').click();
        assert.ok(!shown(env, 'alarm-notification'));
      } finally {
        env.close();
      }
    });
  }
});

test('a ring stopped before its own sound failed to load does not fall back', async (t) => {
  const alarm = alarmRecord('Own', '07:00', { sound: 'own-sound', soundFile: COPY });
  const { env } = await startPage({ now: mon('06:59:58'), alarms: [alarm], files: {} });
  t.after(() => env.close());
  env.page.advance(3000);
  env.byId('dismiss-btn').click();
  await settle(env);
  assert.deepEqual(env.plays, []);
  assert.equal(env.page.get('AudioPlayer.isPlaying()'), false);
});

test('"stop ringing after" ends an unanswered ring as missed, by the wall clock', async (t) => {
  const once = alarmRecord('Bag', '07:00', { id: 'bag', repeatType: 'once', stopAfter: 5 });
  const cases = [
    { name: 'ticks every second', steps: (env) => env.page.advance(5 * MINUTE - 2000), last: (env) => env.page.advance(2000) },
    // A machine that slept through the limit: the first tick after it ends the ring.
    { name: 'a suspend across the limit', steps: (env) => env.tickAt(mon('07:04:59')), last: (env) => env.tickAt(mon('07:26:00')) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { env, heard } = await startPage({ now: mon('06:59:59'), alarms: [once], host: { visible: false } });
      try {
        env.page.advance(1000);
        await settle(env);
        assert.ok(shown(env, 'alarm-notification'));
        assert.equal(env.host.visible, true, 'brought forward');
        c.steps(env);
        await settle(env);
        assert.ok(shown(env, 'alarm-notification'), 'still ringing before the limit');
        c.last(env);
        await settle(env);
        assert.ok(!shown(env, 'alarm-notification'));
        assert.deepEqual(heard.ended, ['missed']);
        assert.equal(env.page.get('AudioPlayer.isPlaying()'), false);
        assert.ok(shown(env, 'missed-alarms'));
        assert.match(env.byId('missed-alarm-list').textContent, /^Missed alarm: 07:00 Bag, today$/);
        assert.ok(env.page.get('AlarmManager.getAlarm("bag")'), 'the once alarm is kept until acknowledged');
        assert.equal(env.host.visible, false, 'the window hides again');
        env.byId('missed-alarm-ack').click();
        assert.equal(env.page.get('AlarmManager.getAlarm("bag")'), undefined);
      } finally {
        env.close();
      }
    });
  }

  await t.test('"never" rings on', async () => {
    const { env } = await startPage({ now: mon('06:59:59'), alarms: [alarmRecord('Long', '07:00')] });
    try {
      env.page.advance(1000);
      env.tickAt(mon('09:00:00'));
      env.page.advance(1000);
      assert.ok(shown(env, 'alarm-notification'));
    } finally {
      env.close();
    }
  });
});

test('the editor chooses an own sound through the host, previews and saves it with the limit', async (t) => {
  const answers = [];
  const { env, heard } = await startPage({
    now: mon('06:00:00'),
    alarms: [],
    files: { [COPY]: 'ok' },
    host: { answers: { choose_sound_file: () => answers.shift() } },
  });
  t.after(() => env.close());
  const select = env.byId('alarm-sound');
  const choose = async (value) => {
    select.value = value;
    select.dispatchEvent(new env.page.window.Event('change', { bubbles: true }));
    await settle(env);
  };
  env.byId('add-alarm-btn').click();
  await choose('harp');

  // Cancelled: back to the sound before, no file line.
  answers.push(null);
  await choose('own-sound');
  assert.equal(env.host.commands('choose_sound_file').length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(env.host.commands('choose_sound_file')[0].args)), {
    title: 'Choose an alarm sound',
    filter: 'Audio files',
  });
  assert.equal(select.value, 'harp');
  assert.ok(!shown(env, 'own-sound-row'));

  // Refused as too large: the dialog says so in its own words.
  answers.push(Promise.reject('The sound file is larger than 50 MB'));
  await choose('own-sound');
  assert.equal(select.value, 'harp');
  assert.ok(shown(env, 'own-sound-message'));
  assert.equal(env.byId('own-sound-message').textContent, 'This sound file is larger than 50 MB. Please choose a shorter one.');

  answers.push({ file: COPY, name: 'Lerche.ogg' });
  await choose('own-sound');
  assert.equal(select.value, 'own-sound');
  assert.ok(shown(env, 'own-sound-row') && !shown(env, 'own-sound-message'));
  assert.equal(env.byId('own-sound-name').textContent, 'Own sound: Lerche.ogg');

  env.byId('preview-sound').click();
  await settle(env);
  assert.equal(heard.sources.length, 1);
  assert.ok(heard.sources[0].started && !heard.sources[0].loop);
  env.page.advance(5000);
  assert.equal(env.page.get('AudioPlayer.isPlaying()'), false, 'the preview ends by itself');

  env.byId('stop-after').value = '10';
  env.byId('save-alarm').click();
  const [saved] = env.page.get('AlarmManager.getAlarms()');
  assert.deepEqual([saved.sound, saved.soundFile, saved.soundName, saved.stopAfter], ['own-sound', COPY, 'Lerche.ogg', 10]);

  // Opened again it shows the file; another sound and "never" leave neither field behind.
  env.page.get('editAlarm')(saved.id);
  assert.equal(select.value, 'own-sound');
  assert.equal(env.byId('own-sound-name').textContent, 'Own sound: Lerche.ogg');
  assert.equal(env.byId('stop-after').value, '10');
  await choose('rooster');
  env.byId('stop-after').value = 'never';
  env.byId('save-alarm').click();
  const stored = JSON.parse(env.page.get('AlarmManager.exportAlarms()'))[0];
  assert.equal(stored.sound, 'rooster');
  assert.ok(!('soundFile' in stored) && !('soundName' in stored) && !('stopAfter' in stored), JSON.stringify(stored));
});
