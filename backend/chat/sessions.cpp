// The open session of a Zorv: its commands and its blocks now belong to the
// memory chain (memory/chain_store.hpp); this keeps the older entry point.
#include "chat/sessions.hpp"

#include "core/registry.hpp"
#include "memory/chain_store.hpp"

namespace zorvs::backend {

Status add_session_block(Session& session, const std::string& zorv_id, const std::string& kind,
                         std::string_view content) {
    auto appended = append_session_block(session, zorv_id, kind, nlohmann::json(std::string(content)));
    if (!appended) return fail(appended.error());
    return success();
}

}  // namespace zorvs::backend
