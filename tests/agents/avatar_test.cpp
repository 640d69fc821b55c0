// Cropped avatars on the native side and the avatar a Zorv shows.
#include "agents/support.hpp"

#include "agents/avatar_files.hpp"
#include "agents/avatar.hpp"

#include <unistd.h>

namespace zorvs::agents::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Follows a cropped picture from base64 text to the avatar a Zorv shows. Saving decodes the text
// strictly and writes the bytes into a folder private to the user, whose place depends on the XDG
// variables. The returned path is then handed to update_zorv_avatar or create_zorv, and the roster
// must show a file with the same bytes. The first group tests decoding and the folder; the second
// needs a backend and an account, and also checks which paths are refused.
class CroppedAvatarTest : public AgentTest {};

TEST_F(CroppedAvatarTest, DecodesOnlyStrictStandardBase64) {
    // Exactly one of bytes and error is set in each row, and the loop chooses the expected outcome
    // by whether bytes is null.
    struct Case {
        const char* input;
        const char* bytes;  // nullptr: refused with `error`
        const char* error;
    };
    // Offsets count from zero and symbols are given as byte values: in the data: prefix the colon
    // is 58 at offset 4. "QR==" fails although its alphabet and padding are right: one byte needs
    // only two bits of the second symbol, and R (010001) leaves a 1 in the four unused ones, where
    // Q (010000) leaves zeros.
    const Case cases[] = {
        {"", "", nullptr},
        {"QUJD", "ABC", nullptr},
        {"QUI=", "AB", nullptr},
        {"QQ==", "A", nullptr},
        {"+/+/", "\xfb\xff\xbf", nullptr},
        {"data:image/png;base64,QUJD", nullptr, "Invalid symbol 58, offset 4."},
        {"QQ", nullptr, "Invalid padding"},
        {"QUI", nullptr, "Invalid padding"},
        {"QQ=", nullptr, "Invalid padding"},
        {"Q===", nullptr, "Invalid padding"},
        {"QQ==QUJD", nullptr, "Invalid padding"},
        {"QUJDR", nullptr, "Invalid input length."},
        {"QR==", nullptr, "Invalid last symbol 82, offset 1."},
        {"QU-D", nullptr, "Invalid symbol 45, offset 2."},
        {"QUJD\n", nullptr, "Invalid symbol 10, offset 4."},
    };
    for (const Case& c : cases) {
        auto decoded = decode_base64_strict(c.input);
        if (c.bytes != nullptr) {
            ASSERT_TRUE(decoded.ok()) << c.input << ": " << decoded.error();
            // The expected text is a C string and ends at its first zero byte, so a row cannot
            // expect a zero among its bytes.
            EXPECT_EQ(decoded.value(), c.bytes) << c.input;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.input;
            EXPECT_EQ(decoded.error(), c.error) << c.input;
        }
    }
}

TEST_F(CroppedAvatarTest, TwoCropsInOneMillisecondBothSurvivePrivately) {
    // A fixed clock makes both saves ask for the same name. The second has to move on to the next
    // number, 124 after 123, instead of overwriting the first.
    const auto same_millisecond = [] { return std::uint64_t{1700000000123}; };
    auto first = save_cropped_avatar("QUJD", same_millisecond);
    auto second = save_cropped_avatar("REVG", same_millisecond);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(first.value(), (avatars() / "cropped_1700000000123.png").string());
    EXPECT_EQ(second.value(), (avatars() / "cropped_1700000000124.png").string());
    EXPECT_EQ(read_bytes(first.value()), "ABC");
    EXPECT_EQ(read_bytes(second.value()), "DEF");
    EXPECT_EQ(permissions_of(first.value()), 0600u);
    EXPECT_EQ(permissions_of(second.value()), 0600u);
    EXPECT_EQ(permissions_of(avatars()), 0700u);
}

