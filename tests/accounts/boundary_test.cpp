// One account cannot reach another: from a session signed in as one account,
// every command family aimed at another account's ids is refused through the
// real dispatcher, bridge and backend, and leaves that account's files as they
// were; signed in as the owner (or with the owner's password) the same calls
// pass the boundary.
#include "support.hpp"

#include "bridge/sidecar.hpp"
#include "app_domains.hpp"
#include "lib/dispatch.hpp"
#include "lib/session.hpp"
#include "storage/files.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <thread>

namespace zorvs::accounts::test {
namespace {

using nlohmann::json;

// Plays two accounts, alice and bob, against each other by sending commands through the dispatcher
// and reading the replies as text. The signed-in account is state shared by the whole process:
// data_dir_of signs in as a side effect, so the order of those calls decides whose session the
// next commands run under. failure_text turns a reply into its error or an empty string, and
// refused_by_boundary tells a refusal at the account boundary from other failures. Later tests
// cover signing out, export targets and file modes.
constexpr const char* kAlice = "alice";
constexpr const char* kAlicePassword = "alice-pass-1";
constexpr const char* kBob = "bob";
constexpr const char* kBobPassword = "bob-pass-1";

// A WAV header with no samples: enough for the audio commands to read.
std::string tiny_wav() {
    std::string wav = "RIFF";
    // Lowest byte first, as WAV wants it: 16000 is 0x3E80 and becomes 80 3E 00 00.
    const auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto le16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xff));
        wav.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the fmt chunk and 8 of the data
    // header make 36, for a file of 44 bytes.
    le32(36);
    wav += "WAVEfmt ";
    // The fmt chunk of 16 bytes: PCM, one channel, 16000 samples a second, 32000 bytes a second
    // (16000 times 2), 2 bytes a frame, 16 bits a sample. The comma operator keeps the writes in
    // this order.
    le32(16), le16(1), le16(1), le32(16000), le32(32000), le16(2), le16(16);
    wav += "data";
    le32(0);
    return wav;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of an account but its databases (whose pages SQLite may
// rewrite on a mere open): name and content.
std::map<std::string, std::string> files_of(const fs::path& account) {
    // Keys are paths relative to the account and the map sorts them, so two snapshots compare
    // equal whatever order the directory walk takes.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(account)) {
        const std::string name = entry.path().filename().string();
        // The match is anywhere in the name, so side files such as x.sqlite-wal are left out along
        // with the database itself.
        if (!entry.is_regular_file() || name.find(".sqlite") != std::string::npos ||
            name.find(".db") != std::string::npos)
            continue;
        files[entry.path().lexically_relative(account).string()] = read_file(entry.path());
    }
    return files;
}

class AccountBoundary : public BackendTest {
protected:
    // Through the dispatcher, as the page's invoke arrives.
    Reply dispatch(const std::string& command, json args) {
        // The answer may arrive on another thread, and the resolver holds references to these
        // locals. The wait at the end keeps them alive until it has been called.
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<std::string> answer;
        shell::Invoke invoke{command, std::move(args), "main", shell::Resolver([&](std::string text) {
                                 std::lock_guard lock(mutex);
                                 answer = std::move(text);
                                 // Notified while the lock is held, so the waiting side cannot
                                 // return and destroy the condition variable before this call is
                                 // done.
                                 answered.notify_all();
                             })};
        // Built on the first call and then shared by the tests of this process; what belongs to
        // one test comes in through app_.
        static const lib::Dispatcher dispatcher(all_commands());
        EXPECT_TRUE(dispatcher.dispatch(invoke, app_)) << command;
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return answer.has_value(); });
        return zorvs::test::read_reply(*answer);
    }

    fs::path data_dir_of(const std::string& user, const std::string& password) {
        // This also moves the process's session to the given user, so a call made only for the
        // path still changes who is signed in.
        Reply reply = dispatch("authenticate", {{"username", user}, {"password", password}});
        EXPECT_TRUE(reply.ok) << reply.error;
        return fs::path(reply.value.value("data_dir", std::string()));
    }
};

// What a refusal or failure looks like whether it is a rejection or a record.
std::string failure_text(const Reply& reply) {
    // An empty result means success. A record without a success field counts as success too,
    // because many replies are plain data.
    if (!reply.ok) return reply.error;
    if (reply.value.is_object() && reply.value.value("success", true) == false)
        return reply.value.value("error", std::string("success false"));
    return {};
}

