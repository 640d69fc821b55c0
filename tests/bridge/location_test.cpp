/*
 * Checks how the bridge finds its backend beside the executable and what it derives from the find:
 * the diagnostics report, the version, the launch command and the project directory. Most tests
 * build a throwaway application directory, lay out files in it and compare the results with paths
 * under its root. Passing false to AppDirectory leaves the backend out, so the test can place its
 * own or none. Some tests also move the working directory, which belongs to the whole process, so
 * they must not run beside others in threads.
 */
#include "bridge/diagnostics.hpp"
#include "bridge/location.hpp"

#include "support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace zorvs::bridge {
namespace {

using test::AppDirectory;
namespace fs = std::filesystem;

// Replaces any earlier file with exactly `size` filler bytes. The default mode has no execute bit,
// so a test that needs one must ask for it. Permissions are set after the write, which makes them
// exact whatever the umask.
void write_file(const fs::path& p, std::size_t size, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    fs::permissions(p, perms);
}

// Runs the body with the working directory at `dir`, then goes back.
template <class Body>
void in_directory(const fs::path& dir, Body&& body) {
    // A fatal assertion inside the body leaves only the lambda, so the way back below still runs.
    // The body must not throw, as that would skip it.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    body();
    fs::current_path(before);
}

TEST(BackendSearch, NoBackendAnywhere) {
    AppDirectory app(false);
    const auto search = get_bundled_backend_path_with_diagnostics();
    EXPECT_FALSE(search.path);
    const auto& d = search.diagnostics;
    EXPECT_EQ(d.exe_path, (app.root() / "zorvs").string());
    EXPECT_EQ(d.exe_dir, app.root().string());
    EXPECT_EQ(d.sidecar_name, "zorvs-backend");
    // The order matters: the directory form is tried first, then a single file of the same name
    // next to the executable.
    EXPECT_EQ(d.paths_checked,
              (std::vector<std::string>{(app.root() / "zorvs-backend" / "zorvs-backend").string() + " (exists: false)",
                                        (app.root() / "zorvs-backend").string() + " (exists: false)"}));
    EXPECT_FALSE(d.found_path);
    EXPECT_FALSE(d.is_executable);

    const auto diag = get_backend_diagnostics();
    EXPECT_EQ(diag["backend_found"], false);
    EXPECT_TRUE(diag["backend_path"].is_null());
    EXPECT_TRUE(diag["is_executable"].is_null());
    // These two values tie the test to Linux on x86_64.
    EXPECT_EQ(diag["os"], "linux");
    EXPECT_EQ(diag["arch"], "x86_64");
    EXPECT_EQ(diag["is_dev_mode"], false);
    EXPECT_EQ(diag["paths_checked"].size(), 2u);
    // With no backend there is nothing to run, so the keys are absent rather than null or false.
    for (const char* key : {"test_run_success", "test_run_error", "test_run_stdout", "test_run_stderr"}) {
        EXPECT_FALSE(diag.contains(key)) << key;
    }
    EXPECT_TRUE(diag.contains("current_dir"));
    EXPECT_TRUE(diag.contains("project_path"));
    EXPECT_FALSE(is_heavy_bundle());
    EXPECT_EQ(get_backend_version(), "0.0.0");
    // Keys come out in ascending order.
    std::string previous;
    // The strict comparison starts from an empty string, so it would also fail on an empty key.
    for (auto it = diag.begin(); it != diag.end(); ++it) {
        EXPECT_LT(previous, it.key());
        previous = it.key();
    }
}

TEST(BackendSearch, DirectoryFormChosenEvenWhenNotExecutable) {
    AppDirectory app(false);
    // Ten bytes and no execute bit: neither the size limit nor the permissions count for the
    // directory form.
    write_file(app.backend_path(), 10);
    std::ofstream(app.backend_dir() / "VERSION") << "  1.4.2\n";
    const auto search = get_bundled_backend_path_with_diagnostics();
    ASSERT_TRUE(search.path);
    EXPECT_EQ(*search.path, app.backend_path());
    // One entry, because the search stops at its first hit and does not look at the single file.
    EXPECT_EQ(search.diagnostics.paths_checked.size(), 1u);
    // This tests that the optional is empty, meaning not determined, which the report below shows
    // as null. The single-file form fills it in with true or false.
    EXPECT_FALSE(search.diagnostics.is_executable);
    EXPECT_TRUE(is_heavy_bundle());
    EXPECT_EQ(get_backend_version(), "1.4.2");

    const auto diag = get_backend_diagnostics();
    EXPECT_EQ(diag["backend_found"], true);
    EXPECT_TRUE(diag["is_executable"].is_null());
    EXPECT_EQ(diag["test_run_success"], false);
    // The run could not even start, so there is an error text and no captured output.
    EXPECT_EQ(diag["test_run_error"], "Permission denied: PermissionDenied");
    EXPECT_FALSE(diag.contains("test_run_stdout"));
}

TEST(BackendSearch, SingleFileJudgedBySize) {
    AppDirectory app(false);
    const fs::path single = app.root() / "zorvs-backend";
    // The limit is strict: 1024 bytes still count as a placeholder, 1025 are taken as a backend.
    // The skipped file is listed twice, once as existing and once with the reason, which makes
    // three entries.
    write_file(single, 1024);
    auto search = get_bundled_backend_path_with_diagnostics();
    EXPECT_FALSE(search.path);
    ASSERT_EQ(search.diagnostics.paths_checked.size(), 3u);
    EXPECT_EQ(search.diagnostics.paths_checked[2], single.string() + " (skipped: file too small, likely placeholder)");

    write_file(single, 1025);
    search = get_bundled_backend_path_with_diagnostics();
    ASSERT_TRUE(search.path);
    EXPECT_EQ(*search.path, single);
    EXPECT_EQ(search.diagnostics.is_executable, std::optional<bool>(false));
    EXPECT_FALSE(is_heavy_bundle());
    EXPECT_EQ(get_backend_version(), "0.0.0");

    // The group's execute bit alone is enough for true, even though the owner still has none.
    fs::permissions(single, fs::perms::group_exec, fs::perm_options::add);
    EXPECT_EQ(get_bundled_backend_path_with_diagnostics().diagnostics.is_executable, std::optional<bool>(true));
}

TEST(BackendSearch, EmptyDirectoryIsJudgedBySizeLikeAFile) {
    AppDirectory app(false);
    fs::create_directories(app.backend_dir());
    const auto search = get_bundled_backend_path_with_diagnostics();
    // A directory reports 4096 bytes on the usual file systems, so it is taken.
    struct stat info {};
    ASSERT_EQ(::stat(app.backend_dir().c_str(), &info), 0);
    // The expected result follows the size reported here, because file systems differ. If taken,
    // the list holds the two lookups; if not, the skip note is the third entry.
    EXPECT_EQ(search.path.has_value(), info.st_size > 1024);
    EXPECT_EQ(search.diagnostics.paths_checked.size(), info.st_size > 1024 ? 2u : 3u);
}

TEST(BackendDiagnostics, TestRunOfTheFake) {
    AppDirectory app;
    auto diag = get_backend_diagnostics();
    EXPECT_EQ(diag["test_run_success"], true);
    EXPECT_EQ(diag["test_run_stdout"], "fake-backend 1.0.0\n");
    EXPECT_EQ(diag["test_run_stderr"], "version run\n");
    EXPECT_FALSE(diag.contains("test_run_error"));
    EXPECT_EQ(diag["project_path"], app.root().string());

    // The fake reads its configuration at each start, so the next report sees exit code 2. Such a
    // run did take place: it counts as failed but keeps its output, and test_run_error stays
    // absent.
    app.write_config({{"version_exit", 2}});
    diag = get_backend_diagnostics();
    EXPECT_EQ(diag["test_run_success"], false);
    EXPECT_TRUE(diag.contains("test_run_stdout"));
    EXPECT_TRUE(diag.contains("test_run_stderr"));
    EXPECT_FALSE(diag.contains("test_run_error"));
}

TEST(BackendVersion, TrimsUnicodeWhiteSpaceAndRefusesInvalidText) {
    AppDirectory app;
    const fs::path version = app.backend_dir() / "VERSION";
    struct Case {
        std::string content;
        std::string expected;
    };
    // The second row wraps the version in U+00A0 and U+2029, which trimming only ASCII blanks
    // would leave in place. An empty file yields an empty version; the fallback 0.0.0 is for bytes
    // that are not valid UTF-8, as it is for a missing file.
    const Case cases[] = {
        {"1.4.2\n", "1.4.2"},
        {"\xc2\xa0\t2.0.0\xe2\x80\xa9\r\n", "2.0.0"},
        {"", ""},
        {"\xff\xfe", "0.0.0"},
    };
    for (const auto& c : cases) {
        std::ofstream(version, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(get_backend_version(), c.expected);
    }
}

TEST(BundleDir, IsTheExecutablesDirectory) {
    AppDirectory app(false);
    auto dir = get_bundle_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir.value(), app.root().string());
    // A bare file name has an empty parent path, which is reported as an error instead of an empty
    // directory.
    set_executable_path_for_testing(fs::path("zorvs"));
    auto none = get_bundle_dir();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "No parent directory");
}

