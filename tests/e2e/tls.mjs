// A throwaway certificate for the loopback fakes of outside services, which
// the page reaches over https and wss as it does the real ones. The window
// trusts it through ZORVS_TEST_TRUSTED_CERTIFICATE (automation builds only).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function loopbackCertificate() {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-tls-'));
  const certPath = join(dir, 'cert.pem');
  const keyPath = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyPath, '-out', certPath, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { stdio: 'ignore' });
  return { certPath, keyPath, cert: readFileSync(certPath, 'utf8'), key: readFileSync(keyPath, 'utf8'),
    env: { ZORVS_TEST_TRUSTED_CERTIFICATE: certPath } };
}
