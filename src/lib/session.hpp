// Who is signed in, as the native side knows it: learnt from the sign-in and
// account-creation replies, forgotten at sign-out. Commands naming another
// account's user id are refused before they reach the backend unless they
// carry that account's password, and path commands accept only this
// account's folders.
#pragma once

#include "shell/app.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvs::lib {

struct SignedIn {
    std::string user_id;
    std::filesystem::path data_dir;  // the account's own folder, as the backend named it
};

// The backend's reply to a successful sign-in or creation: its user id, data
// folder and the session proof it issued (taken out of the reply, so the page
// never sees it).
void bind_session(nlohmann::json& reply);
void forget_session();
// What a domain must undo whenever a session ends (sign-out, lock); set once
// at start-up, run on every forget_session().
void set_session_end_hook(std::function<void()> hook);
// The event the page emits when its user signs out or the session locks.
inline constexpr std::string_view kSessionEndedEvent = "session-ended";
std::optional<SignedIn> signed_in();
// The proof the backend issued for the bound user; empty when none.
std::string session_proof_for(const std::string& user_id);

// How a command relates to the signed-in account: a property of its entry.
struct UserBinding {
    // Pre-sign-in flows (first run, account creation, sign-in, data migration)
    // may name any user.
    bool before_sign_in = false;
    // Arguments holding the named account's password: a call carrying one
    // (non-empty) may name another account, the backend checks it.
    std::vector<std::string> password_keys;
};

// The user id placeholder of the sign-in screen's restore flows.
inline constexpr std::string_view kRestoreUser = "_restore";

// Empty when the call may go on; the refusal's text otherwise.
std::optional<std::string> refuse_other_account(const shell::Invoke& call, const UserBinding& binding);

// The path with its links resolved where they exist, else only normalised.
std::filesystem::path canonical_or_lexical(const std::filesystem::path& path);
// Whether `path` lies strictly inside `root` (both canonical).
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// True when `canonical` lies under one of the signed-in account's folders
// named in `folders` (relative to its data folder).
bool inside_signed_in_account(const std::filesystem::path& canonical, const std::vector<std::string>& folders);

}  // namespace zorvs::lib
