// The whole account out to a file or to IPFS and back in. Every password, the
// wallet's signature and address and the pinning token travel as secrets; the
// master password goes twice, as "password" for the account and as
// "master_password" for the backup's own sealing.
#include "agents/command_groups.hpp"
#include "agents/records.hpp"

namespace zorvs::agents {

namespace {

constexpr std::chrono::seconds kBackupTimeout{300};
constexpr std::chrono::seconds kListingTimeout{30};

lib::Forward& master_password_twice(lib::Forward& forward) {
    return forward.secret("masterPassword", "password").secret("masterPassword", "master_password");
}

}  // namespace

void register_backup_commands(lib::CommandRegistry& registry) {
    using lib::Forward;
    {
        Forward forward("export-account-backup");
        forward.id("userId").text("exportPath").secret("exportPassword", "export_password");
        master_password_twice(forward)
            .optional_secret("walletSig", "wallet_sig")  // a file backup without a signature says so by its absence
            .timeout(kBackupTimeout)
            .reply_as<ExportAccountBackupResponse>("Failed to parse export-account-backup response: ");
        registry.add("export_account_backup", forward);
    }
    {
        Forward forward("export-account-backup-ipfs");
        forward.id("userId").secret("exportPassword", "export_password");
        master_password_twice(forward).secret_or_empty("walletSig", "wallet_sig").timeout(kBackupTimeout);
        registry.add("export_account_backup_ipfs", forward);
    }
    {
        Forward forward("sync-zorv-to-ipfs-backup");
        forward.id("userId").id("zorvId", "zorv_id").secret("exportPassword", "export_password");
        master_password_twice(forward).secret_or_empty("walletSig", "wallet_sig").timeout(kBackupTimeout);
        registry.add("sync_zorv_to_ipfs_backup", forward);
    }
    {
        Forward forward("import-account-backup");
        forward.id("userId").text("importPath").secret("importPassword", "import_password");
        master_password_twice(forward)
            .secret_or_empty("walletSig", "wallet_sig")
            .secret_or_empty("walletAddress", "wallet_address")
            .timeout(kBackupTimeout)
            .reply_as<ImportAccountBackupResponse>("Failed to parse import-account-backup response: ");
        registry.add("import_account_backup", forward);
    }
    {
        Forward forward("import-account-backup-ipfs");
        forward.id("userId").text("ipfsCid").secret("importPassword", "import_password");
        master_password_twice(forward)
            .secret_or_empty("walletSig", "wallet_sig")
            .secret_or_empty("walletAddress", "wallet_address")
            .timeout(kBackupTimeout)
            .reply_as<ImportAccountBackupResponse>("Failed to parse import-account-backup-ipfs response: ");
        registry.add("import_account_backup_ipfs", forward);
    }
    registry.add(
        "list_account_backups_pinata",
        Forward("list-account-backups-pinata").id("userId").secret("pinataJwt", "pinata_jwt").timeout(kListingTimeout));
}

}  // namespace zorvs::agents
