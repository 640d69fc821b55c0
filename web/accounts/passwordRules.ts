// One rule for every screen that takes a master password.

/**
 * A password of nothing but blanks. The sign-in and lock screens refuse one as
 * empty, so a screen that sets a password must refuse it too, or its owner is
 * locked out of the account for good.
 */
export function isBlankPassword(password: string): boolean {
  return password.trim() === '';
}
