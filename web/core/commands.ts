// The commands the page sends, each with its arguments and its reply, written
// once: `invoke` takes both from here. A command not listed yet keeps the loose
// form, its reply type named at the call site.

/** Most replies: a success flag and, without it, the reason. */
export interface SuccessReply {
  success?: boolean;
  error?: string | null;
}

interface SessionArgs {
  userId: string | null;
  zorvId: string;
  password: string | null;
}

interface MessageArgs extends SessionArgs {
  message: string;
}

export interface ChatReply extends SuccessReply {
  zorv_name?: string | null;
  response?: string | null;
  timestamp?: number | null;
  block_number?: number | null;
  current_model?: string | null;
  current_provider?: string | null;
  streaming?: boolean | null;
}

export interface AnalyzeReply extends SuccessReply {
  description?: string | null;
}

export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

export interface CommandMap {
  'plugin:dialog|open': {
    args: { options: { multiple?: boolean; directory?: boolean; title?: string; filters?: readonly FileFilter[] } };
    /** The chosen path, or paths when several may be chosen; null when cancelled. */
    reply: string | string[] | null;
  };
  'plugin:fs|read_file': { args: { path: string }; reply: number[] };
  send_message: { args: MessageArgs; reply: ChatReply };
  send_message_streaming: { args: MessageArgs; reply: ChatReply };
  analyze_image: { args: SessionArgs & { imageBase64: string; userMessage: string }; reply: AnalyzeReply };
  cancel_stream: { args: SessionArgs & { spokenChars: number }; reply: SuccessReply };
  discard_last_block: { args: SessionArgs; reply: SuccessReply };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandReply<C extends CommandName> = CommandMap[C]['reply'];
