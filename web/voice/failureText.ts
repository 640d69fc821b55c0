// A failed command rejects with a text; only a thrown error object has a message of its own to show.
export const messageOr = (failure: unknown, fixed: string) => (failure instanceof Error && failure.message ? failure.message : fixed);
