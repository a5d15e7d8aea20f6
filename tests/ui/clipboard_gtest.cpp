// Cut, Copy and Paste of the main window and files arriving from the desktop, through the real
// server on an installed store. The clipboard is the offscreen platform's own.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "helpers/data_man_session.h"
#include "ui/frame/clipboard_commands.h"
#include "ui/frame/frame_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/show_clipboard_dlg.h"
#include "ui/packs/pack_open.h"
#include "ui/packs/progress_dlg.h"
#include "ui/views/list_view.h"
#include "ui/views/pack_data_source.h"
#include "ui/views/tree_view.h"
#include "ui/views/vault_drag_drop.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCut = 20210;
constexpr uint32_t kCopy = 20216;
constexpr uint32_t kPaste = 20211;

struct Row {
    std::string id, type, path, title, subtype;
};

class Clipboard : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        sign_in_at_root("anna");
        frame_ = std::make_unique<CMainFrame>();
        install_clipboard_commands(frame_.get());
        frame_->set_command_state_source([this] {
            CommandState s;
            s.tree_focus = tree_focus_;
            s.list_focus = !tree_focus_;
            s.pack_selected = DataMan::is_sel_pack_open();
            s.can_write_dir = DataMan::can_write_dir(nullptr);
            s.can_write_sel_pack = DataMan::can_write_sel_pack();
            char16_t id[DataMan::kPathMax] = {};
            // No folder open reads as the root, as the frame's own state reads it.
            (void)DataMan::get_cur_dir_id(id, DataMan::kPathMax);
            s.cur_dir_is_root = id[0] == 0;
            fill_clipboard_state(*frame_, s);
            return s;
        });
        QApplication::clipboard()->clear();
        boxes();
    }
    void TearDown() override {
        frame_.reset();
        QApplication::clipboard()->clear();
        progress_end();
        DataManSession::TearDown();
    }

    // Runs a command as the menu does: only when it is enabled.
    bool run(uint32_t id) {
        frame_->UpdateCommandStates();
        if (!frame_->command(id)->isEnabled()) return false;
        frame_->run_command(id);
        return true;
    }
    bool enabled(uint32_t id) { return command_enabled(id, frame_->command_state()); }

    static void open_dir(const std::string& id) {
        DataMan::close_cur_dir();
        ASSERT_EQ(DataMan::set_cur_dir_id(id.c_str()), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
    }
    std::string new_dir(const std::string& parent, const char16_t* title) {
        open_dir(parent);
        char16_t id[DataMan::kPackIdSize] = {};
        EXPECT_EQ(DataMan::new_directory(title, id, DataMan::kPackIdSize), 0);
        return N(id);
    }
    // The pack (title, one file) stored in the root; its id.
    std::string stored_pack(const std::string& title, const std::string& content) {
        const size_t before = rows().size();
        EXPECT_EQ(DataMan::new_pack(make_pack(title, content).c_str(), u"", u"file"), 0);
        const std::vector<Row> after = rows();
        EXPECT_EQ(after.size(), before + 1);
        for (const Row& r : after)
            if (r.title == title) return r.id;
        return "";
    }
    static std::string text(int (*getter)(char16_t*, size_t)) {
        char16_t buffer[512] = {};
        getter(buffer, 512);
        return N(buffer);
    }
    // The cached catalog, packs and folders alike.
    static std::vector<Row> rows() {
        std::vector<Row> out;
        uint32_t count = 0;
        EXPECT_EQ(DataMan::get_pack_count(&count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            if (DataMan::open_listed_pack(i) != 0) continue;
            out.push_back({text(DataMan::get_listed_pack_id), text(DataMan::get_listed_pack_type),
                           text(DataMan::get_listed_pack_path),
                           text(DataMan::get_listed_pack_title),
                           text(DataMan::get_listed_pack_subtype)});
        }
        DataMan::close_listed_pack();
        return out;
    }
    static std::vector<Row> packs_in(const std::string& path) {
        std::vector<Row> out;
        for (const Row& r : rows())
            if (r.type == "pack" && r.path == path) out.push_back(r);
        return out;
    }
    // The member files of a stored pack as the server hands it out: name -> content.
    std::map<std::string, std::string> contents(const std::string& pack_id) {
        std::map<std::string, std::string> files;
        if (!select_pack_by_id(QString::fromStdString(pack_id))) return files;
        const std::string out = extract_selected_pack();
        EXPECT_NE(out[0], '!') << out;
        if (out[0] == '!') return files;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file())
                files[fs::relative(e.path(), out).string()] = read_text(e.path().string());
        return files;
    }
    // A file with that content in the scratch tree (folders made as needed); its path.
    std::string desk_file(const std::string& rel, const std::string& content) {
        const std::string path = at("desk/" + rel);
        fs::create_directories(fs::path(path).parent_path());
        write_text(path, content);
        return path;
    }
    static QList<QUrl> urls_of(const std::vector<std::string>& paths) {
        QList<QUrl> urls;
        for (const std::string& p : paths)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
        return urls;
    }
    // A file manager's "cut" or "copy" of those files on the clipboard.
    static void put_copied_files(const std::vector<std::string>& paths, bool cut) {
        auto* data = new QMimeData;
        data->setData(QLatin1String(kCopiedFilesMime), copied_files_text(urls_of(paths), cut));
        QApplication::clipboard()->setMimeData(data);
    }

    std::unique_ptr<CMainFrame> frame_;
    bool tree_focus_ = false;
};

