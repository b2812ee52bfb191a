/*
 * Control from outside: the page's half of the alarms on the session bus (and
 * of the `sunhollow alarm ...` command line over it). The page owns the
 * alarms, so the host hands every call over as a request event; this answers
 * it by the request's id with the list's own result, or with the reason the
 * editor's checks give for refusing it. Rings and list changes are reported
 * to the host, which sends them on as signals. The list, the next-alarm line
 * and the wake schedule follow the store's change events as for any change.
 */
'use strict';

/** The host event carrying one call: { requestId, method, args }. */
const REMOTE_REQUEST_EVENT = 'sunhollow-remote-request';

/** The fields a call may give an alarm, as the interface names them. */
const REMOTE_FIELDS = ['time', 'days', 'repeatType', 'enabled', 'label', 'sound', 'snooze'];
/** Snooze minutes the editor offers; 0 over the bus means no snooze. */
const REMOTE_SNOOZE_MAX = 30;

/** A refusal the caller gets as the call's error: its code names the D-Bus error. */
class RemoteRefusal extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function refuseField(message) {
  return new RemoteRefusal('InvalidArgs', message);
}

/**
 * The sound keys the editor offers, read from its own select; an own sound
 * is left out, as its file can only be chosen in the window.
 */
function remoteSoundKeys() {
  const options = document.querySelectorAll('#alarm-sound option');
  const keys = Array.from(options, (option) => option.value).filter(
    (value) => value !== '' && value !== AlarmManager.OWN_SOUND,
  );
  return keys.length > 0 ? keys : [AlarmManager.RECORD_DEFAULTS.newAlarm.sound];
}

/**
 * Checks a call's fields with the store's reading of a record (a field not of
 * its type counts as missing there, and is refused here) and with what the
 * editor adds to it: known day codes and at least one, the label's length, a
 * sound the editor offers and the snooze minutes it offers. Answers the
 * fields in the form the store takes; throws a RemoteRefusal naming the first
 * field refused.
 * @param {object} fields
 * @returns {object}
 */
function checkRemoteFields(fields) {
  if (fields === null || typeof fields !== 'object' || Array.isArray(fields)) {
    throw refuseField('The alarm fields must be a dictionary');
  }
  for (const key of Object.keys(fields)) {
    if (!REMOTE_FIELDS.includes(key)) {
      throw refuseField('Unknown field "' + key + '"; an alarm has ' + REMOTE_FIELDS.join(', '));
    }
  }
  const read = AlarmManager.readRecord(fields);
  const out = {};
  if ('time' in fields) {
    if (typeof fields.time !== 'string') throw refuseField('The time must be a text HH:MM');
    if (read.time === undefined) {
      throw refuseField('The time "' + fields.time + '" is not HH:MM (00:00 to 23:59)');
    }
    out.time = read.time;
  }
  if ('days' in fields) {
    const days = fields.days;
    if (!Array.isArray(days) || read.days === undefined || read.days.length !== days.length) {
      throw refuseField('The days must be a list of day codes');
    }
    const unknown = days.find((d) => !WEEKDAYS_MAP.includes(d));
    if (unknown !== undefined) {
      throw refuseField('Unknown day code "' + unknown + '"; the day codes are ' + WEEKDAYS_MAP.join(', '));
    }
    // The editor's own refusal, in the words its message uses.
    if (days.length === 0) throw refuseField('Please select at least one day.');
    // Stored Sunday first and each once, as the editor's boxes give them.
    out.days = WEEKDAYS_MAP.filter((code) => days.includes(code));
  }
  if ('repeatType' in fields) {
    if (read.repeatType === undefined) throw refuseField('The repeat type must be "recurring" or "once"');
    out.repeatType = read.repeatType;
  }
  if ('enabled' in fields) {
    if (read.enabled === undefined) throw refuseField('Enabled must be true or false');
    out.enabled = read.enabled;
  }
  if ('label' in fields) {
    if (read.label === undefined) throw refuseField('The label must be a text');
    if (AlarmManager.cutLabel(read.label) !== read.label) {
      throw refuseField('The label is longer than ' + AlarmManager.LABEL_MAX_LENGTH + ' characters');
    }
    out.label = read.label;
  }
  if ('sound' in fields) {
    const keys = remoteSoundKeys();
    if (read.sound === undefined || !keys.includes(read.sound)) {
      throw refuseField('Unknown sound "' + String(fields.sound) + '"; the sounds are ' + keys.join(', '));
    }
    out.sound = read.sound;
  }
  if ('snooze' in fields) {
    const minutes = fields.snooze;
    if (!Number.isInteger(minutes) || minutes < 0 || minutes > REMOTE_SNOOZE_MAX) {
      throw refuseField('Snooze must be 0 (no snooze) or 1 to ' + REMOTE_SNOOZE_MAX + ' minutes');
    }
    out.snooze = minutes === 0 ? { enabled: false } : { enabled: true, duration: minutes };
  }
  return out;
}

