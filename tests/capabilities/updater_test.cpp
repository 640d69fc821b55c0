/*
 * Exercises the self-updater from signature check to replaced program. SigningKey makes Ed25519
 * keys with libsodium and writes texts in minisign's format, which the verifier and installer
 * tests pass on whole or altered. Both that writer and the verifier are also held against the
 * minisign program, so a mistake shared by the two would show. Install tests work in a temporary
 * directory holding one old program, while the release check and the download talk to
 * FakeReleaseServer on loopback. Version order, the address rule and manifest parsing are tested
 * as plain function calls.
 */
#include "shell/updater.hpp"

#include "../support/loopback_http_server.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

namespace {

namespace fs = std::filesystem;
namespace up = zorvs::shell::updater;

// The libsodium length macro counts the closing NUL, so the buffer starts one character too long
// and is cut afterwards. Three bytes give a buffer of 5 and a result of 4 characters; empty input
// gives 1 and then an empty string.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Returns the raw 64-byte Ed25519 signature, not yet encoded. The secret must be a full libsodium
// secret key of crypto_sign_SECRETKEYBYTES, because only its pointer is passed and its length is
// not checked here.
std::string sign(std::string_view message, const std::string& secret) {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret.data()));
    return sig;
}

// A minisign key pair made here, writing the same files minisign writes.
struct SigningKey {
    std::string public_key, secret_key, key_id;

    // sodium_init returns 0 the first time and 1 when the library is already set up, so both count
    // as success and each test may call this freely. EXPECT is used because ASSERT cannot return
    // from a function that yields a value.
    static SigningKey generate() {
        EXPECT_GE(sodium_init(), 0);
        SigningKey k;
        k.public_key.resize(crypto_sign_PUBLICKEYBYTES);
        k.secret_key.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.public_key.data()),
                            reinterpret_cast<unsigned char*>(k.secret_key.data()));
        // The id is random and not derived from the key, which lets a test give two different keys
        // the same id.
        k.key_id.resize(8);
        randombytes_buf(k.key_id.data(), k.key_id.size());
        return k;
    }
    // The encoded line holds the two-letter tag, the 8-byte id and the 32-byte key: 42 bytes, so
    // 56 base64 characters without padding.
    std::string public_key_file() const {
        return "untrusted comment: minisign public key\n" + base64("Ed" + key_id + public_key) + "\n";
    }
    // The form of the build setting: base64 of the public-key file.
    std::string setting() const { return base64(public_key_file()); }

    // Builds the four lines of a signature file. The second line encodes tag, key id and
    // signature, 2 + 8 + 64 = 74 bytes, and the tag tells the verifier whether the data itself
    // ("Ed") or its digest ("ED") was signed. The default trusted comment has a fixed timestamp so
    // that a test can find and alter it.
    std::string signature_file(std::string_view data, bool prehashed,
                               const std::string& trusted = "timestamp:1700000000\tfile:zorvs.AppImage") const {
        std::string message(data);
        if (prehashed) {
            // The pre-hashed form signs the unkeyed 64-byte BLAKE2b digest in place of the data.
            // Another digest length would give a signature minisign does not accept.
            std::string digest(crypto_generichash_BYTES_MAX, '\0');
            crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            message = digest;
        }
        const std::string signature = sign(message, secret_key);
        // The second signature covers the raw signature bytes followed by the comment text,
        // without the "trusted comment: " label. It binds the comment to this one signature, so
        // neither can be exchanged alone.
        const std::string global = sign(signature + trusted, secret_key);
        return "untrusted comment: signature from minisign secret key\n" +
               base64(std::string(prehashed ? "ED" : "Ed") + key_id + signature) + "\ntrusted comment: " + trusted +
               "\n" + base64(global) + "\n";
    }
};

const std::string kPayload = "#!/bin/sh\necho 'zorvs 9.9.9'\n";

TEST(Minisign, AcceptsGoodSignaturesInEveryForm) {
    const auto key = SigningKey::generate();
    // Each round tries the signature as file text and as base64 of that text, then the public key
    // as base64 of its file, as the file itself and as its bare encoded line. A verifier that
    // drops one of these forms fails here.
    for (bool prehashed : {false, true}) {
        const std::string sig = key.signature_file(kPayload, prehashed);
        EXPECT_TRUE(up::verify_minisign(kPayload, sig, key.setting()).ok()) << prehashed;
        EXPECT_TRUE(up::verify_minisign(kPayload, base64(sig), key.setting()).ok()) << prehashed;
        EXPECT_TRUE(up::verify_minisign(kPayload, sig, key.public_key_file()).ok()) << prehashed;
        EXPECT_TRUE(up::verify_minisign(kPayload, sig, base64("Ed" + key.key_id + key.public_key)).ok()) << prehashed;
    }
}

