'use strict';
// The instant a local wall time stands for, from the table the host and the
// apply script are tested against too (tests/shared/repeated-hour.json).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createPageEnv } = require('./support/page-env');

const TABLE = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'shared', 'repeated-hour.json'), 'utf8'));

test('a wall time stands for its first pass: the shared table', async (t) => {
  const zoneBefore = process.env.TZ;
  t.after(() => {
    process.env.TZ = zoneBefore;
  });
  assert.ok(TABLE.cases.length >= 5);
  for (const c of TABLE.cases) {
    await t.test(`${c.zone} ${c.wall}: ${c.why}`, () => {
      // Node takes a changed TZ at once, for this realm and the page's alike.
      process.env.TZ = c.zone;
      const env = createPageEnv({ scripts: ['storage', 'alarm-manager', 'page-base', 'alarm-occurrences'] });
      try {
        const [date, time] = c.wall.split('T');
        const [year, month, day] = date.split('-').map(Number);
        const [hours, minutes] = time.split(':').map(Number);
        const instant = env.get(`localAlarmInstant(${year}, ${month - 1}, ${day}, ${hours}, ${minutes})`);
        assert.equal(new Date(instant).toISOString().replace('.000Z', 'Z'), c.instant);
      } finally {
        env.close();
      }
    });
  }
});