bool refused_by_boundary(const std::string& text) {
    // Only these phrases count as the boundary speaking. A command that passes it and then fails
    // for another reason, such as an unreachable image address, is not taken for a refusal.
    for (const char* sign : {"Access denied", "Sign in again", "Invalid password", "Audio file is outside"}) {
        if (text.find(sign) != std::string::npos) return true;
    }
    return false;
}

TEST_F(AccountBoundary, EveryFamilyAimedAtAnotherAccountIsRefusedAndTheOwnerPasses) {
    start_backend();
    ASSERT_TRUE(dispatch("create_user_account", {{"userId", kBob}, {"password", kBobPassword}}).ok);
    Reply made = dispatch("create_zorv", zorv_arguments(kBob, kBobPassword));
    ASSERT_TRUE(made.ok) << made.error;
    const std::string zorv = made.value.at("zorv_id").get<std::string>();
    ASSERT_TRUE(dispatch("create_user_account", {{"userId", kAlice}, {"password", kAlicePassword}}).ok);
    const fs::path bob = data_dir_of(kBob, kBobPassword);
    const fs::path alice = data_dir_of(kAlice, kAlicePassword);  // signed in as alice from here
    ASSERT_FALSE(bob.empty());
    const fs::path reply_wav = bob / "audio" / "speech" / "reply_chunk_0.wav";
    const fs::path sample = bob / "audio" / "voices" / "sample_1_ab.wav";
    // The audio files really exist in bob's folder, so a refusal of the audio commands cannot be
    // put down to a missing file.
    write_file(reply_wav, tiny_wav());
    write_file(sample, tiny_wav());
    const fs::path export_target = root() / "exports" / "bob.zorv-backup";
    // The folder is made beforehand, so that the missing export after alice's run is not merely
    // due to a missing parent.
    fs::create_directories(export_target.parent_path());

    // {command, arguments}; "$password" stands for the password of the case's run.
    struct Case {
        const char* command;
        json args;
    };
    const json ids = {{"userId", kBob}, {"zorvId", zorv}};
    // Starts from bob's ids and adds the extra keys; a key present in both takes the extra value.
    const auto with = [&](json extra) {
        json args = ids;
        args.update(extra);
        return args;
    };
    // Some cases name only a file path, some only bob's ids, and some carry a password as well, so
    // both the session check and the password check are met.
    const std::vector<Case> cases = {
        {"get_audio_base64", {{"filePath", reply_wav.string()}}},
        {"play_audio_native", {{"filePath", reply_wav.string()}}},
        {"transcribe_audio", {{"userId", kBob}, {"audioPath", sample.string()}}},
        {"get_voice_library", {{"userId", kBob}}},
        {"get_voice_settings", with({{"password", "$password"}})},
        {"set_google_tts_path", {{"userId", kBob}, {"path", (alice / "x").string()}}},
        {"record_voice_clone_audio", {{"userId", kBob}, {"durationSeconds", 1}}},
        {"update_qwen3_preferences", {{"userId", kBob}}},
        {"update_zorv_avatar", with({{"avatarPath", "/tmp/zorvs_avatars/none.png"}})},
        {"save_image", with({{"imageUrl", "http://127.0.0.1:9/x.png"}})},
        {"reset_model_to_genesis", ids},
        {"clear_model_preferences", ids},
        {"mark_tutorial_seen", {{"userId", kBob}, {"tabName", "chat"}}},
        {"reset_all_tutorials", {{"userId", kBob}}},
        {"get_zorv_relationships", ids},
        {"get_connections", ids},
        {"get_clearance_audit_log", with({{"password", "$password"}})},
        {"set_relationship_clearance",
         with({{"entityId", "peer-1"}, {"profile", "family"}, {"password", "$password"}})},
        {"update_trust_personality", with({{"trustProfile", "social"}})},
        {"send_introduction", with({{"toCommitment", "c"}, {"message", "hi"}, {"password", "$password"}})},
        {"get_zorv_skills", ids},
        {"export_account_backup",
         {{"userId", kBob},
          {"exportPath", export_target.string()},
          {"exportPassword", "export-pass-1"},
          {"masterPassword", "$password"},
          {"walletSig", nullptr}}},
    };
    const auto run = [&](const Case& c, const std::string& password) {
        // Works on a copy, because the placeholder must still be there for the second run. Only
        // top-level values are replaced: masterPassword becomes alice-pass-1 in the first run and
        // bob-pass-1 in the second.
        json args = c.args;
        for (auto& [key, value] : args.items()) {
            if (value == "$password") value = password;
        }
        // Reset for each case, so that a rate limit does not answer in place of the boundary.
        bridge::reset_rate_limiter_for_testing();
        return dispatch(c.command, args);
    };

    // Signed in as alice, with no password or with alice's own.
    const auto before = files_of(bob);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Reply reply = run(c, kAlicePassword);
        const std::string text = failure_text(reply);
        // An empty text means the command went through, so the whole reply is printed instead.
        EXPECT_TRUE(refused_by_boundary(text)) << (text.empty() ? reply.text : text);
    }
    // Compared before the owner's run, whose commands are allowed to change these files.
    EXPECT_EQ(files_of(bob), before);
    EXPECT_FALSE(fs::exists(export_target));

    // Signed in as bob, the owner: nothing is refused at the boundary.
    ASSERT_FALSE(data_dir_of(kBob, kBobPassword).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string text = failure_text(run(c, kBobPassword));
        EXPECT_FALSE(refused_by_boundary(text)) << text;
    }
    // The same export that left nothing behind under alice is written for the owner, so its
    // absence earlier was the refusal at work.
    EXPECT_TRUE(fs::exists(export_target));
}

