// The test-pages build's hub switch: the end-to-end suite points the panel at
// its fake hub on 127.0.0.1 with
//   window.__zorvsTestHub.configure({ hubHost: '127.0.0.1:PORT' })
// Imported only under __ZORVS_TEST_HOOKS__, so a release build has none of it.
import { configureP2PSettings, p2pSettings, type P2PSettings } from './settings';

export interface TestHubSwitch {
  configure(patch: Partial<P2PSettings>): P2PSettings;
}

export function installTestHubSwitch(target: Window): void {
  const control: TestHubSwitch = {
    configure(patch) {
      configureP2PSettings(patch);
      return { ...p2pSettings() };
    },
  };
  (target as unknown as { __zorvsTestHub?: TestHubSwitch }).__zorvsTestHub = control;
}
