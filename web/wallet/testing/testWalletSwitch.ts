// The test-pages build's wallet switch. The end-to-end suite cannot pair a
// real wallet (no relay, no phone), so it calls
//   window.__zorvsTestWallet.install(seed)
// before "Connect Wallet": from then on the client talks to a FakeSignClient
// holding fakeKey(seed), which approves every pairing and signs every message.
// `wallet()` hands back that client so a test can read what was asked of it.
// Imported only under __ZORVS_TEST_HOOKS__, so a release build has none of it.
import { setClientSeams } from '../walletConnectClient';
import { FakeSignClient, fakeFactory, fakeKey } from './fakeWallet';

export interface TestWalletSwitch {
  install(seed: number): { address: string; publicKey: string };
  wallet(): FakeSignClient | null;
}

export function installTestWalletSwitch(target: Window): void {
  let installed: FakeSignClient | null = null;
  const control: TestWalletSwitch = {
    install(seed) {
      const key = fakeKey(seed);
      installed = new FakeSignClient({ key, reportKey: true });
      // The seam path needs no relay id; only the real client asks for one.
      setClientSeams({ signClientFactory: fakeFactory(installed) });
      return { address: key.address, publicKey: key.publicKey };
    },
    wallet: () => installed,
  };
  (target as unknown as { __zorvsTestWallet?: TestWalletSwitch }).__zorvsTestWallet = control;
}
