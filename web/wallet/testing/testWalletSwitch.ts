// The test-pages build's wallet switch. The end-to-end suite cannot pair a
// real wallet (no relay, no phone), so it calls
//   window.__zorvsTestWallet.install(seed)
// before "Connect Wallet": from then on the client talks to a FakeSignClient
// holding fakeKey(seed), which approves every pairing, signs every message and
// signs the transactions it is asked to (its own P2PKH inputs and the contract
// inputs that name a redeem script), as a real wallet would.
// `wallet()` hands back that client so a test can read what was asked of it;
// `configure()` points the wallet settings (Electrum servers, the REST push
// endpoint, the explorer) at the suite's loopback fakes.
// Imported only under __ZORVS_TEST_HOOKS__, so a release build has none of it.
import { configureWalletSettings, type WalletSettings } from '../settings';
import { setClientSeams } from '../walletConnectClient';
import { FakeSignClient, fakeFactory, fakeKey } from './fakeWallet';
import { signWalletRequest } from './signer';

type Configurable = Pick<WalletSettings, 'electrumServers' | 'restBroadcastUrl' | 'explorerBase'>;

export interface TestWalletSwitch {
  install(seed: number): { address: string; publicKey: string };
  wallet(): FakeSignClient | null;
  configure(patch: Partial<Configurable>): void;
}

export function installTestWalletSwitch(target: Window): void {
  let installed: FakeSignClient | null = null;
  const control: TestWalletSwitch = {
    install(seed) {
      const key = fakeKey(seed);
      installed = new FakeSignClient({ key, reportKey: true, signTransaction: (params) => signWalletRequest(key, params) });
      // The seam path needs no relay id; only the real client asks for one.
      setClientSeams({ signClientFactory: fakeFactory(installed) });
      return { address: key.address, publicKey: key.publicKey };
    },
    wallet: () => installed,
    configure(patch) {
      const allowed: Partial<Configurable> = {};
      if (Array.isArray(patch.electrumServers)) allowed.electrumServers = patch.electrumServers.map(String);
      if (typeof patch.restBroadcastUrl === 'string') allowed.restBroadcastUrl = patch.restBroadcastUrl;
      if (typeof patch.explorerBase === 'string') allowed.explorerBase = patch.explorerBase;
      configureWalletSettings(allowed);
    },
  };
  (target as unknown as { __zorvsTestWallet?: TestWalletSwitch }).__zorvsTestWallet = control;
}
