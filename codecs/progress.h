// Progress reporting of the long operations (packing, encrypting, sending, receiving, decrypting,
// unpacking). Every such operation reports to one caller-supplied ProgressCallback, which also
// answers the one question these operations ask (may an existing file be overwritten) and lets
// the user interface pump its messages. Senders depend on nothing but the boolean answer.
#pragma once

#include <cstdint>

// code: a ProgressCode; text: a file or member name where the code says so, else null;
// value: a byte count, a total, a switch value, or -1 where the code carries none. Byte counts
// are unsigned 32-bit quantities carried in the signed argument.
// Returns true to go on (for ConfirmOverwrite: overwrite), false to stop (do not overwrite).
using ProgressCallback = bool (*)(uint32_t code, const char16_t* text, int32_t value);

// The six phases have four codes each, derived from the phase number k (1 to 6):
// start 4k - 1, step 4k, done 4k + 1, failed 4k + 2. Codes 0 to 2 are unused.
enum ProgressCode : uint32_t {
    CompressStart = 3,
    CompressStep = 4,
    CompressDone = 5,
    CompressFailed = 6,
    EncryptStart = 7,
    EncryptStep = 8,
    EncryptDone = 9,
    EncryptFailed = 10,
    UploadStart = 11,
    UploadStep = 12,
    UploadDone = 13,
    UploadFailed = 14,
    DownloadStart = 15,
    DownloadStep = 16,
    DownloadDone = 17,
    DownloadFailed = 18,
    DecryptStart = 19,
    DecryptStep = 20,
    DecryptDone = 21,
    DecryptFailed = 22,
    DecompressStart = 23,
    DecompressStep = 24,
    DecompressDone = 25,
    DecompressFailed = 26,
    ItemStart = 27,     // a new file or member begins; value = its size in bytes
    ItemPosition = 28,  // position within the current item in bytes
    // 29 is reserved: never sent, ignored by the handler.
    ItemEnd = 30,             // the current item is finished; value -1
    ConfirmOverwrite = 31,    // may the file at the path in text (it exists) be overwritten
    KeepAlive = 32,           // keep-alive requests off (value 0) or on (value 1)
    PumpMessages = 33,        // pump window messages (sent by no operation)
    PumpMessagesCursor = 34,  // pump window messages; value 1 also restores the arrow cursor
};

// The kind of a phase code, its offset from the phase's start code.
enum class ProgressStage : uint32_t { Start = 0, Step = 1, Done = 2, Failed = 3 };

constexpr uint32_t kProgressPhases = 6;

// The code of the given phase (1 to 6) and stage.
constexpr uint32_t progress_phase_code(uint32_t phase, ProgressStage stage) {
    return 4 * phase - 1 + static_cast<uint32_t>(stage);
}

// The phase (1 to 6) a code belongs to, or 0 for a code outside the phases.
constexpr uint32_t progress_phase(uint32_t code) {
    return code >= CompressStart && code <= DecompressFailed ? (code + 1) / 4 : 0;
}

// The stage of a phase code; meaningless for a code whose progress_phase is 0.
constexpr ProgressStage progress_stage(uint32_t code) {
    return static_cast<ProgressStage>((code + 1) % 4);
}

// Sends one code through a callback that may be null. With a null callback nothing is reported
// and the answer is true, so a sender runs the same steps and never stops early.
inline bool progress_report(ProgressCallback callback, uint32_t code, const char16_t* text,
                            int32_t value) {
    return callback == nullptr || callback(code, text, value);
}

// A byte count as carried in the value argument: the low 32 bits, reinterpreted as signed.
constexpr int32_t progress_bytes(uint64_t bytes) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes));
}

// The coders' progress(done) -> bool over a callback that may be null: reports ItemPosition with
// the bytes done.
inline auto progress_item_position(ProgressCallback callback) {
    return [callback](uint32_t done) {
        return progress_report(callback, ItemPosition, nullptr, progress_bytes(done));
    };
}
