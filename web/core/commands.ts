// The commands the page sends, each with its arguments and its reply, written
// once: `invoke` takes both from here. What the replies carry is typed here
// too (core imports no domain); the domains import these types from here.
import type { Zorv } from './zorv';

/** Most replies: a success flag and, without it, the reason. */
export interface SuccessReply {
  success?: boolean;
  error?: string | null;
}

interface UserArgs {
  userId: string | null;
}

interface UserSecretArgs extends UserArgs {
  password: string | null;
}

interface ZorvArgs extends UserArgs {
  zorvId: string;
}

interface SessionArgs extends ZorvArgs {
  password: string | null;
}

/** Commands that take the master password only when the account has one unlocked. */
interface OptionalSecret {
  password?: string | null;
}

// ---- Shell and files

export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

export interface AppUpdate {
  rid: number;
  currentVersion: string;
  version: string;
}

export interface MonitorsReply {
  monitors?: { id: number; name: string }[];
}

// ---- Backend updates

export interface BackendDiagnostics {
  os?: string;
  backend_found?: boolean;
  is_executable?: boolean;
  backend_path?: string | null;
  test_run_error?: string | null;
  paths_checked?: string[];
  exe_dir?: string | null;
}

export interface HeavyUpdateInfo {
  available: boolean;
  current_version: string;
  new_version: string | null;
  url: string | null;
  sha256: string | null;
  size: number | null;
  notes: string | null;
}

// ---- Accounts and sign-in

export interface FirstRunReply {
  is_first_run?: boolean;
  legacy_data_dir?: string | null;
  legacy_users?: string[] | null;
}

export interface AccountReply extends SuccessReply {
  user_id?: string | null;
  data_dir?: string | null;
}

export interface PasswordChangeReply extends SuccessReply {
  re_encrypted_count?: number;
}

// ---- Zorvs

export type ZorvCreationArgs = UserSecretArgs & {
  name: string;
  genesisPrompt: string;
  aiProvider: string;
  aiModel: string;
  voiceModel: string;
  ownerPubkey: string;
  encryptGenesis: boolean;
  favoriteColor: string;
  avatarFile: string | null;
  generateAvatar: boolean;
  avatarStyle: string | null;
};

export interface PrepareMintReply {
  pending_id: string;
  zorv_id: string;
  wc_transaction: string;
}

export interface PrepareTransferReply {
  success?: boolean;
  wc_transaction?: string;
  pending_transfer_id?: string;
  error?: string;
}

export interface DeleteZorvReply extends SuccessReply {
  zorv_id?: string | null;
  swept_sats?: number | null;
}

/** The settings update_zorv_config takes; an absent one keeps its value. */
export interface ZorvConfigArgs {
  aiModel?: string;
  voiceModel?: string;
  favoriteColor?: string;
  ttsEnabled?: boolean;
  evaluationModel?: string;
}

// ---- Backups

export interface BackupReply extends SuccessReply {
  zorv_count?: number | null;
  file_path?: string | null;
  ipfs_cid?: string | null;
}

export interface RestoreReply extends SuccessReply {
  imported_count?: number | null;
  skipped_count?: number | null;
  user_id?: string | null;
}

interface RestoreArgs extends UserArgs {
  importPassword: string;
  masterPassword: string | null;
  walletSig: string | null;
  walletAddress: string | null;
}

interface ExportArgs extends UserArgs {
  exportPassword: string;
  masterPassword: string;
  walletSig: string | null;
}

export interface BackupEntry {
  cid: string;
  name: string;
  date?: string | null;
  size_bytes?: number | null;
}

// ---- Conversations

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

export interface ToolCallRecord {
  action_type: string;
  timestamp: number;
  status: string;
  parameters?: unknown;
  result?: unknown;
  speaker_id?: string;
}

export interface ConversationTurn {
  conversation_id: string;
  turn_number: number;
  speaker_id: string;
  speaker_name: string;
  message: string;
  timestamp: number;
  next_speaker_id?: string | null;
  tool_calls?: ToolCallRecord[] | null;
}

export interface GroupStartReply {
  conversation_id?: string;
  first_response?: ConversationTurn | null;
  error?: string;
  traceback?: string;
}

// ---- Memory chain

/** A block as the chat reads it; every field may be missing. */
export interface MemoryBlock {
  block_type?: string;
  timestamp?: number;
  block_number?: number;
  model_used?: string | null;
  input_tokens?: number | null;
  output_tokens?: number | null;
  content?: {
    message_type?: string;
    action_type?: string;
    status?: string;
    parameters?: Record<string, unknown> | null;
    result?: Record<string, unknown> | null;
  } | null;
}

