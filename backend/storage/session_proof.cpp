/*
 * Keeps one random proof per user id in a mutex-guarded map and uses it to admit requests that
 * carry no password. Issuing writes the entry, checking compares against it and ending erases it,
 * so a newly issued proof makes the previous one useless. Opening an account looks at the password
 * first: when a non-empty one is given it alone decides, and a valid proof does not rescue a wrong
 * password.
 */
#include "storage/session_proof.hpp"

#include <map>
#include <mutex>

#include <sodium.h>

#include "storage/crypto.hpp"
#include "storage/files.hpp"

namespace zorvs::backend {

namespace {

std::mutex g_mutex;
std::map<std::string, SecretString> g_proofs;

}  // namespace

std::string issue_session_proof(const std::string& user_id) {
    std::string proof = random_hex(32);
    std::lock_guard lock(g_mutex);
    g_proofs[user_id] = SecretString(proof);
    return proof;
}

bool holds_session_proof(const Request& request, const std::string& user_id) {
    const SecretString* given = request.secret("session");
    if (given == nullptr || given->empty()) return false;
    std::lock_guard lock(g_mutex);
    const auto found = g_proofs.find(user_id);
    if (found == g_proofs.end()) return false;
    const std::string& held = found->second.reveal();
    const std::string& text = given->reveal();
    // sodium_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much matched. The size test must come first because held.size() bytes are read from both
    // texts.
    return held.size() == text.size() && sodium_memcmp(held.data(), text.data(), held.size()) == 0;
}

bool end_running_session(const Settings& settings, const Request& request, const std::string& user_id) {
    if (!holds_session_proof(request, user_id)) return false;
    {
        // Taken only after holds_session_proof has released it: one thread cannot lock a
        // std::mutex twice.
        std::lock_guard lock(g_mutex);
        g_proofs.erase(user_id);
    }
    // The key derived at sign-in is kept for a while to spare the next unlock;
    // once the owner signed out it must not outlive the sign-in.
    auto session = open_locked_account(settings, user_id);
    if (session) {
        auto record = read_password_record(*session.value().db, user_id);
        if (record) forget_cached_master_key(record.value().salt);
    }
    return true;
}

bool has_running_session(const std::string& user_id) {
    std::lock_guard lock(g_mutex);
    return g_proofs.count(user_id) != 0;
}

Result<Session> open_account_for(const Settings& settings, const Request& request, const std::string& user_id) {
    const SecretString* password = request.secret("password");
    if (password != nullptr && !password->empty()) return unlock_account(settings, user_id, password);
    if (!holds_session_proof(request, user_id)) return fail(kSignInAgain);
    return open_locked_account(settings, user_id);
}

}  // namespace zorvs::backend
