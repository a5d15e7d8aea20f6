// The user state table as the server loads it from its store at start, then read and extended by
// a login (fuzz/authent_documents.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/authent_documents.h"

namespace {
constexpr char kFuzzed[] = "userstate-table-00.dat";
constexpr char kOther[] = "authent-database-00.adb";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_authent::initialize(argc, argv, kFuzzed, kOther);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_authent::fuzz_one(kFuzzed, kOther, data, size);
}