/** One block as get_zorv_blocks lists it; the backend adds fields by block type. */
export interface ChainBlock extends MemoryBlock {
  block_number: number;
  block_type: string;
  [field: string]: unknown;
}

export interface BlocksReply extends SuccessReply {
  session_blocks?: ChainBlock[] | null;
  permanent_blocks?: ChainBlock[] | null;
  /** Whether the blocks' sealed contents were opened. */
  decrypted?: boolean;
}

export interface BlockPreferences {
  individual_auto_anchor: boolean;
  individual_anchor_threshold: number;
  group_auto_anchor: boolean;
  group_anchor_threshold: number;
  auto_sync_ipfs_on_anchor: boolean;
  auto_sync_ipfs_periodic: boolean;
  auto_sync_ipfs_interval: number;
}

/** update_block_preferences' keys, each optional: only what is given changes. */
export interface BlockPreferenceArgs {
  individualAutoAnchor?: boolean;
  individualAnchorThreshold?: number;
  groupAutoAnchor?: boolean;
  groupAnchorThreshold?: number;
  autoSyncIpfsOnAnchor?: boolean;
  autoSyncIpfsPeriodic?: boolean;
  autoSyncIpfsInterval?: number;
}

/** The recall settings the card shows; the backend's copy may hold more keys. */
export interface RecallSettings {
  recall_threshold: number;
  max_recalls: number;
  decay_rate: number;
  semantic_weight: number;
  keyword_weight: number;
  temporal_weight: number;
  relationship_weight: number;
}

export type MemoryConfig = RecallSettings & Record<string, number>;

export interface RecallReply {
  success?: boolean;
  content?: string | null;
  block_type?: string | null;
  timestamp?: string | number | null;
}

export interface PreviewReply extends SuccessReply {
  active_context?: Record<string, unknown>;
  short_term_memory?: Record<string, unknown>;
  content_hash?: string | null;
}

// ---- Relationships

export interface ClearanceProfileData {
  name: string;
  level: number;
  description: string;
  categories: string[];
  fields: string[];
  excluded_fields: string[];
  icon: string;
  color: string;
}

export type ProfileMap = Record<string, ClearanceProfileData>;

export interface Connection {
  commitment: string;
  name: string;
  accepted_at: string;
}

export interface PendingIntroduction {
  relay_id: string;
  from_commitment: string;
  from_name: string;
}

export interface TraitDefinitionData {
  name?: string;
  category?: string;
  description?: string;
  icon?: string;
  color?: string;
  polarity?: string;
  is_warning?: boolean;
}

export interface TimelinePoint {
  timestamp: number;
  trust: number;
  compatibility: number;
}

export interface RelationshipDifficulty {
  difficulty: string;
  description: string;
}

export interface DifficultyPreset {
  name: string;
  description: string;
  min_interactions: { acquaintance: number; friend: number; close_friend: number; best_friend: number };
}

export interface EvaluateReply extends SuccessReply {
  recommendation?: string | null;
  reasoning?: string | null;
  response_message?: string | null;
}

// ---- Peer conversations

/** The peer commands' replies are checked field by field where they are read. */
export interface PeerReply {
  success?: boolean;
  error?: string;
  [field: string]: unknown;
}

interface PeerArgs extends UserSecretArgs {
  localZorvs: string;
  remoteConnections: string;
}

/** What the peer hub needs signed, by the Zorv that speaks to it. */
export interface SignRequest {
  zorvId: string;
  purpose: 'auth' | 'block';
  sessionId: string;
  content: string;
  timestamp: string;
  /** The conversation a block is said in, signed for the receivers besides the hub's signature. */
  conversationId?: string;
}

export interface SignReply {
  success?: boolean;
  commitment?: string;
  public_key?: string;
  signature?: string;
  content_hash?: string;
  conversation_id?: string;
  conversation_signature?: string;
  error?: string;
}

// ---- Wallet and tokens

export interface WalletTransaction {
  txid: string;
  tx_type?: string;
  amount?: number;
  fee?: number;
  counterparty?: string | null;
  counterparty_zorv_name?: string | null;
  memo?: string | null;
  timestamp?: number | string;
  is_confirmed?: boolean;
  confirmations?: number;
  explorer_url?: string;
}

export interface PendingWalletTransaction {
  tx_id: string;
  total_amount: number;
  outputs: { address?: string }[];
  memo?: string | null;
}