TEST_F(Clipboard, CopiedPackGivesFileManagersItsFilesAndPastesAsOftenAsAsked) {
    const std::string id = stored_pack("Letter", "dear diary\n\x01\x02 bytes");
    const std::string sub = new_dir("", u"Sub");
    open_dir("");
    ASSERT_TRUE(select_pack_by_id(QString::fromStdString(id)));
    EXPECT_FALSE(enabled(kPaste));
    ASSERT_TRUE(run(kCopy));
    EXPECT_EQ(frame_->clipboard_item_id.toStdString(), id);
    EXPECT_EQ(frame_->clipboard_item_kind, QLatin1String("pack"));

    // What a file manager reads: the exported files with the stored bytes, marked as a copy.
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QLatin1String(CMainFrame::kClipboardFormat)));
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(read_text(urls[0].toLocalFile().toStdString()), "dear diary\n\x01\x02 bytes");
    EXPECT_EQ(urls[0].fileName(), QLatin1String("note.txt"));
    const QList<QByteArray> lines = data->data(QLatin1String(kCopiedFilesMime)).split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "copy");
    EXPECT_EQ(QUrl::fromEncoded(lines[1]), urls[0]);

    // Opening the pack and editing it uses a folder of its own: the clipboard's files stay.
    const std::string viewer = std::string(STICKVAULTO_TEST_HELPER_DIR) + "/fake_viewer";
    EXPECT_EQ(open_selected_file_pack(
                  nullptr, [&](const char16_t*) { return W("\"" + viewer + "\" append \"%s\""); }),
              0);
    EXPECT_EQ(read_text(urls[0].toLocalFile().toStdString()), "dear diary\n\x01\x02 bytes");

    // Pasted twice into another folder: two more packs with the same files; the first stays.
    open_dir(sub);
    const std::string sub_path = "/" + sub;
    ASSERT_TRUE(run(kPaste));
    ASSERT_TRUE(run(kPaste));
    const std::vector<Row> copies = packs_in(sub_path);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(packs_in("/").size(), 1u);
    for (const Row& copy : copies) {
        EXPECT_EQ(copy.title, "Letter");
        EXPECT_NE(copy.id, id);
        EXPECT_EQ(contents(copy.id), (std::map<std::string, std::string>{
                                         {"note.txt", "dear diary\n\x01\x02 bytes edited"}}));
    }
    EXPECT_EQ(frame_->clipboard_item_id.toStdString(), id);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Clipboard, CutPackMovesOnceAndEmptiesTheClipboard) {
    const std::string id = stored_pack("Moving", "boxes");
    const std::string sub = new_dir("", u"Sub");
    open_dir("");
    ASSERT_TRUE(select_pack_by_id(QString::fromStdString(id)));
    ASSERT_TRUE(run(kCut));
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(QLatin1String(kCopiedFilesMime)).left(4),
              "cut\n");
    // Where it is already, a paste changes nothing and keeps the item.
    ASSERT_TRUE(run(kPaste));
    EXPECT_EQ(frame_->clipboard_item_id.toStdString(), id);

    open_dir(sub);
    ASSERT_TRUE(run(kPaste));
    EXPECT_TRUE(packs_in("/").empty());
    const std::vector<Row> moved = packs_in("/" + sub);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].id, id);
    EXPECT_TRUE(frame_->clipboard_item_id.isEmpty());
    EXPECT_TRUE(frame_->clipboard_item_kind.isEmpty());
    const QMimeData* data = QApplication::clipboard()->mimeData();
    EXPECT_TRUE(data == nullptr || !data->hasFormat(QLatin1String(CMainFrame::kClipboardFormat)));
    EXPECT_FALSE(enabled(kPaste));
}

