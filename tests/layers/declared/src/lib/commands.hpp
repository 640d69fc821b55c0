// Lib's own registration, and a domain named only in comments and text.
#pragma once
namespace zorvs::lib {
// namespace zorvs::voice { void register_commands(CommandRegistry& registry); }
/* namespace zorvs::chat { */
inline const char* kNote = "namespace zorvs::voice { void register_commands(CommandRegistry&); }";
void register_frame_commands(CommandRegistry& registry);
void register_commands(CommandRegistry& registry);
}  // namespace zorvs::lib
