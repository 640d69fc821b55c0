import { useEffect, useMemo, useRef, useState } from 'react';

// A small built-in set with search words; enough for chat, no package needed.
const EMOJIS: readonly (readonly [string, string])[] = [
  ['😀', 'grinning smile happy'],
  ['😃', 'smiley happy joy'],
  ['😄', 'smile laugh happy'],
  ['😁', 'grin beaming'],
  ['😆', 'laughing squint'],
  ['😅', 'sweat smile relief'],
  ['🤣', 'rofl rolling laughing'],
  ['😂', 'joy tears laughing'],
  ['🙂', 'slight smile'],
  ['🙃', 'upside down silly'],
  ['😉', 'wink'],
  ['😊', 'blush smile'],
  ['😇', 'innocent halo angel'],
  ['🥰', 'love hearts adore'],
  ['😍', 'heart eyes love'],
  ['🤩', 'star struck excited'],
  ['😘', 'kiss blow'],
  ['😋', 'yum tasty'],
  ['😛', 'tongue'],
  ['😜', 'wink tongue crazy'],
  ['🤪', 'zany crazy'],
  ['🤑', 'money rich'],
  ['🤗', 'hug hugging'],
  ['🤭', 'oops giggle'],
  ['🤫', 'shush quiet secret'],
  ['🤔', 'thinking hmm think'],
  ['🤐', 'zipper mouth secret'],
  ['🤨', 'raised eyebrow skeptical'],
  ['😐', 'neutral meh'],
  ['😑', 'expressionless'],
  ['😶', 'no mouth speechless'],
  ['😏', 'smirk'],
  ['😒', 'unamused'],
  ['🙄', 'eye roll'],
  ['😬', 'grimace awkward'],
  ['😌', 'relieved calm'],
  ['😔', 'pensive sad'],
  ['😪', 'sleepy'],
  ['😴', 'sleeping zzz'],
  ['😷', 'mask sick'],
  ['🤒', 'thermometer ill'],
  ['🤯', 'mind blown exploding'],
  ['🥳', 'party celebrate'],
  ['😎', 'cool sunglasses'],
  ['🤓', 'nerd geek'],
  ['🧐', 'monocle inspect'],
  ['😕', 'confused'],
  ['😟', 'worried'],
  ['😮', 'open mouth wow'],
  ['😲', 'astonished shocked'],
  ['😳', 'flushed embarrassed'],
  ['🥺', 'pleading puppy eyes'],
  ['😢', 'cry sad tear'],
  ['😭', 'sob crying'],
  ['😱', 'scream fear'],
  ['😤', 'triumph huff'],
  ['😡', 'angry pout rage'],
  ['🤬', 'cursing swear'],
  ['😈', 'devil smiling'],
  ['💀', 'skull dead'],
  ['🤖', 'robot bot ai'],
  ['👻', 'ghost boo'],
  ['👽', 'alien'],
  ['💩', 'poop'],
  ['🙈', 'see no evil monkey'],
  ['👋', 'wave hello hi bye'],
  ['🤚', 'raised hand'],
  ['✋', 'hand stop'],
  ['👌', 'ok okay perfect'],
  ['✌️', 'victory peace'],
  ['🤞', 'fingers crossed luck'],
  ['🤟', 'love you hand'],
  ['👍', 'thumbs up like yes'],
  ['👎', 'thumbs down dislike no'],
  ['👏', 'clap applause'],
  ['🙌', 'raising hands hooray'],
  ['🙏', 'pray thanks please'],
  ['💪', 'muscle strong flex'],
  ['🧠', 'brain smart'],
  ['👀', 'eyes look'],
  ['❤️', 'red heart love'],
  ['🧡', 'orange heart'],
  ['💛', 'yellow heart'],
  ['💚', 'green heart'],
  ['💙', 'blue heart'],
  ['💜', 'purple heart'],
  ['🖤', 'black heart'],
  ['💔', 'broken heart'],
  ['💯', 'hundred perfect'],
  ['💥', 'boom collision'],
  ['✨', 'sparkles magic'],
  ['⭐', 'star'],
  ['🌟', 'glowing star'],
  ['🔥', 'fire hot lit'],
  ['⚡', 'lightning zap'],
  ['🌈', 'rainbow'],
  ['☀️', 'sun sunny'],
  ['🌙', 'moon night'],
  ['❄️', 'snow cold'],
  ['🌊', 'wave ocean sea'],
  ['🌸', 'blossom flower'],
  ['🌹', 'rose flower'],
  ['🍀', 'clover luck'],
  ['🌵', 'cactus'],
  ['🐶', 'dog puppy'],
  ['🐱', 'cat kitten'],
  ['🦊', 'fox'],
  ['🐻', 'bear'],
  ['🐼', 'panda'],
  ['🦁', 'lion'],
  ['🐸', 'frog'],
  ['🦄', 'unicorn'],
  ['🐝', 'bee'],
  ['🦋', 'butterfly'],
  ['🍕', 'pizza food'],
  ['🍔', 'burger food'],
  ['🍎', 'apple fruit'],
  ['🍰', 'cake'],
  ['☕', 'coffee tea'],
  ['🍺', 'beer drink'],
  ['🎉', 'tada party celebrate'],
  ['🎁', 'gift present'],
  ['🎈', 'balloon'],
  ['🎮', 'game controller play'],
  ['♟️', 'chess pawn'],
  ['🎲', 'dice game'],
  ['🎵', 'music note'],
  ['🎧', 'headphones'],
  ['📚', 'books study'],
  ['✏️', 'pencil write'],
  ['💡', 'idea bulb'],
  ['🔒', 'lock secure'],
  ['🔑', 'key'],
  ['💰', 'money bag'],
  ['🪙', 'coin'],
  ['📈', 'chart up'],
  ['📉', 'chart down'],
  ['🚀', 'rocket launch'],
  ['🌍', 'earth world globe'],
  ['⏰', 'alarm clock time'],
  ['✅', 'check done yes'],
  ['❌', 'cross no wrong'],
  ['❓', 'question'],
  ['❗', 'exclamation'],
  ['⚠️', 'warning'],
  ['🆗', 'ok button'],
];

