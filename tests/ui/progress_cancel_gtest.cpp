// Cancel and Esc in the progress dialog stop a run wherever it started: from the main window,
// from New pack's modal dialog and from the modal pack details. The user's click and key go the
// window system's way (QTest's QWindow overloads), where a modal dialog blocks the windows it
// does not own, as it does on the desktop. Through the real server on an installed store:
// nothing is stored, nothing is written, and nothing is left in the temporary folder.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "helpers/data_man_session.h"
#include "ui/frame/frame_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/file_list_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/file_list_ctrl.h"

namespace fs = std::filesystem;

namespace {

std::u16string g_chosen_file;

bool choose_file(WindowHandle, char16_t* buffer, size_t capacity, const char16_t*, bool) {
    if (g_chosen_file.size() + 1 > capacity) return false;
    std::copy(g_chosen_file.begin(), g_chosen_file.end(), buffer);
    buffer[g_chosen_file.size()] = 0;
    return true;
}

// Bytes no compressor shrinks, so every phase has work to show.
std::string noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

enum class Gesture { Click, Escape };

// When the user acts: the first moment the run's dialog is up and shows this.
using Moment = std::function<bool(const ProgressTracker&)>;
Moment in_phase(int state) {
    return [state](const ProgressTracker& t) { return t.state() >= state; };
}
// The last event before the request reaches the server: the request has just been written.
Moment as_upload_ends() {
    return [](const ProgressTracker& t) { return t.state() == 3 && t.awaiting_answer(); };
}

// The user: at that moment clicks the dialog's Cancel button or presses Esc on it, once.
class UserCancels {
public:
    UserCancels(Gesture gesture, Moment when) : gesture_(gesture), when_(std::move(when)) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    bool acted() const { return acted_; }

private:
    void look() {
        CProgressDlg* dialog = progress_dialog();
        if (acted_ || dialog == nullptr || !dialog->isVisible() || !when_(*progress_tracker()))
            return;
        acted_ = true;
        QWindow* window = dialog->windowHandle();
        if (gesture_ == Gesture::Escape) {
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            auto* cancel = dialog->findChild<QPushButton*>("2");
            QTest::mouseClick(window, Qt::LeftButton, {},
                              cancel->mapTo(dialog, cancel->rect().center()));
        }
    }

    Gesture gesture_;
    Moment when_;
    bool acted_ = false;
    QTimer timer_;
};

// Clicks the button as the user would, on the window that holds it.
void click(QPushButton* button) {
    QTest::mouseClick(button->window()->windowHandle(), Qt::LeftButton, {},
                      button->mapTo(button->window(), button->rect().center()));
}

class ProgressCancel : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_EQ(sign_in("anna"), 0);
        ASSERT_EQ(DataMan::set_cur_dir_id(""), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
        frame_ = std::make_unique<CMainFrame>();
        install_frame_commands(frame_.get());
        frame_->set_command_state_source([] {
            CommandState s;
            s.can_write_dir = true;
            s.list_focus = true;
            s.pack_selected = true;
            return s;
        });
        HookTable hooks;
        hooks.open_file_dialog = choose_file;
        hooks_install(hooks);
        // As the application does at start: the transfers report to the run too.
        DataMan::set_progress_callback(progress_callback);
        // Remembered speeds of 8 KB per 3 s: a dialog opens for anything over 8 KB.
        progress_speeds().packing = progress_speeds().unpacking = 8;
        fs::create_directories(at("src"));
        write_text(at("src/big.bin"), noise(400000));
        write_text(at("src/note.txt"), "a note");
        boxes();
    }
    void TearDown() override {
        frame_.reset();
        progress_end();
        progress_speeds() = ProgressSpeeds();
        DataManSession::TearDown();
    }