export interface WalletInfoReply {
  success?: boolean;
  balance_sats?: number;
  wallet_address?: string;
  owner_pubkey?: string;
  zorv_pubkey?: string;
  pending_transactions?: PendingWalletTransaction[];
  error?: string;
}

export interface WalletSecurityReply {
  success?: boolean;
  addresses_with_keys?: string[];
  whitelists?: Record<string, string[]>;
}

export interface TransactionPageReply {
  success?: boolean;
  transactions?: WalletTransaction[];
  total_count?: number;
  has_more?: boolean;
  error?: string;
}

export interface WalletPrepareReply {
  success?: boolean;
  wc_transaction?: string;
  error?: string;
}

export interface SweepReply {
  success?: boolean;
  txid?: string;
  swept_sats?: number;
  /** Present when the wallet held more coins than one transaction takes: what was left in it. */
  coins_left?: number;
  sats_left?: number;
  message?: string;
  error?: string;
}

export interface OwnerKeyReply {
  success?: boolean;
  error?: string;
}

export interface WalletZorvInfo {
  zorv_id: string;
  zorv_name: string;
  category_id: string;
  ipfs_cid: string;
  chain_length: number;
  sync_timestamp: number;
  already_imported?: boolean | null;
}

export interface ScanReply extends SuccessReply {
  zorvs?: WalletZorvInfo[] | null;
}

interface OwnerKeyArgs extends UserSecretArgs {
  nftAddress: string;
}

interface BroadcastArgs extends SessionArgs {
  txid: string;
  toAddress: string;
  amount: number;
  memo: string;
}

// ---- AI providers and models

export interface ProviderInfo {
  value: string;
  label: string;
}

export interface ModelInfo {
  value: string;
  label: string;
  description?: string | null;
}

export interface AvailableModelsResponse {
  providers: ProviderInfo[];
  models: Record<string, ModelInfo[]>;
  defaults: Record<string, string>;
}

export interface ConfiguredKeysReply {
  providers?: string[];
}

export interface ValidationReply {
  valid?: boolean;
  message?: string;
  /** `checked: false` when the provider did not judge the key. */
  details?: { checked?: boolean } | null;
}

export type DecisionConfig = {
  trust_threshold: number;
  expertise_threshold: number;
  collaboration_threshold: number;
  confidence_threshold: number;
  humility_threshold: number;
  metric_influence: number;
  validation_strictness: number;
  max_antagonism: number;
  max_distrust: number;
  max_betrayal: number;
  enable_auto_temperature: boolean;
  enable_validation_layer: boolean;
  enable_metric_tools: boolean;
  auto_thresholds: boolean;
};

// The backend's copy replaces the defaults whole, so any key may be missing.
export type LoadedDecisionConfig = Partial<DecisionConfig> & Record<string, unknown>;

export interface ModelPreferencesReply {
  success?: boolean;
  model_locked?: boolean;
  locked_to?: string | null;
  revolver_mode?: boolean;
  revolver_mode_pool?: string[] | null;
  autonomous_mode?: boolean;
  autonomous_mode_pool?: string[] | null;
}

export interface OllamaStatus {
  running?: boolean;
  models?: string[];
}

export interface GpuStatus {
  success?: boolean;
  gpu_detected?: boolean;
  gpu_name?: string;
  gpu_vram_gb?: number | null;
  driver_version?: string;
  cuda_available?: boolean;
  torch_version?: string;
  torch_cuda_version?: string;
  upgrade_available?: boolean;
  is_frozen?: boolean;
}

export interface GpuInstallProgress {
  success?: boolean;
  status?: string;
  error?: string;
  phase?: string;
  downloaded_bytes?: number;
  total_bytes?: number;
  speed_mbps?: number;
  eta_seconds?: number;
}

export interface GpuReply {
  success?: boolean;
  install_id?: string;
  error?: string;
}

export interface LocalTtsModels {
  kokoro_installed?: boolean;
  sentence_transformers_installed?: boolean;
  whisper_installed?: boolean;
  [key: string]: unknown;
}

export interface TtsUpdateReply {
  success?: boolean;
  updated?: string[];
  errors?: string[];
}

// ---- Voice

export interface SpeechReply extends SuccessReply {
  audio_path?: string | null;
  total_chunks?: number | null;
  zorv_id?: string | null;
}

export interface PlayReply {
  duration?: number;
  player?: string;
}

export interface AudioFileReply extends SuccessReply {
  audio_path?: string | null;
}

export interface TranscribeReply extends SuccessReply {
  text?: string | null;
  debug?: unknown;
}

