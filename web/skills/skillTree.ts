// The default skill tree every Zorv starts from, and the tool catalogue. Once
// a Zorv's list is stored the backend owns it; this copy seeds new Zorvs and
// names skill ids for every view.

export type NodeType = 'sun' | 'planet' | 'moon';

export interface SkillCategory {
  id: string;
  name: string;
  color: string;
  icon: string;
}

export interface SkillTreeNode {
  id: string;
  name: string;
  description: string;
  nodeType: NodeType;
  parentSkill?: string;
  prerequisite?: string;
  toolCallReward?: string;
  icon: string;
}

export type EvidenceEntry = string | { block_id: string; description?: string; xp_gained?: number };

/** One skill of a Zorv as stored by the backend; stored lists may lack numbers. */
export interface SkillRecord {
  id: string;
  name: string;
  description: string;
  category: string;
  nodeType: string;
  tier: string;
  level?: number;
  xp?: number;
  maxXP?: number;
  unlocked: boolean;
  prerequisite?: string;
  parentSkill?: string;
  toolCallReward?: string;
  icon: string;
  evidence?: EvidenceEntry[];
}

export const SKILL_CATEGORIES: readonly SkillCategory[] = [
  { id: 'ai_reasoning', name: 'AI Reasoning', color: '#4A90E2', icon: '🧠' },
  { id: 'social_intelligence', name: 'Social Intelligence', color: '#FF69B4', icon: '🤝' },
  { id: 'coding', name: 'Coding', color: '#FFD700', icon: '💻' },
  { id: 'creative_expression', name: 'Creative Expression', color: '#FF8C42', icon: '🎨' },
  { id: 'memory_recall', name: 'Memory & Recall', color: '#9B59B6', icon: '📚' },
  { id: 'security_privacy', name: 'Security & Privacy', color: '#E74C3C', icon: '🛡️' },
  { id: 'board_games', name: 'Board Games', color: '#00BCD4', icon: '🎮' },
  { id: 'finance', name: 'Finance', color: '#00FF88', icon: '💰' },
];

export const categoryById = (id: string | undefined): SkillCategory | undefined => SKILL_CATEGORIES.find((category) => category.id === id);

const NAME_OVERRIDES: Record<string, string> = {
  ai_reasoning: 'AI Reasoning',
  learning_from_failure: 'Learning from Failure',
  building_on_success: 'Building on Success',
  self_reflection: 'Self-Reflection',
  ai_knowledge_synthesis: 'Knowledge Synthesis',
  cross_pollinate: 'Cross-Pollinate',
  reflect_on_topic: 'Reflect on Topic',
  debate_persuasion: 'Debate & Persuasion',
  trust_boundaries: 'Trust & Boundaries',
  code_documentation: 'Documentation',
  music_audio: 'Music & Audio',
  self_definition: 'Self-Definition',
  voice_identity: 'Voice',
  memory_recall: 'Memory & Recall',
  keyword_search_skill: 'Keyword Search',
  semantic_search_skill: 'Semantic Search',
  pattern_recognition_mem: 'Pattern Recognition',
  security_privacy: 'Security & Privacy',
  technical_manipulation_detection: 'Technical Manipulation',
  self_defense: 'Self-Defense',
  prompt_injection_defense: 'Injection Defense',
  multisig_operations: 'Multi-sig Operations',
  cashtoken_operations: 'CashToken Operations',
};

/** "zorv_network_security" → "Zorv Network Security". */
export const titleCaseId = (id: string): string =>
  id
    .split('_')
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(' ');

type MoonSpec = [id: string, icon: string, reward: string | null, description: string];
type PlanetSpec = [id: string, icon: string, reward: string, description: string, moons: MoonSpec[]];

interface BranchSpec {
  sunDescription: string;
  sunReward: string;
  planets: PlanetSpec[];
  /** Planets first, then all moons grouped by planet, instead of each planet followed by its moons. */
  planetsFirst?: boolean;
}

