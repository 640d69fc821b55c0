/*
 * Keeps the signed-in account and its session proof in one process-wide binding under a mutex. A
 * sign-in reply replaces the binding, and ending the session clears it and tells the backend in a
 * separate task. Command dispatch and path checks consult it to decide whether a call or a folder
 * belongs to the current account.
 */
#include "lib/session.hpp"

#include "bridge/sidecar.hpp"
#include "bridge/text.hpp"
#include "lib/dispatch.hpp"

#include <mutex>

namespace zorvs::lib {
namespace fs = std::filesystem;

namespace {

struct Binding {
    std::optional<SignedIn> user;
    std::string proof;
};

std::mutex g_mutex;
Binding g_binding;
// Not covered by the mutex, so it has to be set before other threads can end a session.
std::function<void()> g_session_end_hook;

}  // namespace

fs::path canonical_or_lexical(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

// Compares whole components, not characters, so /data/ab is not inside /data/a. A path equal to
// the root is not inside it either.
bool strictly_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return p != path.end();
}

// The proof leaves the reply even when sign-in failed. The old binding is dropped before the new
// reply is judged, so a failed or incomplete reply leaves nobody signed in.
void bind_session(nlohmann::json& reply) {
    std::string proof;
    if (reply.is_object()) {
        auto found = reply.find("session_proof");
        if (found != reply.end()) {
            if (found->is_string()) proof = std::move(found->get_ref<std::string&>());
            reply.erase(found);
        }
    }
    std::lock_guard lock(g_mutex);
    // Wiped first, because assigning an empty binding does not promise to clear the old characters
    // from memory.
    bridge::wipe(g_binding.proof);
    g_binding = {};
    if (!reply.is_object() || reply.value("success", false) != true) return;
    const auto user = reply.find("user_id");
    const auto dir = reply.find("data_dir");
    if (user == reply.end() || !user->is_string() || user->get_ref<const std::string&>().empty()) return;
    if (dir == reply.end() || !dir->is_string() || dir->get_ref<const std::string&>().empty()) return;
    g_binding.user = SignedIn{user->get<std::string>(), canonical_or_lexical(dir->get<std::string>())};
    g_binding.proof = std::move(proof);
}

void set_session_end_hook(std::function<void()> hook) { g_session_end_hook = std::move(hook); }

void forget_session() {
    // Runs before the lock is taken and while the binding still stands, so the hook can call
    // signed_in(); under this non-recursive mutex that would deadlock. It runs even when nobody is
    // signed in.
    if (g_session_end_hook) g_session_end_hook();
    std::optional<SignedIn> ended;
    bridge::OwnedSecrets secrets;
    {
        std::lock_guard lock(g_mutex);
        ended = g_binding.user;
        if (ended && !g_binding.proof.empty()) secrets["session"] = g_binding.proof;
        bridge::wipe(g_binding.proof);
        g_binding = {};
    }
    // A repeated call finds no user and sends nothing.
    if (!ended || secrets.empty()) return;
    // The backend revokes the proof and drops the master key it keeps for the
    // account; nothing waits for it, and a backend that is gone holds neither.
    spawn_task([user = ended->user_id, secrets = std::move(secrets)] {
        (void)bridge::sidecar_execute(std::nullopt, "end-session", {user}, secrets, nullptr);
    });
}

std::optional<SignedIn> signed_in() {
    std::lock_guard lock(g_mutex);
    return g_binding.user;
}

std::string session_proof_for(const std::string& user_id) {
    std::lock_guard lock(g_mutex);
    // A proof is handed out only for the bound user; another id gets the empty text.
    if (!g_binding.user || g_binding.user->user_id != user_id) return {};
    return g_binding.proof;
}

std::optional<std::string> refuse_other_account(const shell::Invoke& call, const UserBinding& binding) {
    if (binding.before_sign_in || !call.args.is_object()) return std::nullopt;
    const auto named = call.args.find("userId");
    if (named == call.args.end() || !named->is_string()) return std::nullopt;  // the command's own decoding answers
    const std::string& user_id = named->get_ref<const std::string&>();
    if (user_id == kRestoreUser) return std::nullopt;
    {
        std::lock_guard lock(g_mutex);
        if (g_binding.user && g_binding.user->user_id == user_id) return std::nullopt;
    }
    // With "a" signed in, a call naming "b" is refused unless a listed key holds non-empty text.
    // The password is not verified here, only its presence. With nobody signed in, the same rule
    // applies to every named id except the restore placeholder.
    for (const std::string& key : binding.password_keys) {
        const auto password = call.args.find(key);
        if (password != call.args.end() && password->is_string() && !password->get_ref<const std::string&>().empty())
            return std::nullopt;
    }
    return "Access denied: " + call.command + " names an account other than the signed-in one";
}

// The path must already be canonical, since components are compared as they stand. One matching
// folder is enough; no user or an empty list gives false.
bool inside_signed_in_account(const fs::path& canonical, const std::vector<std::string>& folders) {
    const std::optional<SignedIn> user = signed_in();
    if (!user) return false;
    for (const std::string& folder : folders) {
        if (strictly_inside(canonical, canonical_or_lexical(user->data_dir / folder))) return true;
    }
    return false;
}

}  // namespace zorvs::lib