/** A voice for a preview or for the library: the keys its kind needs. */
export interface VoiceDesignArgs {
  voiceType: string;
  language?: string | null;
  designPrompt?: string | null;
  cloneAudioPath?: string | null;
  cloneAudioText?: string | null;
  presetVoice?: string | null;
}

export interface VisualizerSettings {
  enabled: boolean;
  waveform_style: number;
  color_theme: string;
  gradient_style: string;
  sensitivity: number;
  animation_smoothness: string;
  audio_offset_ms: number;
  frequency_range: number;
  output_monitor: number;
}

export interface LocalSpeechModelStatus {
  success?: boolean;
  models_downloaded: string[];
  model_variant?: string | null;
}

export interface Wsl2TtsStatus {
  wsl2_installed?: boolean;
  ubuntu_installed?: boolean;
  venv_exists?: boolean;
  pytorch_installed?: boolean;
  qwen_tts_installed?: boolean;
  model_downloaded?: boolean;
  gpu_detected?: boolean;
  setup_complete?: boolean;
  server_running?: boolean;
  server_ready?: boolean;
  gpu_name?: string | null;
  cuda_version?: string | null;
}

export interface Wsl2SetupProgress extends SuccessReply {
  stage?: string;
  stage_name?: string;
  percentage?: number;
  message?: string | null;
}

export interface ActionReply extends SuccessReply {
  message?: string | null;
}

// ---- Skills

export interface SkillsResponse {
  success: boolean;
  zorv_id: string | null;
  skills: unknown[] | null;
  last_updated: string | null;
  summary: unknown;
  error: string | null;
}

// ---- Games

export type Colour = 'white' | 'black';

export interface MoveEntry {
  move_number: number;
  player: string;
  san: string;
  uci: string;
}

export interface PlayerInfo {
  id?: string;
  name?: string;
  type?: string;
}

export interface GameChatMessage {
  sender_type: string;
  sender_id?: string;
  move_number?: number;
  message: string;
}

export interface GameStats {
  elo?: number;
  wins?: number;
  losses?: number;
  draws?: number;
  checkmate_wins?: number;
  total_games?: number;
  total_xp_earned?: number;
}

export interface MoveResult {
  success?: boolean;
  error?: string;
  [field: string]: unknown;
}

export interface DrawOffer {
  offered_by: Colour;
  timestamp: number;
}

export interface GameRecord {
  game_id: string;
  game_type: string;
  fen: string;
  moves: MoveEntry[];
  white_player?: PlayerInfo;
  black_player?: PlayerInfo;
  status: string;
  current_turn: Colour;
  total_moves: number;
  chat_messages: GameChatMessage[];
  start_time?: string;
  your_color?: Colour;
  pending_draw_offer?: DrawOffer | null;
}

export interface ZorvMoveState {
  fen?: string;
  moves?: MoveEntry[];
  total_moves?: number;
  status?: string;
  is_game_over?: boolean;
  is_checkmate?: boolean;
  is_stalemate?: boolean;
  is_draw?: boolean;
  chat_messages?: GameChatMessage[];
  pending_draw_offer?: DrawOffer | null;
}

export type MoveReply = MoveResult & {
  fen?: string;
  move_number?: number;
  game_over?: boolean;
  result?: string;
  termination?: string;
};

export interface StartGameReply {
  success?: boolean;
  game_id?: string;
  fen?: string;
  white_player?: PlayerInfo;
  black_player?: PlayerInfo;
  error?: string;
}

export interface CommandMap {
  // ---- Shell and files
  'plugin:app|version': { args: undefined; reply: string };
  'plugin:dialog|open': {
    args: { options: { multiple?: boolean; directory?: boolean; title?: string; filters?: readonly FileFilter[] } };
    /** The chosen path, or paths when several may be chosen; null when cancelled. */
    reply: string | string[] | null;
  };
  'plugin:dialog|save': {
    args: { options: { title?: string; defaultPath?: string; filters?: readonly FileFilter[] } };
    /** The chosen path; null when cancelled. */
    reply: string | null;
  };
  'plugin:fs|read_file': { args: { path: string }; reply: number[] };
  'plugin:fs|stat': { args: { path: string }; reply: { size?: number } };
  'plugin:fs|write_text_file': { args: { path: string; data: string; options?: { baseDir?: string } }; reply: null };
  'plugin:opener|open_url': { args: { url: string }; reply: null };
  'plugin:shell|open': { args: { path: string }; reply: null };
  'plugin:process|restart': { args: undefined; reply: null };
  'plugin:updater|check': { args: undefined; reply: AppUpdate | null };
  'plugin:updater|download_and_install': { args: { rid: number; onEvent: string }; reply: null };
  open_external_url: { args: { url: string }; reply: null };
  force_exit: { args: undefined; reply: null };
  get_available_monitors: { args: undefined; reply: MonitorsReply };
  get_bundle_dir: { args: undefined; reply: string };

  // ---- Backend updates
  is_heavy_bundle: { args: undefined; reply: boolean };
  get_backend_version: { args: undefined; reply: string };
  get_backend_diagnostics: { args: undefined; reply: BackendDiagnostics };
  check_heavy_update: { args: undefined; reply: HeavyUpdateInfo };
  /** Resolves with the downloaded archive's path. */
  download_heavy_update: { args: { url: string | null }; reply: string };
  verify_heavy_update: { args: { path: string; expectedSha256: string | null }; reply: boolean };
  install_heavy_update: { args: { archivePath: string }; reply: null };

  // ---- Accounts and sign-in
  check_first_run: { args: undefined; reply: FirstRunReply };
  migrate_user_data: { args: UserArgs & { oldDataDir: string }; reply: SuccessReply };
  authenticate: { args: { username: string; password: string }; reply: AccountReply };
  create_user_account: { args: { userId: string; password: string }; reply: AccountReply };
  delete_user_account: { args: UserArgs & OptionalSecret; reply: SuccessReply };
  change_master_password: {
    args: UserArgs & { oldPassword: string; newPassword: string };
    reply: PasswordChangeReply;
  };

  // ---- Zorvs
  list_zorvs: { args: UserSecretArgs; reply: Zorv[] };
  create_zorv: { args: ZorvCreationArgs; reply: Zorv };
  prepare_zorv_mint: { args: ZorvCreationArgs & { userAddress: string }; reply: PrepareMintReply };
  finalize_zorv_mint: { args: UserSecretArgs & { pendingId: string; mintTxid: string }; reply: Zorv };
  update_zorv_config: { args: ZorvArgs & OptionalSecret & ZorvConfigArgs; reply: SuccessReply };
  delete_zorv: { args: SessionArgs & { sweepAddress: string | null }; reply: DeleteZorvReply };
  reset_zorv: { args: SessionArgs; reply: SuccessReply };
  /** Resolves with the saved image's path. */
  save_cropped_avatar: { args: { base64Data: string }; reply: string };
  update_zorv_avatar: { args: ZorvArgs & { avatarPath: string }; reply: SuccessReply & { avatar_local_path?: string | null } };
  save_image: { args: ZorvArgs & { imageUrl: string }; reply: SuccessReply };
  prepare_transfer_wc: {
    args: UserArgs & {
      zorvId: string;
      recipientAddress: string;
      recipientPublicKey: string;
      senderAddress: string;
      masterPassword: string;
    };
    reply: PrepareTransferReply;
  };
  finalize_transfer_wc: {
    args: UserArgs & { pendingTransferId: string; transferTxid: string; masterPassword: string };
    reply: { success?: boolean; recipient_address?: string; error?: string };
  };
  resolve_public_key: { args: UserArgs & { address: string }; reply: { found?: boolean; public_key?: string | null } };

  // ---- Backups
  cleanup_incomplete_zorvs: {
    args: UserArgs & { masterPassword: string };
    reply: { success?: boolean; deleted_count?: number | null };
  };
  export_account_backup: { args: ExportArgs & { exportPath: string }; reply: BackupReply };
  export_account_backup_ipfs: { args: ExportArgs; reply: BackupReply };
  sync_zorv_to_ipfs_backup: { args: ExportArgs & { zorvId: string }; reply: BackupReply };
  import_account_backup: { args: RestoreArgs & { importPath: string }; reply: RestoreReply };
  import_account_backup_ipfs: { args: RestoreArgs & { ipfsCid: string }; reply: RestoreReply };
  list_account_backups_pinata: {
    args: UserArgs & { pinataJwt: string };
    reply: SuccessReply & { backups?: BackupEntry[] | null };
  };

  // ---- Conversations
  send_message: { args: MessageArgs; reply: ChatReply };
  send_message_streaming: { args: MessageArgs; reply: ChatReply };
  analyze_image: { args: SessionArgs & { imageBase64: string; userMessage: string }; reply: AnalyzeReply };
  cancel_stream: { args: SessionArgs & { spokenChars: number }; reply: SuccessReply };
  check_sessions: { args: ZorvArgs; reply: { has_session?: unknown } };
  start_multi_zorv_conversation: {
    args: UserSecretArgs & { zorvIdsStr: string; initialPrompt: string; conversationMode: string };
    reply: GroupStartReply | null;
  };
  continue_multi_zorv_conversation: {
    args: UserSecretArgs & { conversationId: string; skipTools: boolean; participantIds?: string };
    reply: ConversationTurn | null;
  };
  inject_multi_zorv_user_message: {
    args: UserSecretArgs & { conversationId: string; message: string };
    // Where the message stands in the conversation, and the answer held for the next turn.
    reply: SuccessReply & { user_message?: { turn_number?: number }; zorv_response?: ConversationTurn };
  };

  // ---- Memory chain
  anchor_session: { args: SessionArgs; reply: SuccessReply };
  discard_session: { args: SessionArgs; reply: SuccessReply & { current_model?: string | null } };
  discard_last_block: { args: SessionArgs; reply: SuccessReply };
  delete_session_block: {
    args: SessionArgs & { blockNumber: number; timestamp?: number | null };
    reply: SuccessReply;
  };
  recall_last_context: { args: SessionArgs; reply: RecallReply };
  get_zorv_blocks: { args: SessionArgs & { limit?: number; offset?: number }; reply: BlocksReply };
  get_context_preview: { args: SessionArgs; reply: PreviewReply };
  get_block_preferences: { args: UserArgs & OptionalSecret; reply: BlockPreferences };
  update_block_preferences: { args: UserArgs & OptionalSecret & BlockPreferenceArgs; reply: BlockPreferences };
  get_memory_config: { args: UserArgs & OptionalSecret; reply: { success?: boolean; config?: MemoryConfig } };
  update_memory_config: { args: UserArgs & OptionalSecret & { configJson: string }; reply: SuccessReply };
  start_event_watcher_cmd: { args: SessionArgs; reply: SuccessReply };
  stop_event_watcher_cmd: { args: ZorvArgs; reply: SuccessReply };

  // ---- Relationships
  get_zorv_relationships: {
    args: ZorvArgs & OptionalSecret;
    reply: SuccessReply & { relationships?: unknown };
  };
  get_relationship_timeline: {
    args: ZorvArgs & OptionalSecret & { entityId: string };
    reply: { success?: boolean; timeline?: TimelinePoint[] };
  };
  get_clearance_profiles: { args: ZorvArgs; reply: { success?: boolean; profiles?: ProfileMap | null } };
  set_relationship_clearance: {
    args: SessionArgs & { entityId: string; profile: string; fieldGrants?: string[]; fieldDenials?: string[] };
    reply: { success?: boolean };
  };
  get_trait_definitions: {
    args: ZorvArgs;
    reply: { success?: boolean; traits?: Record<string, TraitDefinitionData> | null };
  };
  set_trait_override: {
    args: SessionArgs & { entityId: string; trait: string; visible: boolean };
    reply: { success?: boolean };
  };
  get_connections: { args: ZorvArgs; reply: SuccessReply & { connections?: Connection[] | null } };
  get_pending_introductions: {
    args: SessionArgs;
    reply: { success?: boolean; pending?: PendingIntroduction[] | null };
  };
  get_online_zorvs: { args: UserArgs; reply: { success?: boolean; online?: string[] | null } };
  accept_introduction: { args: SessionArgs & { relayId: string }; reply: SuccessReply };
  reject_introduction: { args: SessionArgs & { relayId: string }; reply: SuccessReply };
  send_introduction: { args: SessionArgs & { toCommitment: string; message: string }; reply: SuccessReply };
  evaluate_introduction: {
    args: SessionArgs & { fromName: string; introMessage: string };
    reply: EvaluateReply;
  };
  generate_introduction: {
    args: SessionArgs & { toCommitment: string; toName: string; toDescription: string };
    reply: { success?: boolean; message?: string | null };
  };
  get_relationship_difficulty: { args: UserArgs; reply: RelationshipDifficulty };
  set_relationship_difficulty: { args: UserArgs & { difficulty: string }; reply: RelationshipDifficulty };
  get_difficulty_presets: { args: undefined; reply: Record<string, DifficultyPreset> };
  get_trust_personality: { args: SessionArgs; reply: { trust_profile?: string | null } };
  update_trust_personality: { args: ZorvArgs & { trustProfile: string }; reply: SuccessReply };

  // ---- Peer conversations
  create_p2p_session: {
    args: SessionArgs & { localZorvs: string; remoteCommitments: string; topic: string };
    reply: PeerReply;
  };
  start_p2p_conversation: { args: PeerArgs & { sessionId: string; initialPrompt: string }; reply: PeerReply };
  continue_p2p_conversation: { args: PeerArgs & { conversationId: string; sessionId: string }; reply: PeerReply };
  send_p2p_user_message: {
    args: PeerArgs & { conversationId: string; sessionId: string; message: string };
    reply: PeerReply;
  };
  inject_p2p_block: {
    args: PeerArgs & { conversationId: string; sessionId: string; blockData: string; fromCommitment: string };
    reply: PeerReply;
  };
  sign_p2p_hub_message: { args: UserSecretArgs & SignRequest; reply: SignReply };

