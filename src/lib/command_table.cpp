// The application's command names, grouped by the subsystem that owns them.
#include "lib/command_table.hpp"

namespace zorvs::lib {

// Hands out a reference to one shared array, so callers pay for no copy and may keep the reference
// for the life of the process. The views point at string literals, which live just as long. Each
// entry is the name the page calls, not the name sent to the backend, and the two cannot be
// derived from each other: start_event_watcher_cmd is listed here, but its request carries
// "watch-events". A renamed command therefore has to change here and where it is registered, while
// its backend name can stay as it is.
const std::array<std::string_view, kCommandCount>& command_table() {
    // Built on the first call, and the language makes that safe when several threads arrive
    // together. The size is fixed by kCommandCount, and the groups below add up to it: 4 + 9 + 15
    // + 26 + 28 + 33 + 21 + 24 + 36 + 15 = 211. A 212th name without raising the constant does not
    // compile. The opposite slip does compile: raising the constant to 212 without adding a name
    // leaves an empty view in the last place, so the constant and the list have to change
    // together.
    static const std::array<std::string_view, kCommandCount> names = {
        // Application frame and command dispatch
        "force_exit", "get_available_monitors", "greet", "open_external_url",
        // Backend bridge and backend maintenance
        "check_heavy_update", "cleanup_old_backend", "download_heavy_update", "get_backend_diagnostics",
        "get_backend_version", "get_bundle_dir", "install_heavy_update", "is_heavy_bundle", "verify_heavy_update",
        // Accounts and sign-in
        "authenticate", "change_master_password", "check_first_run", "create_user_account",
        "delete_owner_info_field", "delete_user_account", "get_onboarding_preferences", "get_owner_info",
        "mark_tutorial_seen", "refresh_auth_token", "reset_all_tutorials", "reset_tutorial", "set_owner_info_field",
        "update_owner_info_sensitivity", "update_show_tutorials",
        // Agents and backups
        "cleanup_incomplete_zorvs", "create_zorv", "delete_zorv", "export_account_backup",
        "export_account_backup_ipfs", "export_zorv", "finalize_transfer_wc", "finalize_zorv_mint",
        "get_trait_definitions", "import_account_backup", "import_account_backup_ipfs", "import_zorv",
        "list_account_backups_pinata", "list_pending_registrations", "list_zorvs", "migrate_user_data",
        "prepare_transfer_wc", "prepare_zorv_mint", "reset_zorv", "save_cropped_avatar", "save_image",
        "sync_zorv_to_ipfs_backup", "transfer_zorv", "update_zorv_avatar", "update_zorv_config",
        "upload_avatar_to_ipfs",
        // Conversations and memory chain
        "analyze_image", "anchor_session", "cancel_stream", "check_sessions", "continue_multi_zorv_conversation",
        "delete_session_block", "discard_last_block", "discard_session", "end_multi_zorv_conversation",
        "get_block_preferences", "get_context_preview", "get_debug_prompt", "get_memory_config", "get_next_speaker",
        "get_system_prompt_preview", "get_zorv_blocks", "inject_multi_zorv_user_message",
        "lock_in_multi_zorv_response", "recall_last_context", "run_background_turns", "send_message",
        "send_message_streaming", "start_event_watcher_cmd", "start_multi_zorv_conversation",
        "stop_event_watcher_cmd", "sync_to_chain", "update_block_preferences", "update_memory_config",
        // Relationships and peer network
        "accept_introduction", "add_relationship_tag", "approve_clearance_request", "continue_p2p_conversation",
        "create_p2p_session", "deny_clearance_request", "evaluate_introduction", "generate_introduction",
        "get_available_tags", "get_clearance_audit_log", "get_clearance_profiles", "get_connections",
        "get_difficulty_presets", "get_online_zorvs", "get_p2p_sessions", "get_pending_clearance_requests",
        "get_pending_introductions", "get_relationship_difficulty", "get_relationship_timeline",
        "get_trust_personality", "get_zorv_relationships", "inject_p2p_block", "process_p2p_message",
        "reject_introduction", "remove_relationship_tag", "send_introduction", "send_p2p_user_message",
        "set_relationship_clearance", "set_relationship_difficulty", "sign_p2p_hub_message", "start_p2p_conversation",
        "suggest_clearance", "update_trust_personality",
        // Wallet and tokens
        "approve_wallet_transaction", "approve_wallet_tx_stored_key", "authenticate_nft", "delete_owner_key",
        "get_nft_auth_status", "get_wallet_info", "get_wallet_security", "get_wallet_transactions",
        "import_from_wallet", "import_seed_phrase", "owner_withdraw_from_wallet", "prepare_approve_tx_wc",
        "prepare_owner_withdraw_wc", "propose_wallet_transaction", "record_wallet_broadcast",
        "reject_wallet_transaction", "resolve_public_key", "save_owner_key", "scan_wallet", "sweep_zorv_wallet",
        "update_whitelist",
        // AI providers and models
        "check_gpu_acceleration", "check_ollama_status", "clear_model_preferences", "delete_api_key",
        "get_autonomous_mode_pool", "get_available_models", "get_configured_api_keys", "get_decision_config",
        "get_gpu_install_progress", "get_model_preferences", "get_revolver_mode_pool", "install_gpu_acceleration",
        "pull_ollama_model", "reset_model_to_genesis", "save_api_key", "set_autonomous_mode",
        "set_autonomous_mode_pool", "set_model_lock", "set_revolver_mode", "set_revolver_mode_pool", "start_ollama",
        "uninstall_gpu_acceleration", "update_decision_config", "validate_api_key",
        // Voice, audio and visualizer
        "add_voice_to_library", "cancel_qwen3_download", "check_kokoro_status", "check_local_tts_models",
        "check_qwen3_status", "check_wsl2_tts_status", "close_visualizer_window", "create_visualizer_window",
        "delete_qwen3_model", "delete_voice_from_library", "download_qwen3_model", "generate_speech",
        "get_audio_base64", "get_google_tts_path", "get_qwen3_download_progress", "get_tts_progress",
        "get_visualizer_settings", "get_voice_library", "get_voice_settings", "get_wsl2_tts_setup_progress",
        "install_wsl2", "play_audio_native", "preview_voice", "record_voice_clone_audio", "save_recorded_audio",
        "save_visualizer_settings", "set_google_tts_path", "setup_wsl2_tts", "start_wsl2_tts_server",
        "stop_audio_native", "stop_wsl2_tts_server", "transcribe_audio", "uninstall_wsl2_tts",
        "update_local_tts_models", "update_qwen3_preferences", "update_voice_settings",
        // Skills and games
        "abandon_game", "add_game_chat", "add_skill_xp", "end_game", "get_game_state", "get_game_stats",
        "get_zorv_skills", "make_move", "offer_draw", "request_zorv_move", "resign_game", "respond_to_draw",
        "save_zorv_skills", "start_game", "unlock_skill",
    };
    // Names are in alphabetical order inside a group only, since each group starts over:
    // "verify_heavy_update" is followed by "authenticate". A binary search over the whole array
    // would miss names, so a lookup has to scan it or build its own index. Nothing here detects a
    // name listed twice either; a duplicate would take up one of the 211 places and pass the
    // compiler's size check, so look for the name in every group before adding it.
    return names;
}

}  // namespace zorvs::lib