    uint32_t stored_packs() {
        uint32_t count = 0;
        if (DataMan::get_pack_count(&count) != 0) return 99;
        return count;
    }
    // Files (and folders) left in the program's temporary folder.
    std::vector<std::string> temp_left() {
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(program_temp_))
            left.push_back(e.path().string());
        return left;
    }
    // Stores a pack of the big file and the note (in that order) and selects it.
    void store_pack() {
        xml list;
        ASSERT_EQ(list.create(nullptr, "filelist"), 0);
        EXPECT_EQ(0, list.set_text(0, "filelist/title", "Big"));
        EXPECT_EQ(0, list.set_text(0, "filelist/owner", "stickVaulto"));
        EXPECT_EQ(0, list.set_int(0, "filelist/compress", 0));
        for (const char* name : {"src/big.bin", "src/note.txt"}) {
            EXPECT_EQ(0, list.append(0, "filelist/file"));
            EXPECT_EQ(0, list.set_text(0, "filelist/file/fullfilename", at(name).c_str()));
        }
        char16_t pack[kPathCapacity];
        ASSERT_EQ(temp_file_name(pack, kPathCapacity), 0);
        PackFile builder;
        ASSERT_EQ(builder.build(&list, pack, kVaultKey, nullptr), 0) << last_error;
        // Stored by the test, outside any run: the program's callback would refuse it.
        DataMan::set_progress_callback(nullptr);
        ASSERT_EQ(DataMan::new_pack(pack, u"", nullptr), 0);
        DataMan::set_progress_callback(progress_callback);
        EXPECT_EQ(0, file_delete(pack));
        select_only_pack();
    }
    // After a cancelled run: nothing but "Cancelled" was said (a step stopped between two files
    // says nothing), the run is over and its window usable again.
    void expect_cancelled(const UserCancels& user) {
        EXPECT_TRUE(user.acted());
        for (const std::string& shown : boxes()) EXPECT_EQ(shown, "Cancelled");
        EXPECT_EQ(progress_direction(), kProgressNone);
        EXPECT_TRUE(temp_left().empty());
        EXPECT_TRUE(frame_->isEnabled());
    }

    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(ProgressCancel, NewPackStoresNothingWhenCancelledInAnyPhase) {
    struct Case {
        const char* name;
        Gesture gesture;
        Moment when;
    } const cases[] = {
        {"Cancel while compressing", Gesture::Click, in_phase(1)},
        {"Esc while compressing", Gesture::Escape, in_phase(1)},
        {"Cancel while uploading", Gesture::Click, in_phase(3)},
        {"Cancel as the upload ends", Gesture::Click, as_upload_ends()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserCancels user(c.gesture, c.when);
        bool filled = false;
        // The user fills New pack's dialog and clicks its OK; the dialog runs modally, as the
        // command runs it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CCreatePackDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            dialog->add_files({QString::fromStdString(at("src/big.bin"))});
            dialog->findChild<QLineEdit*>("26903")->setText("Big");
            auto* ok = dialog->findChild<QPushButton*>("IDOK");
            filled = ok != nullptr && ok->isEnabled();
            if (filled) click(ok);
            if (dialog->isVisible()) dialog->reject();
        });
        frame_->run_command(20202);
        ASSERT_TRUE(filled);
        EXPECT_EQ(stored_packs(), 0u);
        expect_cancelled(user);
    }
    // The cancelled requests cost the session nothing: the next pack is stored.
    g_chosen_file = W(at("src/note.txt"));
    frame_->run_command(20203);
    EXPECT_EQ(stored_packs(), 1u);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ProgressCancel, NewFileFromTheMainWindowStoresNothingWhenCancelled) {
    UserCancels user(Gesture::Click, in_phase(1));
    g_chosen_file = W(at("src/big.bin"));
    frame_->run_command(20203);
    EXPECT_EQ(stored_packs(), 0u);
    expect_cancelled(user);
}

TEST_F(ProgressCancel, PackDetailsWritesAndKeepsNothingWhenItsUnpackingIsCancelled) {
    ASSERT_NO_FATAL_FAILURE(store_pack());
    enum class Action { ExportAll, ExportChosen, View };
    struct Case {
        const char* name;
        Action action;
        Gesture gesture;
    } const cases[] = {
        {"export of the pack, Cancel", Action::ExportAll, Gesture::Click},
        {"export of a member, Esc", Action::ExportChosen, Gesture::Escape},
        {"view of a member, Cancel", Action::View, Gesture::Click},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = at("out");
        fs::remove_all(out);
        // While the big file is being unpacked.
        UserCancels user(c.gesture, in_phase(6));
        bool ran = false;
        std::u16string work = u"?";
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CFileListDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            ran = true;
            dialog->list()->topLevelItem(0)->setSelected(c.action == Action::ExportChosen);
            if (c.action == Action::View) {
                dialog->set_viewer_chooser([](const char16_t*) { return std::u16string(); });
                dialog->ViewFile(0);
                work = dialog->work_folder();
            } else {
                dialog->export_to(QString::fromStdString(out));
            }
            dialog->accept();
        });
        run_pack_details(frame_.get());
        ASSERT_TRUE(ran);
        expect_cancelled(user);
        if (c.action == Action::View) {
            EXPECT_TRUE(work.empty());
        } else {
            EXPECT_TRUE(fs::is_empty(out));
        }
    }
    // The stored pack is untouched.
    const auto members = downloaded_members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1], std::make_pair(std::string("note.txt"), std::string("a note")));
}

}  // namespace

#include "helpers/qt_gtest_main.h"
