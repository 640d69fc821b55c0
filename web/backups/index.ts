// What the backups area offers the rest of the front end.
export { DashboardBackups, ZorvIpfsBackupDialog, PINATA_REQUIRED_TITLE, type DashboardBackupsProps } from './DashboardBackups';
export { RestoreDialog } from './RestoreDialog';
export { SignInRestoreLinks } from './SignInRestore';
export { BACKUP_KEY_LABEL } from './settings';
export { runIpfsBackup } from './flows';
export { AutoIpfsBackups, type AutoIpfsBackupsProps } from './useAutoIpfsBackup';
