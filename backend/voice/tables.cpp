// The voice area's rows: the user's voice library, each Zorv's voice and
// visualizer settings, and the user's speech engine preferences. Nothing here
// is secret (the Google credentials file is named, never read into the
// database).
#include "storage/tables.hpp"

namespace zorvs::backend {

namespace {

// A Zorv's voice and visualizer go with it; a reset keeps how it sounds.
constexpr ZorvRows kPerZorv{.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep};

}  // namespace

const std::vector<TableSchema>& voice_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "voice_library",
         .create = "CREATE TABLE IF NOT EXISTS voice_library (voice_id TEXT PRIMARY KEY, name TEXT NOT NULL,"
                   " voice_type TEXT NOT NULL, language TEXT, design_prompt TEXT, clone_audio_path TEXT,"
                   " clone_audio_text TEXT, created_unix INTEGER NOT NULL)"},
        {.name = "voice_settings",
         .create = "CREATE TABLE IF NOT EXISTS voice_settings (zorv_id TEXT PRIMARY KEY, voice_library_ref TEXT,"
                   " tts_enabled INTEGER NOT NULL DEFAULT 1)",
         .zorv = kPerZorv},
        {.name = "visualizer_settings",
         .create = "CREATE TABLE IF NOT EXISTS visualizer_settings (zorv_id TEXT PRIMARY KEY,"
                   " settings TEXT NOT NULL)",
         .zorv = kPerZorv},
        {.name = "voice_preferences",
         .create = "CREATE TABLE IF NOT EXISTS voice_preferences (key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
    };
    return tables;
}

}  // namespace zorvs::backend
