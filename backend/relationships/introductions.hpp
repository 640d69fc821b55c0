// Introductions, connections and the online list.
#pragma once

#include <string>

#include "core/registry.hpp"
#include "core/request.hpp"
#include "storage/database.hpp"

namespace zorvs::backend::relationships {

// True when the request may change the account: its password was given (and
// checked when the account was opened) or the user signed in recently.
bool may_change(const Settings& settings, const Request& request, const std::string& user_id);

// Introductions this Zorv sent that the other side accepted since: their
// connection and relationship rows on this side.
Status sync_accepted_introductions(const Settings& settings, Database& db, const std::string& user_id,
                                   const std::string& zorv_id);

void add_introduction_commands(CommandRegistry& registry);

}  // namespace zorvs::backend::relationships
