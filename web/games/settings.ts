// Addresses the Games tab opens; settings, kept in one place.

/** Host of the IPFS gateway that serves the Zorvs' avatar pictures under /ipfs/. */
export const IPFS_GATEWAY = 'https://gateway.pinata.cloud';