TEST_F(AccountBoundary, ThePasswordOfTheNamedAccountOpensItFromAnotherSession) {
    start_backend();
    ASSERT_TRUE(dispatch("create_user_account", {{"userId", kBob}, {"password", kBobPassword}}).ok);
    Reply made = dispatch("create_zorv", zorv_arguments(kBob, kBobPassword));
    ASSERT_TRUE(made.ok) << made.error;
    // Alice's account is made last, because the final case below needs a session that is not
    // bob's.
    ASSERT_TRUE(dispatch("create_user_account", {{"userId", kAlice}, {"password", kAlicePassword}}).ok);
    const json args = {{"userId", kBob}, {"zorvId", made.value.at("zorv_id").get<std::string>()}};

    json with_password = args;
    with_password["password"] = kBobPassword;
    Reply settings = dispatch("get_voice_settings", with_password);
    EXPECT_EQ(failure_text(settings), "") << settings.text;
    // A wrong password is judged as a password and gives a different message from a missing one.
    with_password["password"] = kAlicePassword;
    EXPECT_THAT(failure_text(dispatch("get_voice_settings", with_password)), ::testing::HasSubstr("Invalid password"));
    json none = args;
    // An empty password counts as none given, so the session decides, and it belongs to another
    // account.
    none["password"] = "";
    EXPECT_THAT(failure_text(dispatch("get_voice_settings", none)), ::testing::HasSubstr("Access denied"));
}

