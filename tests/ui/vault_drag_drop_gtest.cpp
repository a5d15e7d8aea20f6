// Drag and drop of the main window's views through the real server on an installed store: drops
// are delivered to the views as the window system delivers them, and what a drag out leaves
// behind is handled by the function the list calls when the drag ends.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "helpers/data_man_session.h"
#include "ui/frame/clipboard_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/show_clipboard_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/views/list_view.h"
#include "ui/views/pack_data_source.h"
#include "ui/views/tree_view.h"
#include "ui/views/vault_drag_drop.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/file_list_ctrl.h"

namespace {

namespace fs = std::filesystem;

class DragDrop : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_EQ(sign_in("anna"), 0);
        frame_ = std::make_unique<CMainFrame>();
        install_vault_views(frame_.get());
        frame_->resize(900, 600);
        frame_->show();
        vault_views_refresh(frame_.get());
        boxes();
    }
    void TearDown() override {
        frame_.reset();
        progress_end();
        DataManSession::TearDown();
    }
    CeVaultoTreeView* tree() { return vault_tree_view(*frame_); }

    std::string new_dir(const char16_t* title) {
        char16_t id[DataMan::kPackIdSize] = {};
        EXPECT_EQ(DataMan::new_directory(title, id, DataMan::kPackIdSize), 0);
        return N(id);
    }
    // The packs of a folder path: id -> title and subtype.
    static std::map<std::string, std::string> packs_in(const std::string& path) {
        std::map<std::string, std::string> out;
        uint32_t count = 0;
        EXPECT_EQ(DataMan::get_pack_count(&count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            if (DataMan::open_listed_pack(i) != 0) continue;
            char16_t id[64] = {}, type[16] = {}, where[256] = {}, title[128] = {}, sub[32] = {};
            EXPECT_EQ(DataMan::get_listed_pack_id(id, 64), 0);
            EXPECT_EQ(DataMan::get_listed_pack_type(type, 16), 0);
            EXPECT_EQ(DataMan::get_listed_pack_path(where, 256), 0);
            EXPECT_EQ(DataMan::get_listed_pack_title(title, 128), 0);
            // A pack without a subtype reads as "".
            (void)DataMan::get_listed_pack_subtype(sub, 32);
            if (N(type) == "pack" && N(where) == path) out[N(id)] = N(title) + "|" + N(sub);
        }
        DataMan::close_listed_pack();
        return out;
    }
    // Delivers a drag over and a drop at the point of a viewport; the action the source is
    // told, IgnoreAction when the drop was refused.
    static Qt::DropAction drop_on(QWidget* viewport, QPointF at, const QMimeData* data,
                                  Qt::DropActions offered, Qt::KeyboardModifiers keys = {}) {
        QDragEnterEvent enter(at.toPoint(), offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(at, offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    // The same on the folder's item of the tree (empty: the root).
    Qt::DropAction drop_on_folder(const std::string& id, const QMimeData* data,
                                  Qt::DropActions offered, Qt::KeyboardModifiers keys = {}) {
        QTreeWidget* view = tree()->tree();
        QTreeWidgetItem* item = tree()->item_of(QString::fromStdString(id));
        EXPECT_NE(item, nullptr);
        if (item == nullptr) return Qt::IgnoreAction;
        view->scrollToItem(item);
        return drop_on(view->viewport(), view->visualItemRect(item).center(), data, offered, keys);
    }
    std::string desk_file(const std::string& rel, const std::string& content) {
        const std::string path = at("desk/" + rel);
        fs::create_directories(fs::path(path).parent_path());
        write_text(path, content);
        return path;
    }
    static void set_urls(QMimeData* data, const std::vector<std::string>& paths) {
        QList<QUrl> urls;
        for (const std::string& p : paths)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
        data->setUrls(urls);
    }

    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(DragDrop, FilesDroppedOnAFolderBecomeOnePackAndAMoveTakesThemAway) {
    const std::string dir = new_dir(u"Inbox");
    const std::string one = desk_file("report.pdf", "%PDF");
    QMimeData single;
    set_urls(&single, {one});
    EXPECT_EQ(drop_on_folder(dir, &single, Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
    EXPECT_EQ(packs_in("/" + dir).begin()->second, "report.pdf|file");
    EXPECT_TRUE(fs::exists(one));

    // Shift held: a move; the sources go once the pack is stored.
    const std::string a = desk_file("m/a.txt", "a");
    const std::string b = desk_file("m/b.txt", "b");
    QMimeData two;
    set_urls(&two, {b, a});
    EXPECT_EQ(drop_on_folder("", &two, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier),
              Qt::MoveAction);
    const auto root = packs_in("/");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root.begin()->second, "b.txt|");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DragDrop, ListTakesOnlyDesktopFilesWhereTheUserMayWrite) {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/x/a.txt"))});
    QMimeData cut;
    cut.setData(QLatin1String(kCopiedFilesMime), "cut\nfile:///x/a.txt");
    QMimeData item;
    item.setUrls(files.urls());
    item.setData(QLatin1String(CMainFrame::kClipboardFormat), QByteArray(1, '\1'));
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
    struct Case {
        const QMimeData* data;
        bool can_write;
        Qt::DropActions possible;
        Qt::KeyboardModifiers keys;
        Qt::DropAction expected;
    } cases[] = {
        {&files, true, both, {}, Qt::CopyAction},
        {&files, true, both, Qt::ShiftModifier, Qt::MoveAction},
        // A source that offers nothing but a move has not been asked by the user to move.
        {&files, true, Qt::MoveAction, {}, Qt::CopyAction},
        {&files, true, Qt::MoveAction, Qt::ShiftModifier, Qt::MoveAction},
        {&files, true, Qt::CopyAction, Qt::ShiftModifier, Qt::CopyAction},
        {&cut, true, both, {}, Qt::CopyAction},
        {&files, false, both, {}, Qt::IgnoreAction},
        {&item, true, both, {}, Qt::IgnoreAction},
        {&text, true, both, {}, Qt::IgnoreAction},
        {nullptr, true, both, {}, Qt::IgnoreAction},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(list_drop_effect(c.data, c.can_write, c.possible, c.keys), c.expected) << i;
    }
}

TEST_F(DragDrop, AMoveOnlyTheSourceProposesKeepsTheFilesOnBothViews) {
    const std::string dir = new_dir(u"Inbox");
    vault_views_refresh(frame_.get());
    CFileListCtrl* rows = vault_list_view(*frame_)->list();
    // A source that proposes a move and offers nothing else, on the list and on a folder.
    const std::string onto_list = desk_file("p/list.txt", "l");
    const std::string onto_tree = desk_file("p/tree.txt", "t");
    QMimeData to_list;
    set_urls(&to_list, {onto_list});
    EXPECT_EQ(drop_on(rows->viewport(), QPointF(20, 20), &to_list, Qt::MoveAction),
              Qt::MoveAction);  // what the window system can tell such a source
    QMimeData to_tree;
    set_urls(&to_tree, {onto_tree});
    EXPECT_EQ(drop_on_folder(dir, &to_tree, Qt::MoveAction), Qt::MoveAction);
    EXPECT_EQ(packs_in("/").begin()->second, "list.txt|file");
    EXPECT_EQ(packs_in("/" + dir).begin()->second, "tree.txt|file");
    EXPECT_EQ(read_text(onto_list), "l");
    EXPECT_EQ(read_text(onto_tree), "t");

    // Shift held at the drop on the list: the user asked for the move.
    const std::string moved = desk_file("p/moved.txt", "m");
    QMimeData shifted;
    set_urls(&shifted, {moved});
    EXPECT_EQ(drop_on(rows->viewport(), QPointF(20, 20), &shifted, Qt::CopyAction | Qt::MoveAction,
                      Qt::ShiftModifier),
              Qt::MoveAction);
    EXPECT_EQ(packs_in("/").size(), 2u);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DragDrop, PackDraggedOntoAFolderMovesWithoutAQuestionOrCopiesOnRequest) {
    const std::string dir = new_dir(u"Target");
    ASSERT_EQ(DataMan::new_pack(make_pack("Plan", "v1").c_str(), u"", u"file"), 0);
    vault_views_refresh(frame_.get());
    const std::string id = packs_in("/").begin()->first;
    const QString qid = QString::fromStdString(id);

    CPackDataSource copy(frame_.get(), qid, false);
    EXPECT_EQ(drop_on_folder(dir, &copy, Qt::CopyAction | Qt::MoveAction, Qt::ControlModifier),
              Qt::CopyAction);
    EXPECT_FALSE(copy.handled_here);
    EXPECT_EQ(packs_in("/").size(), 1u);
    EXPECT_EQ(packs_in("/" + dir).size(), 1u);

    CPackDataSource move(frame_.get(), qid, false);
    EXPECT_EQ(drop_on_folder(dir, &move, Qt::CopyAction | Qt::MoveAction), Qt::MoveAction);
    EXPECT_TRUE(move.handled_here);
    EXPECT_EQ(packs_in("/").size(), 0u);
    EXPECT_EQ(packs_in("/" + dir).size(), 2u);
    // The list's end of the drag: moved here, so nothing is asked and nothing deleted.
    EXPECT_FALSE(list_drag_finished(frame_.get(), qid, Qt::MoveAction, move.handled_here));
    EXPECT_TRUE(boxes().empty());
    // Nothing was exported for a drag that never reached a file manager.
    EXPECT_TRUE(move.export_folder().empty());
}

TEST_F(DragDrop, MoveToAFileManagerAsksAndDeletesTheDraggedPackNotTheSelectedOne) {
    ASSERT_EQ(DataMan::new_pack(make_pack("Dragged", "d").c_str(), u"", nullptr), 0);
    ASSERT_EQ(DataMan::new_pack(make_pack("Other", "o").c_str(), u"", nullptr), 0);
    std::string dragged, other;
    for (const auto& [id, title] : packs_in("/")) (title == "Dragged|" ? dragged : other) = id;
    frame_->clipboard_item_id = QString::fromStdString(dragged);
    frame_->clipboard_item_kind = QStringLiteral("pack");
    // By the end of the drag the other pack is the selected one.
    ASSERT_TRUE(select_pack_by_id(QString::fromStdString(other)));

    // No: both stay.
    EXPECT_FALSE(
        list_drag_finished(frame_.get(), QString::fromStdString(dragged), Qt::MoveAction, false));
    // The question names the pack it is about.
    EXPECT_EQ(boxes(),
              std::vector<std::string>{"Are you sure you want to delete the pack \"Dragged\"?"});
    EXPECT_EQ(packs_in("/").size(), 2u);
    // A copy asks nothing.
    EXPECT_FALSE(
        list_drag_finished(frame_.get(), QString::fromStdString(dragged), Qt::CopyAction, false));
    EXPECT_TRUE(boxes().empty());

    hook_script_answers({MessageAnswer::Yes});
    EXPECT_TRUE(
        list_drag_finished(frame_.get(), QString::fromStdString(dragged), Qt::MoveAction, false));
    const auto left = packs_in("/");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, other);
    EXPECT_TRUE(frame_->clipboard_item_id.isEmpty());
}

TEST_F(DragDrop, FolderDroppedOnAFolderMovesButNeverBelowItself) {
    const std::string a = new_dir(u"A");
    ASSERT_EQ(DataMan::set_cur_dir_id(a.c_str()), 0);
    ASSERT_EQ(DataMan::open_cur_dir(), 0);
    const std::string b = new_dir(u"B");
    QMimeData folder;
    folder.setData(QLatin1String(CMainFrame::kClipboardFormat), QByteArray(1, '\1'));
    EXPECT_FALSE(
        tree_drop(&folder, QString::fromStdString(b), QString::fromStdString(a), Qt::MoveAction));
    EXPECT_TRUE(tree_drop(&folder, QString(), QString::fromStdString(b), Qt::MoveAction));
    EXPECT_EQ(cached("DataMan/cur_vaulto/vaulto_catalog/pack[pack_id=" + b + "]/path"), "/");
    EXPECT_TRUE(boxes().empty());
}

// A file manager asks for the files of a dragged pack; while the export runs (it pumps
// messages) it asks again and the drag ends, which deletes the data source. Nothing crashes
// (the ASan build watches), the second request gets nothing, and no decrypted copy stays. A
// drag that ends without a drop removes an export that was finished.
TEST_F(DragDrop, ADragThatEndsDuringOrAfterTheExportLeavesNoCopy) {
    ASSERT_EQ(DataMan::new_pack(make_pack("Big", std::string(300000, 'b')).c_str(), u"", nullptr),
              0);
    vault_views_refresh(frame_.get());
    const QString qid = QString::fromStdString(packs_in("/").begin()->first);
    auto work_entries = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(program_temp_))
            n += e.path().filename().string()[0] != '.' ? 1 : 0;
        return n;
    };

    QPointer<CPackDataSource> source = new CPackDataSource(frame_.get(), qid, false);
    bool during_export = false;
    QByteArray nested = "untouched";
    QTimer::singleShot(0, frame_.get(), [&] {
        during_export =
            source != nullptr && source->files().isEmpty() && !source->export_folder().empty();
        nested = source->data(QLatin1String(kUriListMime));
        delete source.data();
    });
    const QByteArray first = source->data(QLatin1String(kUriListMime));
    EXPECT_TRUE(during_export);
    EXPECT_TRUE(nested.isEmpty());
    EXPECT_TRUE(first.isEmpty());
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(work_entries(), 0u);

    // A drag released on nothing after the export: its copy goes with the drag's end.
    CPackDataSource dropped(frame_.get(), qid, false);
    EXPECT_FALSE(dropped.data(QLatin1String(kUriListMime)).isEmpty());
    EXPECT_EQ(work_entries(), 2u);  // the folder and its record
    dropped.drop_files();
    EXPECT_EQ(work_entries(), 0u);
}

TEST_F(DragDrop, APackThatCannotBeReadyBeforeTheTargetGivesUpIsRefusedAtOnceAndSaidSo) {
    struct Case {
        uint64_t bytes;
        uint32_t speed;  // KB per 3 s as remembered; 32 is the unlearned default
        bool in_time;
    } const cases[] = {
        {300000, 32, true},                  // small, at the assumed 16 MiB/s
        {64ull << 20, 32, true},             // 64 MiB in 4 s at the assumed speed
        {65ull << 20, 32, false},            // 1 MiB more is too late
        {1ull << 30, 32, false},             // the 1 GB pack released early
        {1ull << 30, 3 * 512 * 1024, true},  // at a learned 512 MiB/s it is ready
        {10ull << 20, 3 * 1024, false},      // a learned slow 1 MiB/s: 10 MiB take 10 s
        {0, 32, true},
    };
    for (const Case& c : cases) EXPECT_EQ(drop_ready_in_time(c.bytes, c.speed), c.in_time);

    // Bytes that do not compress: the pack stays as large as its file.
    std::string noise(300000, '\0');
    uint32_t state = 12345;
    for (char& ch : noise) {
        state = state * 1664525u + 1013904223u;
        ch = static_cast<char>(state >> 24);
    }
    ASSERT_EQ(DataMan::new_pack(make_pack("Big", noise).c_str(), u"", nullptr), 0);
    vault_views_refresh(frame_.get());
    const QString qid = QString::fromStdString(packs_in("/").begin()->first);
    // Learned slow: 300 KB would take longer than the target waits.
    progress_speeds().packing = 40;
    progress_speeds().unpacking = 40;  // 40 KB per 3 s: 300 KB take 22 s
    CPackDataSource drag(frame_.get(), qid, false);
    drag.set_answers_a_drop(true);
    EXPECT_TRUE(drag.data(QLatin1String(kUriListMime)).isEmpty());
    EXPECT_TRUE(drag.late_refusal().contains("Big"));
    EXPECT_FALSE(drag.hasFormat(QLatin1String(kUriListMime)));
    // The clipboard's copy is made before anyone asks, with its progress: no deadline there.
    CPackDataSource copied(frame_.get(), qid, false);
    EXPECT_FALSE(copied.data(QLatin1String(kUriListMime)).isEmpty());
    EXPECT_TRUE(copied.late_refusal().isEmpty());
    copied.drop_files();
    progress_speeds() = ProgressSpeeds();
}

}  // namespace

#include "helpers/qt_gtest_main.h"
