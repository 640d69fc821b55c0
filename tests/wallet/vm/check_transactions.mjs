// Every kind of transaction the backend builds, run through libauth's Bitcoin
// Cash virtual machine (standard rules: scripts, token checks, dust, size)
// with the outputs it spends, plus a fee of at least one satoshi per byte.
//
// usage: node check_transactions.mjs <wallet_tests executable> <web directory>
// The wallet tests run with ZORVS_VM_CASES set; their fake Electrum server
// writes each broadcast it accepted, and the transactions the tests built to
// be refused, to that file.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [executable, web] = process.argv.slice(2);
if (!executable || !web) {
  console.error('usage: node check_transactions.mjs <wallet_tests> <web directory>');
  process.exit(2);
}
const { createVirtualMachineBCH, decodeTransaction, hexToBin, binToHex, sha256, swapEndianness } = await import(
  pathToFileURL(join(web, 'node_modules/@bitauth/libauth/build/index.js')).href
);

const directory = mkdtempSync(join(tmpdir(), 'zorvs-vm-'));
const casesFile = join(directory, 'cases.jsonl');
const filter = [
  'WalletFlow.AnApprovedProposalIsRecordedOnceAndCannotBeApprovedAgain',
  'WalletFlow.ApprovalWithTheStoredKeySendsOnceWhenResent',
  'WalletFlow.OwnerWithdrawalAndSweepAreSignedByTheOwnerAlone',
  'WalletFlow.TwoCovenantCoinsCannotBeSpentTogether',
  'WalletFlow.AmountsAndBalancesOutsideWhatCanExistOrBeRelayedAreRefused',
  'WalletFlow.ASweepOfMoreCoinsThanFitInOneTransactionTakesTheMostValuable',
  'TransferFlow.TheWalletConnectionRoadMovesTheTokenNamesTheDataAndRemovesTheZorv',
  'TransferFlow.TheTokenTravelsWithASmallValueAndTheRestComesBack',
  'TransferFlow.TheRecipientImportsTheZorvWithTheSameChain',
  'LostAnswer.EveryRoadAnswersWhatTheNetworkHoldsAndARetryPaysNothingMore',
  'LostAnswer.AnApprovalThroughTheWalletWhoseRecordNeverCameIsNotPaidTwice',
].join(':');
const run = spawnSync(executable, [`--gtest_filter=${filter}`], {
  env: { ...process.env, ZORVS_VM_CASES: casesFile },
  stdio: ['ignore', 'inherit', 'inherit'],
});
if (run.status !== 0) {
  console.error(`the wallet tests failed (status ${run.status}, signal ${run.signal})`);
  process.exit(1);
}

const vm = createVirtualMachineBCH(true);
const txidOf = (raw) => swapEndianness(binToHex(sha256.hash(sha256.hash(raw))));
const cases = readFileSync(casesFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
rmSync(directory, { recursive: true, force: true });

const LOCATOR_MINT = 'mint carrying its locator output';
const failures = [];
const seen = new Map();
for (const entry of cases) {
  const raw = hexToBin(entry.transaction);
  const transaction = decodeTransaction(raw);
  if (typeof transaction === 'string') {
    failures.push(`${entry.label}: libauth cannot decode it: ${transaction}`);
    continue;
  }
  const sourceOutputs = [];
  let missing = false;
  for (const input of transaction.inputs) {
    const previous = binToHex(input.outpointTransactionHash);
    const source = entry.spent[previous] && decodeTransaction(hexToBin(entry.spent[previous]));
    if (!source || typeof source === 'string' || txidOf(hexToBin(entry.spent[previous])) !== previous ||
        !source.outputs[input.outpointIndex]) {
      missing = true;
      break;
    }
    sourceOutputs.push(source.outputs[input.outpointIndex]);
  }
  if (missing) {
    failures.push(`${entry.label}: an input spends an output the ledger does not hold`);
    continue;
  }
  let verdict = vm.verify({ sourceOutputs, transaction });
  if (verdict === true) {
    const paid = sourceOutputs.reduce((sum, output) => sum + output.valueSatoshis, 0n);
    const sent = transaction.outputs.reduce((sum, output) => sum + output.valueSatoshis, 0n);
    if (paid - sent < BigInt(raw.length)) verdict = `fee ${paid - sent} satoshis for ${raw.length} bytes`;
  }
  // The mint that names its pinned locator carries it in a data output.
  if (verdict === true && entry.label === LOCATOR_MINT && !transaction.outputs.some((output) => output.lockingBytecode[0] === 0x6a)) {
    verdict = 'no data output carries the locator';
  }
  const accepted = verdict === true;
  seen.set(entry.label, (seen.get(entry.label) ?? 0) + 1);
  const detail = `${transaction.inputs.length} inputs, ${transaction.outputs.length} outputs, ${raw.length} bytes`;
  if (accepted !== entry.valid) {
    failures.push(`${entry.label}: ${entry.valid ? 'refused' : 'accepted'} (${detail})${accepted ? '' : `: ${verdict}`}`);
  } else if (!entry.valid && entry.error && !String(verdict).includes(entry.error)) {
    failures.push(`${entry.label}: refused for another reason than "${entry.error}": ${verdict}`);
  } else {
    console.log(`ok ${entry.valid ? 'accepted' : 'refused '} ${entry.label} (${detail})${accepted ? '' : `: ${verdict}`}`);
  }
}

const required = [
  'mint with covenant and owner inputs',
  LOCATOR_MINT,
  'approval through the owner\'s wallet (Zorv and owner path)',
  'approval with the stored key (Zorv and owner path)',
  'owner withdrawal (owner path)',
  'sweep (owner path)',
  'sweep of 600 coins',
  'sweep of the coins the first left',
  'owner withdrawal of 576 satoshis to a P2SH32 address',
  'transfer with its hand-over output (through the wallet)',
  'transfer with its hand-over output (signed here)',
  'transfer of a token coin holding 250,000 satoshis',
  'a third party spends two covenant coins at once',
];
for (const label of required) if (!seen.has(label)) failures.push(`no transaction was checked for: ${label}`);
if (failures.length > 0) {
  console.error(failures.map((line) => `FAIL ${line}`).join('\n'));
  process.exit(1);
}
console.log(`${cases.length} transactions checked`);
