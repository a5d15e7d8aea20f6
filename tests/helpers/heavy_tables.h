// Settings shared by the tables that run a change many times over (power cuts, I/O errors, the
// store's administration under faults).
#pragma once

#include <unistd.h>

#include <cstdlib>

// The many runs go to memory where the machine has a memory file system; the power-cut model
// undoes what a cut loses on whatever file system the tree lies on. Set before the first test
// takes its scratch folder: each test program that includes this sets it as it starts.
static const bool kInMemory = [] {
    if (getenv("TEST_TMPDIR") != nullptr || access("/dev/shm", W_OK | X_OK) != 0) return false;
    return setenv("TEST_TMPDIR", "/dev/shm/", 1) == 0;
}();

// The sanitizer builds run several times slower: the tables cover a different part of their
// cases in each row there, so that the test run keeps its time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif
