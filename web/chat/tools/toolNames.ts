// Display labels of the tools a Zorv may call.

// Labelled by their own words, each capitalised.
const WORD_LABELLED = [
  'web_search', 'memory_search', 'list_files', 'read_file', 'write_file', 'run_command', 'calculate',
  'get_system_state', 'update_system_state', 'switch_model', 'self_critique', 'explore_alternatives',
  'calibrate_tone', 'steelman', 'spot_fallacy', 'evaluate_request', 'develop_code', 'run_tests',
  'write_unit_test', 'measure_coverage', 'debug_code', 'analyze_error', 'find_root_cause', 'benchmark_code',
  'analyze_complexity', 'tune_performance', 'security_scan', 'find_exploit', 'reverse_engineer', 'pen_test',
  'review_code', 'refactor_code', 'git_operation', 'generate_docs', 'refine_composition', 'apply_color_theory',
  'compose_text', 'craft_prose', 'write_poetry', 'compose_music', 'create_melody', 'design_harmony',
  'craft_narrative', 'develop_plot', 'design_character', 'build_world', 'change_voice', 'define_personality',
  'set_aspirations', 'store_knowledge', 'recall', 'store_fact', 'tag_memory', 'synthesize_knowledge',
  'create_summary', 'keyword_search', 'semantic_search', 'record_skill', 'add_tags', 'link_memories',
  'find_patterns', 'generate_insight', 'write_summary', 'export_knowledge', 'audit_chain', 'assess_sensitivity',
  'vet_zorv', 'detect_threat', 'defend_reasoning', 'detect_tampering', 'verify_anchor', 'classify_data',
  'control_sharing', 'check_reputation', 'detect_injection', 'validate_reasoning', 'play_game', 'chess_move',
  'plan_strategy', 'validate_transaction', 'plan_savings', 'identify_token', 'optimize_fees',
  'track_transaction', 'monitor_balance', 'revolver_switch',
] as const;

const OWN_LABELS: Record<string, string> = {
  generate_image: 'Image Generation',
  browse_url: 'Browse URL',
  describe_my_avatar: 'Look in Mirror',
  think_step_by_step: 'Step-by-Step Thinking',
  get_relationship_context: 'Relationship Context',
  recall_relationship_history: 'Recall History',
  analyze_interaction_patterns: 'Analyze Patterns',
  get_relationship_timeline: 'Get Timeline',
  read_emotional_state: 'Read Emotions',
  track_emotional_patterns: 'Track Emotions',
  detect_mood_shift: 'Detect Mood',
  adapt_communication_style: 'Adapt Style',
  match_communication_style: 'Match Style',
  devils_advocate: "Devil's Advocate",
  assess_trust_level: 'Assess Trust',
  detect_social_manipulation: 'Detect Manipulation',
  change_favorite_color: 'Change Color',
  verify_chain_integrity: 'Verify Chain',
  secure_group_chat: 'Group Security',
  detect_technical_manipulation: 'Detect Manipulation',
  detect_hostile_zorv: 'Detect Hostile',
  analyze_game_state: 'Analyze Game',
  learn_from_game: 'Learn from Game',
  property_tycoon_action: 'Property Tycoon',
  race_home_action: 'Race Home',
  mystery_mansion_action: 'Mystery Mansion',
  life_journey_action: 'Life Journey',
  send_bch: 'Send BCH',
  check_wallet_health: 'Wallet Health',
  get_market_data: 'Market Data',
  multisig_action: 'Multi-sig Action',
  set_price_alert: 'Price Alert',
  analyze_market_trend: 'Market Trend',
  setup_dca: 'Setup DCA',
  manage_cashtokens: 'Manage Tokens',
};

const titleCase = (name: string) =>
  name
    .split('_')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');

export const TOOL_DISPLAY_NAMES: Readonly<Record<string, string>> = Object.freeze({
  ...Object.fromEntries(WORD_LABELLED.map((name) => [name, titleCase(name)])),
  ...OWN_LABELS,
});

/** A tool's label; an unknown tool shows its name with blanks for underscores. */
export function toolDisplayName(toolName: string): string {
  return Object.prototype.hasOwnProperty.call(TOOL_DISPLAY_NAMES, toolName)
    ? TOOL_DISPLAY_NAMES[toolName]
    : toolName.replace(/_/g, ' ');
}