TEST(ProjectPath, WalksUpFromTheWorkingDirectory) {
    AppDirectory app(false);
    // No marker file is created here: the directory names alone lead the search two levels up, to
    // Zorvs.
    const fs::path gui_src = app.root() / "home" / "Zorvs" / "zorvs-gui" / "src";
    fs::create_directories(gui_src);
    in_directory(gui_src, [&] { EXPECT_EQ(get_python_project_path(), app.root() / "home" / "Zorvs"); });

    const fs::path sub = app.root() / "srv" / "app" / "sub";
    fs::create_directories(sub);
    // An empty script is enough, since its presence marks the project and not its content.
    std::ofstream(app.root() / "srv" / "app" / "gui_bridge.py") << "";
    in_directory(sub, [&] { EXPECT_EQ(get_python_project_path(), app.root() / "srv" / "app"); });

    const fs::path plain = app.root() / "plain" / "deeper";
    fs::create_directories(plain);
    // Nothing on the way up marks a project (as long as no ancestor of the
    // temporary directory does): the working directory itself.
    in_directory(plain, [&] { EXPECT_EQ(get_python_project_path(), plain); });
}

TEST(BackendCommand, PackagedHasNoArgumentsAndGetsModelStore) {
    AppDirectory app;
    auto command = create_backend_command();
    EXPECT_TRUE(command.is_packaged);
    EXPECT_EQ(command.description.program, app.backend_path().string());
    EXPECT_TRUE(command.description.args.empty());
    EXPECT_TRUE(command.description.env.empty());

    // The command above was built before this directory existed and had no environment; once it is
    // there, the prepared command points HF_HOME at it.
    fs::create_directories(app.root() / "models" / "huggingface");
    auto prepared = prepare_backend_command();
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(prepared.value().working_directory, app.root());
    EXPECT_TRUE(prepared.value().args.empty());
    ASSERT_EQ(prepared.value().env.size(), 1u);
    EXPECT_EQ(prepared.value().env[0].first, "HF_HOME");
    EXPECT_EQ(prepared.value().env[0].second, (app.root() / "models" / "huggingface").string());
}

