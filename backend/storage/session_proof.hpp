// The proof that an account is signed in on the running native session. It is
// issued at sign-in and account creation, handed to the native side in the
// reply, and held only in this process's memory: it does not outlive the
// process, and a new sign-in replaces it. A change to an account's data needs
// its password or this proof, never a file that outlives the sign-out.
#pragma once

#include <string>

#include "core/request.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// The text the native side sends back as the secret "session".
std::string issue_session_proof(const std::string& user_id);
// Whether the request carries the proof issued for this account.
bool holds_session_proof(const Request& request, const std::string& user_id);
// Ends the account's running sign-in when the request holds its proof: the
// proof is revoked and the master key kept for it is dropped. False otherwise.
bool end_running_session(const Settings& settings, const Request& request, const std::string& user_id);
// Whether this account holds a proof in this process (its owner is signed in here).
bool has_running_session(const std::string& user_id);

inline constexpr const char* kSignInAgain =
    "Sign in again: this account's data needs its password or its running sign-in";

// The account, opened for a request that reads or changes its data: with its
// password (checked, the key unlocked) when one is given, otherwise without
// its key when the request holds the account's session proof.
Result<Session> open_account_for(const Settings& settings, const Request& request, const std::string& user_id);

}  // namespace zorvs::backend
