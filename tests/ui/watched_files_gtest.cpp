// The registry of files the user has not finished with, driven directly through the real server
// on an installed store: each file is unpacked from its pack into a work folder as Pack open
// does, then edited here as a running viewer would.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers/data_man_session.h"
#include "ui/packs/pack_open.h"
#include "ui/packs/progress_dlg.h"
#include "ui/packs/watched_files.h"

namespace {

class WatchedFilesTest : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        ASSERT_EQ(DataMan::new_pack(make_pack("Note", "hello").c_str(), u"", u"file"), 0);
        select_only_pack();
        boxes();
    }
    void TearDown() override {
        progress_end();
        DataManSession::TearDown();
    }

    // The selected pack unpacked into a work folder and handed to the registry as the user left
    // it; returns the file's path.
    std::u16string watch_selected(WatchedFiles& watched) {
        WatchedPack pack;
        EXPECT_EQ(selected_watched_pack(pack), 0);
        PackWorkFolder folder;
        EXPECT_EQ(unpack_selected_pack(nullptr, folder), 0);
        std::u16string member;
        EXPECT_EQ(folder.member_path("note.txt", member), 0);
        watched.watch(pack, std::move(folder), member, FileStamp::of(member.c_str()));
        return member;
    }
    static void append(const std::u16string& file, const std::string& text) {
        std::ofstream out(N(file), std::ios::binary | std::ios::app);
        out << text;
    }
    // The pack's file as the server holds it now (the pack with that id).
    std::string stored(const std::string& id) {
        uint32_t count = 0;
        EXPECT_EQ(DataMan::get_pack_count(&count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(DataMan::open_listed_pack(i), 0);
            if (got(DataMan::get_listed_pack_id) != id) continue;
            EXPECT_EQ(DataMan::select_pack_by_index(i), 0);
            EXPECT_EQ(DataMan::open_sel_pack(), 0);
            const std::string out = extract_selected_pack();
            return out[0] == '!' ? out : read_text(out + "/note.txt");
        }
        return "!missing";
    }
    std::string note_id() {
        select_only_pack();
        return got(DataMan::get_sel_pack_id);
    }
};

// A change is written back once it looked the same at two polls, the file stays watched with
// what was stored, and the program's end stores a change made since the last poll. An unchanged
// file goes at the end without a question.
TEST_F(WatchedFilesTest, AChangeIsStoredWhenItSettlesAndAtTheEndAtTheLatest) {
    const std::string id = note_id();
    WatchedFiles watched;
    const std::u16string file = watch_selected(watched);
    const std::string folder = N(file).substr(0, N(file).rfind('/'));
    watched.poll(nullptr);
    watched.poll(nullptr);
    EXPECT_EQ(stored(id), "hello");

    append(file, " one");
    watched.poll(nullptr);  // the program may still be writing it
    EXPECT_EQ(stored(id), "hello");
    watched.poll(nullptr);
    EXPECT_EQ(stored(id), "hello one");
    EXPECT_EQ(watched.members(), std::vector<std::u16string>{file});

    append(file, " two");
    watched.poll(nullptr);
    watched.poll(nullptr);
    watched.poll(nullptr);
    EXPECT_EQ(stored(id), "hello one two");

    append(file, " three");
    EXPECT_TRUE(watched.settle(nullptr));
    EXPECT_EQ(stored(id), "hello one two three");
    EXPECT_TRUE(watched.empty());
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(boxes().empty());

    // Unchanged: the end removes the folder and asks nothing.
    select_only_pack();
    const std::u16string again = watch_selected(watched);
    EXPECT_TRUE(watched.settle(nullptr));
    EXPECT_FALSE(std::filesystem::exists(N(again)));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(stored(id), "hello one two three");
}

// Moved into a folder, renamed and no longer selected: the write-back still reaches the pack by
// its id, keeps its new title, and leaves the selected pack alone.
TEST_F(WatchedFilesTest, AMovedRenamedPackIsStillFoundByItsId) {
    const std::string id = note_id();
    WatchedFiles watched;
    const std::u16string file = watch_selected(watched);

    char16_t folder[DataMan::kPackIdSize] = {};
    ASSERT_EQ(DataMan::new_directory(u"Docs", folder, DataMan::kPackIdSize), 0);
    select_only_pack();
    ASSERT_EQ(DataMan::rename_pack(u"Renamed"), 0);
    ASSERT_EQ(DataMan::move_sel_pack(folder), 0);
    {
        // The unpack above left the program's progress callback in place; a transfer reports to
        // an open run.
        ProgressRunGuard run(nullptr, kProgressPacking);
        ASSERT_EQ(DataMan::new_pack(make_pack("Other", "other").c_str(), u"", u"file"), 0);
    }
    const std::string list = listing();
    const size_t at_other = list.find(":Other");
    ASSERT_NE(at_other, std::string::npos);
    const std::string other =
        list.substr(list.rfind(',', at_other) + 1, at_other - list.rfind(',', at_other) - 1);
    ASSERT_EQ(stored(other), "other");  // selects it
    boxes();

    append(file, " edited");
    watched.poll(nullptr);
    watched.poll(nullptr);
    EXPECT_EQ(got(DataMan::get_sel_pack_id), other);
    EXPECT_EQ(stored(id), "hello edited");
    EXPECT_EQ(stored(other), "other");
    EXPECT_EQ(
        got([&](char16_t* b, size_t n) { return DataMan::get_pack_title_by_id(id.c_str(), b, n); }),
        "Renamed");
    EXPECT_NE(listing().find(id + ":Renamed"), std::string::npos) << listing();
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(watched.settle(nullptr));
}

