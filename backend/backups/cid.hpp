// Content identifiers of IPFS: a body fetched from a gateway is checked
// against the CID it was asked for before anyone opens it, as IPFS clients
// do, so a gateway cannot hand back other bytes (an older backup, say).
//
// Understood: CIDv0 ("Qm…", dag-pb) and CIDv1 in base32 ("b…") or base58btc
// ("z…"), with a sha2-256 multihash over either the raw bytes (codec raw) or a
// UnixFS file (codec dag-pb) built as `ipfs add` builds it: chunks of 256 KiB,
// a balanced tree of at most 174 links a node, leaves raw or UnixFS.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zorvs::backend::cid {

// Succeeds when `body` is the content `cid` names; fails when it is not, or
// when the CID is of a kind that cannot be checked here.
Status verify(const std::string& cid, std::string_view body);

// The same check over a body that comes in pieces, holding one chunk of it at
// most: create, update with each piece in order, finish once.
class Verifier {
public:
    // Fails for a CID of a kind that cannot be checked here.
    static Result<Verifier> create(const std::string& cid);
    Verifier(Verifier&&) noexcept;
    Verifier& operator=(Verifier&&) noexcept;
    ~Verifier();

    void update(std::string_view bytes);
    Status finish();

private:
    Verifier();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zorvs::backend::cid
