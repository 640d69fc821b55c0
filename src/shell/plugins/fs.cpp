// File access for the page, inside the global file scope. Bytes travel as JSON
// arrays of numbers (0-255) both ways: read_file answers one, write_file takes
// one in `data`. Texts travel as JSON strings.
#include "shell/plugins/plugin_factories.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>
#include <set>

namespace zorvs::shell::plugins {
namespace fs = std::filesystem;
namespace {

// Keys that name paths, and whether the command acts on a link itself.
struct PathArgument {
    const char* key;
    FinalLink final_link;
};

std::vector<PathArgument> path_arguments(const std::string& command) {
    // Keep on both sides because renaming acts on the names themselves: a link at oldPath is moved
    // rather than its target, and a link at newPath is replaced.
    if (command == "rename") return {{"oldPath", FinalLink::Keep}, {"newPath", FinalLink::Keep}};
    if (command == "copy_file") return {{"fromPath", FinalLink::Follow}, {"toPath", FinalLink::Follow}};
    if (command == "lstat" || command == "remove") return {{"path", FinalLink::Keep}};
    // The one command whose key holds an array of paths; invoke handles that key separately.
    if (command == "watch") return {{"paths", FinalLink::Follow}};
    static const std::set<std::string> by_handle = {
        "read", "write", "seek", "fstat", "ftruncate", "unwatch", "read_text_file_lines_next"};
    // These commands name no path, so there is nothing to check and invoke's path map stays empty
    // for them.
    if (by_handle.count(command)) return {};
    // Unknown commands land here too, so one sent without a path is rejected for the missing
    // argument before its name is found to be unknown.
    return {{"path", FinalLink::Follow}};
}

// A path argument may come as a file:// URL.
Result<std::string> as_path(const std::string& value) {
    if (value.rfind("file:", 0) != 0) return value;
    GError* error = nullptr;
    gchar* path = g_filename_from_uri(value.c_str(), nullptr, &error);
    if (!path) {
        std::string message = error ? error->message : "invalid file URL";
        if (error) g_error_free(error);
        return fail(message);
    }
    std::string out = path;
    g_free(path);
    return out;
}

// Widened to 64 bits before multiplying; anything below a millisecond is cut off. 2 s and
// 345678901 ns give 2345.
std::int64_t millis(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// Builds the answer for both stat and lstat. isSymlink can only be true for lstat, as stat has
// already followed the link. birthtime and fileAttributes are null because struct stat carries
// neither. readonly looks at the owner's write bit alone, so mode 0444 gives true whoever runs the
// program.
nlohmann::json file_info(const struct stat& st) {
    return {{"isFile", S_ISREG(st.st_mode)},
            {"isDirectory", S_ISDIR(st.st_mode)},
            {"isSymlink", S_ISLNK(st.st_mode)},
            {"size", static_cast<std::uint64_t>(st.st_size)},
            {"mtime", millis(st.st_mtim)},
            {"atime", millis(st.st_atim)},
            {"birthtime", nullptr},
            {"readonly", (st.st_mode & S_IWUSR) == 0},
            {"fileAttributes", nullptr},
            {"dev", static_cast<std::uint64_t>(st.st_dev)},
            {"ino", static_cast<std::uint64_t>(st.st_ino)},
            {"mode", static_cast<std::uint32_t>(st.st_mode)},
            {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
            {"uid", static_cast<std::uint32_t>(st.st_uid)},
            {"gid", static_cast<std::uint32_t>(st.st_gid)},
            {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
            {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
            {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

std::string failure(const std::string& what, const std::string& path, const std::error_code& ec) {
    return "failed to " + what + " " + path + ": " + ec.message();
}

// The returned reference points into the call or to a shared empty object, so it must not outlive
// the call.
const nlohmann::json& options_of(const Invoke& call) {
    static const nlohmann::json none = nlohmann::json::object();
    auto found = call.args.find("options");
    return found != call.args.end() && found->is_object() ? *found : none;
}

// Only a real JSON boolean overrides the fallback; a string such as "true" or a number leaves it
// in place.
bool option(const Invoke& call, const char* key, bool fallback) {
    const auto& options = options_of(call);
    auto found = options.find(key);
    return found != options.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

// Reads in binary mode, byte for byte. Turning the bytes into valid text is left to the caller,
// because read_file needs them unchanged.
Result<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("failed to open file at path: " + path + " with error: " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("failed to read file at path: " + path);
    return bytes;
}

Status write_whole(const std::string& path, const std::string& bytes, bool append, bool create) {
    std::error_code ec;
    // An output stream creates a missing file by itself in either mode, so a caller who forbids
    // creation has to be turned away before the stream is opened.
    if (!create && !fs::exists(path, ec)) return fail("failed to open file at path: " + path + ": no such file");
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) return fail("failed to open file at path: " + path + " with error: " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Small writes can sit in the stream's buffer, so flushing here brings out a failure such as a
    // full disk while it can still be reported; the destructor would swallow it.
    out.flush();
    if (!out) return fail("failed to write file at path: " + path);
    return success();
}

class FsPlugin final : public Plugin {
public:
    std::string name() const override { return "fs"; }
    void setup(const Context&, const Scopes& scopes) override { scope_ = scopes.fs; }

    // Runs in two stages: it turns each path argument into the form returned by the scope, then
    // carries out the command on those results. The work is done synchronously, and each branch
    // resolves or rejects the call and returns, so it is answered once.
    void invoke(const std::string& command, Invoke call, AppHandlePtr) override {
        // Every path is checked before anything runs, for every command,
        // including those this build does not carry out.
        std::map<std::string, std::vector<std::string>> paths;
        for (const auto& argument : path_arguments(command)) {
            std::vector<std::string> values;
            // Elements that are not strings are skipped, and an empty array is accepted. A key
            // other than "paths" must hold one text, or the call is rejected.
            if (std::string(argument.key) == "paths") {
                auto found = call.args.find("paths");
                if (found == call.args.end() || !found->is_array())
                    return call.resolver.reject(missing_argument_error(call.command, "paths"));
                for (const auto& v : *found)
                    if (v.is_string()) values.push_back(v.get<std::string>());
            } else {
                auto value = text_argument(call, argument.key);
                if (!value) return call.resolver.reject(value.error());
                values.push_back(value.value());
            }
            for (auto& v : values) {
                auto path = as_path(v);
                if (!path) return call.resolver.reject(path.error());
                // Without a scope every path is refused, so a plugin that has not been set up
                // gives no access.
                auto checked = scope_ ? scope_->check(path.value(), argument.final_link)
                                      : Result<std::string>(fail(forbidden_path(path.value())));
                if (!checked) return call.resolver.reject(checked.error());
                // Stores what the check returned, not what the page sent, so the file operations
                // below act on the same path that was checked.
                paths[argument.key].push_back(checked.value());
            }
        }
        // Usable only with a key that path_arguments lists for the current command. Any other key
        // would create an empty list in the map, and taking its front is undefined.
        auto first = [&](const char* key) { return paths[key].front(); };
        std::error_code ec;

        if (command == "read_file") {
            auto bytes = read_whole(first("path"));
            if (!bytes) return call.resolver.reject(bytes.error());
            nlohmann::json out = nlohmann::json::array();
            // Iterating as unsigned char keeps high bytes positive: 0xFF goes out as 255, not -1.
            for (unsigned char c : bytes.value()) out.push_back(c);
            return call.resolver.resolve(out);
        }
        if (command == "read_text_file") {
            auto bytes = read_whole(first("path"));
            if (!bytes) return call.resolver.reject(bytes.error());
            // JSON strings must be UTF-8, so invalid sequences are replaced with U+FFFD instead of
            // making the answer impossible to serialize. The result is a new GLib string, hence
            // the copy and the free.
            gchar* valid = g_utf8_make_valid(bytes.value().data(), static_cast<gssize>(bytes.value().size()));
            std::string text(valid);
            g_free(valid);
            return call.resolver.resolve(text);
        }
        // An error while looking, such as a parent folder that may not be searched, also answers
        // false; this command does not reject once its path is accepted.
        if (command == "exists") return call.resolver.resolve(fs::exists(first("path"), ec));
        if (command == "stat" || command == "lstat") {
            struct stat st {};
            const std::string path = first("path");
            // Matches the link handling chosen in path_arguments: stat describes a link's target,
            // lstat the link itself.
            const int rc = command == "stat" ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
            if (rc != 0) return call.resolver.reject("failed to get metadata of " + path + ": " + std::strerror(errno));
            return call.resolver.resolve(file_info(st));
        }
        if (command == "read_dir") {
            nlohmann::json entries = nlohmann::json::array();
            const std::string path = first("path");
            // If the directory cannot be opened, the iterator starts at its end, so the body is
            // skipped and ec is reported below.
            for (const auto& entry : fs::directory_iterator(path, ec)) {
                // Kept apart from ec so that one odd entry does not fail the whole listing. The
                // directory and file tests follow links while the link test does not: a link to a
                // folder has both isDirectory and isSymlink true, and a broken link has only
                // isSymlink.
                std::error_code e;
                entries.push_back({{"name", entry.path().filename().string()},
                                   {"isDirectory", entry.is_directory(e)},
                                   {"isFile", entry.is_regular_file(e)},
                                   {"isSymlink", entry.is_symlink(e)}});
            }
            if (ec) return call.resolver.reject(failure("read directory", path, ec));
            return call.resolver.resolve(entries);
        }
        if (command == "write_file" || command == "write_text_file") {
            std::string bytes;
            auto data = call.args.find("data");
            if (data == call.args.end()) return call.resolver.reject(missing_argument_error(call.command, "data"));
            if (command == "write_text_file") {
                if (!data->is_string())
                    return call.resolver.reject(
                        argument_type_error(call.command, "data", describe_type_mismatch(*data, "a string")));
                bytes = data->get<std::string>();
            } else {
                if (!data->is_array())
                    return call.resolver.reject(
                        argument_type_error(call.command, "data",
                                            describe_type_mismatch(*data, "a sequence of bytes")));
                for (const auto& b : *data) {
                    // Refuses negative numbers, fractions and anything above 255: [72, 105]
                    // becomes "Hi", while [256] is rejected. The whole array is converted before
                    // the file is opened, so bad data leaves an existing file as it was.
                    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                        return call.resolver.reject(
                            argument_type_error(call.command, "data", "expected bytes (0-255)"));
                    bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
                }
            }
            // By default the file is created if missing and its old contents are replaced.
            auto written = write_whole(first("path"), bytes, option(call, "append", false),
                                       option(call, "create", true));
            if (!written) return call.resolver.reject(written.error());
            return call.resolver.resolve(nullptr);
        }
        if (command == "mkdir") {
            const std::string path = first("path");
            // Either way, a directory that is already there counts as success. Without recursive,
            // a missing parent is an error.
            if (option(call, "recursive", false)) fs::create_directories(path, ec);
            else fs::create_directory(path, ec);
            if (ec) return call.resolver.reject(failure("create directory", path, ec));
            return call.resolver.resolve(nullptr);
        }
        if (command == "remove") {
            const std::string path = first("path");
            // The two modes differ on a missing path: remove_all takes it as nothing to do and
            // succeeds, while remove returns false without setting an error, so one is supplied
            // here to make the call fail.
            if (option(call, "recursive", false)) fs::remove_all(path, ec);
            else if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            if (ec) return call.resolver.reject(failure("remove", path, ec));
            return call.resolver.resolve(nullptr);
        }
        if (command == "rename") {
            // On Linux an existing file at the new path is replaced without asking.
            fs::rename(first("oldPath"), first("newPath"), ec);
            if (ec) return call.resolver.reject(failure("rename", first("oldPath"), ec));
            return call.resolver.resolve(nullptr);
        }
        if (command == "copy_file") {
            // Without overwrite_existing, a target that already exists would be an error.
            fs::copy_file(first("fromPath"), first("toPath"), fs::copy_options::overwrite_existing, ec);
            if (ec) return call.resolver.reject(failure("copy", first("fromPath"), ec));
            return call.resolver.resolve(nullptr);
        }
        if (command == "truncate") {
            auto length = read_optional_argument(call, "len", ArgKind::UnsignedInteger64);
            if (!length) return call.resolver.reject(length.error());
            // A missing len empties the file. A len beyond the current size extends it with zero
            // bytes: a 3-byte file with len 5 gains two.
            fs::resize_file(first("path"), length.value() ? length.value()->get<std::uint64_t>() : 0, ec);
            if (ec) return call.resolver.reject(failure("truncate", first("path"), ec));
            return call.resolver.resolve(nullptr);
        }
        // Recognized names that have no branch above. They get a "not available" answer, so the
        // page can tell them from a mistyped command, which gets "not found".
        static const std::set<std::string> known = {"open",
                                                    "create",
                                                    "read",
                                                    "write",
                                                    "seek",
                                                    "fstat",
                                                    "ftruncate",
                                                    "read_text_file_lines",
                                                    "read_text_file_lines_next",
                                                    "watch",
                                                    "unwatch",
                                                    "size"};
        if (known.count(command)) return call.resolver.reject(not_available(name(), command));
        call.resolver.reject("Command plugin:fs|" + command + " not found");
    }

private:
    // Shared with the Scopes object given to setup, and null until setup has run.
    std::shared_ptr<PathScope> scope_;
};

}  // namespace

PluginPtr make_fs() { return std::make_unique<FsPlugin>(); }

}  // namespace zorvs::shell::plugins
