/*
 * Passes the registry through to a frame registration that leaves it untouched.
 */
#include "lib/commands.hpp"
namespace zorvs::lib {
namespace {
// An unpaired brace in a literal, which must not count when the layer check tracks nesting.
const char brace = '{';
}
void register_frame_commands(CommandRegistry& registry) { (void)registry; }
void register_commands(CommandRegistry& registry) { register_frame_commands(registry); }
}  // namespace zorvs::lib
