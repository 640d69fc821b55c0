// What a user without a running local model server reads: the reason, and how
// to get one. The server is not shipped with the application on this system.

export const SERVER_NOT_ANSWERING = 'Ollama is not answering on this computer.';
export const SERVER_NOT_INSTALLED = 'Ollama is not installed on this computer.';
export const HOW_TO_GET_OLLAMA =
  'Ollama is not included with Zorvs: install it from ollama.com and start it (Zorvs starts it at launch when it finds it). Cloud providers work without it.';

/** The reason a start request failed, in one line. */
export function startFailureReason(error: string): string {
  if (/no such file|not found/i.test(error)) return SERVER_NOT_INSTALLED;
  return `Ollama could not be started: ${error}`;
}
