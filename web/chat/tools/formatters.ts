// Short readable forms of a tool call's input and result.

const INPUT_KEYS = ['query', 'url', 'path', 'prompt', 'message', 'text', 'content', 'target_model', 'key', 'value', 'topic', 'question'];
const RESULT_KEYS = ['result', 'content', 'response', 'data', 'output', 'message', 'summary', 'new_model', 'sections'];
export const RESULT_SHOWN_CHARS = 500;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

const compact = (value: unknown) => JSON.stringify(value);
const indented = (value: unknown) => JSON.stringify(value, null, 2);

/** A text unchanged, a list joined with ", ", anything else as compact JSON. */
function inputValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return value.join(', ');
  return compact(value);
}

export function formatToolInput(input: unknown, toolName: string): string {
  if (!input) return '';
  if (typeof input === 'string') return input;
  if (typeof input === 'object') {
    // Lists are read by their indexes, as any other object.
    const record = input as Record<string, unknown>;
    const keys = Object.keys(record);
    if (keys.length === 0) return '';
    if (toolName === 'get_system_state' && record.sections) {
      const sections = Array.isArray(record.sections) ? record.sections : [record.sections];
      return sections.join(', ');
    }
    if (toolName === 'update_system_state') {
      const parts: string[] = [];
      if (record.path) parts.push(String(record.path));
      if ('value' in record && record.value !== undefined) {
        parts.push(`= ${typeof record.value === 'string' ? record.value : compact(record.value)}`);
      }
      return parts.join(' ');
    }
    for (const key of INPUT_KEYS) {
      const value = record[key];
      if (value !== undefined && value !== null && value !== '') return inputValue(value);
    }
    if (keys.length <= 3) return keys.map((key) => `${key}: ${inputValue(record[key])}`).join(', ');
    return compact(record);
  }
  return String(input);
}

export function formatToolResult(result: unknown): string {
  if (!result) return 'No result';
  if (typeof result === 'string') return result;
  if (isObject(result)) {
    if (result.error) return `Error: ${typeof result.error === 'string' ? result.error : compact(result.error)}`;
    for (const key of RESULT_KEYS) {
      const value = result[key];
      if (value) return typeof value === 'string' ? value : indented(value);
    }
    if ('success' in result) {
      const others = Object.entries(result).filter(([key]) => key !== 'success');
      if (others.length === 0) return result.success ? 'Success' : 'Failed';
      return others.map(([key, value]) => `${key}: ${isObject(value) ? compact(value) : String(value)}`).join(', ');
    }
    return indented(result);
  }
  if (Array.isArray(result)) return indented(result);
  return String(result);
}

export function truncateText(value: unknown, max = 80): string {
  if (value === undefined || value === null) return '';
  const text = typeof value === 'string' ? value : compact(value);
  return text.length <= max ? text : `${text.slice(0, max)}...`;
}

/** "#rrggbb" with a transparency as a style colour. */
export function hexWithAlpha(hex: string, alpha: number): string {
  const r = parseInt(hex.slice(1, 3), 16);
  const g = parseInt(hex.slice(3, 5), 16);
  const b = parseInt(hex.slice(5, 7), 16);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}
