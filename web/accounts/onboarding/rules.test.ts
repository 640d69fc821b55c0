import { describe, expect, it } from 'vitest';
import {
  accountFormProblem,
  diagnosticsNoteForFailure,
  diagnosticsNoteForReply,
  isValidPinataJwt,
  normalizePinataJwt,
  passwordStrength,
  sanitizeUsername,
  STRENGTH_LABELS,
} from './rules';

describe('password strength', () => {
  it.each([
    ['', 0, 'Weak'],
    ['abcdefgh', 1, 'Weak'],
    ['abcdefghijkl', 2, 'Fair'],
    ['Abcdefgh', 2, 'Fair'],
    ['Abcdefg1', 3, 'Good'],
    ['Abcdef1!', 4, 'Strong'],
    ['Abcdefghij1!', 4, 'Strong'], // five points, capped
    ['Ab1!', 3, 'Good'], // short passwords still score their character classes
    ['ÄÖÜäöüßé', 2, 'Fair'], // non-ASCII letters count as symbols, not as upper case
    ['        ', 0, 'Weak'], // blanks alone are no password, not a "Fair" one
    ['\t \n         ', 0, 'Weak'],
    [' abcdefg', 2, 'Fair'], // a blank among other characters is a symbol like any other
  ])('%j scores %d (%s)', (password, score, label) => {
    expect(passwordStrength(password)).toBe(score);
    expect(STRENGTH_LABELS[score]).toBe(label);
  });
});

describe('account form', () => {
  it('keeps only the allowed characters of a user name, at most 30', () => {
    expect(sanitizeUsername(' ad a!@#é_-9 ')).toBe('ada_-9');
    expect(sanitizeUsername('x'.repeat(31))).toBe('x'.repeat(30));
  });

  it.each([
    ['ab', 'password', 'password', 'Please enter a valid username (3-30 characters, letters, numbers, - and _ only)'],
    ['abc', 'passwor', 'passwor', 'Password must be at least 8 characters'],
    ['abc', 'password', 'passwordx', 'Passwords do not match'],
    ['ab', 'short', 'other', 'Passwords do not match'],
    ['abc', 'password', 'password', null],
    ['a-b_C9', 'pass word', 'pass word', null],
    // Sign-in and the lock screen refuse a blank password as empty: refusing it here keeps its owner from a lock-out.
    ['a-b_C9', '        ', '        ', 'Password cannot be only spaces'],
    ['a-b_C9', ' \t          ', ' \t          ', 'Password cannot be only spaces'],
    ['a-b_C9', '   ', '   ', 'Password cannot be only spaces'],
    ['a-b_C9', '', '', 'Password must be at least 8 characters'],
    ['a-b_C9', '  secret  ', '  secret  ', null], // blanks around a real password are kept, as sign-in keeps them
  ])('%j / %j / %j: %s', (name, password, confirmation, problem) => {
    expect(accountFormProblem(name, password, confirmation)).toBe(problem);
  });
});

describe('pinning-service token', () => {
  const body = 'a'.repeat(47);
  it.each([
    ['eyJ' + 'a'.repeat(46), false, 'eyJ' + 'a'.repeat(46)],
    ['eyJ' + body, true, 'eyJ' + body],
    [' eyJ' + body, true, 'eyJ' + body], // pasted with blanks around it
    ['\teyJ' + body + ' \n', true, 'eyJ' + body],
    ['eyJ' + ' '.repeat(47), false, 'eyJ'], // blanks do not make up the length
    ['eyJ' + 'a'.repeat(46) + ' ', false, 'eyJ' + 'a'.repeat(46)],
    ['eyJ' + 'a'.repeat(20) + ' ' + 'a'.repeat(26), false, 'eyJ' + 'a'.repeat(20) + ' ' + 'a'.repeat(26)],
    ['eyj' + body, false, 'eyj' + body],
    ['   ', false, ''],
  ])('%j valid: %s', (token, valid, stored) => {
    expect(isValidPinataJwt(token)).toBe(valid);
    expect(normalizePinataJwt(token)).toBe(stored);
  });
});

describe('backend diagnostics notes', () => {
  it.each([
    [{ os: 'linux', backend_found: false, paths_checked: ['/a', '/b'] }, ' [Backend not found. Checked: /a,/b]'],
    [{ os: 'macos', backend_found: true, is_executable: false, backend_path: '/a/zb' }, ' [Backend found but not executable: /a/zb]'],
    [{ os: 'linux', backend_found: true, is_executable: true, test_run_error: 'exit 3' }, ' [Backend test failed: exit 3]'],
    [{ os: 'linux', backend_found: true, is_executable: true, test_run_error: '' }, ''],
    [{ os: 'windows', backend_found: false, paths_checked: ['/a'] }, ''],
  ])('for a refusing reply: %j', (diagnostics, note) => {
    expect(diagnosticsNoteForReply(diagnostics)).toBe(note);
  });

  it.each([
    [{ os: 'windows', backend_found: false, exe_dir: '/opt/z' }, ' [Backend not found at: /opt/z]'],
    [{ os: 'linux', backend_found: true, test_run_error: 'boom' }, ' [boom]'],
    [{ os: 'linux', backend_found: true }, ''],
  ])('for a failed call: %j', (diagnostics, note) => {
    expect(diagnosticsNoteForFailure(diagnostics)).toBe(note);
  });
});
