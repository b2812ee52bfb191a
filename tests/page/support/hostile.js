'use strict';
/**
 * Record shapes for the hostile-data tests: values that JSON can carry into
 * the page (from local storage, an import or a planted backup) and that break
 * a reader taking a field for what it should be.
 *
 *   HOSTILE_TEXTS   JSON texts of values no text conversion survives or gets
 *                   right ({"toString":0} makes String() throw)
 *   hostileValues() those texts decoded, as fresh values
 *   arbitraries     fast-check arbitraries of fields, records and lists
 */
const fc = require('fast-check');

// Decoded with JSON.parse, so "__proto__" is an own field, as it arrives.
const HOSTILE_TEXTS = [
  '{"toString":0}',
  '{"toString":0,"valueOf":0}',
  '{"toString":{},"valueOf":[]}',
  '{"__proto__":{"toString":0}}',
  '[{"toString":0}]',
  '[[],{"valueOf":0,"toString":0}]',
  '{"length":-1,"0":{"toString":0}}',
  '{"includes":0,"some":0,"every":0,"slice":0,"map":0,"split":0}',
  '{"then":0}',
  '[]',
  '{}',
  '0',
  '-1e308',
  'true',
  'null',
];

const hostileValues = () => HOSTILE_TEXTS.map((text) => JSON.parse(text));

const hostile = fc.constantFrom(...HOSTILE_TEXTS).map((text) => JSON.parse(text));
const anyJson = fc.jsonValue({ maxDepth: 3 });
/** Anything a JSON field may hold: well-formed, arbitrary or hostile. */
const anyField = (valid) => fc.oneof({ weight: 3, arbitrary: valid }, { weight: 2, arbitrary: anyJson }, { weight: 2, arbitrary: hostile });

const two = (max) => fc.integer({ min: 0, max }).map((n) => String(n).padStart(2, '0'));
const validTime = fc.tuple(two(23), two(59)).map(([h, m]) => h + ':' + m);
const dayCode = fc.constantFrom('so', 'mo', 'di', 'mi', 'do', 'fr', 'sa');
const validFields = {
  id: fc.string({ minLength: 1, maxLength: 12 }),
  time: validTime,
  label: fc.string({ maxLength: 20 }),
  enabled: fc.boolean(),
  repeatType: fc.constantFrom('recurring', 'once'),
  days: fc.array(dayCode, { maxLength: 7 }),
  sound: fc.constantFrom('gentle-rise', 'rooster', 'harp', 'digital-beep'),
  volume: fc.oneof(
    fc.double({ min: 0, max: 1, noNaN: true }),
    fc.record({ start: fc.double({ min: 0, max: 1, noNaN: true }), end: fc.double({ min: 0, max: 1, noNaN: true }), duration: fc.nat(60) }),
  ),
  snooze: fc.record({ enabled: fc.boolean(), duration: fc.integer({ min: 1, max: 30 }) }),
  fadeEnabled: fc.boolean(),
  createdAt: fc.constant('2025-06-01T10:00:00.000Z'),
};

/** A record-shaped object whose every field may be missing, arbitrary or hostile. */
const alarmish = fc.record(
  Object.fromEntries(
    [...Object.entries(validFields), ['skipUntil', fc.constant(null)], ['updatedAt', fc.constant(null)]].map(
      ([name, valid]) => [name, anyField(valid)],
    ),
  ),
  { requiredKeys: [] },
);

/** A due record (07:00 on Mondays, on): every other field arbitrary. */
const dueAt0700 = (id) =>
  alarmish.map((record) => ({ ...record, id, time: '07:00', days: ['mo'], enabled: true, skipUntil: undefined }));

/** A record the alarm check reads (time, days, enabled well-formed), any other field arbitrary. */
const usableish = fc
  .tuple(alarmish, validTime, validFields.days, fc.boolean())
  .map(([record, time, days, enabled]) => ({ ...record, time, days, enabled }));

/** A list: mostly record-shaped objects, many of them usable, now and then anything at all. */
const alarmList = fc.array(
  fc.oneof(
    { weight: 3, arbitrary: alarmish },
    { weight: 3, arbitrary: usableish },
    { weight: 1, arbitrary: anyJson },
    { weight: 1, arbitrary: hostile },
  ),
  { maxLength: 6 },
);

/** What may stand where a list is stored or imported: a list, or any JSON value. */
const storedValue = fc.oneof({ weight: 3, arbitrary: alarmList }, { weight: 1, arbitrary: anyJson }, { weight: 1, arbitrary: hostile });

/** A text as an import or the host's backup may hand it over: JSON of anything, or any text. */
const listText = fc.oneof(
  { weight: 3, arbitrary: storedValue.map((v) => JSON.stringify(v)) },
  { weight: 1, arbitrary: fc.string() },
  { weight: 1, arbitrary: fc.constantFrom('', '[', '[{"time":"07:00"}', '[]\u0000garbage', 'null', '"[]"') },
);

module.exports = {
  HOSTILE_TEXTS,
  hostileValues,
  arbitraries: { hostile, anyJson, anyField, alarmish, usableish, dueAt0700, alarmList, storedValue, listText, validTime },
};