TEST_F(Clipboard, CutFolderCannotGoIntoItselfOrBelowButMovesElsewhere) {
    const std::string a = new_dir("", u"A");
    const std::string b = new_dir(a, u"B");
    const std::string c = new_dir("", u"C");
    tree_focus_ = true;
    open_dir(a);
    EXPECT_FALSE(enabled(kCopy));  // a folder is never copied
    ASSERT_TRUE(run(kCut));
    EXPECT_EQ(frame_->clipboard_item_kind, QLatin1String("folder"));
    EXPECT_EQ(paste_kind(take_snapshot(QApplication::clipboard()->mimeData()),
                         frame_->clipboard_item_kind),
              PasteKind::Folder);
    // The kind kept in the window decides, not the data.
    EXPECT_EQ(
        paste_kind(take_snapshot(QApplication::clipboard()->mimeData()), QStringLiteral("pack")),
        PasteKind::Pack);

    open_dir(a);
    EXPECT_FALSE(enabled(kPaste));
    open_dir(b);
    EXPECT_FALSE(enabled(kPaste));
    open_dir(c);
    ASSERT_TRUE(enabled(kPaste));
    ASSERT_TRUE(run(kPaste));
    bool found = false;
    for (const Row& r : rows())
        if (r.id == a) {
            found = true;
            EXPECT_EQ(r.path, "/" + c);
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(frame_->clipboard_item_id.isEmpty());
}

TEST_F(Clipboard, DroppedFilesBecomeOnePackNamedAfterTheFirst) {
    const std::string dir = new_dir("", u"Drop");
    const std::string one = desk_file("one.txt", "first");
    const std::string two = desk_file("two.bin", std::string("\0\1\2", 3));
    const std::string folder =
        fs::path(desk_file("photos/img/a.jpg", "jpeg")).parent_path().parent_path().string();
    const std::string page = desk_file("site.html", "<html/>");
    desk_file("site_files/style.css", "p{}");
    struct Case {
        std::vector<std::string> names;
        std::string title;
        std::string subtype;
        size_t files;
    } cases[] = {
        {{one}, "one.txt", "file", 1},
        {{at("desk/missing.txt"), two, one}, "two.bin", "", 2},
        {{folder}, "photos", "", 1},
        {{page}, "site.html", "", 2},  // the page brings its companion folder along
    };
    size_t stored = 0;
    for (const Case& c : cases) {
        QMimeData data;
        data.setUrls(urls_of(c.names));
        EXPECT_TRUE(
            PackDroppedFiles(take_snapshot(&data), QString::fromStdString(dir), Qt::CopyAction))
            << c.title;
        const std::vector<Row> packs = packs_in("/" + dir);
        ASSERT_EQ(packs.size(), ++stored) << c.title;
        Row added;
        for (const Row& r : packs)
            if (r.title == c.title) added = r;
        ASSERT_EQ(added.title, c.title);
        EXPECT_EQ(added.subtype, c.subtype) << c.title;
        EXPECT_EQ(contents(added.id).size(), c.files) << c.title;
    }
    // A copy leaves every source where it was.
    for (const std::string& p : {one, two, folder, page}) EXPECT_TRUE(fs::exists(p)) << p;

    // Nothing usable, or an item of this vault: no pack.
    QMimeData nothing;
    nothing.setUrls(urls_of({at("desk/none")}));
    EXPECT_FALSE(PackDroppedFiles(take_snapshot(&nothing), QString(), Qt::CopyAction));
    QMimeData ours;
    ours.setUrls(urls_of({one}));
    ours.setData(QLatin1String(CMainFrame::kClipboardFormat), QByteArray(1, '\1'));
    EXPECT_FALSE(PackDroppedFiles(take_snapshot(&ours), QString(), Qt::CopyAction));
    EXPECT_EQ(packs_in("/").size(), 0u);
}

TEST_F(Clipboard, FilesCutInAFileManagerGoOnlyOnceThePackIsStored) {
    const std::string a = desk_file("cut/a.txt", "alpha");
    const std::string folder = fs::path(desk_file("cut/dir/b.txt", "beta")).parent_path().string();
    put_copied_files({a, folder}, true);
    EXPECT_EQ(take_snapshot(QApplication::clipboard()->mimeData()).effect, Qt::MoveAction);
    ASSERT_TRUE(run(kPaste));
    const std::vector<Row> packs = packs_in("/");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].title, "a.txt");
    EXPECT_EQ(contents(packs[0].id),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"dir/b.txt", "beta"}}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(at("desk/cut")));
    EXPECT_FALSE(enabled(kPaste));  // the list named files that are gone

    // A copy in the file manager keeps them.
    const std::string c = desk_file("c.txt", "gamma");
    put_copied_files({c}, false);
    ASSERT_TRUE(run(kPaste));
    EXPECT_TRUE(fs::exists(c));
    EXPECT_EQ(packs_in("/").size(), 2u);
}

