#include "zorvs/stack_wipe.hpp"

#include "../support/sanitizers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace zorvs {
namespace {

// A thread that stays alive between pieces of work, as the backend's line
// reader and the main loop do: it formats a marker, then is told to forget it
// and waits, while the test reads its stack.
class LongLivedThread {
public:
    LongLivedThread(std::string marker, bool forget) : marker_(std::move(marker)), forget_(forget) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_; });
    }
    ~LongLivedThread() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // How often the marker's bytes occur in the thread's whole stack.
    int occurrences_on_stack() const { return count(stack_low_, stack_size_, marker_); }

private:
    // The serializer keeps the escaped text in a buffer of its own frame.
    __attribute__((noinline)) static void format(const std::string& marker) {
        nlohmann::json value = {{"content", marker}};
        std::string text = value.dump();
        std::memset(text.data(), 0, text.size());
    }

    __attribute__((noinline)) void work() {
        if (forget_) {
            WipeStackOnExit wipe;
            format(marker_);
        } else {
            format(marker_);
        }
    }

    void run() {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        void* low = nullptr;
        pthread_attr_getstack(&attributes, &low, &stack_size_);
        pthread_attr_destroy(&attributes);
        stack_low_ = static_cast<const unsigned char*>(low);
        work();
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    // Read byte by byte, unchecked: the stack below the thread's frames is no
    // object of the program's, and a sanitizer would refuse a library search.
    __attribute__((no_sanitize_address)) static int count(const unsigned char* low, std::size_t size,
                                                          const std::string& needle) {
        int found = 0;
        const volatile unsigned char* bytes = low;
        for (std::size_t i = 0; i + needle.size() <= size; ++i) {
            std::size_t j = 0;
            while (j < needle.size() && bytes[i + j] == static_cast<unsigned char>(needle[j])) ++j;
            if (j == needle.size()) ++found;
        }
        return found;
    }

    std::string marker_;
    bool forget_;
    const unsigned char* stack_low_ = nullptr;
    std::size_t stack_size_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool released_ = false;
    std::thread thread_;
};

// Put together at run time, so no copy of it is in the program's own data.
std::string marker(const char* which) { return std::string("stack-marker-") + which + "-Hq7Lw2Zc9"; }

TEST(StackWipe, AThreadThatFormatsTextKeepsItOnItsStackUntilToldToForget) {
#if ZORVS_UNDER_ASAN
    // The sanitizer may move the serializer's frame off the thread's stack.
    GTEST_SKIP() << "frames are not on the thread's own stack under the address sanitizer";
#endif
    const LongLivedThread kept(marker("kept"), false);
    EXPECT_GE(kept.occurrences_on_stack(), 1) << "the fixture no longer leaves the text behind";
}

TEST(StackWipe, AThreadToldToForgetHoldsNothingOnItsStack) {
    const LongLivedThread forgotten(marker("forgotten"), true);
    EXPECT_EQ(forgotten.occurrences_on_stack(), 0);
}

}  // namespace
}  // namespace zorvs
