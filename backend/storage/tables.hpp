// Each domain's tables, declared beside its handlers (<domain>/tables.cpp).
// Storage lists them here by name only, as core lists the domains' commands.
#pragma once

#include <vector>

#include "storage/schema.hpp"

namespace zorvs::backend {

const std::vector<TableSchema>& account_tables();
const std::vector<TableSchema>& api_key_tables();
const std::vector<TableSchema>& zorv_tables();
const std::vector<TableSchema>& chat_tables();
const std::vector<TableSchema>& model_tables();
const std::vector<TableSchema>& memory_tables();
const std::vector<TableSchema>& voice_tables();
const std::vector<TableSchema>& relationship_tables();
const std::vector<TableSchema>& skill_tables();
const std::vector<TableSchema>& game_tables();
const std::vector<TableSchema>& wallet_tables();
const std::vector<TableSchema>& p2p_tables();

}  // namespace zorvs::backend