TEST(BackendCommand, DevelopmentLayout) {
    AppDirectory app(false);
    const fs::path project = app.root() / "Zorvs";
    fs::create_directories(project);
    in_directory(project, [&] {
        // Preparing fails without the bridge script, so the caller gets a readable error before
        // anything is launched.
        auto missing = prepare_backend_command();
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), "Python bridge not found at: " + (project / "gui_bridge.py").string());

        std::ofstream(project / "gui_bridge.py") << "";
        // An environment without its own interpreter: its packages are handed over through
        // PYTHONPATH instead.
        fs::create_directories(project / "venv" / "lib" / "python3.11" / "site-packages");
        auto command = create_backend_command();
        EXPECT_FALSE(command.is_packaged);
        ASSERT_EQ(command.description.env.size(), 1u);
        EXPECT_EQ(command.description.env[0].first, "PYTHONPATH");
        EXPECT_EQ(command.description.env[0].second,
                  (project / "venv" / "lib" / "python3.11" / "site-packages").string());
        auto prepared = prepare_backend_command();
        ASSERT_TRUE(prepared.ok());
        EXPECT_EQ(prepared.value().args, std::vector<std::string>{(project / "gui_bridge.py").string()});
        EXPECT_EQ(prepared.value().working_directory, project);

        // Once the environment has an interpreter, that becomes the program and PYTHONPATH is
        // dropped, as a virtual environment's Python finds its own packages. The one-byte file is
        // never run.
        write_file(project / "venv" / "bin" / "python3", 1, fs::perms::owner_all);
        command = create_backend_command();
        EXPECT_EQ(command.description.program, (project / "venv" / "bin" / "python3").string());
        EXPECT_TRUE(command.description.env.empty());
    });
}