TEST(Minisign, RefusesWhatDoesNotHold) {
    const auto key = SigningKey::generate();
    const auto other = SigningKey::generate();
    auto forger = SigningKey::generate();
    // With equal ids, comparing ids cannot tell the two keys apart, so the refusal has to come
    // from the signature check itself. The "signed by another key" row covers the case where the
    // ids differ.
    forger.key_id = key.key_id;  // same id, different key

    std::string tampered = key.signature_file(kPayload, false);
    // Both timestamps are 20 characters long, so the layout of the file stays the same. The
    // signature over the payload still holds, and only the one over the comment can expose the
    // change.
    tampered.replace(tampered.find("timestamp:1700000000"), 20, "timestamp:1800000000");

    struct Case {
        const char* what;
        std::string data, signature, public_key;
    } cases[] = {
        {"altered download", kPayload + "rm -rf ~\n", key.signature_file(kPayload, false), key.setting()},
        {"altered download, pre-hashed", kPayload + " ", key.signature_file(kPayload, true), key.setting()},
        {"signed by another key", kPayload, other.signature_file(kPayload, false), key.setting()},
        {"forged with our key id", kPayload, forger.signature_file(kPayload, false), key.setting()},
        {"altered trusted comment", kPayload, tampered, key.setting()},
        {"not a signature", kPayload, "hello", key.setting()},
        {"no public key", kPayload, key.signature_file(kPayload, false), ""},
        {"garbage public key", kPayload, key.signature_file(kPayload, false), "RWQ="},
    };
    for (const auto& c : cases) EXPECT_FALSE(up::verify_minisign(c.data, c.signature, c.public_key).ok()) << c.what;
}

