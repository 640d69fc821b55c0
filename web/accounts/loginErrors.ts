export const INVALID_CREDENTIALS = 'Invalid username or password. Please try again.';
export const BACKEND_CONNECTION_ERROR = 'Backend connection error. Please ensure the Python backend is configured correctly.';
export const LOGIN_FAILED = 'Login failed. Please try again.';
export const AUTHENTICATION_FAILED = 'Authentication failed. Please try again.';
export const RESET_FAILED = 'Failed to reset account. Please try again.';
export const ACCOUNT_CORRUPTED_TEXT = 'This account appears incomplete or corrupted.';

/** The message for a sign-in call that failed outright (not a refusing reply). */
export function classifyLoginFailure(errorText: string): string {
  if (errorText.includes('Invalid password') || errorText.includes('User not found')) return INVALID_CREDENTIALS;
  if (errorText.includes('Python bridge')) return BACKEND_CONNECTION_ERROR;
  return LOGIN_FAILED;
}

/** What the login screen's error box shows, and whether it offers the account reset. */
export function describeLoginError(error: string): { text: string; offerReset: boolean } {
  return error.includes('ACCOUNT_CORRUPTED') ? { text: ACCOUNT_CORRUPTED_TEXT, offerReset: true } : { text: error, offerReset: false };
}
