/*
 * Checks the numbering of progress codes and the pass-through of progress reports. In the table,
 * each of the six listed phases owns four consecutive codes: start, step, done and failed.
 * progress_phase, progress_stage and progress_phase_code must convert between a code and its
 * (phase, stage) pair in both directions. A second test drives progress_report once with no
 * callback and then with a callback that records what it was given.
 */
#include "codecs/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, PhaseCodesFollowTheFormula) {
    struct Phase {
        uint32_t start, step, done, failed;
    };
    const Phase phases[kProgressPhases] = {
        {CompressStart, CompressStep, CompressDone, CompressFailed},
        {EncryptStart, EncryptStep, EncryptDone, EncryptFailed},
        {UploadStart, UploadStep, UploadDone, UploadFailed},
        {DownloadStart, DownloadStep, DownloadDone, DownloadFailed},
        {DecryptStart, DecryptStep, DecryptDone, DecryptFailed},
        {DecompressStart, DecompressStep, DecompressDone, DecompressFailed},
    };
    // Phases are counted from 1, so for k = 1 start is 3 and failed is 6. Phase k therefore covers
    // codes 4k-1 through 4k+2, and the sixth row covers 23 to 26.
    for (uint32_t k = 1; k <= kProgressPhases; ++k) {
        const Phase& p = phases[k - 1];
        EXPECT_EQ(p.start, 4 * k - 1);
        EXPECT_EQ(p.failed, 4 * k + 2);
        const std::pair<uint32_t, ProgressStage> codes[] = {{p.start, ProgressStage::Start},
                                                            {p.step, ProgressStage::Step},
                                                            {p.done, ProgressStage::Done},
                                                            {p.failed, ProgressStage::Failed}};
        for (const auto& [code, stage] : codes) {
            EXPECT_EQ(progress_phase(code), k) << code;
            EXPECT_EQ(progress_stage(code), stage) << code;
            // The code must come back from its own phase and stage, so the mapping holds in both
            // directions.
            EXPECT_EQ(progress_phase_code(k, stage), code);
        }
    }
    // Codes below the first phase and the item and pump codes above the last must all report phase
    // 0, meaning they belong to no phase.
    for (uint32_t code : {0u, 1u, 2u, 27u, 29u, 31u, 34u}) EXPECT_EQ(progress_phase(code), 0u);
    EXPECT_EQ(ItemStart, 27u);
    EXPECT_EQ(ItemEnd, 30u);
    EXPECT_EQ(PumpMessagesCursor, 34u);
}

struct Seen {
    uint32_t code;
    const char16_t* text;
    int32_t value;
};
Seen g_seen;
bool g_answer;

// The callback stores its arguments in g_seen and returns g_answer, so the test sees what was
// forwarded and whether the answer came back unchanged.
bool recorder(uint32_t code, const char16_t* text, int32_t value) {
    g_seen = {code, text, value};
    return g_answer;
}

TEST(Progress, ReportPassesThroughOrGoesOnWithoutCallback) {
    // Without a callback the report answers true, so the work carries on.
    EXPECT_TRUE(progress_report(nullptr, ConfirmOverwrite, u"a.txt", -1));
    const char16_t* name = u"member.bin";
    for (bool answer : {true, false}) {
        g_answer = answer;
        // 3000000000 is above the int32_t maximum of 2147483647, so it arrives as a negative value
        // with the same 32 bits.
        EXPECT_EQ(progress_report(recorder, ItemStart, name, progress_bytes(3000000000u)), answer);
        EXPECT_EQ(g_seen.code, ItemStart);
        EXPECT_EQ(g_seen.text, name);
        // Byte counts above 2 GiB travel as their low 32 bits.
        EXPECT_EQ(static_cast<uint32_t>(g_seen.value), 3000000000u);
    }
}

}  // namespace