// The folder is this user's alone: the runtime directory when it is private, the data home otherwise.
TEST_F(CroppedAvatarTest, TheFolderIsTheUsersOwnAndEndsEmpty) {
    const fs::path fallback = root() / "data" / "zorvs" / "zorvs_avatars";
    fs::create_directories(root() / "open");
    fs::permissions(root() / "open", fs::perms::all);
    // Each pair gives a value for XDG_RUNTIME_DIR, or none to unset it, and the folder that must
    // result. A relative or missing directory is passed over for the data home, not treated as an
    // error.
    const std::pair<std::optional<fs::path>, fs::path> cases[] = {
        {root() / "run", avatars()},
        // Readable by others: not a runtime directory by the rules.
        {root() / "open", fallback},
        {fs::path("relative/run"), fallback},
        {root() / "missing", fallback},
        {std::nullopt, fallback},
    };
    for (const auto& [runtime, expected] : cases) {
        if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(temporary_avatar_directory(), expected) << runtime.value_or("unset");
        auto saved = save_cropped_avatar("QUJD");
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(fs::path(saved.value()).parent_path(), expected);
        // Checked after the save, which creates the folder if need be. The last four cases share
        // one folder, so they also cover saving into an existing one.
        EXPECT_EQ(permissions_of(expected), 0700u);
    }

    // Emptied at start and at the session's end; a link in the folder's place is not followed.
    fs::create_directories(fallback / "nested");
    // A file below a subdirectory, so that emptying has to work recursively.
    write_bytes(fallback / "nested" / "left.png", "x");
    empty_cropped_avatars();
    EXPECT_TRUE(fs::is_empty(fallback));
    // Plain remove() is enough because the folder was just emptied, and the name must be free
    // before the link can take it.
    fs::remove(fallback);
    fs::create_directories(root() / "elsewhere");
    write_bytes(root() / "elsewhere" / "keep.png", "x");
    fs::create_directory_symlink(root() / "elsewhere", fallback);
    empty_cropped_avatars();
    // The file would be gone if emptying had followed the link.
    EXPECT_TRUE(fs::exists(root() / "elsewhere" / "keep.png"));
}

TEST_F(CroppedAvatarTest, TheCommandWritesThroughThePrivateDirectoryOnly) {
    // A directory left open to others is closed again before use.
    fs::create_directories(avatars());
    fs::permissions(avatars(), fs::perms::all);
    // Empty text is valid base64 for zero bytes, so the command succeeds and leaves an empty file.
    Reply saved = call("save_cropped_avatar", {{"base64Data", ""}});
    ASSERT_TRUE(saved.ok) << saved.error;
    const std::string path = saved.value.get<std::string>();
    EXPECT_THAT(path, StartsWith((avatars() / "cropped_").string()));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(permissions_of(avatars()), 0700u);

    Reply prefixed = call("save_cropped_avatar", {{"base64Data", "data:image/png;base64,QUJD"}});
    ASSERT_FALSE(prefixed.ok);
    // The command puts its own prefix before the decoder's message and passes the rest on
    // unchanged.
    EXPECT_EQ(prefixed.error, "Invalid base64: Invalid symbol 58, offset 4.");

    // A link in the directory's place would let the file land anywhere.
    fs::remove_all(avatars());
    fs::create_directories(root() / "elsewhere");
    fs::create_directory_symlink(root() / "elsewhere", avatars());
    Reply through_link = call("save_cropped_avatar", {{"base64Data", "QUJD"}});
    ASSERT_FALSE(through_link.ok);
    EXPECT_THAT(through_link.error, StartsWith("Failed to create temp dir: "));
    EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));

    // Removes the link itself and not its target, so that a real directory can take its place.
    fs::remove(avatars());
    fs::create_directories(avatars());
    if (::geteuid() != 0) GTEST_SKIP() << "handing the directory to another user needs root";
    // Root could still write here whatever the owner, so the refusal has to come from comparing
    // owners, not from a failed write.
    ASSERT_EQ(::chown(avatars().c_str(), 65534, 65534), 0);
    Reply foreign = call("save_cropped_avatar", {{"base64Data", "QUJD"}});
    ASSERT_FALSE(foreign.ok);
    EXPECT_THAT(foreign.error, HasSubstr("belongs to another user"));
}

// Encodes in the padded standard alphabet, the form the strict decoder accepts. sodium counts the
// terminating zero in the length: three bytes give 5, trimmed to 4 characters.
std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

class ZorvAvatarTest : public AgentTest {
protected:
    // Needs zorv_id_, so a test calls start_with_zorv() first.
    Reply set_avatar(const std::string& path) {
        return call("update_zorv_avatar", {{"userId", "alice"}, {"zorvId", zorv_id_}, {"avatarPath", path}});
    }
};

