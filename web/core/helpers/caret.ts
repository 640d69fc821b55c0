type TextBox = HTMLInputElement | HTMLTextAreaElement;

/**
 * Puts `text` over the selection of `box` (at the end of `value` without a box)
 * and hands the new value to `apply`. The caret is placed after the insertion
 * once the field has drawn the new value, which a controlled field does later.
 */
export function insertAtCaret(box: TextBox | null, value: string, text: string, apply: (next: string) => void): void {
  const start = box?.selectionStart ?? value.length;
  const end = box?.selectionEnd ?? value.length;
  apply(value.slice(0, start) + text + value.slice(end));
  const caret = start + text.length;
  setTimeout(() => {
    box?.focus();
    box?.setSelectionRange(caret, caret);
  }, 0);
}