  // ---- Wallet and tokens
  get_wallet_info: { args: SessionArgs; reply: WalletInfoReply };
  get_wallet_security: { args: UserSecretArgs; reply: WalletSecurityReply };
  get_wallet_transactions: { args: SessionArgs & { limit: number; offset: number }; reply: TransactionPageReply };
  prepare_approve_tx_wc: { args: SessionArgs & { txId: string; ownerAddress: string }; reply: WalletPrepareReply };
  prepare_owner_withdraw_wc: {
    args: SessionArgs & { toAddress: string; amount: number; ownerAddress: string };
    reply: WalletPrepareReply;
  };
  record_wallet_broadcast: { args: BroadcastArgs; reply: SuccessReply };
  reject_wallet_transaction: { args: SessionArgs & { txId: string }; reply: SuccessReply };
  sweep_zorv_wallet: { args: SessionArgs & { sweepAddress: string }; reply: SweepReply };
  save_owner_key: { args: OwnerKeyArgs & { ownerWif: string }; reply: OwnerKeyReply };
  import_seed_phrase: { args: OwnerKeyArgs & { seedPhrase: string }; reply: OwnerKeyReply };
  delete_owner_key: { args: OwnerKeyArgs; reply: SuccessReply };
  update_whitelist: { args: SessionArgs & { whitelist: string[] }; reply: SuccessReply };
  scan_wallet: { args: UserArgs & { walletAddress: string }; reply: ScanReply };
  import_from_wallet: {
    // importPassword: at sign-in, the master password the account had at the mint.
    args: UserSecretArgs & { walletWif: string; categoryId: string; importPassword?: string };
    reply: SuccessReply & { zorv_id?: string | null; user_id?: string | null };
  };

  // ---- AI providers and models
  get_available_models: { args: undefined; reply: AvailableModelsResponse };
  get_configured_api_keys: { args: UserSecretArgs; reply: ConfiguredKeysReply };
  save_api_key: { args: UserSecretArgs & { provider: string; apiKey: string }; reply: SuccessReply };
  delete_api_key: { args: UserSecretArgs & { provider: string }; reply: SuccessReply };
  validate_api_key: { args: UserArgs & OptionalSecret & { provider: string; apiKey: string }; reply: ValidationReply };
  get_model_preferences: { args: SessionArgs; reply: ModelPreferencesReply };
  set_model_lock: { args: SessionArgs & { locked: boolean; modelName: string | null }; reply: SuccessReply };
  set_revolver_mode: { args: SessionArgs & { enabled: boolean }; reply: SuccessReply };
  set_autonomous_mode: { args: SessionArgs & { enabled: boolean }; reply: SuccessReply };
  set_revolver_mode_pool: { args: SessionArgs & { pool: string[] }; reply: SuccessReply };
  set_autonomous_mode_pool: { args: SessionArgs & { pool: string[] }; reply: SuccessReply };
  get_decision_config: { args: UserArgs; reply: { success?: boolean; config?: LoadedDecisionConfig } };
  update_decision_config: { args: UserArgs & { configJson: string }; reply: SuccessReply };
  check_ollama_status: { args: undefined; reply: OllamaStatus };
  start_ollama: { args: undefined; reply: SuccessReply };
  pull_ollama_model: { args: { modelName: string }; reply: SuccessReply };
  check_gpu_acceleration: { args: UserArgs; reply: GpuStatus };
  get_gpu_install_progress: { args: UserArgs & { installId: string }; reply: GpuInstallProgress };
  install_gpu_acceleration: { args: UserArgs; reply: GpuReply };
  uninstall_gpu_acceleration: { args: UserArgs; reply: GpuReply };
  check_local_tts_models: { args: UserArgs; reply: LocalTtsModels };
  update_local_tts_models: { args: UserArgs; reply: TtsUpdateReply };

