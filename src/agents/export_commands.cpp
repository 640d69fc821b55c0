// One Zorv out to an encrypted file and back in. The export is addressed by
// the Zorv id alone and the import names no account: the backend finds the
// account the master password opens. The paths are the backend's to judge.
#include "agents/command_groups.hpp"
#include "agents/records.hpp"

namespace zorvs::agents {

void register_export_commands(lib::CommandRegistry& registry) {
    using lib::Forward;
    registry.add("export_zorv", Forward("export-zorv")
                                    .id("zorvId", "zorv_id")
                                    .text("exportPath")
                                    .secret("exportPassword", "export_password")
                                    .secret("masterPassword", "master_password")
                                    .reply_as<ExportZorvResponse>("Failed to parse export-zorv response: "));
    registry.add("import_zorv", Forward("import-zorv")
                                    .text("importPath")
                                    .secret("importPassword", "import_password")
                                    .secret("masterPassword", "master_password")
                                    .reply_as<ImportZorvResponse>("Failed to parse import-zorv response: "));
}

}  // namespace zorvs::agents