// A file manager's "cut" that hands its data out once and then clears itself, as some do: any
// later request gets nothing, and no format is offered any more.
class OneShotCut : public QMimeData {
public:
    // Both lists as a GTK file manager sends them: with the terminating NUL.
    OneShotCut(const QList<QUrl>& urls, int* requests)
        : gnome_(copied_files_text(urls, true) + '\0'), requests_(requests) {
        for (const QUrl& url : urls) uris_ += url.toEncoded() + "\r\n";
        uris_ += '\0';
    }
    QStringList formats() const override {
        if (answered_) return {};
        return {QLatin1String(kCopiedFilesMime), QStringLiteral("text/uri-list"),
                QStringLiteral("application/x-kde-cutselection")};
    }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override {
        ++*requests_;
        if (answered_) return QVariant();
        answered_ = true;
        if (mime == QLatin1String(kCopiedFilesMime)) return gnome_;
        if (mime == QLatin1String("text/uri-list")) return uris_;
        if (mime == QLatin1String("application/x-kde-cutselection")) return QByteArray("1");
        return QVariant();
    }

private:
    QByteArray gnome_;
    QByteArray uris_;
    int* requests_;
    mutable bool answered_ = false;
};

TEST_F(Clipboard, CutInAFileManagerThatAnswersOnceIsPastedFromOneRead) {
    const std::string a = desk_file("once/a.txt", "alpha");
    const std::string b = desk_file("once/b.txt", "beta");
    int requests = 0;
    QApplication::clipboard()->setMimeData(new OneShotCut(urls_of({a, b}), &requests));
    // Enabling Paste looks at the offered formats only.
    ASSERT_TRUE(run(kPaste));
    EXPECT_EQ(requests, 1);
    const std::vector<Row> packs = packs_in("/");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(contents(packs[0].id),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"b.txt", "beta"}}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Clipboard, PasteLeavesOutNamesAPackCannotHoldAndSaysWhichInOneMessage) {
    const std::string good = desk_file("mix/good.txt", "good");
    const std::string bad = desk_file("mix/bad?.txt", "bad");
    const std::string folder = fs::path(desk_file("mix/dir/x<y>.txt", "x")).parent_path().string();
    desk_file("mix/dir/fine.txt", "fine");
    put_copied_files({good, bad, folder}, true);
    ASSERT_TRUE(run(kPaste));
    std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("\n\nbad?.txt\ndir/x<y>.txt\n\n"), std::string::npos) << shown[0];
    // What a pack holds is stored and, cut, moved; what it cannot hold stays where it was.
    const std::vector<Row> packs = packs_in("/");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(contents(packs[0].id), (std::map<std::string, std::string>{{"good.txt", "good"}}));
    EXPECT_FALSE(fs::exists(good));
    EXPECT_EQ(read_text(bad), "bad");
    EXPECT_EQ(read_text(folder + "/fine.txt"), "fine");

    // Nothing left a pack can hold: the message alone.
    put_copied_files({bad}, true);
    ASSERT_TRUE(run(kPaste));
    shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("bad?.txt"), std::string::npos);
    EXPECT_EQ(packs_in("/").size(), 1u);
    EXPECT_TRUE(fs::exists(bad));
}