TEST_F(AccountBoundary, SignedOutNoPasswordlessChangeReachesAnAccount) {
    start_backend();
    ASSERT_TRUE(dispatch("create_user_account", {{"userId", kAlice}, {"password", kAlicePassword}}).ok);
    const json change = {{"userId", kAlice}, {"difficulty", "long"}};
    // The change works first without a password, on the session left by creating the account. The
    // refusal after signing out can then only come from the lost session.
    ASSERT_EQ(failure_text(dispatch("set_relationship_difficulty", change)), "");
    // Fetched before forget_session, since the old proof is what the backend is asked about
    // afterwards.
    const std::string proof = lib::session_proof_for(kAlice);
    ASSERT_FALSE(proof.empty());
    lib::forget_session();
    EXPECT_THAT(failure_text(dispatch("set_relationship_difficulty", change)), ::testing::HasSubstr("Access denied"));
    // The backend is told too: the old proof stops working there (the notice
    // is sent without waiting, so this waits for the refusal itself).
    bool revoked = false;
    // Up to 500 tries with 10 ms between them, so about five seconds of sleeping at most, and the
    // loop stops at the first refusal.
    for (int attempt = 0; attempt < 500 && !revoked; ++attempt) {
        auto ended = bridge::sidecar_execute(std::nullopt, "end-session", {kAlice}, {{"session", proof}}, nullptr);
        // Another error, such as a failed transfer, does not count as revoked and leads to another
        // try.
        revoked = !ended.ok() && ended.error().find("Sign in again") != std::string::npos;
        if (!revoked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(revoked);
    // The backend holds its own line: without the running session's proof the
    // same request, straight to the handler, is refused there too.
    EXPECT_THAT(failure_text(call("set_relationship_difficulty", change)), ::testing::HasSubstr("Sign in again"));
}

TEST_F(AccountBoundary, ExportsRefuseHiddenFilesLinksAndDevicesAndLeaveThemAsTheyWere) {
    start_backend();
    ASSERT_TRUE(dispatch("create_user_account", {{"userId", kAlice}, {"password", kAlicePassword}}).ok);
    Reply made = dispatch("create_zorv", zorv_arguments(kAlice, kAlicePassword));
    ASSERT_TRUE(made.ok) << made.error;
    const fs::path home = root() / "home";
    const fs::path hidden = home / ".bashrc";
    // An ordinary file name inside a hidden folder: the refusal has to look at the parents and not
    // only at the last part of the path.
    const fs::path hidden_folder = home / ".config" / "out.zorv-backup";
    const fs::path kept = home / "kept.txt";
    const fs::path link = home / "link.zorv-backup";
    write_file(hidden, "export PATH\n");
    write_file(kept, "kept\n");
    fs::create_directories(hidden_folder.parent_path());
    // The link's own name is harmless and its target is an existing file, so writing through it
    // would overwrite kept.txt.
    fs::create_symlink(kept, link);

    // Each target goes through both export commands, so neither can lack the check that the other
    // has.
    for (const fs::path& target : {hidden, hidden_folder, link, fs::path("/dev/null")}) {
        SCOPED_TRACE(target.string());
        bridge::reset_rate_limiter_for_testing();
        Reply backup = dispatch("export_account_backup", {{"userId", kAlice},
                                                          {"exportPath", target.string()},
                                                          {"exportPassword", "export-pass-1"},
                                                          {"masterPassword", kAlicePassword},
                                                          {"walletSig", nullptr}});
        EXPECT_THAT(failure_text(backup), ::testing::HasSubstr("Refusing")) << backup.text;
        Reply zorv = dispatch("export_zorv", {{"zorvId", made.value.at("zorv_id").get<std::string>()},
                                              {"exportPath", target.string()},
                                              {"exportPassword", "export-pass-1"},
                                              {"masterPassword", kAlicePassword}});
        EXPECT_THAT(failure_text(zorv), ::testing::HasSubstr("Refusing")) << zorv.text;
    }
    // The message alone is not enough: a file could be truncated or replaced before the error is
    // returned, so the state on disk is compared too.
    EXPECT_EQ(read_file(hidden), "export PATH\n");
    EXPECT_FALSE(fs::exists(hidden_folder));
    // is_symlink looks at the link itself, so this fails if an export was renamed over it. The
    // next check catches a write that followed the link.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(kept), "kept\n");
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    // A file moved into place over the device would show here as a regular file.
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    // A new name in a plain folder is written.
    const fs::path fresh = home / "backup.zorv-backup";
    Reply written = dispatch("export_account_backup", {{"userId", kAlice},
                                                       {"exportPath", fresh.string()},
                                                       {"exportPassword", "export-pass-1"},
                                                       {"masterPassword", kAlicePassword},
                                                       {"walletSig", nullptr}});
    EXPECT_EQ(failure_text(written), "") << written.text;
    EXPECT_TRUE(fs::is_regular_file(fresh));
}

TEST_F(AccountBoundary, EverythingUnderTheDataHomeIsPrivate) {
    start_backend();
    ASSERT_TRUE(dispatch("create_user_account", {{"userId", kAlice}, {"password", kAlicePassword}}).ok);
    Reply made = dispatch("create_zorv", zorv_arguments(kAlice, kAlicePassword));
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_EQ(failure_text(dispatch("get_connections",
                                    {{"userId", kAlice}, {"zorvId", made.value.at("zorv_id").get<std::string>()}})),
              "");
    // Three levels are created in one call, and the walk below checks each of them, not just the
    // last.
    ASSERT_TRUE(backend::ensure_private_directory(data_root() / "deep" / "er" / "est").ok());

    std::size_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data_root())) {
        struct stat info {};
        // lstat describes the entry itself, so a link is judged as a link and not by what it
        // points to.
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        const unsigned mode = info.st_mode & 07777;
        // Directories may keep the owner's execute bit, which is needed to enter them, so 0700
        // passes. Anything else may not have it either: 0600 passes, while 0644 leaves 0044 and
        // fails.
        if (S_ISDIR(info.st_mode)) EXPECT_EQ(mode & 077, 0u) << entry.path() << " " << std::oct << mode;
        else EXPECT_EQ(mode & 0177, 0u) << entry.path() << " " << std::oct << mode;
        ++seen;
    }
    // The directories deep, er and est already make three, so more than three means that files or
    // folders of the account were checked as well.
    EXPECT_GT(seen, 3u);
}

}  // namespace
}  // namespace zorvs::accounts::test
