// The entry point names every domain.
namespace zorvs::chat {
void register_commands(CommandRegistry& registry);
}
namespace zorvs::voice {
void register_commands(CommandRegistry& registry);
}
int main() {}
