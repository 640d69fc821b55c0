import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './core/theme/index.css';
import { rootFor } from './app/App';

declare const __ZORVS_TEST_HOOKS__: boolean | undefined;
// The test-pages build only: the end-to-end suite's fake wallet and hub switches.
if (typeof __ZORVS_TEST_HOOKS__ !== 'undefined' && __ZORVS_TEST_HOOKS__ === true) {
  void import('./wallet/testing/testWalletSwitch').then((m) => m.installTestWalletSwitch(window));
  void import('./p2p/testHubSwitch').then((m) => m.installTestHubSwitch(window));
}

const Root = rootFor(window.location.pathname);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