export interface EmojiPickerProps {
  onPick: (emoji: string) => void;
  onClose: () => void;
}

/** The chat input's emoji chooser; a press outside it closes it. */
export function EmojiPicker({ onPick, onClose }: EmojiPickerProps) {
  const [query, setQuery] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => {
    const words = query.trim().toLowerCase();
    return words === '' ? EMOJIS : EMOJIS.filter(([, names]) => names.includes(words));
  }, [query]);

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [onClose]);

  return (
    <div
      ref={box}
      role="dialog"
      aria-label="Emoji picker"
      className="absolute bottom-full left-0 z-50 mb-2 flex h-[450px] w-[350px] flex-col rounded-xl border border-glass-border bg-bg-secondary p-3 shadow-2xl"
    >
      <input
        autoFocus
        type="search"
        value={query}
        placeholder="Search emoji..."
        onChange={(event) => setQuery(event.target.value)}
        className="mb-2 rounded-lg border border-glass-border bg-bg-tertiary px-3 py-1.5 text-sm text-text-primary outline-none focus:border-accent-primary"
      />
      <div className="grid flex-1 grid-cols-8 content-start gap-1 overflow-y-auto">
        {shown.map(([emoji, names]) => (
          <button
            key={emoji}
            type="button"
            title={names.split(' ')[0]}
            aria-label={emoji}
            onClick={() => onPick(emoji)}
            className="rounded p-1 text-xl hover:bg-bg-tertiary"
          >
            {emoji}
          </button>
        ))}
      </div>
    </div>
  );
}
