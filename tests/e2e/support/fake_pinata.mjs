// Pinata on 127.0.0.1 for the end-to-end walks: the API's pinFileToIPFS
// (multipart, with the pinataMetadata part), pinList, unpin and testAuthentication, each only for the
// one token it knows, and a gateway serving /ipfs/<cid> on the same port.
import http from 'node:http';

// CIDs as Pinata makes them for cidVersion 1 (raw leaves, 256 KiB chunks,
// balanced tree), from the IPFS project's own importer.
const modules = new URL('../../../web/node_modules/', import.meta.url);
const { importer } = await import(new URL('ipfs-unixfs-importer/dist/src/index.js', modules));

async function contentId(bytes) {
  let last;
  const blocks = { put: async (cid) => cid };
  for await (const entry of importer([{ content: bytes }], blocks, { cidVersion: 1, rawLeaves: true })) last = entry;
  return last.cid.toString();
}

// The parts of a multipart/form-data body, by name.
function formParts(body, contentType) {
  const parts = {};
  const at = (contentType || '').indexOf('boundary=');
  if (at < 0) return parts;
  const boundary = Buffer.from(`--${contentType.slice(at + 9)}`);
  let start = body.indexOf(boundary);
  while (start >= 0) {
    start += boundary.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const headEnd = body.indexOf('\r\n\r\n', start);
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), boundary]), headEnd);
    if (headEnd < 0 || next < 0) break;
    const name = /name="([^"]*)"/.exec(body.subarray(start, headEnd).toString())?.[1];
    if (name) parts[name] = body.subarray(headEnd + 4, next);
    start = next + 2;
  }
  return parts;
}

export async function startFakePinata(token) {
  const pins = [];
  // The authentication checks that passed, by the header they carried.
  const checks = [];
  // Pins of a kind (the zorvs_backup key value) refused, as an account over its plan's limit would see.
  const refused = new Set();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const answer = (status, body, type = 'application/json') => {
        res.writeHead(status, { 'Content-Type': type });
        res.end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
      };
      const path = new URL(req.url, 'http://127.0.0.1').pathname;
      if (req.method === 'GET' && path.startsWith('/ipfs/')) {
        const pin = pins.find((p) => p.cid === path.slice(6));
        return pin ? answer(200, pin.bytes, 'application/octet-stream') : answer(404, 'not found', 'text/plain');
      }
      if (req.headers.authorization !== `Bearer ${token}`) {
        return answer(401, { error: { reason: 'INVALID_CREDENTIALS', details: 'Invalid API key' } });
      }
      if (req.method === 'POST' && path === '/pinning/pinFileToIPFS') {
        const parts = formParts(Buffer.concat(chunks), req.headers['content-type']);
        if (!parts.file) return answer(400, { error: 'No file' });
        const metadata = JSON.parse(parts.pinataMetadata?.toString() || '{}');
        if (refused.has(metadata.keyvalues?.zorvs_backup)) return answer(403, { error: { reason: 'PAYMENT_REQUIRED', details: 'Pin limit reached' } });
        const cid = await contentId(parts.file);
        const pin = { cid, name: metadata.name || '', keyvalues: metadata.keyvalues || {}, bytes: parts.file, date: new Date().toISOString() };
        pins.push(pin);
        return answer(200, { IpfsHash: cid, PinSize: pin.bytes.length, Timestamp: pin.date });
      }
      if (req.method === 'DELETE' && path.startsWith('/pinning/unpin/')) {
        const at = pins.findIndex((p) => p.cid === path.slice(15));
        if (at < 0) return answer(404, { error: 'Not found' });
        pins.splice(at, 1);
        return answer(200, 'OK', 'text/plain');
      }
      if (req.method === 'GET' && path === '/data/testAuthentication') {
        checks.push(req.headers.authorization);
        return answer(200, { message: 'Congratulations! You are communicating with the Pinata API!' });
      }
      if (req.method === 'GET' && path === '/data/pinList') {
        const rows = pins.map((p) => ({
          id: p.cid, ipfs_pin_hash: p.cid, size: p.bytes.length, date_pinned: p.date, date_unpinned: null,
          metadata: { name: p.name, keyvalues: p.keyvalues },
        }));
        return answer(200, { count: rows.length, rows });
      }
      return answer(404, { error: 'Not found' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, pins, checks, refused, close: () => server.close() };
}
