// One Zorv exported to an encrypted file and imported on another device.
#include "agents/support.hpp"

namespace zorvs::agents::test {
namespace {

using ::testing::HasSubstr;

class ZorvArchiveTest : public AgentTest {
protected:
    Reply export_to(const fs::path& path, const std::string& export_password, const std::string& master) {
        return call("export_zorv", {{"zorvId", zorv_id_},
                                    {"exportPath", path.string()},
                                    {"exportPassword", export_password},
                                    {"masterPassword", master}});
    }
    Reply import_from(const fs::path& path, const std::string& import_password, const std::string& master) {
        return call("import_zorv",
                    {{"importPath", path.string()}, {"importPassword", import_password}, {"masterPassword", master}});
    }

    // Another device: a data directory of its own and a backend started on it.
    void move_to_second_device() {
        bridge::stop_sidecar();
        ::setenv("XDG_DATA_HOME", (root() / "second-device").c_str(), 1);
        start_backend();
    }

    // A Zorv with something in every part: a generated avatar, changed settings.
    void start_with_full_zorv() {
        start_backend();
        create_account("alice", kPassword);
        json args = zorv_arguments("alice", kPassword);
        args["generateAvatar"] = true;
        args["encryptGenesis"] = true;  // the prompt is sealed at rest, so it must be opened and sealed again
        Reply created = call("create_zorv", args);
        ASSERT_TRUE(created.ok) << created.error;
        zorv_id_ = created.value.at("zorv_id").get<std::string>();
        Reply configured = call("update_zorv_config", {{"userId", "alice"},
                                                       {"zorvId", zorv_id_},
                                                       {"aiModel", "mistral:7b"},
                                                       {"ttsEnabled", false},
                                                       {"password", kPassword}});
        ASSERT_TRUE(configured.ok) << configured.error;
    }
};

TEST_F(ZorvArchiveTest, ExportThenImportOnAFreshAccountGivesTheZorvBack) {
    start_with_full_zorv();
    const json before = roster_entry();
    const fs::path file = root() / "ada.zorvexport";
    Reply exported = export_to(file, "export-pw", kPassword);
    ASSERT_TRUE(exported.ok) << exported.error;
    EXPECT_EQ(exported.value.at("success"), true);
    EXPECT_EQ(exported.value.at("file_path"), file.string());
    EXPECT_EQ(exported.value.at("zorv_id"), zorv_id_);
    EXPECT_EQ(exported.value.at("zorv_name"), "Ada");
    EXPECT_EQ(exported.value.at("block_count"), 1);
    EXPECT_EQ(permissions_of(file), 0600u);
    // Nothing of the Zorv is readable in the file.
    const std::string bytes = read_bytes(file);
    for (const std::string& clear : {std::string("careful analyst"), zorv_id_, std::string("mistral")}) {
        EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
    }

    move_to_second_device();
    create_account("alice-again", kPassword);
    const std::string expected = R"({"success":true,"zorv_id":")" + zorv_id_ +
                                 R"(","zorv_name":"Ada","block_count":1,"error":null})";
    Reply imported = import_from(file, "export-pw", kPassword);
    ASSERT_TRUE(imported.ok) << imported.error;
    EXPECT_EQ(imported.text, expected);
    // A resent import (its first answer lost to a time-out) answers the same and adds nothing.
    Reply resent = import_from(file, "export-pw", kPassword);
    ASSERT_TRUE(resent.ok) << resent.error;
    EXPECT_EQ(resent.text, expected);

    Reply roster = call("list_zorvs", {{"userId", "alice-again"}, {"password", kPassword}});
    ASSERT_TRUE(roster.ok) << roster.error;
    ASSERT_EQ(roster.value.size(), 1u);
    const json after = json(roster.value.at(0));
    ASSERT_EQ(after.size(), 48u);
    for (const auto& [key, value] : before.items()) {
        // The avatar is a copy in the new account's own folder, with the same bytes.
        if (key == "avatar_local_path") continue;
        EXPECT_EQ(after.at(key), value) << key;
    }
    const std::string old_avatar = before.at("avatar_local_path").get<std::string>();
    const std::string new_avatar = after.at("avatar_local_path").get<std::string>();
    EXPECT_THAT(new_avatar, ::testing::StartsWith((root() / "second-device").string()));
    EXPECT_EQ(read_bytes(new_avatar), read_bytes(old_avatar));
    EXPECT_EQ(after.at("genesis_prompt"), "A careful analyst of small things.");

    // The imported Zorv is a Zorv like any other; once changed, the old file no longer passes for a resend.
    Reply changed =
        call("update_zorv_config",
             {{"userId", "alice-again"}, {"zorvId", zorv_id_}, {"favoriteColor", "#010203"}, {"password", kPassword}});
    EXPECT_TRUE(changed.ok) << changed.error;
    Reply again = import_from(file, "export-pw", kPassword);
    ASSERT_FALSE(again.ok);
    EXPECT_THAT(again.error, HasSubstr("already holds"));
}

TEST_F(ZorvArchiveTest, WrongPasswordsAndAmbiguousAccountsAreClearErrors) {
    start_with_full_zorv();
    const fs::path file = root() / "ada.zorvexport";
    Reply wrong_master = export_to(file, "export-pw", "not-alices");
    ASSERT_FALSE(wrong_master.ok);
    EXPECT_EQ(wrong_master.error, "The master password does not open the account that owns this Zorv");
    EXPECT_FALSE(fs::exists(file));
    Reply no_password = export_to(file, "", kPassword);
    ASSERT_FALSE(no_password.ok);
    EXPECT_THAT(no_password.error, HasSubstr("export password is required"));
    ASSERT_TRUE(export_to(file, "export-pw", kPassword).ok);

    move_to_second_device();
    create_account("bob", kPassword);
    Reply wrong_export = import_from(file, "wrong-export-pw", kPassword);
    ASSERT_FALSE(wrong_export.ok);
    EXPECT_EQ(wrong_export.error, "The import password is wrong, or the file is not a Zorv export");
    Reply no_account = import_from(file, "export-pw", "nobody's password");
    ASSERT_FALSE(no_account.ok);
    EXPECT_EQ(no_account.error, "The master password opens no account on this device");

    // A file cut short or changed anywhere does not open.
    std::string bytes = read_bytes(file);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    write_bytes(root() / "changed.zorvexport", bytes);
    Reply changed = import_from(root() / "changed.zorvexport", "export-pw", kPassword);
    ASSERT_FALSE(changed.ok);
    EXPECT_THAT(changed.error, HasSubstr("password is wrong"));

    create_account("carol", kPassword);
    Reply ambiguous = import_from(file, "export-pw", kPassword);
    ASSERT_FALSE(ambiguous.ok);
    EXPECT_THAT(ambiguous.error, HasSubstr("more than one account"));
    for (const char* user : {"bob", "carol"}) {
        EXPECT_EQ(call("list_zorvs", {{"userId", user}, {"password", kPassword}}).text, "[]") << user;
    }
}

}  // namespace
}  // namespace zorvs::agents::test
