/**
 * AudioPlayer: synthesises the alarm sounds with the Web Audio API, plays the
 * user's own sound files (copies the host serves under /sounds/) looped, and
 * raises the volume while an alarm rings. At most one playback at a time:
 * every start stops whatever plays, and every stop closes the audio context
 * so the next playback begins on a fresh, working one.
 */
const AudioPlayer = (() => {
  const SOUNDS = {
    'gentle-rise': { name: '🌅 Gentle Rise', type: 'sine', frequencies: [262, 330, 392, 523], tempo: 500, pattern: 'ascending' },
    'morning-birds': {
      name: '🐦 Morning Birds',
      type: 'sine',
      frequencies: [1047, 1175, 1319, 1397, 1319, 1175],
      tempo: 150,
      pattern: 'random',
    },
    'ocean-waves': { name: '🌊 Ocean Waves', type: 'sine', frequencies: [110, 130, 165, 196], tempo: 800, pattern: 'wave' },
    'wind-chimes': { name: '🎐 Wind Chimes', type: 'sine', frequencies: [523, 659, 784, 880, 1047], tempo: 300, pattern: 'random' },
    'soft-piano': {
      name: '🎹 Soft Piano',
      type: 'sine',
      frequencies: [262, 294, 330, 349, 392, 440, 494, 523],
      tempo: 400,
      pattern: 'ascending',
    },
    'zen-bells': { name: '🔔 Zen Bells', type: 'sine', frequencies: [440, 554, 659], tempo: 1200, pattern: 'sequence' },
    'digital-beep': { name: '📟 Digital Beep', type: 'square', frequencies: [880, 0, 880, 0, 880], tempo: 200, pattern: 'sequence' },
    'classic-alarm': { name: '⏰ Classic Alarm', type: 'square', frequencies: [660, 880], tempo: 150, pattern: 'alternate' },
    rooster: { name: '🐓 Rooster', type: 'sawtooth', frequencies: [220, 330, 440, 550, 660, 880, 660, 440], tempo: 100, pattern: 'sequence' },
    harp: { name: '🎵 Harp', type: 'sine', frequencies: [262, 294, 330, 349, 392, 440, 494, 523, 587, 659], tempo: 120, pattern: 'ascending' },
  };
  const DEFAULT_SOUND = 'gentle-rise';
  const PREVIEW_VOLUME = 0.6;
  const PREVIEW_STEPS = 6;
  const PREVIEW_INTERVAL_MS = 250;
  const PREVIEW_NOTE_SECONDS = 0.25;
  const VOLUME_STEP_SECONDS = 0.1;
  // How far ahead the ringing is written on the context's clock, and how often
  // the timer tops it up: a timer up to 400 ms late loses nothing.
  const LOOKAHEAD_SECONDS = 0.5;
  const FILL_INTERVAL_MS = 100;
  const FIRST_NOTE_LEAD_SECONDS = 0.04;
  const NOTE_PEAK = 0.8;
  const NOTE_ATTACK_SECONDS = 0.02;
  // How long a context made ahead of an alarm waits for it before it is closed.
  const PREPARED_KEEP_MS = 90000;
  // Where the host serves the copies of the user's own sounds.
  const SOUND_FILE_PATH = '/sounds/';
  const SOUND_FILE_PATTERN = /^[0-9a-f]{64}\.[a-z0-9]{1,5}$/;
  // A file's preview plays its first seconds.
  const FILE_PREVIEW_MS = 5000;

  let context = null;
  let masterGain = null;
  let playing = false;
  let fillTimer = null;
  let timetable = null;
  let previewTimer = null;
  let notes = [];
  let warnedSuspended = false;
  let preparedTimer = null;
  // The looping source of a sound file, and the playback it belongs to: a file
  // that finishes loading after its playback ended is not played.
  let fileSource = null;
  let filePlayback = null;

  function lookUp(key) {
    // Only a text can name a sound; anything else would be turned into one.
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(SOUNDS, key) ? SOUNDS[key] : SOUNDS[DEFAULT_SOUND];
  }

  // Asks a suspended context to run again, without waiting for it.
  function resumeIfSuspended() {
    if (!context || context.state !== 'suspended') return;
    try {
      const pending = context.resume();
      if (pending && typeof pending.catch === 'function') pending.catch(() => {});
    } catch (e) {
      // The next step asks again.
    }
  }

  function getContext() {
    if (!context || context.state === 'closed') {
      const Ctor = window.AudioContext || window.webkitAudioContext;
      context = new Ctor();
    }
    resumeIfSuspended();
    return context;
  }

  // A playback step asks again while the context stays suspended: the ringing
  // starts from a timer, and a context that never runs would ring in silence.
  function keepRunning() {
    if (!context || context.state !== 'suspended') return;
    if (!warnedSuspended) {
      warnedSuspended = true;
      console.warn('Audio context suspended, retrying resume');
    }
    resumeIfSuspended();
  }

  function createMasterGain(volume) {
    masterGain = context.createGain();
    masterGain.gain.setValueAtTime(volume, context.currentTime);
    masterGain.connect(context.destination);
  }

  // One note at context time t0 (now or ahead): its own envelope on the
  // context's clock, so a late page timer can neither delay nor distort it.
  function playNote(frequency, seconds, type, t0 = context.currentTime) {
    const oscillator = context.createOscillator();
    oscillator.type = type;
    oscillator.frequency.setValueAtTime(frequency, t0);

    const noteGain = context.createGain();
    noteGain.gain.setValueAtTime(0, t0);
    noteGain.gain.linearRampToValueAtTime(NOTE_PEAK, t0 + NOTE_ATTACK_SECONDS);
    noteGain.gain.linearRampToValueAtTime(0, t0 + seconds);

    oscillator.connect(noteGain);
    noteGain.connect(masterGain);
    // Ended notes leave the list and the graph, so a long ringing holds only the
    // few notes that still sound or wait in the look-ahead window.
    oscillator.onended = () => {
      const index = notes.indexOf(oscillator);
      if (index !== -1) notes.splice(index, 1);
      try {
        noteGain.disconnect();
      } catch (e) {
        // Already detached by a stop.
      }
    };
    oscillator.start(t0);
    oscillator.stop(t0 + seconds);
    notes.push(oscillator);
  }

  function frequencyFor(sound, n) {
    const list = sound.frequencies;
    const count = list.length;
    switch (sound.pattern) {
      case 'alternate':
        return list[n % 2];
      case 'wave': {
        const w = Math.floor(n / 2) % count;
        return n % 2 === 0 ? list[w] : list[count - 1 - w];
      }
      case 'random':
        return list[Math.floor(Math.random() * count)];
      default:
        return list[n % count];
    }
  }

  // Missing or null options take their default; so do values that are no finite
  // number, which the gain would refuse. Volumes stay within 0 to 1.
  function option(value, fallback, isVolume) {
    if (value === undefined || value === null) return fallback;
    const number = Number(value);
    if (!Number.isFinite(number)) return fallback;
    return isVolume ? Math.min(1, Math.max(0, number)) : number;
  }

  /**
   * The ringing's timetable on the context's clock: note n at origin + n ×
   * tempo, volume step k at origin + k × 100 ms. The refill timer only writes
   * the part that falls into the next look-ahead window, so late timers change
   * nothing as long as they are less late than the window is long.
   */
  function createTimetable(sound, startVolume, endVolume, duration) {
    const rises = duration > 0 && endVolume > startVolume;
    const totalSteps = duration * 10;
    const tempo = sound ? sound.tempo : 1000;
    return {
      sound,
      interval: tempo / 1000,
      noteSeconds: (tempo * 0.8) / 1000,
      origin: null,
      nextNote: 0,
      nextStep: 1,
      lastStep: rises ? Math.ceil(totalSteps) : 0,
      // Counting steps instead of adding them up keeps rounding from missing the end.
      volumeAt: (k) =>
        k >= totalSteps ? endVolume : Math.min(startVolume + (k * (endVolume - startVolume)) / totalSteps, endVolume),
    };
  }

  function fillTimetable() {
    const plan = timetable;
    if (!playing || !plan || !context) return;
    keepRunning();
    // A suspended context's clock stands still; notes made now would all start
    // together once it runs again.
    if (context.state !== 'running') return;
    const now = context.currentTime;
    // The first note goes a little ahead too: one written for "now" reaches the
    // engine after it has rendered past that instant and would start late.
    if (plan.origin === null) plan.origin = now + FIRST_NOTE_LEAD_SECONDS;
    const horizon = now + LOOKAHEAD_SECONDS;

    // Notes whose time passed unwritten (the timer stalled longer than the
    // window) are skipped, so the rhythm goes on instead of bunching up.
    const behind = now - (plan.origin + plan.nextNote * plan.interval);
    if (behind > 1e-9) plan.nextNote += Math.ceil(behind / plan.interval - 1e-9);
    // A sound file has no notes: only its volume follows the timetable.
    while (plan.sound) {
      const at = plan.origin + plan.nextNote * plan.interval;
      if (at >= horizon) break;
      const frequency = frequencyFor(plan.sound, plan.nextNote);
      if (frequency !== 0) playNote(frequency, plan.noteSeconds, plan.sound.type, at);
      plan.nextNote += 1;
    }

    const passedStep = Math.floor((now - plan.origin) / VOLUME_STEP_SECONDS + 1e-9);
    if (passedStep > plan.nextStep) plan.nextStep = Math.min(passedStep, plan.lastStep + 1);
    for (; plan.nextStep <= plan.lastStep; plan.nextStep++) {
      const at = plan.origin + plan.nextStep * VOLUME_STEP_SECONDS;
      if (at >= horizon) break;
      // A jump at each step, as the rise has always sounded.
      masterGain.gain.setValueAtTime(plan.volumeAt(plan.nextStep), Math.max(at, now));
    }
  }

  /**
   * Plays a sound until stop, its volume rising from startVolume to endVolume
   * over duration seconds (0: no rise).
   * @param {string} key a sound key; an unknown key plays "gentle-rise"
   * @param {{startVolume?: number, endVolume?: number, duration?: number}} [options]
   * @throws when the web view offers no audio context
   */
  function playAlarm(key, options = {}) {
    startRinging(lookUp(key), options);
  }

  // The common start of a ringing: the master gain and the timetable of its
  // notes (none for a file) and of its volume rise.
  function startRinging(sound, options) {
    silence();
    if (preparedTimer !== null) clearTimeout(preparedTimer);
    preparedTimer = null;
    const opts = options || {};
    const startVolume = option(opts.startVolume, 0.1, true);
    const endVolume = option(opts.endVolume, 1.0, true);
    const duration = option(opts.duration, 30, false);

    getContext();
    createMasterGain(startVolume);
    playing = true;

    timetable = createTimetable(sound, startVolume, endVolume, duration);
    // The context the engine hands out starts suspended and runs a moment
    // later; the first notes go out as soon as it does.
    context.onstatechange = () => fillTimetable();
    fillTimetable();
    fillTimer = setInterval(fillTimetable, FILL_INTERVAL_MS);
  }

  /** The address of an own sound's copy under the page's own scheme. */
  function soundFileUrl(file) {
    return SOUND_FILE_PATH + file;
  }

  /**
   * Loads and decodes a copy into an AudioBuffer of the current context.
   * Rejects with an Error whose `reason` says why: "name" (no copy name),
   * "missing" (the host has no such copy), "unreadable" (the load failed),
   * "undecodable" (no decoder for it, or damaged data).
   */
  async function loadSoundFile(file) {
    const fail = (reason, detail) => {
      const error = new Error('Sound file ' + reason + (detail ? ': ' + detail : ''));
      error.reason = reason;
      return error;
    };
    if (typeof file !== 'string' || !SOUND_FILE_PATTERN.test(file)) throw fail('name');
    const ctx = context;
    let bytes;
    try {
      const response = await window.fetch(soundFileUrl(file));
      if (response.status === 404) throw fail('missing');
      if (!response.ok) throw fail('unreadable', 'status ' + response.status);
      bytes = await response.arrayBuffer();
    } catch (error) {
      throw error && error.reason ? error : fail('unreadable', String((error && error.message) || error));
    }
    if (!ctx || ctx.state === 'closed') throw fail('unreadable', 'playback ended');
    try {
      return await ctx.decodeAudioData(bytes);
    } catch (error) {
      throw fail('undecodable', String((error && error.message) || error));
    }
  }

  // Starts the decoded file looping into the master gain, when its playback
  // still runs; answers whether it started.
  function startFileSource(buffer, playback) {
    if (filePlayback !== playback || !playing || !context || !masterGain) return false;
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.loop = playback.loop;
    source.connect(masterGain);
    source.start();
    fileSource = source;
    return true;
  }

  // A failure counts only while its playback runs: one stopped meanwhile ends quietly.
  function settle(loading, playback) {
    return loading.then(
      (buffer) => startFileSource(buffer, playback),
      (error) => {
        if (filePlayback !== playback) return false;
        throw error;
      },
    );
  }

  /**
   * Plays the copy of an own sound looped until stop, with the same volume
   * rise as playAlarm. The rise starts at once; the sound as soon as the file
   * is decoded.
   * @param {string} file the copy's name in the sounds folder
   * @param {{startVolume?: number, endVolume?: number, duration?: number}} [options]
   * @returns {Promise<boolean>} true once it plays, false when stopped before;
   *   rejects (see loadSoundFile) when it cannot be played, and the playback
   *   then stays silent for the caller to replace
   * @throws when the web view offers no audio context
   */
  function playFile(file, options = {}) {
    startRinging(null, options);
    const playback = { loop: true };
    filePlayback = playback;
    return settle(loadSoundFile(file), playback);
  }

  /**
   * Plays the first seconds of an own sound at the preview volume.
   * @param {string} file
   * @returns {Promise<boolean>} as playFile
   */
  function previewFile(file) {
    stop();
    getContext();
    createMasterGain(PREVIEW_VOLUME);
    playing = true;
    const playback = { loop: false };
    filePlayback = playback;
    previewTimer = setTimeout(() => {
      previewTimer = null;
      if (filePlayback === playback) stop();
    }, FILE_PREVIEW_MS);
    return settle(loadSoundFile(file), playback);
  }

  // Ends the timers, notes and gain of a playback; the context stays.
  function silence() {
    playing = false;
    warnedSuspended = false;
    timetable = null;
    if (fillTimer !== null) clearInterval(fillTimer);
    if (previewTimer !== null) clearTimeout(previewTimer);
    fillTimer = null;
    previewTimer = null;
    if (context) context.onstatechange = null;
    filePlayback = null;
    if (fileSource) {
      try {
        fileSource.stop();
        fileSource.disconnect();
      } catch (e) {
        // Already ended.
      }
      fileSource = null;
    }

    for (const oscillator of notes) {
      try {
        oscillator.stop();
      } catch (e) {
        // A note that has already ended.
      }
    }
    notes = [];

    if (masterGain) {
      try {
        if (context && context.state !== 'closed') {
          // Volume steps written ahead must not raise it again.
          masterGain.gain.cancelScheduledValues(0);
          masterGain.gain.setValueAtTime(0, context.currentTime);
        }
      } catch (e) {
        // Nothing more to silence.
      }
      try {
        masterGain.disconnect();
      } catch (e) {
        // Already detached.
      }
      masterGain = null;
    }
  }

  function closeContext() {
    if (preparedTimer !== null) clearTimeout(preparedTimer);
    preparedTimer = null;
    if (context) {
      try {
        const closing = context.close();
        if (closing && typeof closing.catch === 'function') closing.catch(() => {});
      } catch (e) {
        // Already closed.
      }
      context = null;
    }
  }

  /**
   * Ends any playback: timers, notes, gain and audio context. Harmless when idle.
   */
  function stop() {
    silence();
    closeContext();
  }

  /**
   * Makes the audio context ahead of an alarm (the tick calls this about half a
   * minute before), so the ring does not wait for the engine's first-use set-up,
   * measured at about 180 ms. Closed again when nothing plays within 90 s.
   */
  function prepare() {
    if (playing) return;
    try {
      getContext();
    } catch (e) {
      console.warn('Audio prepare error:', e);
      return;
    }
    if (preparedTimer !== null) clearTimeout(preparedTimer);
    preparedTimer = setTimeout(() => {
      preparedTimer = null;
      if (!playing) closeContext();
    }, PREPARED_KEEP_MS);
  }

  /**
   * Plays the first notes of a sound (up to six, one every 250 ms) at volume 0.6
   * in table order, then stops.
   * @param {string} key a sound key; an unknown key previews "gentle-rise"
   */
  function preview(key) {
    stop();
    getContext();
    const sound = lookUp(key);
    createMasterGain(PREVIEW_VOLUME);
    playing = true;

    const list = sound.frequencies;
    const total = Math.min(list.length, PREVIEW_STEPS);
    let n = 0;
    const step = () => {
      previewTimer = null;
      if (n >= total || !playing) {
        stop();
        return;
      }
      keepRunning();
      const frequency = list[n % list.length];
      if (frequency !== 0) playNote(frequency, PREVIEW_NOTE_SECONDS, sound.type);
      n += 1;
      previewTimer = setTimeout(step, PREVIEW_INTERVAL_MS);
    };
    step();
  }

  /**
   * @returns {{id: string, name: string}[]} the sounds in table order
   */
  function getAvailableSounds() {
    return Object.keys(SOUNDS).map((id) => ({ id, name: SOUNDS[id].name }));
  }

  /**
   * @returns {boolean} whether a playback (alarm or preview) is running
   */
  function isPlaying() {
    return playing;
  }

  return { playAlarm, playFile, stop, prepare, preview, previewFile, getAvailableSounds, isPlaying };
})();
