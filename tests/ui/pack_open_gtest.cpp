// Pack open of a one-file pack through the real server on an installed store: a small helper
// program stands in for the viewer.
#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/data_man_session.h"
#include "ui/pack_open.h"
#include "ui/progress.h"

namespace {

const std::string kViewer = std::string(STICKVAULTO_TEST_HELPER_DIR) + "/fake_viewer";

ViewerChooser viewer(const std::string& mode) {
    return [mode](const char16_t*) { return W("\"" + kViewer + "\" " + mode + " \"%s\""); };
}

class PackOpen : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_EQ(sign_in("anna"), 0);
        ASSERT_EQ(DataMan::set_cur_dir_id(""), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
        ASSERT_EQ(DataMan::new_pack(make_pack("Note", "hello", "note.txt").c_str(), u"", u"file"),
                  0);
        select_only_pack();
        boxes();
    }
    void TearDown() override {
        progress_end();
        DataManSession::TearDown();
    }
    void select_only_pack() {
        ASSERT_EQ(DataMan::select_pack_by_index(0), 0);
        ASSERT_EQ(DataMan::open_sel_pack(), 0);
    }
    // The member as the server holds it now.
    std::string stored_content() {
        select_only_pack();
        char16_t file[kPathCapacity];
        if (DataMan::get_pack(file, kPathCapacity) != 0) return "!get_pack";
        const std::string out = at("check-" + std::to_string(++checks_));
        PackFile reader;
        if (reader.extract(file, W(out).c_str(), kVaultKey, nullptr, nullptr) != 0)
            return "!extract";
        return read_text(out + "/note.txt");
    }
    // Work folders left in the private temporary folder.
    size_t work_folders() {
        char16_t temp[kPathCapacity];
        temp_get_dir(temp, kPathCapacity);
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(N(temp)))
            n += e.is_directory() ? 1 : 0;
        return n;
    }
    int checks_ = 0;
};

TEST_F(PackOpen, ChangedFileIsWrittenBackToTheServer) {
    const size_t before = work_folders();
    EXPECT_EQ(open_selected_file_pack(nullptr, viewer("append")), 0);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(work_folders(), before);
    EXPECT_EQ(stored_content(), "hello edited");
    EXPECT_EQ(progress_direction(), kProgressNone);
}

TEST_F(PackOpen, ViewerThatEndsAtOnceMakesUsAskBeforeTheFolderGoes) {
    const size_t before = work_folders();
    // Default answer No: the user has not finished, so the work folder stays.
    EXPECT_EQ(open_selected_file_pack(nullptr, viewer("leave")), 0);
    const std::vector<std::string> asked = boxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("The program that opened note.txt", 0), 0u) << asked[0];
    EXPECT_EQ(work_folders(), before + 1);
    EXPECT_EQ(stored_content(), "hello");

    // Yes: finished without a change; nothing is sent and the folder goes.
    hook_script_answers({MessageAnswer::Yes});
    EXPECT_EQ(open_selected_file_pack(nullptr, viewer("leave")), 0);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(work_folders(), before + 1);
    EXPECT_EQ(stored_content(), "hello");
}

}  // namespace

#include "helpers/qt_gtest_main.h"