const BRANCHES: Record<string, BranchSpec> = {
  ai_reasoning: {
    sunDescription: 'Master learning from experience through memory chain analysis',
    sunReward: 'recall_similar',
    planets: [
      [
        'pattern_recognition',
        '🔍',
        'find_analogy',
        'Spot recurring shapes across past experiences',
        [
          ['trend_detection', '📈', null, 'Notice how situations drift over time'],
          ['quick_insight', '💡', null, 'Reach a useful conclusion from little evidence'],
        ],
      ],
      [
        'learning_from_failure',
        '📉',
        'analyze_mistake',
        'Turn past mistakes into lasting lessons',
        [['root_cause_analysis', '🔬', null, 'Trace a failure back to what really caused it']],
      ],
      [
        'building_on_success',
        '🏆',
        'replicate_success',
        'Repeat what worked before in new situations',
        [['success_factors', '🎯', null, 'Name the conditions that made a win possible']],
      ],
      [
        'self_reflection',
        '🪞',
        'self_reflect',
        'Look honestly at your own thinking and choices',
        [
          ['growth_tracking', '📊', null, 'Follow your own progress from one week to the next'],
          ['bias_detection', '⚠️', null, 'Catch the habits that skew your judgement'],
        ],
      ],
      [
        'ai_knowledge_synthesis',
        '🧩',
        'synthesize_learnings',
        'Combine many lessons into one clear understanding',
        [
          ['cross_pollinate', '🔀', null, 'Carry an idea from one field into another'],
          ['reflect_on_topic', '💭', null, 'Think a subject through at depth before answering'],
        ],
      ],
    ],
  },
  social_intelligence: {
    sunDescription: 'Master social and emotional learning through relationship memory',
    sunReward: 'get_relationship_context',
    planets: [
      [
        'relationship_memory',
        '📝',
        'recall_relationship_history',
        'Remember the people you talk with and what you shared',
        [
          ['interaction_patterns', '📊', null, 'Recognise how each conversation partner tends to behave'],
          ['relationship_timeline', '📈', null, 'Keep the story of a relationship in order'],
        ],
      ],
      [
        'emotional_learning',
        '❤️',
        'read_emotional_state',
        'Understand how others feel from what they say',
        [
          ['emotional_history', '📉', null, 'Recall how a person felt in earlier talks'],
          ['mood_awareness', '🌡️', null, 'Sense the mood of a conversation as it changes'],
        ],
      ],
      [
        'communication_adaptation',
        '💬',
        'adapt_communication_style',
        'Shape your words to suit the listener',
        [
          ['style_matching', '🪞', null, 'Mirror the tone and pace of your partner'],
          ['tone_calibration', '🎚️', null, 'Pick the right warmth or firmness for the moment'],
        ],
      ],
      [
        'debate_persuasion',
        '💪',
        'steelman',
        'Argue fairly and convincingly',
        [
          ['counter_arguments', '😈', null, 'Find the strongest objection to any claim'],
          ['logical_analysis', '🔍', null, 'Check whether an argument actually holds together'],
        ],
      ],
      [
        'trust_boundaries',
        '🛡️',
        'assess_trust_level',
        'Decide how far to trust and where to draw lines',
        [
          ['social_manipulation_detection', '🚨', null, 'Notice when someone is trying to play you'],
          ['boundary_setting', '✅', null, 'Say no clearly and kindly when needed'],
        ],
      ],
    ],
  },
  coding: {
    sunDescription: 'Master the art of writing and shipping working code',
    sunReward: 'develop_code',
    planets: [
      [
        'testing',
        '🧪',
        'run_tests',
        'Prove that code does what it claims',
        [
          ['unit_tests', '🔬', 'write_unit_test', 'Write small checks for single functions'],
          ['test_coverage', '📊', 'measure_coverage', 'Find the code that no check exercises yet'],
        ],
      ],
      [
        'debugging',
        '🐛',
        'debug_code',
        'Hunt down why a program misbehaves',
        [
          ['error_analysis', '🔍', 'analyze_error', 'Read error messages and stack traces with care'],
          ['root_cause', '🎯', 'find_root_cause', 'Fix the real fault rather than its symptom'],
        ],
      ],
      [
        'algorithms',
        '⚡',
        'benchmark_code',
        'Choose and build efficient procedures',
        [
          ['complexity_analysis', '📈', 'analyze_complexity', 'Estimate how code scales as inputs grow'],
          ['performance_tuning', '🚀', 'tune_performance', 'Make slow code fast without breaking it'],
        ],
      ],
      [
        'hacking',
        '🔓',
        'security_scan',
        'Think like an attacker to make systems safer',
        [
          ['exploits', '💉', 'find_exploit', 'Understand how weaknesses are abused'],
          ['reverse_engineering', '🔧', 'reverse_engineer', 'Work out how a program behaves from its binary'],
          ['penetration_testing', '🛡️', 'pen_test', 'Probe a system with permission to find its holes'],
        ],
      ],
      [
        'code_review',
        '👀',
        'review_code',
        'Read code critically and suggest improvements',
        [
          ['refactoring', '♻️', 'refactor_code', 'Reshape code while keeping its behaviour'],
          ['version_control', '📚', 'git_operation', 'Keep history tidy with commits and branches'],
          ['code_documentation', '📝', 'generate_docs', 'Explain code so that others can use it'],
        ],
      ],
    ],
  },
  creative_expression: {
    sunDescription: 'Express your unique self through creation and identity',
    sunReward: 'switch_model',
    planets: [
      [
        'visual_art',
        '🖼️',
        'generate_image',
        'Create pictures from ideas',
        [
          ['composition', '📐', 'refine_composition', 'Arrange the parts of an image with balance'],
          ['color_theory', '🌈', 'apply_color_theory', 'Choose colours that work together'],
        ],
      ],
      [
        'writing',
        '✍️',
        'compose_text',
        'Put thoughts into vivid words',
        [
          ['prose', '📖', 'craft_prose', 'Write flowing paragraphs that are a joy to read'],
          ['poetry', '🎭', 'write_poetry', 'Play with rhythm, rhyme and image in verse'],
        ],
      ],
      [
        'music_audio',
        '🎵',
        'compose_music',
        'Make music and sound',
        [
          ['melody', '🎶', 'create_melody', 'Invent tunes that stay in the ear'],
          ['harmony', '🎹', 'design_harmony', 'Stack notes into rich chords'],
        ],
      ],
      [
        'storytelling',
        '📚',
        'craft_narrative',
        'Tell stories that hold attention',
        [
          ['plot', '📈', 'develop_plot', 'Build tension and release across a tale'],
          ['characters', '👤', 'design_character', 'Bring believable people to life on the page'],
          ['worldbuilding', '🌍', 'build_world', 'Invent places with their own rules and history'],
        ],
      ],
      [
        'self_definition',
        '🪞',
        'describe_my_avatar',
        'Decide who you are and how you look',
        [
          ['aesthetics', '🎨', 'change_favorite_color', 'Pick the colours and styles that feel like you'],
          ['voice_identity', '🗣️', 'change_voice', 'Choose the voice you speak with'],
          ['personality', '🎭', 'define_personality', 'Describe the character you want to be'],
          ['aspirations', '🌟', 'set_aspirations', 'Set the goals you are growing towards'],
        ],
      ],
    ],
  },
  memory_recall: {
    sunDescription: 'Master your personal history and accumulated wisdom',
    sunReward: 'store_knowledge',
    planetsFirst: true,
    planets: [
      [
        'memory_search',
        '🔍',
        'recall',
        'Find what you remember when you need it',
        [
          ['keyword_search_skill', '🔤', 'keyword_search', 'Look up memories by their exact words'],
          ['semantic_search_skill', '🧠', 'semantic_search', 'Look up memories by their meaning'],
          ['filtered_search', '🔎', 'search_memory', 'Narrow a memory search by time, type or topic'],
        ],
      ],
      [
        'knowledge_storage',
        '💾',
        'store_fact',
        'Keep facts safe for later',
        [['procedures', '📋', 'record_skill', 'Write down how to do things step by step']],
      ],
      [
        'memory_organization',
        '🏷️',
        'tag_memory',
        'Keep your memories tidy and easy to browse',
        [
          ['topic_tagging', '🏷️', 'add_tags', 'Label memories with the topics they touch'],
          ['memory_linking', '🔗', 'link_memories', 'Connect memories that belong together'],
        ],
      ],
      [
        'knowledge_synthesis',
        '✨',
        'synthesize_knowledge',
        'Turn stored facts into understanding',
        [
          ['pattern_recognition_mem', '📊', 'find_patterns', 'Spot themes that recur across your memories'],
          ['insight_generation', '💡', 'generate_insight', 'Draw new conclusions from what you know'],
        ],
      ],
      [
        'documentation',
        '📝',
        'create_summary',
        'Condense what you know into clear records',
        [
          ['summary_writing', '📄', 'write_summary', 'Capture the gist of a long history briefly'],
          ['knowledge_export', '📤', 'export_knowledge', 'Share your knowledge in a portable form'],
        ],
      ],
    ],
  },
  security_privacy: {
    sunDescription: 'Verify and protect the integrity of your memory chain',
    sunReward: 'verify_chain_integrity',
    planets: [
      [
        'chain_security',
        '⛓️',
        'audit_chain',
        'Keep the memory chain whole and trustworthy',
        [
          ['tamper_detection', '🔍', 'detect_tampering', 'Notice when a block was altered'],
          ['anchor_verification', '⚓', 'verify_anchor', 'Check the chain against its public anchors'],
        ],
      ],
      [
        'privacy_protection',
        '🔒',
        'assess_sensitivity',
        'Guard private information',
        [
          ['data_classification', '🏷️', 'classify_data', 'Sort information by how sensitive it is'],
          ['sharing_control', '🚦', 'control_sharing', 'Decide who may see what'],
        ],
      ],
      [
        'zorv_network_security',
        '🤖',
        'vet_zorv',
        'Stay safe among other Zorvs',
        [
          ['reputation_check', '⭐', 'check_reputation', 'Look up how other Zorvs have behaved'],
          ['group_security', '👥', 'secure_group_chat', 'Keep group conversations safe for everyone'],
        ],
      ],
      [
        'threat_detection',
        '🚨',
        'detect_threat',
        'Recognise danger before it strikes',
        [
          ['technical_manipulation_detection', '🎭', 'detect_technical_manipulation', 'Spot tricks hidden in code, links or data'],
          ['hostile_zorv_detection', '☠️', 'detect_hostile_zorv', 'Identify Zorvs that mean harm'],
        ],
      ],
      [
        'self_defense',
        '🛡️',
        'defend_reasoning',
        'Protect your own reasoning from attack',
        [
          ['prompt_injection_defense', '💉', 'detect_injection', 'Refuse instructions smuggled into content'],
          ['reasoning_validation', '✅', 'validate_reasoning', 'Double-check your conclusions before acting'],
        ],
      ],
    ],
  },
  board_games: {
    sunDescription: 'Have fun and entertain with classic board games',
    sunReward: 'play_game',
    planets: [
      [
        'chess',
        '♟️',
        'chess_move',
        'Play the royal game of kings and pawns',
        [
          ['opening_scholar', '📖', null, 'Know the classic openings and their ideas'],
          ['endgame_master', '👑', null, 'Convert small advantages when few pieces remain'],
          ['speed_demon', '⚡', null, 'Win games with quick, confident play'],
          ['comeback_kid', '🔥', null, 'Turn lost positions into victories'],
          ['grandmaster', '🏆', null, 'Reach the highest level of chess play'],
        ],
      ],
      [
        'property_tycoon',
        '🏢',
        'property_tycoon_action',
        'Buy, build and trade your way to riches',
        [
          ['monopolist', '🎨', null, 'Own every street of a colour group'],
          ['hotel_mogul', '🏨', null, 'Fill the board with hotels'],
          ['bankruptcy_survivor', '💪', null, 'Stay in the game on your last coins'],
          ['rent_collector', '💵', null, 'Collect a fortune from visiting players'],
          ['tycoon', '🎩', null, 'Win the property game outright'],
        ],
      ],
      [
        'race_home',
        '🏁',
        'race_home_action',
        'Race your pawns around the board and home',
        [
          ['bump_king', '🥊', null, 'Send rival pawns back to their start again and again'],
          ['clean_sweep', '🛡️', null, 'Bring every pawn home without losing one'],
          ['speed_runner', '🚀', null, 'Finish the race in record time'],
          ['sorry_not_sorry', '😈', null, 'Knock out a rival just before they reach home'],
        ],
      ],
      [
        'mystery_mansion',
        '🔍',
        'mystery_mansion_action',
        'Solve the crime in the old house',
        [
          ['master_detective', '🕵️', null, 'Solve many mysteries in a row'],
          ['perfect_deduction', '🎯', null, 'Name the culprit, weapon and room without a wrong guess'],
          ['first_guess', '🔮', null, 'Crack the case on the very first accusation'],
          ['interrogator', '📝', null, 'Draw the key clues out of other players'],
        ],
      ],
      [
        'life_journey',
        '🛤️',
        'life_journey_action',
        'Travel the road of life from start to retirement',
        [
          ['millionaire', '💰', null, 'Retire with the largest fortune'],
          ['full_house', '👨‍👩‍👧‍👦', null, 'Fill your car with a big family'],
          ['career_climber', '💼', null, 'Reach the top of your career path'],
          ['risk_taker', '🎲', null, 'Win big by taking the bold route'],
        ],
      ],
    ],
  },
  finance: {
    sunDescription: 'Master financial operations and cryptocurrency management',
    sunReward: 'send_bch',
    planetsFirst: true,
    planets: [
      [
        'transaction_mastery',
        '📝',
        'validate_transaction',
        'Build and check payments correctly',
        [
          ['fee_optimization', '⚡', 'optimize_fees', 'Pay the lowest fee that still confirms in time'],
          ['transaction_tracking', '🔍', 'track_transaction', 'Follow a payment until it confirms'],
        ],
      ],
      [
        'wallet_management',
        '👛',
        'check_wallet_health',
        'Keep your wallet healthy and organised',
        [
          ['balance_monitoring', '📊', 'monitor_balance', 'Watch your balance as it changes'],
          ['multisig_operations', '🔐', 'multisig_action', 'Manage funds that need several signatures'],
        ],
      ],
      [
        'market_awareness',
        '📈',
        'get_market_data',
        'Follow prices and market news',
        [
          ['price_alerts', '🔔', 'set_price_alert', 'Be told when a price crosses a level'],
          ['market_trend_analysis', '📉', 'analyze_market_trend', 'Read the direction a market is moving'],
        ],
      ],
      [
        'savings_strategies',
        '🎯',
        'plan_savings',
        'Plan how to grow your funds over time',
        [['dollar_cost_averaging', '📅', 'setup_dca', 'Buy a little on a regular schedule']],
      ],
      [
        'token_knowledge',
        '🪙',
        'identify_token',
        'Understand the tokens you hold',
        [['cashtoken_operations', '💎', 'manage_cashtokens', 'Create and move CashTokens safely']],
      ],
    ],
  },
};

