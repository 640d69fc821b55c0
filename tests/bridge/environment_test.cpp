// The backend makes itself non-dumpable; the loader hook that does it for the
// web engine's processes is not put before it (an instrumented build refuses
// any library loaded ahead of its sanitizer's runtime). The user's own
// LD_PRELOAD still reaches it.
#include "bridge/sidecar.hpp"
#include "zorvs/child_environment.hpp"

#include "support.hpp"

#include <cstdlib>

namespace zorvs::bridge {
namespace {

using test::AppDirectory;
using test::RecordingApp;

std::vector<std::string> preload_entries_of(const nlohmann::json& child) {
    std::vector<std::string> found;
    for (const auto& variable : child["env"]) {
        const std::string entry = variable.get<std::string>();
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind(kProcessHookVariable, 0) == 0 ||
            entry.rfind(kUserPreloadVariable, 0) == 0)
            found.push_back(entry);
    }
    return found;
}

TEST(BackendEnvironment, LeavesOutTheProcessHookAndKeepsTheUsersPreload) {
    AppDirectory dir;
    auto app = std::make_shared<RecordingApp>();
    const std::string hook = (dir.root() / "zorvs-process-hook" / "libzorvs-not-dumpable.so").string();
    ::setenv("LD_PRELOAD", ("libm.so.6 " + hook).c_str(), 1);
    ::setenv(kProcessHookVariable, hook.c_str(), 1);
    ::setenv(kUserPreloadVariable, "libm.so.6", 1);

    ASSERT_TRUE(start_sidecar(app).ok());
    ASSERT_TRUE(sidecar_execute_with_retry(5, "echo", {"user-1"}, {}, app).ok());
    stop_sidecar();
    ASSERT_TRUE(sidecar_execute_with_retry(5, "echo", {"user-1"}, {}, nullptr).ok());  // one-shot

    const auto children = dir.children();
    ASSERT_EQ(children.size(), 2u);
    for (const auto& child : children) {
        SCOPED_TRACE(child["argv"].dump());
        EXPECT_EQ(preload_entries_of(child), std::vector<std::string>{"LD_PRELOAD=libm.so.6"});
    }
}

}  // namespace
}  // namespace zorvs::bridge