// Keys and signatures made by the real minisign, so the verifier is judged by
// an implementation we did not write, and our own writer above with it.
class RealMinisign : public ::testing::Test {
protected:
    // A missing minisign fails the test instead of skipping it. FAIL leaves SetUp at once, and
    // googletest then does not run the test body.
    void SetUp() override {
        if (std::string(ZORVS_MINISIGN).empty()) FAIL() << "minisign is not installed (scripts/install-deps.sh)";
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a string literal. The result is copied into dir before the array goes away.
        char pattern[] = "/tmp/zorvs-minisign-XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/update", std::ios::binary) << kPayload;
    }
    void TearDown() override { fs::remove_all(dir); }
    // A key pair without a password; returns the public-key file.
    std::string generate(const std::string& name) const {
        // -W makes a key without a password, so minisign does not stop to ask for one. Names go
        // into the shell command unquoted and must therefore be plain words.
        run("-G -W -p " + dir + "/" + name + ".pub -s " + dir + "/" + name + ".key");
        return read(dir + "/" + name + ".pub");
    }
    // The signature file of the update, pre-hashed (minisign's default) or legacy.
    std::string sign(const std::string& name, bool legacy) const {
        // Key name and form are both part of the file name, so the signatures of one test lie side
        // by side without overwriting each other.
        const std::string signature = dir + "/update." + name + (legacy ? ".legacy" : "") + ".minisig";
        run(std::string("-S") + (legacy ? " -l" : "") + " -s " + dir + "/" + name + ".key -m " + dir + "/update -x " +
            signature + " -t 'zorvs 9.9.9'");
        return read(signature);
    }
    bool verifies(const std::string& public_key_file, const std::string& signature) const {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete on disk before minisign reads them.
        std::ofstream(dir + "/checked.pub") << public_key_file;
        std::ofstream(dir + "/checked.minisig") << signature;
        return command("-V -q -p " + dir + "/checked.pub -x " + dir + "/checked.minisig -m " + dir + "/update") == 0;
    }
    static int command(const std::string& arguments) {
        // std::system returns a wait status, not an exit code, so it has to be unpacked. A process
        // ended by a signal gives -1, which no caller takes for success.
        const int status = std::system((std::string(ZORVS_MINISIGN) + " " + arguments + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A failed assertion returns from this function only. The test is marked as failed, but its
    // caller goes on to read the output file.
    static void run(const std::string& arguments) { ASSERT_EQ(command(arguments), 0) << "minisign " << arguments; }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string dir;
};

TEST_F(RealMinisign, ItsSignaturesByOurKeyAreAcceptedAndByAnotherKeyRefused) {
    const std::string ours = generate("ours");
    // The returned public key is not needed; what matters is the key file left in dir, which sign
    // uses later.
    generate("other");
    for (bool legacy : {false, true}) {
        const std::string good = sign("ours", legacy);
        EXPECT_TRUE(up::verify_minisign(kPayload, good, ours).ok()) << legacy;
        EXPECT_TRUE(up::verify_minisign(kPayload, base64(good), base64(ours)).ok()) << legacy;
        EXPECT_FALSE(up::verify_minisign(kPayload + "x", good, ours).ok()) << legacy;
        auto refused = up::verify_minisign(kPayload, sign("other", legacy), ours);
        ASSERT_FALSE(refused.ok()) << legacy;
        // The exact text shows that a foreign key is told apart from damaged data, so the user
        // learns which of the two happened.
        EXPECT_EQ(refused.error(), "the update was signed with a different key");
    }
}

// The opposite direction: minisign judges what SigningKey writes. Without it, the tests that use
// only SigningKey could pass on a format shared by writer and verifier alone.
TEST_F(RealMinisign, AcceptsTheSignaturesOurTestWriterMakes) {
    const auto key = SigningKey::generate();
    const auto other = SigningKey::generate();
    for (bool prehashed : {false, true}) {
        EXPECT_TRUE(verifies(key.public_key_file(), key.signature_file(kPayload, prehashed))) << prehashed;
        EXPECT_FALSE(verifies(key.public_key_file(), other.signature_file(kPayload, prehashed))) << prehashed;
    }
}

class InstallTest : public ::testing::Test {
protected:
    // The target starts with known contents and mode 0755, so a test can tell an untouched program
    // from a replaced one.
    void SetUp() override {
        char pattern[] = "/tmp/zorvs-install-XXXXXX";
        dir = mkdtemp(pattern);
        target = dir + "/zorvs";
        std::ofstream(target) << "old program";
        fs::permissions(target, fs::perms(0755));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string contents() const {
        std::ifstream in(target, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Counts everything directly inside the directory. One means just the target is there, so a
    // temporary file left by the installer would raise the number.
    std::size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
    std::string dir, target;
};

TEST_F(InstallTest, BadSignatureReplacesNothing) {
    const auto key = SigningKey::generate();
    const auto other = SigningKey::generate();
    auto refused = up::install_verified(kPayload, other.signature_file(kPayload, false), key.setting(), target);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(contents(), "old program");
    EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(InstallTest, GoodSignatureReplacesTheProgram) {
    const auto key = SigningKey::generate();
    auto installed = up::install_verified(kPayload, base64(key.signature_file(kPayload, true)), key.setting(), target);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(contents(), kPayload);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The payload arrives as plain bytes, so the installer has to see to the execute bit; without
    // it the new program could not be started.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(InstallTest, SignedUpdateOfASystemWideInstallIsRefusedPlainly) {
    const auto key = SigningKey::generate();
    const std::string signature = key.signature_file(kPayload, false);
    // The signature is good, so the refusal can come only from the place of installation. The
    // message names the folder and not the program file.
    auto packaged = up::install_verified(kPayload, signature, key.setting(), "/usr/lib/zorvs/zorvs");
    ASSERT_FALSE(packaged.ok());
    EXPECT_EQ(packaged.error(),
              "Zorvs is installed for the whole system (in /usr/lib/zorvs) and cannot update itself. Install the new "
              "version with your system's package manager.");
    EXPECT_TRUE(up::check_replaceable(target).ok());
    EXPECT_TRUE(up::check_replaceable("/usrlocal/zorvs").ok());  // under /usr means the folder, not the prefix
    EXPECT_FALSE(up::check_replaceable("/usr/local/lib/zorvs/zorvs").ok());

    // A folder we may not write; root may write anywhere, so only as a user.
    if (::geteuid() == 0) return;
    fs::permissions(dir, fs::perms(0555));
    auto read_only = up::install_verified(kPayload, signature, key.setting(), target);
    // Write permission comes back before the first assertion, because a fatal failure would leave
    // the test early and TearDown could not empty a read-only directory.
    fs::permissions(dir, fs::perms(0755));
    ASSERT_FALSE(read_only.ok());
    // rfind with position 0 matches only at the start, so this checks the beginning of the message
    // and leaves its ending open.
    EXPECT_EQ(read_only.error().rfind("Zorvs is installed for the whole system (in " + dir + ")", 0), 0u)
        << read_only.error();
    EXPECT_EQ(contents(), "old program");
}

// The rows follow semantic versioning. Numbers compare as numbers, so 0.10.0 beats 0.9.5 and
// alpha.10 beats alpha.2, though as text both would lose. A pre-release ranks below its release, a
// numeric identifier below a word, and build data after "+" does not count.
TEST(Versions, Precedence) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"0.9.5", "0.9.5", 0},
        {"0.9.6", "0.9.5", 1},
        {"0.10.0", "0.9.5", 1},
        {"1.0.0", "0.99.99", 1},
        {"v1.0.0", "1.0.0", 0},
        {"1.0.0-beta", "1.0.0", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.2", -1},
        {"1.0.0-alpha.10", "1.0.0-alpha.2", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-1", "1.0.0-alpha", -1},
        {"1.0.0+build.7", "1.0.0", 0},
    };
    for (const auto& c : cases) {
        auto a = up::parse_version(c.a), b = up::parse_version(c.b);
        // Both must parse before they are dereferenced below, so this one is fatal.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(up::compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    }
    // A version needs exactly three numbers without leading zeros, which rules out 1.02.3, and a
    // hyphen must be followed by an identifier.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.02.3", "x.y.z", "1.2.3-"})
        EXPECT_FALSE(up::parse_version(bad)) << bad;
}

TEST(Addresses, HttpsOnlyOutsideTestBuilds) {
    using up::Transport;
    EXPECT_TRUE(up::check_address("https://zorvs.app/releases/latest.json", Transport::HttpsOnly).ok());
    EXPECT_FALSE(up::check_address("http://zorvs.app/releases/latest.json", Transport::HttpsOnly).ok());
    EXPECT_FALSE(up::check_address("http://127.0.0.1:8080/latest.json", Transport::HttpsOnly).ok());
    EXPECT_TRUE(up::check_address("http://127.0.0.1:8080/latest.json", Transport::HttpsOrLoopbackHttp).ok());
    // The host here merely begins with the loopback address. A comparison by prefix would let it
    // through, so the whole host has to match.
    EXPECT_FALSE(up::check_address("http://127.0.0.1.example.org/x", Transport::HttpsOrLoopbackHttp).ok());
    // The name localhost is refused even in the looser mode, which takes the numeric address in
    // the row above.
    EXPECT_FALSE(up::check_address("http://localhost:8080/x", Transport::HttpsOrLoopbackHttp).ok());
    EXPECT_FALSE(up::check_address("file:///tmp/latest.json", Transport::HttpsOrLoopbackHttp).ok());
}

// A server on 127.0.0.1 answering fixed paths, one request at a time.
class FakeReleaseServer {
public:
    void route(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        routes_[path] = {status, std::move(body)};
    }
    std::string url(const std::string& path) const { return server_.url() + path; }
    int hits(const std::string& path) const {
        int count = 0;
        for (const auto& call : server_.calls()) count += call.target == path ? 1 : 0;
        return count;
    }

private:
    // The answer is copied out under the lock and sent after it is released, so a slow client
    // cannot hold up route. A path without a route gets 404.
    void answer(const zorvs::test::HttpCall& call, zorvs::test::HttpResponder& responder) {
        int status = 404;
        std::string body = "not found";
        {
            std::lock_guard lock(mutex_);
            if (auto r = routes_.find(call.target); r != routes_.end()) std::tie(status, body) = r->second;
        }
        responder.whole(status, "X", {}, body);
    }

    std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> routes_;
    // Declared last so that it is built after the mutex and the routes its handler uses, and is
    // destroyed before them.
    zorvs::test::LoopbackHttpServer server_{[this](const zorvs::test::HttpCall& call,
                                                   zorvs::test::HttpResponder& responder) { answer(call, responder); },
                                            zorvs::test::LoopbackHttpServer::Serving::one_at_a_time};
};

// Describes one platform only, linux-x86_64. The extra sha256 entry shows that unknown fields do
// no harm.
nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2025-01-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}},
            {"sha256", "ignored by the self-updater"}};
}

TEST(UpdateCheck, FirstWorkingEndpointDecides) {
    FakeReleaseServer server;
    const auto key = SigningKey::generate();
    server.route("/broken/latest.json", 500, "oops");
    server.route("/garbled/latest.json", 200, "{not json");
    server.route("/latest.json", 200, manifest("0.9.6", server.url("/zorvs.AppImage"), "sig").dump());
    server.route("/same/latest.json", 200, manifest("0.9.5", server.url("/zorvs.AppImage"), "sig").dump());

    up::Settings settings;
    settings.current_version = "0.9.5";
    settings.public_key = key.setting();
    settings.transport = up::Transport::HttpsOrLoopbackHttp;
    // The order matters: a server error and unreadable JSON are passed over, the third address
    // offers 0.9.6, and the fourth must not be asked at all.
    settings.endpoints = {server.url("/broken/latest.json"), server.url("/garbled/latest.json"),
                          server.url("/latest.json"), server.url("/same/latest.json")};
    auto found = up::check(settings);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(found.value()->version, "0.9.6");
    EXPECT_EQ(found.value()->notes, "Fixes");
    EXPECT_EQ(server.hits("/same/latest.json"), 0);

    // An answer of "nothing newer" decides as well. The second address offers 0.9.6, yet the
    // result stays empty because the first one gave a valid manifest.
    settings.endpoints = {server.url("/same/latest.json"), server.url("/latest.json")};
    auto current = up::check(settings);
    ASSERT_TRUE(current.ok()) << current.error();
    EXPECT_FALSE(current.value().has_value()) << "the same version is no update";

    settings.endpoints = {server.url("/broken/latest.json")};
    // When no endpoint works the result is an error, which stays distinct from the empty value
    // that means up to date.
    EXPECT_FALSE(up::check(settings).ok());
    settings.endpoints = {server.url("/latest.json")};
    settings.transport = up::Transport::HttpsOnly;
    EXPECT_FALSE(up::check(settings).ok()) << "plain http outside test builds";
}

TEST(UpdateDownload, ReportsStartAndEveryByte) {
    FakeReleaseServer server;
    // 307,207 bytes is no multiple of 1024, so a reader that handles only full blocks would lose
    // the last 7.
    const std::string payload(300 * 1024 + 7, 'z');
    server.route("/zorvs.AppImage", 200, payload);
    std::optional<std::uint64_t> announced;
    int starts = 0;
    std::size_t received = 0;
    up::DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
        ++starts;
        announced = length;
    };
    events.progress = [&](std::size_t chunk) {
        EXPECT_EQ(starts, 1) << "progress before start";
        received += chunk;
    };
    auto bytes = up::download(server.url("/zorvs.AppImage"), up::Transport::HttpsOrLoopbackHttp, events);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes.value(), payload);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(announced, std::optional<std::uint64_t>(payload.size()));
    EXPECT_EQ(received, payload.size());

    auto missing = up::download(server.url("/nothing"), up::Transport::HttpsOrLoopbackHttp, events);
    ASSERT_FALSE(missing.ok());
    // The status has to appear in the error, so a missing file can be told from a failed
    // connection.
    EXPECT_NE(missing.error().find("404"), std::string::npos);
}

TEST(Manifest, EntriesTheUpdaterNeeds) {
    EXPECT_TRUE(up::parse_manifest(manifest("1.0.0", "https://x/a", "s")).ok());
    EXPECT_FALSE(up::parse_manifest(manifest("one", "https://x/a", "s")).ok());
    EXPECT_FALSE(up::parse_manifest(manifest("1.0.0", "", "s")).ok());
    EXPECT_FALSE(up::parse_manifest(manifest("1.0.0", "https://x/a", "")).ok());
    // The manifest is valid but has no entry for this platform, and that counts as an error and
    // not as an empty result.
    EXPECT_FALSE(up::parse_manifest(manifest("1.0.0", "https://x/a", "s"), "windows-x86_64").ok());
    EXPECT_FALSE(up::parse_manifest(nlohmann::json::array()).ok());
}

}  // namespace