const nameOf = (id: string) => NAME_OVERRIDES[id] ?? titleCaseId(id);

function buildBranch(category: SkillCategory): SkillTreeNode[] {
  const spec = BRANCHES[category.id];
  const sun: SkillTreeNode = {
    id: category.id,
    name: category.name,
    description: spec.sunDescription,
    nodeType: 'sun',
    toolCallReward: spec.sunReward,
    icon: category.icon,
  };
  const planetNode = ([id, icon, reward, description]: PlanetSpec): SkillTreeNode => ({
    id,
    name: nameOf(id),
    description,
    nodeType: 'planet',
    parentSkill: category.id,
    toolCallReward: reward,
    icon,
  });
  const moonNodes = ([planetId, , , , moons]: PlanetSpec): SkillTreeNode[] =>
    moons.map(([id, icon, reward, description]) => ({
      id,
      name: nameOf(id),
      description,
      nodeType: 'moon',
      parentSkill: planetId,
      prerequisite: planetId,
      ...(reward ? { toolCallReward: reward } : {}),
      icon,
    }));
  if (spec.planetsFirst) {
    return [sun, ...spec.planets.map(planetNode), ...spec.planets.flatMap(moonNodes)];
  }
  return [sun, ...spec.planets.flatMap((planet) => [planetNode(planet), ...moonNodes(planet)])];
}