/** The alarm with this id, or a refusal saying there is none. */
function remoteAlarm(id) {
  const alarm = typeof id === 'string' && id !== '' ? AlarmManager.getAlarm(id) : undefined;
  if (!alarm) throw new RemoteRefusal('UnknownAlarm', 'No alarm has the id "' + String(id) + '"');
  return alarm;
}

/** One alarm as List gives it. */
function describeRemoteAlarm(alarm) {
  const ring = AlarmManager.ringSettingsOf(alarm);
  const skip = AlarmManager.pendingSkip(alarm);
  const next = AlarmManager.nextOccurrence(alarm);
  return {
    id: typeof alarm.id === 'string' ? alarm.id : '',
    time: alarm.time,
    days: alarm.days.slice(),
    repeatType: alarm.repeatType === 'once' ? 'once' : 'recurring',
    enabled: alarm.enabled,
    label: ring.label,
    sound: ring.sound,
    snooze: ring.snoozeOffered ? ring.snoozeMinutes : 0,
    skip: skip ? skip.text : '',
    next: next ? next.text : '',
  };
}

/** Local YYYY-MM-DDTHH:MM of an instant. */
function remoteLocalText(ms) {
  const d = new Date(ms);
  return (
    String(d.getFullYear()).padStart(4, '0') + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) +
    'T' + pad2(d.getHours()) + ':' + pad2(d.getMinutes())
  );
}

/**
 * What rings next, as the ring state machine last announced it: null, or
 * { alarmId, at, time, label, snoozed }. A value, kept from the event.
 */
let remoteNextRing = null;

function remoteNextAlarm() {
  const next = remoteNextRing;
  if (!next) return null;
  return {
    id: typeof next.alarmId === 'string' ? next.alarmId : '',
    time: String(next.time),
    label: typeof next.label === 'string' ? next.label : '',
    at: Math.floor(next.at / 1000),
    when: remoteLocalText(next.at),
    snoozed: next.snoozed === true,
  };
}

/**
 * Whether an update keeps when the alarm rings, by the editor's own rule
 * (sameSchedule), with the fields the update leaves out taken from the record.
 */
function remoteKeepsSchedule(old, changes) {
  const days = changes.days !== undefined ? changes.days : Array.isArray(old.days) ? old.days : [];
  const repeatType = changes.repeatType !== undefined ? changes.repeatType : old.repeatType || 'recurring';
  return sameSchedule(old, { time: changes.time, repeatType, days });
}

