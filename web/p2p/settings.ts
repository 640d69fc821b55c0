// Where the conversation hub lives. No hub is built in: an empty host means
// peer conversations run locally only, without relaying any block.
export interface P2PSettings {
  /** host[:port] of the conversation hub, or '' when none is configured. */
  hubHost: string;
}

const initialHost = (): string => {
  const configured = (import.meta as unknown as { env?: Record<string, string | undefined> }).env?.VITE_ZORVS_HUB_HOST;
  return typeof configured === 'string' ? configured.trim() : '';
};

const settings: P2PSettings = { hubHost: initialHost() };

export function p2pSettings(): Readonly<P2PSettings> {
  return settings;
}

export function configureP2PSettings(patch: Partial<P2PSettings>): void {
  if (typeof patch.hubHost === 'string') settings.hubHost = patch.hubHost.trim();
}