// The main window with its views and the clipboard commands, shown and active, driven by the
// mouse and the keyboard.
class ClipboardWindow : public Clipboard {
protected:
    void SetUp() override {
        Clipboard::SetUp();
        frame_ = std::make_unique<CMainFrame>();
        install_vault_views(frame_.get());
        install_clipboard_commands(frame_.get());
        frame_->resize(900, 600);
        frame_->show();
        frame_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    }
    void click(QAbstractItemView* view, QTreeWidgetItem* item) {
        auto* tree = static_cast<QTreeWidget*>(view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(item).center());
    }
    static void key(int k) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k), Qt::ControlModifier);
    }
};

TEST_F(ClipboardWindow, PasteFollowsTheClipboardWithoutWaitingForTheFocusOrAMenu) {
    stored_pack("Moving", "boxes");
    const std::string sub = new_dir("", u"Sub");
    vault_views_refresh(frame_.get());
    QAction* paste = frame_->command(kPaste);
    CFileListCtrl* packs = vault_list_view(*frame_)->list();
    ASSERT_EQ(packs->topLevelItemCount(), 1);
    click(packs, packs->topLevelItem(0));
    EXPECT_FALSE(paste->isEnabled());

    // Ctrl+X in the list: Paste knows at once.
    key(Qt::Key_X);
    EXPECT_EQ(frame_->clipboard_item_kind, QLatin1String("pack"));
    EXPECT_TRUE(paste->isEnabled());

    // Into Sub with Ctrl+V: the move empties the clipboard, and Paste follows.
    CeVaultoTreeView* tree = vault_tree_view(*frame_);
    click(tree->tree(), tree->item_of(QString::fromStdString(sub)));
    key(Qt::Key_V);
    EXPECT_EQ(packs_in("/" + sub).size(), 1u);
    EXPECT_TRUE(frame_->clipboard_item_id.isEmpty());
    EXPECT_FALSE(paste->isEnabled());

    // Another program puts files there, and takes them away again.
    const std::string a = desk_file("a.txt", "alpha");
    put_copied_files({a}, false);
    EXPECT_TRUE(paste->isEnabled());
    key(Qt::Key_V);
    EXPECT_EQ(packs_in("/" + sub).size(), 2u);
    QApplication::clipboard()->clear();
    EXPECT_FALSE(paste->isEnabled());

    // Ctrl+C of a pack: Paste at once again.
    click(packs, packs->topLevelItem(0));
    key(Qt::Key_C);
    EXPECT_TRUE(paste->isEnabled());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ClipboardWindow, ANewPackIsTheSelectedRowOnceItIsStored) {
    stored_pack("Old", "x");
    stored_pack("Twin", "1");
    stored_pack("Twin", "2");
    const std::string sub = new_dir("", u"Sub");
    open_dir("");
    vault_views_refresh(frame_.get());
    CFileListCtrl* packs = vault_list_view(*frame_)->list();
    ASSERT_EQ(packs->topLevelItemCount(), 3);
    click(packs, packs->topLevelItem(0));
    // The row selected and the data manager's selected pack are the new pack, by its id.
    auto expect_selected = [&](const std::string& title) {
        std::string id;
        for (const Row& r : packs_in("/"))
            if (r.title == title) id = r.id;
        ASSERT_FALSE(id.empty()) << title;
        const QList<QTreeWidgetItem*> rows = packs->selectedItems();
        ASSERT_EQ(rows.size(), 1) << title;
        EXPECT_EQ(rows[0]->data(0, CeVaultoListView::kIdRole).toString().toStdString(), id);
        EXPECT_EQ(text(DataMan::get_sel_pack_id), id);
        EXPECT_EQ(QApplication::focusWidget(), packs) << title;
    };

    // Pasted from a file manager, with the focus in the tree.
    put_copied_files({desk_file("pasted.txt", "p")}, false);
    vault_tree_view(*frame_)->tree()->setFocus();
    key(Qt::Key_V);
    expect_selected("pasted.txt");
    // Dropped on the list, with two packs of the same title before it.
    QMimeData data;
    data.setUrls(urls_of({desk_file("Twin", "3")}));
    ASSERT_TRUE(list_drop(&data, Qt::CopyAction));
    const std::vector<Row> twins = packs_in("/");
    ASSERT_EQ(twins.size(), 5u);
    EXPECT_EQ(text(DataMan::get_sel_pack_id), twins.back().id);
    EXPECT_EQ(contents(twins.back().id).begin()->second, "3");
    // New file.
    ASSERT_EQ(new_file_pack(frame_.get(), QString::fromStdString(desk_file("new.txt", "n"))), 0);
    expect_selected("new.txt");
    // A pack dropped on another folder of the tree leaves the list's row as it was.
    QMimeData elsewhere;
    elsewhere.setUrls(urls_of({desk_file("away.txt", "a")}));
    ASSERT_TRUE(tree_drop(&elsewhere, QString::fromStdString(sub), QString(), Qt::CopyAction));
    EXPECT_EQ(packs_in("/" + sub).size(), 1u);
    expect_selected("new.txt");
    EXPECT_TRUE(boxes().empty());
}

