import type { UploadedFile } from './chatStore';

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp'];
export const TEXT_EXTENSIONS = ['txt', 'md', 'json'];
export const UPLOAD_FILTER = {
  name: 'Images and Documents',
  extensions: [...IMAGE_EXTENSIONS, ...TEXT_EXTENSIONS, 'pdf'],
};
export const BINARY_REFUSAL =
  'Sorry, I cannot read binary files. Please upload images (.png, .jpg), documents (.pdf, .txt, .md, .json) instead.';

/** Base64 of bytes, built in slices so that a large file does not overflow the argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += 8192) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + 8192));
  }
  return btoa(binary);
}

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() || 'file';
}

/** An attachment of a file's bytes, typed by its extension. */
export function uploadedFileOf(path: string, bytes: Uint8Array): UploadedFile {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (IMAGE_EXTENSIONS.includes(extension)) {
    return { name, path, type: 'image', data: `data:image/${extension};base64,${bytesToBase64(bytes)}` };
  }
  if (TEXT_EXTENSIONS.includes(extension)) return { name, path, type: 'text', data: new TextDecoder().decode(bytes) };
  return { name, path, type: extension === 'pdf' ? 'pdf' : 'binary', data: bytesToBase64(bytes) };
}

const isDocument = (file: UploadedFile) => file.type === 'text' || file.type === 'pdf';

/** The line added to the user's message about what is attached, or "". */
export function attachmentNote(files: readonly UploadedFile[]): string {
  const images = files.filter((file) => file.type === 'image').length;
  const documents = files.filter(isDocument).length;
  if (images > 0 && documents > 0) return `\n[${images} image(s) and ${documents} document(s) attached]`;
  if (images > 0) return `\n[${images} image(s) attached]`;
  if (documents > 0) return `\n[${documents} document(s) attached]`;
  return '';
}

/** The message text with the text files and PDFs appended for the model to read. */
export function messageWithDocuments(text: string, files: readonly UploadedFile[]): string {
  let message = text;
  for (const file of files.filter((f) => f.type === 'text')) {
    message += `\n\n[Attached file: ${file.name}]\n${file.data}`;
  }
  for (const file of files.filter((f) => f.type === 'pdf')) {
    message += `\n\n[Attached PDF: ${file.name}]\n<pdf_base64 filename="${file.name}">${file.data}</pdf_base64>`;
  }
  return message;
}

/** What the agent is asked about image `index` (from 1) of `count`. */
export function imageQuestion(text: string, index: number, count: number): string {
  if (text !== '') return text;
  return count === 1 ? 'Please describe this image.' : `Please describe image ${index} of ${count}.`;
}

/** The descriptions of the attached images, as the reply shows them. */
export function joinDescriptions(descriptions: readonly string[]): string {
  if (descriptions.length === 1) return descriptions[0];
  return descriptions
    .map((description, i) => `\n\n**Image ${i + 1}:**\n${description}`)
    .join('')
    .trim();
}
