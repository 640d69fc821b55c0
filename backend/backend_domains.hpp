// What the backend is made of: every domain's commands, and what one domain
// lends another. The entry point composes them here, the only place that
// names every domain; core only offers the registry.
#pragma once

#include "core/registry.hpp"

namespace zorvs::backend {

// Every command this backend serves.
CommandRegistry build_command_registry();

// Lends the memory chain the conversation layer's work: recall by the model
// server's embeddings, session summaries by the Zorv's model and the preview's
// section on tools and owner; and lets a sign-in warm the memory of the
// account's Zorvs. Once per process, before the first request.
void connect_domains();

}  // namespace zorvs::backend
