// GPU acceleration: what nvidia-smi reports, found on PATH and run without a
// shell, and the install that this backend declines with its reason.
#include "support.hpp"

#include <cstdlib>
#include <fstream>

namespace zorvs::models::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Puts a small shell script in the place of nvidia-smi and checks what the backend makes of its
// output, its failure or its absence. PATH decides which program is found, so a test changes it
// before starting the backend. The variable belongs to the whole test process, which is why SetUp
// saves it and TearDown puts it back. The install commands need no such script, since they answer
// with a refusal and its reason.
class GpuTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        const char* path = std::getenv("PATH");
        // Copied into a string because a later setenv may invalidate the pointer from getenv. An
        // unset PATH gives null and is kept as an empty string.
        saved_path_ = path ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ModelsTest::TearDown();
    }
    // A directory holding only a fake nvidia-smi, first on PATH; `script` is its body.
    void put_fake_nvidia_smi(const std::string& script) {
        const fs::path bin = root() / "bin";
        fs::create_directories(bin);
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it can be run.
        std::ofstream(bin / "nvidia-smi") << "#!/bin/sh\n" << script;
        // Grants the execute permission, which a newly written file lacks and without which the
        // script could not be started.
        fs::permissions(bin / "nvidia-smi", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
    }
    std::string saved_path_;
};

TEST_F(GpuTest, TheStatusReportsWhatNvidiaSmiSees) {
    // The arguments come back as the name, so a shell splitting them would show.
    put_fake_nvidia_smi(
        "[ \"$1\" = '--query-gpu=name,memory.total,driver_version' ] || exit 9\n"
        "echo 'NVIDIA GeForce RTX 4090, 24564, 550.54.14'\n");
    start_backend();
    Reply reply = call("check_gpu_acceleration", {{"userId", kUser}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value.at("success"), true);
    EXPECT_EQ(reply.value.at("gpu_detected"), true);
    EXPECT_EQ(reply.value.at("gpu_name"), "NVIDIA GeForce RTX 4090");
    // The script reports 24564 MiB; divided by 1024 that is about 23.99, which comes back rounded
    // as 24.0.
    EXPECT_EQ(reply.value.at("gpu_vram_gb"), 24.0);
    EXPECT_EQ(reply.value.at("driver_version"), "550.54.14");
    EXPECT_EQ(reply.value.at("cuda_available"), false);
    EXPECT_EQ(reply.value.at("upgrade_available"), false);
}

TEST_F(GpuTest, NoGpuWhenNvidiaSmiIsMissingOrFails) {
    put_fake_nvidia_smi("echo 'NVIDIA-SMI has failed' >&2\nexit 9\n");
    start_backend();
    Reply failing = call("check_gpu_acceleration", {{"userId", kUser}});
    ASSERT_TRUE(failing.ok) << failing.error;
    EXPECT_EQ(failing.value.at("gpu_detected"), false);
    // An unknown amount of memory is null, not 0.
    EXPECT_EQ(failing.value.at("gpu_vram_gb"), nullptr);
    // The running backend was started with the old PATH, so it is stopped and started again after
    // the change. The new PATH names just one directory, which keeps an nvidia-smi installed on
    // the machine from being found.
    bridge::stop_sidecar();

    ::setenv("PATH", (root() / "empty").c_str(), 1);
    start_backend();
    Reply missing = call("check_gpu_acceleration", {{"userId", kUser}});
    ASSERT_TRUE(missing.ok) << missing.error;
    EXPECT_EQ(missing.value.at("success"), true);
    EXPECT_EQ(missing.value.at("gpu_detected"), false);
}

TEST_F(GpuTest, InstallAndRevertDeclineWithAReasonAndIdsAreChecked) {
    start_backend();
    Reply install = call("install_gpu_acceleration", {{"userId", kUser}});
    // Declining is an answer, not a failed command: ok is true, while success inside the value is
    // false.
    ASSERT_TRUE(install.ok) << install.error;
    EXPECT_EQ(install.value.at("success"), false);
    EXPECT_EQ(install.value.at("install_id"), "");
    EXPECT_EQ(install.value.at("error"),
              "GPU acceleration needs no installation here: the local model server uses the GPU directly");
    EXPECT_EQ(call("get_gpu_install_progress", {{"userId", kUser}, {"installId", "x"}}).value.at("success"), false);
    EXPECT_EQ(call("uninstall_gpu_acceleration", {{"userId", kUser}}).value.at("success"), false);
    EXPECT_EQ(last_request("get-gpu-install-progress").at("args"), json::array({kUser, "x"}));

    // Counted after the calls above that do reach the backend, so the four bad ids below must add
    // nothing.
    const std::size_t before = requests().size();
    for (const char* command : {"check_gpu_acceleration", "install_gpu_acceleration", "uninstall_gpu_acceleration"}) {
        EXPECT_EQ(call(command, {{"userId", "a/b"}}).error,
                  "user_id contains invalid characters (path traversal attempt)")
            << command;
    }
    EXPECT_EQ(call("get_gpu_install_progress", {{"userId", ""}, {"installId", "x"}}).error, "user_id cannot be empty");
    EXPECT_EQ(requests().size(), before);
}

}  // namespace
}  // namespace zorvs::models::test
