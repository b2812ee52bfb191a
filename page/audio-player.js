/**
 * AudioPlayer: synthesises the alarm sounds with the Web Audio API and raises
 * the volume while an alarm rings. At most one playback at a time: every start
 * stops whatever plays, and every stop closes the audio context so the next
 * playback begins on a fresh, working one.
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
  const VOLUME_INTERVAL_MS = 100;
  const NOTE_PEAK = 0.8;
  const NOTE_ATTACK_SECONDS = 0.02;
  // How long a context made ahead of an alarm waits for it before it is closed.
  const PREPARED_KEEP_MS = 90000;

  let context = null;
  let masterGain = null;
  let playing = false;
  let noteTimer = null;
  let volumeTimer = null;
  let previewTimer = null;
  let notes = [];
  let warnedSuspended = false;
  let preparedTimer = null;

  function lookUp(key) {
    return Object.prototype.hasOwnProperty.call(SOUNDS, key) ? SOUNDS[key] : SOUNDS[DEFAULT_SOUND];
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

  function playNote(frequency, seconds, type) {
    const t0 = context.currentTime;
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
    // one or two notes that still sound.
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

  function startVolumeRise(startVolume, endVolume, duration) {
    const stepSize = (endVolume - startVolume) / (duration * 10);
    const totalSteps = duration * 10;
    let steps = 0;
    let volume = startVolume;
    volumeTimer = setInterval(() => {
      if (!playing || volume >= endVolume) {
        clearInterval(volumeTimer);
        volumeTimer = null;
        return;
      }
      steps += 1;
      // Counting steps instead of adding them up keeps rounding from missing the end.
      volume = steps >= totalSteps ? endVolume : Math.min(startVolume + steps * stepSize, endVolume);
      masterGain.gain.setValueAtTime(volume, context.currentTime);
    }, VOLUME_INTERVAL_MS);
  }

  /**
   * Plays a sound until stop, its volume rising from startVolume to endVolume
   * over duration seconds (0: no rise).
   * @param {string} key a sound key; an unknown key plays "gentle-rise"
   * @param {{startVolume?: number, endVolume?: number, duration?: number}} [options]
   * @throws when the web view offers no audio context
   */
  function playAlarm(key, options = {}) {
    silence();
    if (preparedTimer !== null) clearTimeout(preparedTimer);
    preparedTimer = null;
    const opts = options || {};
    const startVolume = option(opts.startVolume, 0.1, true);
    const endVolume = option(opts.endVolume, 1.0, true);
    const duration = option(opts.duration, 30, false);

    getContext();
    const sound = lookUp(key);
    createMasterGain(startVolume);
    playing = true;

    const noteSeconds = (sound.tempo * 0.8) / 1000;
    let n = 0;
    const step = () => {
      if (!playing) return;
      keepRunning();
      const frequency = frequencyFor(sound, n);
      if (frequency !== 0) playNote(frequency, noteSeconds, sound.type);
      n += 1;
    };
    step();
    noteTimer = setInterval(step, sound.tempo);

    if (duration > 0) startVolumeRise(startVolume, endVolume, duration);
  }

  // Ends the timers, notes and gain of a playback; the context stays.
  function silence() {
    playing = false;
    warnedSuspended = false;
    if (noteTimer !== null) clearInterval(noteTimer);
    if (volumeTimer !== null) clearInterval(volumeTimer);
    if (previewTimer !== null) clearTimeout(previewTimer);
    noteTimer = null;
    volumeTimer = null;
    previewTimer = null;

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
        if (context && context.state !== 'closed') masterGain.gain.setValueAtTime(0, context.currentTime);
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

  return { playAlarm, stop, prepare, preview, getAvailableSounds, isPlaying };
})();