// A vault whose quota of 1 MiB the next pack (2.5 MiB of noise) would pass.
class ClipboardQuota : public Clipboard {
protected:
    void adjust_init(xml* init) override {
        ASSERT_EQ(init->set_text(0,
                                 "init/authent_database/vaultos/vaulto[vaulto_id=stickVaulto]/"
                                 "vaulto_quota",
                                 "1"),
                  0);
    }
};

TEST_F(ClipboardQuota, RefusedPackLeavesTheCutFilesInPlace) {
    std::string noise(2560 * 1024, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    const std::string big = desk_file("big.bin", noise);
    put_copied_files({big}, true);
    ASSERT_TRUE(run(kPaste));
    EXPECT_TRUE(packs_in("/").empty());
    EXPECT_FALSE(boxes().empty());  // the server's refusal was shown
    ASSERT_TRUE(fs::exists(big));
    EXPECT_EQ(read_text(big), noise);
    // The list is still there to try again.
    EXPECT_TRUE(enabled(kPaste));
}

}  // namespace

#include "helpers/qt_gtest_main.h"

namespace {

// A list that names anything but a local file by its full path is refused whole, pasted or
// dropped, with a message naming what was refused; nothing is packed and, after a cut, nothing
// deleted, although each of these would reach a real file resolved against the working folder.
TEST_F(Clipboard, PathsThatAreNoFullLocalPathAreRefusedAndNeverDeleted) {
    const std::string a = desk_file("cut/a.txt", "alpha");
    const std::string other = desk_file("cut/b.txt", "beta");
    const fs::path before = fs::current_path();
    fs::current_path(at("desk/cut"));
    const struct {
        const char* what;
        std::string item;
    } cases[] = {
        {"empty", "file:"},
        {"relative", "file:a.txt"},
        {"relative after the host part", "file:cut/a.txt"},
        {"encoded dots", "file:%2e%2e/cut/a.txt"},
        {"encoded dots in a full path", "file://" + at("desk/cut/%2E%2E/cut/a.txt")},
        {"dots in a full path", "file://" + at("desk/cut/./a.txt")},
        {"another host", "file://elsewhere" + a},
        {"no file at all", "https://example.org" + a},
        {"no URL", "a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Pasted after a cut in a file manager, beside a sound item.
        const QByteArray list = QByteArray("cut\nfile://") + other.c_str() + "\n" + c.item.c_str();
        auto* data = new QMimeData;
        data->setData(QLatin1String(kCopiedFilesMime), list);
        QApplication::clipboard()->setMimeData(data);
        boxes();
        run(kPaste);
        std::vector<std::string> shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("These items are not full paths of local files", 0), 0u)
            << shown[0];
        EXPECT_NE(shown[0].find(c.item), std::string::npos) << shown[0];
        // Dropped with the move action as a URL list.
        QMimeData dropped;
        dropped.setData(QStringLiteral("text/uri-list"), QByteArray(c.item.c_str()) + "\r\n");
        EXPECT_FALSE(PackDroppedFiles(take_snapshot(&dropped), QString(), Qt::MoveAction));
        EXPECT_EQ(boxes().size(), 1u);
        EXPECT_TRUE(packs_in("/").empty());
        EXPECT_EQ(read_text(a), "alpha");
        EXPECT_EQ(read_text(other), "beta");
    }
    fs::current_path(before);
    // The full path of a local file, also on "localhost", is taken.
    QMimeData sound;
    sound.setData(QStringLiteral("text/uri-list"), QByteArray("file://localhost") + a.c_str());
    EXPECT_TRUE(PackDroppedFiles(take_snapshot(&sound), QString(), Qt::MoveAction));
    EXPECT_EQ(packs_in("/").size(), 1u);
    EXPECT_FALSE(fs::exists(a));
}

}  // namespace