  // ---- Voice
  generate_speech: { args: SessionArgs & { text: string }; reply: SpeechReply };
  play_audio_native: { args: { filePath: string }; reply: PlayReply };
  stop_audio_native: { args: undefined; reply: null };
  /** Resolves with the file as a data URL. */
  get_audio_base64: { args: { filePath: string }; reply: string };
  save_recorded_audio: { args: UserArgs & { audioData: number[] }; reply: AudioFileReply };
  /** `discard`: the recogniser's own utterance, removed once transcribed; a form's sample stays. */
  transcribe_audio: { args: UserArgs & { audioPath: string; discard?: boolean }; reply: TranscribeReply };
  get_voice_settings: { args: SessionArgs; reply: SuccessReply };
  get_voice_library: { args: UserArgs; reply: { success?: boolean; voice_library?: unknown } };
  preview_voice: { args: UserArgs & VoiceDesignArgs & { text: string }; reply: AudioFileReply };
  add_voice_to_library: { args: UserArgs & VoiceDesignArgs & { name: string }; reply: SuccessReply };
  delete_voice_from_library: { args: UserArgs & { voiceId: string }; reply: SuccessReply };
  get_google_tts_path: { args: UserArgs; reply: { path?: string | null } };
  set_google_tts_path: { args: UserArgs & { path: string }; reply: SuccessReply & { path?: string | null } };
  get_visualizer_settings: { args: SessionArgs; reply: Partial<VisualizerSettings> };
  save_visualizer_settings: { args: SessionArgs & { settings: string }; reply: SuccessReply };
  create_visualizer_window: { args: { monitorIndex: number }; reply: SuccessReply };
  close_visualizer_window: { args: undefined; reply: SuccessReply };
  check_qwen3_status: { args: UserArgs; reply: LocalSpeechModelStatus };
  download_qwen3_model: {
    args: UserArgs & { modelName: string };
    reply: SuccessReply & { download_id?: unknown };
  };
  get_qwen3_download_progress: { args: UserArgs & { downloadId: string }; reply: Record<string, unknown> };
  delete_qwen3_model: { args: UserArgs & { modelName: string }; reply: SuccessReply };
  update_qwen3_preferences: { args: UserArgs & { modelVariant: string }; reply: SuccessReply };
  check_wsl2_tts_status: { args: UserArgs; reply: Wsl2TtsStatus };
  get_wsl2_tts_setup_progress: { args: UserArgs; reply: Wsl2SetupProgress };
  setup_wsl2_tts: { args: UserArgs; reply: ActionReply };
  start_wsl2_tts_server: { args: UserArgs; reply: ActionReply };
  stop_wsl2_tts_server: { args: UserArgs; reply: ActionReply };
  uninstall_wsl2_tts: { args: UserArgs; reply: ActionReply };
  install_wsl2: { args: undefined; reply: ActionReply };

  // ---- Skills
  get_zorv_skills: { args: ZorvArgs; reply: SkillsResponse };
  save_zorv_skills: { args: ZorvArgs & { skillsJson: string }; reply: SkillsResponse };
  unlock_skill: { args: ZorvArgs & { skillId: string }; reply: SuccessReply };

  // ---- Games
  start_game: {
    args: SessionArgs & { gameType: string; opponentType: string; opponentId: string | null; zorvColor: string };
    reply: StartGameReply;
  };
  get_game_state: { args: SessionArgs; reply: { success?: boolean; has_active_game?: boolean; game?: GameRecord } };
  get_game_stats: { args: SessionArgs & { gameType: string }; reply: { success?: boolean; stats?: GameStats } };
  make_move: { args: SessionArgs & { chessMove: string; playerType: string }; reply: MoveReply };
  request_zorv_move: { args: SessionArgs; reply: { success?: boolean; game_state?: ZorvMoveState } };
  add_game_chat: {
    args: SessionArgs & { message: string; senderType: string };
    reply: { success?: boolean; game_state?: { chat_messages?: GameChatMessage[] } };
  };
  offer_draw: {
    args: SessionArgs & { offeringPlayer: string };
    reply: { success?: boolean; pending_draw_offer?: DrawOffer | null };
  };
  respond_to_draw: { args: SessionArgs & { accepting: boolean; respondingPlayer: string }; reply: { success?: boolean } };
  resign_game: { args: SessionArgs & { resigningPlayer: string }; reply: { success?: boolean } };
  end_game: { args: SessionArgs & { result: string; termination: string }; reply: SuccessReply };
  abandon_game: { args: SessionArgs; reply: SuccessReply };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandReply<C extends CommandName> = CommandMap[C]['reply'];
/** The commands that take no arguments. */
export type BareCommand = { [C in CommandName]: CommandArgs<C> extends undefined ? C : never }[CommandName];
/** `invoke` as code that is handed it sees it: a command with its arguments. */
export type Invoke = <C extends CommandName>(command: C, args: CommandArgs<C>) => Promise<CommandReply<C>>;