TEST_F(ZorvAvatarTest, ACropBecomesTheAvatarTheRosterShows) {
    start_with_zorv();
    // The page's road: the crop is saved, then named as the new avatar.
    const std::string png = backend::encode_png_rgb(2, 2, std::string(12, '\x40'));
    Reply cropped = call("save_cropped_avatar", {{"base64Data", base64(png)}});
    ASSERT_TRUE(cropped.ok) << cropped.error;
    const fs::path first = cropped.value.get<std::string>();
    Reply updated = set_avatar(first.string());
    ASSERT_TRUE(updated.ok) << updated.error;
    EXPECT_EQ(updated.value.at("success"), true);

    const std::string shown = roster_entry().at("avatar_local_path").get<std::string>();
    EXPECT_EQ(read_bytes(shown), png);
    // The backend is given the path exactly as the page named it. Three plain strings in
    // json({...}) make an array, since they are not key and value pairs.
    EXPECT_EQ(requests_of("update-zorv-avatar").back().at("args"), json({"alice", zorv_id_, first.string()}));

    // A second change takes a new name, so the page cannot show a cached old picture, and the old file goes.
    const std::string other = backend::encode_png_rgb(3, 1, std::string(9, '\x10'));
    // Written directly instead of through the command, which shows that a regular file in the
    // folder is enough. The 3 by 1 picture takes nine bytes of colour data.
    const fs::path second = avatars() / "cropped_2.png";
    write_bytes(second, other);
    ASSERT_TRUE(set_avatar(second.string()).ok);
    const std::string replaced = roster_entry().at("avatar_local_path").get<std::string>();
    EXPECT_NE(replaced, shown);
    EXPECT_EQ(read_bytes(replaced), other);
    EXPECT_FALSE(fs::exists(shown));
}

// Without a runtime directory the crops live under ~/.local/share: hidden by
// name, yet the one place a new Zorv's avatar may come from.
TEST_F(ZorvAvatarTest, ANewZorvTakesACropFromAHiddenDataHome) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_DATA_HOME", (root() / ".local" / "share").c_str(), 1);
    // Started only after the environment is changed, so that the backend runs with the same data
    // home as the test.
    start_backend();
    create_account("alice", kPassword);
    const std::string png = backend::encode_png_rgb(1, 1, std::string(3, '\x07'));
    Reply cropped = call("save_cropped_avatar", {{"base64Data", base64(png)}});
    ASSERT_TRUE(cropped.ok) << cropped.error;
    EXPECT_EQ(fs::path(cropped.value.get<std::string>()).parent_path(),
              root() / ".local" / "share" / "zorvs" / "zorvs_avatars");
    json arguments = zorv_arguments("alice", kPassword);
    arguments["avatarFile"] = cropped.value;
    Reply created = call("create_zorv", arguments);
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_EQ(read_bytes(roster_entry().at("avatar_local_path").get<std::string>()), png);
}

TEST_F(ZorvAvatarTest, OnlyAFileOfTheCropDirectoryIsTaken) {
    start_with_zorv();
    // Every picture placed below holds these same valid bytes, so a refusal can only come from
    // where the path leads.
    const std::string png = backend::encode_png_rgb(1, 1, std::string(3, '\x01'));
    fs::create_directories(avatars());
    const fs::path outside = root() / "run" / "secret.png";  // beside the crop directory
    write_bytes(outside, png);
    fs::create_symlink(outside, avatars() / "link.png");
    fs::create_directories(avatars() / "nested");
    write_bytes(avatars() / "nested" / "deeper.png", png);
    // The link and the ".." path both begin with the folder's own name yet lead outside it, so
    // comparing prefixes would not be enough. The nested file shows that only direct children
    // count. A missing file gets a message of its own.
    const std::pair<std::string, const char*> refused[] = {
        {outside.string(), "cropped avatar file"},
        {(avatars() / "link.png").string(), "cropped avatar file"},
        {(avatars() / ".." / "secret.png").string(), "cropped avatar file"},
        {(avatars() / "nested" / "deeper.png").string(), "cropped avatar file"},
        {(avatars() / "nested").string(), "cropped avatar file"},
        {(avatars() / "missing.png").string(), "not found"},
        {"/etc/passwd", "cropped avatar file"},
    };
    for (const auto& [path, text] : refused) {
        Reply reply = set_avatar(path);
        ASSERT_FALSE(reply.ok) << path;
        EXPECT_THAT(reply.error, HasSubstr(text)) << path;
    }
    // The refusals come before any request is sent, so the backend never sees these paths and the
    // Zorv's avatar stays unset.
    EXPECT_TRUE(requests_of("update-zorv-avatar").empty());
    EXPECT_TRUE(roster_entry().at("avatar_local_path").is_null());
}

}  // namespace
}  // namespace zorvs::agents::test