// The pack is deleted while its file is edited: the write-back says the pack is gone and offers
// Save to a folder (no Store), once, not at every poll. Later leaves the file watched; Discard
// asks once more, naming the file, before it lets the file go.
TEST_F(WatchedFilesTest, ADeletedPackIsSaidToBeGoneAndTheEditIsKeptUntilTheUserDecides) {
    WatchedFiles watched;
    const std::u16string file = watch_selected(watched);
    ASSERT_EQ(DataMan::delete_sel_pack(), 0);
    append(file, " edited");
    for (int i = 0; i < 5; ++i) watched.poll(nullptr);
    std::vector<std::string> asked = boxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("The pack Note no longer exists in the vault", 0), 0u) << asked[0];
    EXPECT_EQ(hook_questions().back().buttons, MessageButtons::OkCancel);
    EXPECT_EQ(watched.size(), 1u);
    for (int i = 0; i < 3; ++i) watched.poll(nullptr);
    EXPECT_TRUE(boxes().empty());

    // At its next change: Discard, and No to the second question, keeps it; Yes lets it go.
    append(file, " again");
    hook_script_recover(RecoverAnswer::Discard);
    for (int i = 0; i < 3; ++i) watched.poll(nullptr);
    asked = boxes();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "Discard the changes to these files for good?\n" + N(file));
    EXPECT_EQ(read_text(N(file)), "hello edited again");
    EXPECT_EQ(watched.size(), 1u);
    append(file, " and again");
    hook_script_recover(RecoverAnswer::Discard);
    hook_script_answers({MessageAnswer::Yes});
    for (int i = 0; i < 3; ++i) watched.poll(nullptr);
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_TRUE(watched.empty());
    EXPECT_FALSE(std::filesystem::exists(N(file)));
    EXPECT_TRUE(watched.settle(nullptr));
}

// No write-back starts while a progress run is open, a modal dialog is up or the window is
// disabled; the next poll after that stores the change.
TEST_F(WatchedFilesTest, AWriteBackWaitsForABusyMoment) {
    const std::string id = note_id();
    QWidget window;
    struct Case {
        const char* what;
        std::function<void()> begin;
        std::function<void()> end;
    };
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    auto* labels = new QTreeWidget(&window);
    auto* label = new QTreeWidgetItem(labels, {"Tax"});
    label->setFlags(label->flags() | Qt::ItemIsEditable);
    window.show();
    const Case cases[] = {
        {"a progress run", [] { progress_begin(nullptr, kProgressUnpacking); },
         [] { progress_end(); }},
        {"a modal dialog", [&] { modal.show(); }, [&] { modal.hide(); }},
        {"a disabled window", [&] { window.setEnabled(false); }, [&] { window.setEnabled(true); }},
        {"a label edited in place",
         [&] {
             window.activateWindow();
             labels->editItem(label);
             QApplication::processEvents();
             ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
         },
         [&] { labels->setFocus(); }},
    };
    std::string expected = "hello";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select_only_pack();
        WatchedFiles watched;
        const std::u16string file = watch_selected(watched);
        append(file, "+");
        expected += "+";
        c.begin();
        for (int i = 0; i < 3; ++i) watched.poll(&window);
        c.end();
        EXPECT_EQ(stored(id), expected.substr(0, expected.size() - 1));
        watched.poll(&window);
        watched.poll(&window);
        EXPECT_EQ(stored(id), expected);
        EXPECT_TRUE(watched.settle(&window));
    }
}

// The program's end with a file of the user's own beside a watched file (saved under a new name):
// it is named; Later (the question closed) keeps it, with its folder and record, for the next
// login; Discard lets it go only after the second question.
TEST_F(WatchedFilesTest, AtTheEndAFileOfTheUsersOwnIsNamedAndKeptUnlessTheUserSaysOtherwise) {
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "kept");
        select_only_pack();
        WatchedFiles watched;
        const std::u16string file = watch_selected(watched);
        const std::string folder = N(file).substr(0, N(file).rfind('/'));
        write_text(folder + "/note-renamed.txt", "mine");
        if (discard) {
            hook_script_recover(RecoverAnswer::Discard);
            hook_script_answers({MessageAnswer::Yes});
        }
        EXPECT_TRUE(watched.settle(nullptr));
        EXPECT_TRUE(watched.empty());
        const std::vector<std::string> asked = boxes();
        ASSERT_EQ(asked.size(), discard ? 2u : 1u);
        EXPECT_NE(asked[0].find(folder + "/note-renamed.txt"), std::string::npos) << asked[0];
        EXPECT_EQ(hook_questions()[hook_questions().size() - asked.size()].buttons,
                  MessageButtons::OkCancel);
        EXPECT_EQ(read_text(folder + "/note-renamed.txt"), discard ? "" : "mine");
        EXPECT_EQ(std::filesystem::exists(folder), !discard);
        EXPECT_EQ(std::filesystem::exists(folder + ".work"), !discard);
    }
}

}  // namespace

#include "helpers/qt_gtest_main.h"
