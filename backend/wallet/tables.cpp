// The wallet's tables. A Zorv's wallet and its money records stay through a
// reset (the coins are still there) and go with the Zorv's deletion; owner
// keys belong to an owner address, not to one Zorv.
#include "storage/tables.hpp"

namespace zorvs::backend {

namespace {

constexpr ZorvRows kWalletRows{.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep};

}  // namespace

const std::vector<TableSchema>& wallet_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "zorv_wallets",
         .create = "CREATE TABLE IF NOT EXISTS zorv_wallets (zorv_id TEXT PRIMARY KEY, address TEXT NOT NULL,"
                   " owner_pubkey TEXT NOT NULL, zorv_pubkey TEXT NOT NULL, zorv_key_sealed BLOB NOT NULL,"
                   " created_unix INTEGER NOT NULL)",
         .sealed = {{"zorv_key_sealed", "wallet_key", {"zorv_id"}}},
         .zorv = kWalletRows},
        // state: pending, prepared (handed to the owner's wallet), signed
        // (built here, being broadcast), broadcast, rejected.
        {.name = "wallet_proposals",
         .create = "CREATE TABLE IF NOT EXISTS wallet_proposals (tx_id TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
                   " to_address TEXT NOT NULL, amount INTEGER NOT NULL, memo TEXT NOT NULL, state TEXT NOT NULL,"
                   " txid TEXT, raw_tx TEXT, created_unix INTEGER NOT NULL, updated_unix INTEGER NOT NULL)",
         .zorv = kWalletRows},
        {.name = "wallet_broadcasts",
         .create = "CREATE TABLE IF NOT EXISTS wallet_broadcasts (zorv_id TEXT NOT NULL, txid TEXT NOT NULL,"
                   " to_address TEXT NOT NULL, amount INTEGER NOT NULL, memo TEXT NOT NULL, kind TEXT NOT NULL,"
                   " created_unix INTEGER NOT NULL, PRIMARY KEY (zorv_id, txid))",
         .zorv = kWalletRows},
        // The reply of a money command, kept for a while so that a resent
        // request answers what the first did instead of spending twice.
        {.name = "wallet_operations",
         .create = "CREATE TABLE IF NOT EXISTS wallet_operations (fingerprint TEXT PRIMARY KEY,"
                   " zorv_id TEXT NOT NULL, reply TEXT NOT NULL, created_unix INTEGER NOT NULL)",
         .zorv = kWalletRows},
        // A spend signed here, kept from before its broadcast until the
        // network is known to hold it or to refuse it: asking again for the
        // same intent sends these bytes rather than paying a second time.
        {.name = "wallet_spends",
         .create = "CREATE TABLE IF NOT EXISTS wallet_spends (zorv_id TEXT NOT NULL, intent TEXT NOT NULL,"
                   " txid TEXT NOT NULL, raw_tx TEXT NOT NULL, reply TEXT NOT NULL, created_unix INTEGER NOT NULL,"
                   " PRIMARY KEY (zorv_id, intent))",
         .zorv = kWalletRows},
        {.name = "owner_keys",
         .create = "CREATE TABLE IF NOT EXISTS owner_keys (address TEXT PRIMARY KEY, key_hash TEXT NOT NULL,"
                   " sealed_key BLOB NOT NULL, created_unix INTEGER NOT NULL)",
         .sealed = {{"sealed_key", "owner_key", {"address"}}}},
        {.name = "wallet_whitelists",
         .create = "CREATE TABLE IF NOT EXISTS wallet_whitelists (zorv_id TEXT PRIMARY KEY, addresses TEXT NOT NULL)",
         .zorv = kWalletRows},
        // Transfers of a Zorv to another owner: state pending (prepared, the
        // wallet may sign it) or finished (kept so that a resent finalisation
        // answers as the first did). Kept through the Zorv's removal, so it
        // never travels with the Zorv's data either.
        {.name = "pending_transfers",
         .create = "CREATE TABLE IF NOT EXISTS pending_transfers (pending_id TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
                   " fingerprint TEXT NOT NULL, category_id TEXT NOT NULL, sender_address TEXT NOT NULL,"
                   " recipient_address TEXT NOT NULL, recipient_pubkey TEXT NOT NULL, ipfs_cid TEXT NOT NULL,"
                   " wc_transaction TEXT NOT NULL, state TEXT NOT NULL, txid TEXT, created_unix INTEGER NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::keep, .on_reset = OnReset::keep}},
        // When each transaction of a wallet's history happened: its block's
        // time (block_height > 0) or, until it has one, when it was first seen.
        {.name = "wallet_tx_times",
         .create = "CREATE TABLE IF NOT EXISTS wallet_tx_times (zorv_id TEXT NOT NULL, txid TEXT NOT NULL,"
                   " time_unix INTEGER NOT NULL, block_height INTEGER NOT NULL, PRIMARY KEY (zorv_id, txid))",
         .zorv = kWalletRows},
        // Only a hash of each token is kept: the token itself is the caller's.
        {.name = "nft_auth_tokens",
         .create = "CREATE TABLE IF NOT EXISTS nft_auth_tokens (token_hash TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
                   " expires_unix INTEGER NOT NULL)",
         .zorv = kWalletRows},
    };
    return tables;
}

}  // namespace zorvs::backend
