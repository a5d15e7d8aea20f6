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
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        ASSERT_EQ(DataMan::new_pack(make_pack("Note", "hello", "note.txt").c_str(), u"", u"file"),
                  0);
        select_only_pack();
        boxes();
    }
    void TearDown() override {
        progress_end();
        DataManSession::TearDown();
    }
    // The member as the server holds it now.
    std::string stored_content() {
        select_only_pack();
        const std::string out = extract_selected_pack();
        return out[0] == '!' ? out : read_text(out + "/note.txt");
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
