// What the wallet area offers the rest of the front end.
export { walletConnectClient, type WalletSession, type SignResult } from './walletConnectClient';
export {
  WalletConnectProvider,
  useWalletConnect,
  type WalletConnectContextValue,
  type ProviderSession,
  type PublicKeySource,
} from './WalletConnectProvider';
export { WalletConnectPanel, shortenAddress } from './WalletConnectPanel';
export { WalletsTab, type WalletsTabProps } from './WalletsTab';
export { TransactionHistory } from './TransactionHistory';
export { ExplorerLink, explorerUrl, openExternal } from './ExplorerLink';
export { WalletSecurityModal, type WalletSecuritySummary } from './WalletSecurityModal';
export { AgentWalletBox, OwnerKeyControl } from './AgentWalletBox';
export { TotalBalanceBox, ScanWalletDialog, sweepAll, sweepAllMessage } from './DashboardWalletTools';
export {
  scanWallet,
  importCandidates,
  importSummary,
  candidatesOf,
  blocksLabel,
  RESTORE_USER_ID,
  NO_ZORVS_FOUND,
  DONE_PAUSE_MS,
  type WalletZorvInfo,
  type ImportProgress,
  type ImportResult,
} from './scanImport';
export { ImportProgressView, DASHBOARD_SCAN_LABELS, RESTORE_DIALOG_LABELS, SIGN_IN_LABELS } from './ImportProgressView';
export { useWalletCacheStore, type WalletCacheEntry, type WalletTransaction } from './walletCacheStore';
export {
  formatSatsAsBch,
  formatSatsAsBchUnsigned,
  formatSatsCompact,
  formatSatsShortest,
  parseBchAmount,
  copyToClipboard,
  INVALID_AMOUNT,
} from './amounts';
export { publicKeyMatchesAddress } from './chain';
export { configureWalletSettings, walletSettings, type WalletSettings } from './settings';
export {
  useWalletScanImport,
  WalletScanResults,
  type RestoreHost,
  type ScanImportOptions,
  type SignInImport,
  type DialogImport,
} from './useWalletScanImport';
