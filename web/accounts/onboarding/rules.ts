// Input rules of the onboarding wizard, apart from the screens that apply them.
import { isBlankPassword } from '../passwordRules';
import type { BackendDiagnostics } from '../../core/commands';

export type { BackendDiagnostics } from '../../core/commands';

export const USERNAME_MAX_LENGTH = 30;
const USERNAME_PATTERN = /^[A-Za-z0-9_-]{3,30}$/;

/** Keeps only the characters a user name may hold, and no more than 30 of them. */
export function sanitizeUsername(input: string): string {
  return input.replace(/[^A-Za-z0-9_-]/g, '').slice(0, USERNAME_MAX_LENGTH);
}

export function isValidUsername(name: string): boolean {
  return USERNAME_PATTERN.test(name);
}

export const MIN_PASSWORD_LENGTH = 8;
export const BLANK_PASSWORD = 'Password cannot be only spaces';

/** Why the password alone is refused, as shown under its field; null when it may be used. */
export function passwordProblem(password: string): string | null {
  if (password !== '' && isBlankPassword(password)) return BLANK_PASSWORD;
  if (password.length < MIN_PASSWORD_LENGTH) return 'Password must be at least 8 characters';
  return null;
}

/** The first rule the account form breaks, as the message shown for it; null when valid. */
export function accountFormProblem(username: string, password: string, confirmation: string): string | null {
  if (password !== confirmation) return 'Passwords do not match';
  const problem = passwordProblem(password);
  if (problem) return problem;
  if (!isValidUsername(username)) {
    return 'Please enter a valid username (3-30 characters, letters, numbers, - and _ only)';
  }
  return null;
}

export type StrengthLevel = 'weak' | 'fair' | 'good' | 'strong';
export const STRENGTH_LABELS = ['Weak', 'Weak', 'Fair', 'Good', 'Strong'] as const;
const LEVELS: readonly (StrengthLevel | null)[] = [null, 'weak', 'fair', 'good', 'strong'];

/** 0 to 4: length 8+, length 12+, an upper-case letter, a digit, a symbol; informs only. */
export function passwordStrength(password: string): number {
  // Blanks alone are no password at all, however many there are.
  if (isBlankPassword(password)) return 0;
  let score = 0;
  if (password.length >= 8) score++;
  if (password.length >= 12) score++;
  if (/[A-Z]/.test(password)) score++;
  if (/[0-9]/.test(password)) score++;
  if (/[^A-Za-z0-9]/.test(password)) score++;
  return Math.min(score, 4);
}

export function strengthLevel(score: number): StrengthLevel | null {
  return LEVELS[score] ?? null;
}

/** The token as it is judged and stored: blanks pasted around it are not part of it. */
export function normalizePinataJwt(token: string): string {
  return token.trim();
}

/** A pinning-service JWT as the wizard accepts it: "eyJ", at least 50 characters, no blanks inside. */
export function isValidPinataJwt(token: string): boolean {
  const trimmed = normalizePinataJwt(token);
  return trimmed.startsWith('eyJ') && trimmed.length >= 50 && !/\s/.test(trimmed);
}

/** The note added to a creation reply that reported failure. */
export function diagnosticsNoteForReply(diagnostics: BackendDiagnostics | null | undefined): string {
  if (!diagnostics || (diagnostics.os !== 'linux' && diagnostics.os !== 'macos')) return '';
  if (diagnostics.backend_found !== true) {
    return ` [Backend not found. Checked: ${(diagnostics.paths_checked ?? []).join(',')}]`;
  }
  if (diagnostics.is_executable === false) return ` [Backend found but not executable: ${diagnostics.backend_path}]`;
  if (diagnostics.test_run_error) return ` [Backend test failed: ${diagnostics.test_run_error}]`;
  return '';
}

/** The note added when the creation call itself failed. */
export function diagnosticsNoteForFailure(diagnostics: BackendDiagnostics | null | undefined): string {
  if (!diagnostics) return '';
  if (diagnostics.backend_found !== true) return ` [Backend not found at: ${diagnostics.exe_dir}]`;
  if (diagnostics.test_run_error) return ` [${diagnostics.test_run_error}]`;
  return '';
}
