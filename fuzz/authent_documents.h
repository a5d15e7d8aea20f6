// The body shared by the fuzz targets of the authentication module's two documents, the
// authentication database and the user state table. Both are read from the store at server
// start, and a container is a folder anything may write to.
//
// A server runs on an installed store (fuzz/installed_store.h). Each input, shaped under the
// built-in key (fuzz/shaped_file.h), replaces one of the two store files while the other is put
// back as installed; then the module loads both again as at start. A failed load must leave both
// documents empty. After a good one, the lookups of the other modules run and anna logs in and
// out through the real transport; both documents are then saved into the store and must load
// again.
//
// A target names its two store files in kFuzzedFile and kOtherFile before it includes this
// header, which then defines the target's entry points.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"
#include "server/authent_module.h"
#include "server/message.h"

namespace fuzz_authent {

struct Files {
    std::u16string fuzzed;          // the store file the input replaces
    std::u16string other;           // the other one
    std::string other_bytes;        // its bytes as installed
};

inline const Files& files(const char* fuzzed, const char* other) {
    static const Files f = [&] {
        Files made;
        fuzz_store::install();
        made.fuzzed = fuzz_store::store_file(fuzzed);
        made.other = fuzz_store::store_file(other);
        made.other_bytes = file_bytes(made.other.c_str());
        if (made.other_bytes.empty() || server_start() != 0) __builtin_trap();
        return made;
    }();
    return f;
}

// Starts the server and writes the seeds: the file as installed, as a login leaves it and as
// three wrong passwords leave it (anna locked, with the end of her lock), as it stands and as its
// document text wrapped the way the module saves it.
inline void initialize(int* argc, char*** argv, const char* fuzzed, const char* other) {
    const Files& f = files(fuzzed, other);
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return;
    std::vector<std::string> seeds;
    for (int round = 0; round < 3; ++round) {
        xml request, response;
        if (round == 1) {
            if (fuzz_store::login(&request, &response) != 0) __builtin_trap();
            fuzz_store::logout();
        }
        for (int wrong = 0; round == 2 && wrong < 3; ++wrong)
            if (fuzz_store::login(&request, &response, "not-her-password") == 0) __builtin_trap();
        Message::free_request(&request, &response);
        const std::string plain = document_text(f.fuzzed.c_str(), nullptr);
        if (plain.empty()) __builtin_trap();
        seeds.push_back(shaped_seed(0, file_bytes(f.fuzzed.c_str())));
        seeds.push_back(shaped_seed(kShapeEncrypt | kShapeCompress, plain));
    }
    fuzz_write_seeds(*argc, *argv, seeds);
}

inline void lookups() {
    char id[8];  // shorter than an id: every copy must cut
    AuthentModule::get_vaulto_id(fuzz_store::kVault, id, sizeof id);
    AuthentModule::get_user_id(fuzz_store::kVault, fuzz_store::kUser, id, sizeof id);
    AuthentModule::get_user_id("stickVaulto", "bela", id, sizeof id);
    AuthentModule::get_admin_right("anna", "stickVaulto");
    AuthentModule::get_key_manager_right("bela", "stickVaulto");
}

inline int fuzz_one(const char* fuzzed, const char* other, const uint8_t* data, size_t size) {
    const Files& f = files(fuzzed, other);
    (void)file_write_all(f.other.c_str(), f.other_bytes.data(), f.other_bytes.size());
    (void)file_delete(f.fuzzed.c_str());
    if (!write_shaped_file(f.fuzzed.c_str(), data, size, nullptr)) return 0;
    AuthentModule::end();
    if (AuthentModule::init() != 0) {
        if (AuthentModule::database()->is_open(0) || AuthentModule::user_state()->is_open(0))
            abort();
        return 0;
    }
    lookups();
    xml request, response;
    if (fuzz_store::login(&request, &response) == 0) fuzz_store::logout();
    Message::free_request(&request, &response);
    if (AuthentModule::save_database() != 0 || AuthentModule::save_user_state() != 0) return 0;
    AuthentModule::end();
    if (AuthentModule::init() != 0) abort();
    return 0;
}

}  // namespace fuzz_authent

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_authent::initialize(argc, argv, kFuzzedFile, kOtherFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_authent::fuzz_one(kFuzzedFile, kOtherFile, data, size);
}