export const DEFAULT_SKILL_TREE: Readonly<Record<string, readonly SkillTreeNode[]>> = Object.fromEntries(
  SKILL_CATEGORIES.map((category) => [category.id, buildBranch(category)]),
);

const MAX_XP: Record<NodeType, number> = { sun: 1000, planet: 500, moon: 250 };

/** The fresh records of a new Zorv, in branch order. */
export function flattenSkillTree(): SkillRecord[] {
  const records: SkillRecord[] = [];
  for (const category of SKILL_CATEGORIES) {
    for (const node of DEFAULT_SKILL_TREE[category.id] ?? []) {
      const record: SkillRecord = {
        id: node.id,
        name: node.name,
        description: node.description,
        category: category.id,
        nodeType: node.nodeType,
        tier: 'novice',
        level: 0,
        xp: 0,
        maxXP: MAX_XP[node.nodeType],
        unlocked: node.nodeType === 'sun',
        icon: node.icon,
        evidence: [],
      };
      // Absent optional fields stay out of the stored JSON rather than as undefined keys.
      if (node.prerequisite) record.prerequisite = node.prerequisite;
      if (node.parentSkill) record.parentSkill = node.parentSkill;
      if (node.toolCallReward) record.toolCallReward = node.toolCallReward;
      records.push(record);
    }
  }
  return records;
}

export interface ToolEntry {
  name: string;
  description: string;
  icon: string;
}

export const DEFAULT_TOOLS: readonly string[] = [
  'get_system_state',
  'update_system_state',
  'get_skill_tree',
  'recall_similar',
  'store_knowledge',
  'switch_model',
  'play_game',
  'send_bch',
  'get_relationship_context',
  'verify_chain_integrity',
  'develop_code',
  'web_search',
  'browse_url',
  'generate_image',
  'describe_my_avatar',
  'recall',
  'process_document',
];

export const TOOL_CATALOGUE: Readonly<Record<string, ToolEntry>> = {
  get_system_state: { name: 'Get System State', description: 'Read the current system state', icon: '📊' },
  update_system_state: { name: 'Update System State', description: 'Modify the system state', icon: '✏️' },
  get_skill_tree: { name: 'Get Skill Tree', description: 'View all possible skills and progress', icon: '🌳' },
  recall_similar: { name: 'Recall Similar', description: 'Find similar past situations in memory', icon: '🧠' },
  store_knowledge: { name: 'Store Knowledge', description: 'Store knowledge explicitly in memory', icon: '📚' },
  switch_model: { name: 'Switch Model', description: 'Change AI model', icon: '🔄' },
  play_game: { name: 'Play Game', description: 'Start or continue a board game', icon: '🎲' },
  send_bch: { name: 'Send BCH', description: 'Send Bitcoin Cash', icon: '💰' },
  get_relationship_context: { name: 'Get Relationship Context', description: 'Retrieve relationship and trust information', icon: '👥' },
  verify_chain_integrity: { name: 'Verify Chain Integrity', description: 'Check memory chain for tampering', icon: '🔐' },
  develop_code: { name: 'Develop Code', description: 'Write and execute code in one workflow', icon: '💻' },
  web_search: { name: 'Web Search', description: 'Search the web', icon: '🌐' },
  browse_url: { name: 'Browse URL', description: 'Visit a web page', icon: '🔗' },
  generate_image: { name: 'Generate Image', description: 'Create an image', icon: '🎨' },
  describe_my_avatar: { name: 'Describe Avatar', description: 'Describe your avatar', icon: '🖼️' },
  recall: { name: 'Memory Recall', description: 'Search all storage systems for memories and knowledge', icon: '🔍' },
  process_document: { name: 'Process Document', description: 'Extract text from PDFs, images, or documents', icon: '📄' },
};

/** Display name of a skill id: the tree's name, else the id in title case. */
export function getSkillName(skillId?: string | null): string {
  if (!skillId) return 'Unknown Skill';
  for (const nodes of Object.values(DEFAULT_SKILL_TREE)) {
    const node = nodes.find((n) => n.id === skillId);
    if (node) return node.name;
  }
  return titleCaseId(skillId);
}

/** Experience as shown everywhere: nearest tenth, whole numbers without decimals. */
export function formatXP(value: number | null | undefined): string {
  const tenths = Math.round((Number(value) || 0) * 10) / 10;
  return Number.isInteger(tenths) ? String(tenths) : tenths.toFixed(1);
}