TEST(SecureTempPath, NameCarriesPrefixPidClockAndAddress) {
    const auto a = secure_temp_path("image");
    // Prefix and process id are the same in both names, so the difference must come from the
    // hexadecimal parts.
    const auto b = secure_temp_path("image");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), fs::temp_directory_path());
    const std::regex form("zorvs_image_" + std::to_string(::getpid()) + "_[0-9a-f]+_[0-9a-f]+\\.tmp");
    EXPECT_TRUE(std::regex_match(a.filename().string(), form)) << a;
    // Only a name is handed out; creating the file is left to the caller.
    EXPECT_FALSE(fs::exists(a));
}

TEST(CleanupOldBackend, RemovesOnlyTheBackups) {
    AppDirectory app;
    fs::create_directories(app.root() / "zorvs-backend.old" / "inner");
    fs::create_directories(app.root() / "node.old");
    std::ofstream(app.root() / "Zorvs.old") << "x";
    EXPECT_TRUE(cleanup_old_backend());
    EXPECT_FALSE(fs::exists(app.root() / "zorvs-backend.old"));
    EXPECT_FALSE(fs::exists(app.root() / "node.old"));
    EXPECT_FALSE(fs::exists(app.root() / "Zorvs.old"));
    EXPECT_TRUE(fs::exists(app.backend_path()));
}

TEST(CleanupOldBackend, LinksAndADirectoryNamedLikeTheBinaryBackup) {
    AppDirectory app;
    const fs::path elsewhere = app.root() / "keep";
    fs::create_directories(elsewhere / "data");
    fs::create_directory_symlink(elsewhere, app.root() / "covenants.old");  // removed: the link only
    fs::create_symlink(app.root() / "missing", app.root() / "node.old");    // dangling: counts as absent
    fs::create_directories(app.root() / "Zorvs.old" / "inner");             // a directory: not a file backup
    // Still true, although the dangling link and the directory stay behind: entries that do not
    // count as backups are not failures.
    EXPECT_TRUE(cleanup_old_backend());
    // symlink_status looks at the link itself. fs::exists follows links and would report a
    // dangling one as absent, whether or not it had been removed.
    EXPECT_FALSE(fs::symlink_status(app.root() / "covenants.old").type() == fs::file_type::symlink);
    EXPECT_TRUE(fs::exists(elsewhere / "data"));
    EXPECT_EQ(fs::symlink_status(app.root() / "node.old").type(), fs::file_type::symlink);
    EXPECT_TRUE(fs::exists(app.root() / "Zorvs.old" / "inner"));
}

}  // namespace
}  // namespace zorvs::bridge
