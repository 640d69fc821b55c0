// A domain may name another domain's namespace.
namespace zorvs::voice {
void register_commands(CommandRegistry& registry);
}
namespace zorvs::chat {
void register_commands(CommandRegistry& registry) {}
}
