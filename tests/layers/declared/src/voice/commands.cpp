/*
 * Defines the voice domain's registration, which leaves the registry as it is.
 */
namespace zorvs::voice {
void register_commands(CommandRegistry& registry) {}
}
