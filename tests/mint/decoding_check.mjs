// The transaction decoding cases that the backend's reader is held to, read by
// libauth: each verdict in the table must be an independent decoder's too, so
// a mistake shared by the table and our reader cannot pass.
//
// usage: node decoding_check.mjs <decoding_cases.json> <web directory>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [casesFile, web] = process.argv.slice(2);
if (!casesFile || !web) {
  console.error('usage: node decoding_check.mjs <decoding_cases.json> <web directory>');
  process.exit(2);
}
const { decodeTransaction, hexToBin } = await import(
  pathToFileURL(join(web, 'node_modules/@bitauth/libauth/build/index.js')).href
);
const failures = [];
const cases = JSON.parse(readFileSync(casesFile, 'utf8'));
for (const { label, transaction, valid } of cases) {
  const decoded = decodeTransaction(hexToBin(transaction));
  const accepted = typeof decoded !== 'string';
  if (accepted !== valid) failures.push(`${label}: the table says ${valid ? 'valid' : 'invalid'}, libauth ${accepted ? 'accepts it' : `refuses it (${decoded})`}`);
}
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`${cases.length} decoding cases agree with libauth`);