/** Each method: its arguments in, its result out (null for none). */
const remoteMethods = {
  List() {
    return readAlarms().filter(isUsableAlarm).map(describeRemoteAlarm);
  },
  Add({ fields }) {
    const checked = checkRemoteFields(fields);
    // A new alarm gets what the editor gives one that is saved unchanged.
    const d = AlarmManager.RECORD_DEFAULTS.newAlarm;
    const fade = AlarmManager.RECORD_DEFAULTS.fade;
    const record = {
      time: checked.time || d.time,
      label: checked.label !== undefined ? checked.label : d.label,
      sound: checked.sound || d.sound,
      volume: d.fadeEnabled
        ? { start: fade.startVolume, end: d.volume, duration: fade.seconds }
        : { start: d.volume, end: d.volume, duration: 0 },
      fadeEnabled: d.fadeEnabled,
      repeatType: checked.repeatType || d.repeatType,
      days: checked.days || d.days.slice(),
      enabled: checked.enabled !== undefined ? checked.enabled : true,
      snooze: { enabled: d.snoozeEnabled, duration: d.snoozeMinutes, ...checked.snooze },
    };
    const added = AlarmManager.addAlarm(record);
    console.log('Remote alarm added:', added.id);
    return added.id;
  },
  Update({ id, fields }) {
    const old = remoteAlarm(id);
    const changes = checkRemoteFields(fields);
    if (AlarmManager.skipUntilOf(old) !== null && !remoteKeepsSchedule(old, changes)) changes.skipUntil = undefined;
    AlarmManager.updateAlarm(id, changes);
    return null;
  },
  Remove({ id }) {
    remoteAlarm(id);
    AlarmManager.deleteAlarm(id);
    return null;
  },
  SetEnabled({ id, enabled }) {
    remoteAlarm(id);
    if (typeof enabled !== 'boolean') throw refuseField('Enabled must be true or false');
    AlarmManager.updateAlarm(id, { enabled });
    return null;
  },
  SkipNext({ id }) {
    const alarm = remoteAlarm(id);
    if (alarm.repeatType === 'once') {
      throw new RemoteRefusal('Refused', 'A one-time alarm has no next occurrence to skip');
    }
    // Asked twice, the skip stays: only the window's button undoes it.
    if (AlarmManager.pendingSkip(alarm) !== null) return null;
    if (!AlarmManager.toggleSkipNext(id)) {
      throw new RemoteRefusal('Refused', 'The alarm does not ring again, so there is nothing to skip');
    }
    return null;
  },
  Snooze() {
    if (!isRinging()) throw new RemoteRefusal('NotRinging', 'No alarm is ringing');
    if (!snoozeOffered(currentRing.alarm)) {
      throw new RemoteRefusal('Refused', 'The ringing alarm offers no snooze');
    }
    snoozeAlarm();
    return null;
  },
  Stop() {
    if (!isRinging()) throw new RemoteRefusal('NotRinging', 'No alarm is ringing');
    dismissAlarm();
    return null;
  },
  NextAlarm() {
    return remoteNextAlarm();
  },
};

function answerRemote(requestId, answer) {
  invokeHost('remote_answer', { requestId, ...answer }).catch((error) =>
    console.error('Remote answer error:', error),
  );
}

/** Runs one request from the host and answers it, whatever happens. */
function handleRemoteRequest(event) {
  const request = event && event.payload;
  if (!request || typeof request !== 'object' || !Number.isInteger(request.requestId)) return;
  const args = request.args && typeof request.args === 'object' ? request.args : {};
  let answer;
  try {
    const method = Object.hasOwn(remoteMethods, request.method) ? remoteMethods[request.method] : null;
    if (!method) throw new RemoteRefusal('Refused', 'Unknown method ' + String(request.method));
    const result = method(args);
    answer = { result: JSON.stringify(result === undefined ? null : result), error: null, errorCode: null };
  } catch (error) {
    if (error instanceof RemoteRefusal) {
      answer = { result: null, error: error.message, errorCode: error.code };
    } else {
      console.error('Remote request error:', error);
      answer = { result: null, error: 'The alarm page failed: ' + String(error && error.message), errorCode: 'Refused' };
    }
  }
  answerRemote(request.requestId, answer);
}

function sendRemoteSignal(args) {
  invokeHost('remote_signal', args).catch((error) => console.error('Remote signal error:', error));
}

// From script load on, so the first announcement, made at start-up, is kept.
window.addEventListener('sunhollow-next-ring-changed', (event) => {
  const next = event.detail && event.detail.next;
  remoteNextRing = next && Number.isFinite(next.at) ? next : null;
});

/** Start-up: listens for the host's requests, then says so; reports rings and changes. */
function startRemoteControl() {
  if (!host) return;
  window.addEventListener('sunhollow-ring-started', (event) => {
    const d = event.detail || {};
    sendRemoteSignal({
      signal: 'Ringing',
      alarmId: typeof d.alarmId === 'string' ? d.alarmId : '',
      time: typeof d.time === 'string' ? d.time : '',
      label: typeof d.label === 'string' ? d.label : '',
    });
  });
  window.addEventListener('sunhollow-ring-ended', (event) => {
    const d = event.detail || {};
    sendRemoteSignal({
      signal: 'RingEnded',
      alarmId: typeof d.alarmId === 'string' ? d.alarmId : '',
      how: typeof d.how === 'string' ? d.how : 'stop',
    });
  });
  window.addEventListener('sunhollow-alarms-changed', () => sendRemoteSignal({ signal: 'AlarmsChanged' }));
  Promise.resolve(host.event.listen(REMOTE_REQUEST_EVENT, handleRemoteRequest))
    .then(() => invokeHost('remote_ready'))
    .catch((error) => console.error('Remote control error:', error));
}
