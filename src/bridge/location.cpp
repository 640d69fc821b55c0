/*
 * Finds the backend and turns the result into a process description. The search looks beside the
 * running executable for the directory form, then for the single file; if neither serves, the
 * development layout is used, with a project directory found by walking up from the working
 * directory and a Python interpreter. prepare_backend_command ties these together, and its steps
 * repeat the search rather than pass the result on. The only shared state is the test override of
 * the executable path, guarded by a mutex. Separate helpers name temporary files and delete update
 * backups.
 */
#include "bridge/location.hpp"

#include "bridge/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <system_error>

namespace zorvs::bridge {
namespace fs = std::filesystem;

namespace {

// Allocated once and never freed, like the override below, so both stay usable while statics are
// destroyed at exit.
std::mutex& override_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::optional<fs::path>& executable_override() {
    static auto* p = new std::optional<fs::path>;
    return *p;
}

bool exists_following_links(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Starts a program with "--version" and no input, discards its output, and
// reports whether it could be started at all. Bounded, so a program that hangs
// cannot hold the caller.
bool can_start(const char* program) {
    ProcessDescription d;
    d.program = program;
    d.args = {"--version"};
    auto spawned = spawn_process(d);
    if (!spawned.child) return false;
    run_child(std::move(*spawned.child), {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // The exit status and even a time-out are ignored: having started is enough.
    return true;
}

}  // namespace

void set_executable_path_for_testing(std::optional<fs::path> path) {
    std::lock_guard lock(override_mutex());
    executable_override() = std::move(path);
}

Result<fs::path> executable_path() {
    {
        std::lock_guard lock(override_mutex());
        if (executable_override()) return *executable_override();
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(errno_text(ec.value()));
    if (exe.empty()) return fail("empty executable path");
    return exe;
}

std::optional<fs::path> executable_dir() {
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    if (!exe.value().has_parent_path()) return std::nullopt;
    return exe.value().parent_path();
}

BackendSearch get_bundled_backend_path_with_diagnostics() {
    BackendSearch search;
    auto& diag = search.diagnostics;
    auto exe = executable_path();
    // Each early return hands back the record as filled so far; with no executable path, the path
    // strings stay empty and nothing is listed as checked.
    if (!exe) return search;
    diag.exe_path = path_text(exe.value());
    if (!exe.value().has_parent_path()) return search;
    const fs::path dir = exe.value().parent_path();
    diag.exe_dir = path_text(dir);

    const fs::path directory_form = dir / "zorvs-backend" / "zorvs-backend";
    const bool directory_exists = exists_following_links(directory_form);
    diag.paths_checked.push_back(path_text(directory_form) + " (exists: " + (directory_exists ? "true" : "false") +
                                 ")");
    if (directory_exists) {
        diag.found_path = path_text(directory_form);
        search.path = directory_form;
        return search;
    }

    const fs::path single_file = dir / "zorvs-backend";
    const bool single_exists = exists_following_links(single_file);
    diag.paths_checked.push_back(path_text(single_file) + " (exists: " + (single_exists ? "true" : "false") + ")");
    if (!single_exists) return search;

    // The size the entry reports, whatever kind of entry it is (a directory too).
    struct stat info {};
    // A size of 1024 bytes is skipped and 1025 is taken. A skipped entry appears twice in
    // paths_checked: once as existing, once with the reason it was passed over.
    if (::stat(single_file.c_str(), &info) != 0 || info.st_size <= 1024) {
        diag.paths_checked.push_back(path_text(single_file) + " (skipped: file too small, likely placeholder)");
        return search;
    }
    diag.found_path = path_text(single_file);
    // True if any of the owner, group or other execute bits is set, so mode 0644 gives false and
    // 0755 true. The value is only recorded; a file without these bits is still returned as the
    // backend.
    diag.is_executable = (info.st_mode & 0111) != 0;
    search.path = single_file;
    return search;
}

std::optional<fs::path> get_bundled_backend_path() { return get_bundled_backend_path_with_diagnostics().path; }

fs::path get_python_project_path() {
    if (get_bundled_backend_path()) {
        if (auto dir = executable_dir()) return *dir;
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // Without a working directory there is nothing to walk; the relative "."
    // keeps whatever the process has.
    if (ec || cwd.empty()) return fs::path(".");
    fs::path d = cwd;
    for (;;) {
        // Each level is tested for the script first, then by its name. From
        // /a/Zorvs/zorvs-gui/src, with no script in src or zorvs-gui, the walk stops at zorvs-gui
        // and returns /a/Zorvs.
        if (exists_following_links(d / "gui_bridge.py")) return d;
        const auto last = d.filename().native();
        if (last == "Zorvs") return d;
        if (last == "zorvs-gui") return d.parent_path();
        // The root is its own parent, which ends the walk; the answer is then the starting
        // directory, not the root.
        if (!d.has_parent_path() || d.parent_path() == d) return cwd;
        d = d.parent_path();
    }
}

Result<std::string> find_python_path() {
    fs::path venv = get_python_project_path() / "venv" / "bin" / "python3";
    if (exists_following_links(venv)) return path_text(venv);
    if (can_start("python3")) return std::string("python3");
    if (can_start("python")) return std::string("python");
    return fail("Python not found");
}

BackendCommand create_backend_command() {
    BackendCommand command;
    if (auto packaged = get_bundled_backend_path()) {
        command.description.program = packaged->string();
        command.is_packaged = true;
        return command;
    }
    auto python = find_python_path();
    // With no interpreter found, the name python is kept, so the failure shows up when the process
    // is spawned and this function needs no error result.
    command.description.program = python ? python.value() : std::string("python");
    const fs::path project = get_python_project_path();
    // A venv with libraries but no interpreter can still serve: its packages are offered to an
    // interpreter found elsewhere. The first site-packages in directory order wins, and a listing
    // error ends the loop.
    if (!exists_following_links(project / "venv" / "bin" / "python3") &&
        exists_following_links(project / "venv" / "lib")) {
        std::error_code ec;
        fs::directory_iterator it(project / "venv" / "lib", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path site_packages = it->path() / "site-packages";
            if (exists_following_links(site_packages)) {
                log_line("[BACKEND] Using system python with PYTHONPATH=" + path_text(site_packages));
                command.description.env.emplace_back("PYTHONPATH", path_text(site_packages));
                break;
            }
        }
    }
    return command;
}

Result<ProcessDescription> prepare_backend_command() {
    BackendCommand command = create_backend_command();
    ProcessDescription d = std::move(command.description);
    const fs::path project = get_python_project_path();
    d.working_directory = project;
    if (command.is_packaged) {
        if (auto dir = executable_dir()) {
            const fs::path models = *dir / "models" / "huggingface";
            if (exists_following_links(models)) d.env.emplace_back("HF_HOME", path_text(models));
        }
        return d;
    }
    const fs::path script = project / "gui_bridge.py";
    if (!exists_following_links(script)) return fail("Python bridge not found at: " + path_text(script));
    // Python takes its first argument as the script to run, so the script must stand before the
    // command that callers append.
    d.args.insert(d.args.begin(), script.string());
    return d;
}

fs::path secure_temp_path(std::string_view prefix) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = since_epoch.count() < 0
                           ? 0ULL
                           : static_cast<unsigned long long>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    // Its address goes into the name: threads have separate stacks, so two calling at the same
    // instant still differ, while the process id separates processes. std::hex stays in force, so
    // time and address are both hexadecimal.
    const int local = 0;
    std::ostringstream name;
    name << "zorvs_" << prefix << "_" << ::getpid() << "_" << std::hex << nanos << "_"
         << reinterpret_cast<std::uintptr_t>(&local) << ".tmp";
    return dir / name.str();
}

bool cleanup_old_backend() {
    auto dir = executable_dir();
    if (!dir) return false;
    // Each name is tried even if removing an earlier one failed, because these overloads report
    // errors through ec instead of throwing.
    for (const char* name : {"zorvs-backend.old", "covenants.old", "node.old"}) {
        std::error_code ec;
        const fs::path p = *dir / name;
        // Existence follows links (a dangling link counts as absent); the removal
        // itself takes a link away, never what it points to.
        if (fs::exists(p, ec)) fs::remove_all(p, ec);
    }
    std::error_code ec;
    const fs::path binary_backup = *dir / "Zorvs.old";
    // Removed as a file only: a directory of that name is left alone.
    if (fs::exists(binary_backup, ec)) ::unlink(binary_backup.c_str());
    return true;
}

}  // namespace zorvs::bridge
