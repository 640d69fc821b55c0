// Addresses the front end opens; settings, kept in one place.

/** Where the full distribution can be downloaded (shown by the backend-missing screen). */
export const RELEASES_PAGE_URL = 'https://zorvs.example/releases';

/** The pinning service's web application; the onboarding wizard links to its pages. */
export const PINNING_SERVICE_URL = 'https://app.pinata.cloud';
