import type { FileFilter } from '../core/commands';
import { errorText } from '../core/helpers/errorText';
import { invoke } from '../core/ipc';
import { uploadedFileOf } from './attachments';
import type { UploadedFile } from './chatStore';

export type FileCount = 'one' | 'many';

/**
 * Asks for files through the shell's dialog and reads each one, typed by its
 * extension; nothing when the dialog is cancelled. A failure to read rejects.
 */
export async function chooseFiles(filter: FileFilter, count: FileCount): Promise<UploadedFile[]> {
  const chosen = await invoke('plugin:dialog|open', {
    options: { multiple: count === 'many', filters: [filter] },
  });
  const listed = Array.isArray(chosen) ? chosen : [chosen];
  const paths = listed.filter((path): path is string => typeof path === 'string' && path !== '');
  const files: UploadedFile[] = [];
  for (const path of count === 'many' ? paths : paths.slice(0, 1)) {
    const bytes = await invoke('plugin:fs|read_file', { path });
    files.push(uploadedFileOf(path, Uint8Array.from(bytes ?? [])));
  }
  return files;
}

export const uploadFailure = (failure: unknown) => `Failed to upload file: ${errorText(failure)}`;
