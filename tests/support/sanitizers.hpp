#pragma once

// Whether this test program runs under AddressSanitizer: its allocator keeps
// freed memory in quarantine and moves frames off the thread's stack, so
// figures of memory and of stacks mean something else there.
#if defined(__SANITIZE_ADDRESS__)
#define ZORVS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVS_UNDER_ASAN 1
#endif
#endif
#ifndef ZORVS_UNDER_ASAN
#define ZORVS_UNDER_ASAN 0
#endif
