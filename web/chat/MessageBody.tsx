import { memo, useState } from 'react';
import { convertFileSrc, invoke } from '../core/ipc';
import { cleanResponseText, findImages, shorten, splitLinks } from './responseText';

/** Only web images are worth keeping; a local file is already on disk. */
const isWebSource = (source: string) => /^https?:\/\//i.test(source);

export function imageSources(content: string): string[] {
  const { web, local } = findImages(content);
  return [...web, ...local.map((path) => convertFileSrc(path))];
}

/** Opens an outside address with the desktop's handler, never inside the app's window. */
export function openExternal(url: string): void {
  invoke('plugin:opener|open_url', { url }).catch((error) => console.error('[ChatInterface] Failed to open link:', error));
}

export function saveImage(userId: string | null, zorvId: string, source: string): void {
  if (!userId || !isWebSource(source)) return;
  invoke('save_image', { userId, zorvId, imageUrl: source }).catch((error) => console.error('Failed to save image:', error));
}

export function LinkedText({ text }: { text: string }) {
  return (
    <>
      {splitLinks(text).map((part, index) =>
        part.href ? (
          <a
            key={index}
            href={part.href}
            target="_blank"
            rel="noreferrer noopener"
            onClick={(event) => {
              event.preventDefault();
              openExternal(part.href as string);
            }}
            className="text-accent-primary underline hover:opacity-80"
          >
            {shorten(part.text, 40)}
          </a>
        ) : (
          <span key={index}>{part.text}</span>
        ),
      )}
    </>
  );
}

function MessageImage({ source, onLoad, reportFailure }: { source: string; onLoad: () => void; reportFailure: boolean }) {
  const [failed, setFailed] = useState(false);
  if (failed) {
    return reportFailure ? <p className="text-xs text-text-tertiary">[Image failed to load: {shorten(source, 60)}]</p> : null;
  }
  return (
    <img
      src={source}
      alt="Generated image"
      onLoad={onLoad}
      onError={() => setFailed(true)}
      className="mb-2 max-h-[400px] max-w-full rounded-lg object-contain"
    />
  );
}

export interface MessageImagesProps {
  content: string;
  onLoaded: (source: string) => void;
  /** Say so in place of an image that does not load (the plain entries do). */
  reportFailure?: boolean;
}

export function MessageImages({ content, onLoaded, reportFailure = true }: MessageImagesProps) {
  const sources = imageSources(content);
  if (sources.length === 0) return null;
  return (
    <div className="flex flex-col">
      {sources.map((source) => (
        <MessageImage key={source} source={source} reportFailure={reportFailure} onLoad={() => onLoaded(source)} />
      ))}
    </div>
  );
}

/** A finished transcript entry: its images, then its cleaned text with live links. */
export const MessageBody = memo(function MessageBody({
  content,
  onImageLoaded,
}: {
  content: string;
  onImageLoaded: (source: string) => void;
}) {
  return (
    <>
      <MessageImages content={content} onLoaded={onImageLoaded} />
      <div className="whitespace-pre-wrap break-words">
        <LinkedText text={cleanResponseText(content)} />
      </div>
    </>
  );
});
