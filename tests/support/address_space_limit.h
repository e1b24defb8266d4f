#ifndef KLV05_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_H
#define KLV05_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_H

// Tests that hold a tool to a small address space (so a reader without a cap ends as "out
// of memory") cannot run under AddressSanitizer, whose shadow memory takes no such limit;
// the tools of that build are sanitised as the test is.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define KLV05_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KLV05_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef KLV05_TEST_UNDER_ASAN
#define KLV05_TEST_UNDER_ASAN 0
#endif

#define KLV05_SKIP_WITHOUT_ADDRESS_SPACE_LIMITS()                                                  \
    do {                                                                                          \
        if (KLV05_TEST_UNDER_ASAN)                                                                \
            GTEST_SKIP() << "address space limit under AddressSanitizer";                         \
    } while (false)

#endif
