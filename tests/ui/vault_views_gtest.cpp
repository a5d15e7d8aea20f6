// The directory tree and the pack list in the main window, through the real server on a store
// made by the installer: what each command's enabling depends on, making, renaming and deleting
// folders and packs as a user does, the tree keeping its open folders across a rebuild, and the
// list's sort orders. The drag rules of the tree are driven with a clock of the test's own.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

#include "foundation/text_table.h"
#include "helpers/data_man_session.h"
#include "ui/app/qt_hooks.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/translated_menu_bar.h"
#include "ui/ui_test_support.h"
#include "ui/views/list_view.h"
#include "ui/views/tree_drag_rules.h"
#include "ui/views/tree_view.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

class VaultViews : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        text_set_language(kLanguageEnglish);
    }
    void TearDown() override {
        frame_.reset();
        DataManSession::TearDown();
    }

    // Logs in and opens the main window with both views filled, as the program's start does.
    void open_window(const std::string& login = "anna") {
        ASSERT_EQ(sign_in(login), 0);
        frame_ = std::make_unique<CMainFrame>();
        install_vault_views(frame_.get());
        frame_->resize(900, 600);
        frame_->show();
        vault_views_refresh(frame_.get());
    }
    CeVaultoTreeView* tree() { return vault_tree_view(*frame_); }
    CeVaultoListView* list() { return vault_list_view(*frame_); }

    // One catalog entry with the fields the list shows.
    struct Pack {
        const char* id;
        const char* path;
        const char* type;
        const char* title;
        const char* size;
        const char* created_on;
        const char* created_by;
        const char* subtype;
    };
    static std::string catalog(std::initializer_list<Pack> packs) {
        std::string text = "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>" +
                           std::string(kVaultStamp) + "</vaulto_key_stamp>";
        for (const Pack& p : packs) {
            text += std::string("<pack><pack_id>") + p.id + "</pack_id><pack_type>" + p.type +
                    "</pack_type><path>" + p.path + "</path><size>" + p.size + "</size>";
            if (p.subtype != nullptr)
                text += std::string("<pack_subtype>") + p.subtype + "</pack_subtype>";
            text += "<encrypted_pack_info>" + encrypted_info(p.title) +
                    "</encrypted_pack_info><created_on>" + p.created_on +
                    "</created_on><created_by>" + p.created_by + "</created_by></pack>";
        }
        return text + "</vaulto_catalog>";
    }

    // The current user's vault right, as the server sends a rights record.
    void vault_right(const char* right) {
        deliver({{"user_rights",
                  std::string("<rights><user_id>anna</user_id><user_rights><user_id>anna</user_id>"
                              "<vaulto_id>stickVaulto</vaulto_id><vaulto_right>") +
                      right + "</vaulto_right></user_rights></rights>"}});
    }

    // The list's rows: the text of one column, top to bottom, joined by ",".
    std::string column(int c) {
        std::string text;
        CFileListCtrl* l = list()->list();
        for (int i = 0; i < l->topLevelItemCount(); ++i)
            text += (i ? "," : "") + l->topLevelItem(i)->text(c).toStdString();
        return text;
    }
    // The titles of a tree item's children, in display order.
    static std::string children(QTreeWidgetItem* item) {
        std::string text;
        for (int i = 0; i < item->childCount(); ++i)
            text += (i ? "," : "") + item->child(i)->text(0).toStdString();
        return text;
    }
    void click_header(int c) {
        QHeaderView* header = list()->list()->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 10, header->height() / 2));
    }
    // Makes a folder in the current one, named at once by its own name.
    std::string new_folder(const char* title) {
        char16_t id[DataMan::kPackIdSize] = {};
        EXPECT_EQ(DataMan::new_directory(W(title).c_str(), id, DataMan::kPackIdSize), 0);
        return N(id);
    }
    int enabled(uint32_t id) { return frame_->command(id)->isEnabled() ? 1 : 0; }
    // The line editor that is open in the widget, null when none.
    static QLineEdit* editor_in(QWidget* w) {
        for (QLineEdit* e : w->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    // Types a new text into the open editor as a user does and presses Enter.
    static void type_and_enter(QLineEdit* editor, const QString& text) {
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
    }
    // Lets the queued work of an edit that ended run.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(VaultViews, ListSortsByEachColumnAndShowsOnlyThePacksOfTheFolder) {
    seed_store({{"stickVaulto-00.vto",
                 catalog({
                     {"F1", "/", "folder", "Docs", "0", "2026-01-01T00:00:00Z", "anna", nullptr},
                     {"P5", "/F1", "pack", "Inside", "5", "2026-01-01T00:00:00Z", "anna", nullptr},
                     {"P1", "/", "pack", "beta", "10", "2026-03-01T10:00:00Z", "bela", "file"},
                     {"P2", "/", "pack", "Alpha", "1000000", "2025-12-31T23:59:00Z", "zz",
                      "password_file"},
                     {"P3", "/", "pack", "gamma", "9", "2026-02-01T08:00:00Z", "anna", "other"},
                 })}});
    open_window();
    // The folder and the pack inside it are not rows of the root.
    EXPECT_EQ(column(CeVaultoListView::kName), "Alpha,beta,gamma");
    // The owner is "login (name)"; one not in the vault's user list shows nothing.
    EXPECT_EQ(column(CeVaultoListView::kOwner), ",bela (Szabo Bela),anna (Kovacs Anna)");
    // The owner, last, takes the width the window has to spare: a wider window, a wider column.
    CFileListCtrl* rows = list()->list();
    const int owner_before = rows->columnWidth(CeVaultoListView::kOwner);
    frame_->resize(1300, 600);
    QCoreApplication::processEvents();
    EXPECT_GT(rows->columnWidth(CeVaultoListView::kOwner), owner_before + 200);
    EXPECT_EQ(rows->header()->sectionPosition(CeVaultoListView::kOwner) +
                  rows->columnWidth(CeVaultoListView::kOwner),
              rows->viewport()->width());
    // Sizes are whole bytes grouped by the locale.
    QString big = list()->list()->topLevelItem(0)->text(CeVaultoListView::kSize);
    EXPECT_EQ(big.remove(QRegularExpression("[^0-9]")).toStdString(), "1000000");

    struct Step {
        int click;           // the column clicked
        const char* titles;  // the rows afterwards
        bool ascending;
    } steps[] = {
        {CeVaultoListView::kName, "gamma,beta,Alpha", false},  // the sorted column turns round
        {CeVaultoListView::kName, "Alpha,beta,gamma", true},
        {CeVaultoListView::kSize, "gamma,beta,Alpha", true},  // 9 < 10 < 1,000,000
        {CeVaultoListView::kSize, "Alpha,beta,gamma", false},
        {CeVaultoListView::kDate, "Alpha,gamma,beta", true},   // another column starts ascending
        {CeVaultoListView::kOwner, "gamma,beta,Alpha", true},  // anna < bela < zz
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.titles);
        click_header(s.click);
        EXPECT_EQ(column(CeVaultoListView::kName), s.titles);
        EXPECT_EQ(list()->sort_by(), s.click);
        EXPECT_EQ(list()->sort_ascending(), s.ascending);
        EXPECT_EQ(list()->list()->header()->sortIndicatorSection(), s.click);
    }

    // The selected row is the data manager's selected pack, and it stays selected through a
    // change of the order.
    ASSERT_TRUE(list()->SelectPack("P1"));
    EXPECT_EQ(got(DataMan::get_sel_pack_id), "P1");
    click_header(CeVaultoListView::kName);
    EXPECT_EQ(got(DataMan::get_sel_pack_id), "P1");
    ASSERT_EQ(list()->list()->selectedItems().size(), 1);
    EXPECT_EQ(list()->list()->selectedItems()[0]->text(0), "beta");

    // Enter on the selected row opens the pack, as a double click does.
    int opened = 0;
    frame_->set_command_handler(20206, [&opened] { ++opened; });
    list()->list()->setFocus();
    QTest::keyClick(list()->list(), Qt::Key_Return);
    EXPECT_EQ(opened, 1);

    // The order and the selection outlive the window.
    frame_.reset();
    xml state;
    ASSERT_EQ(settings_read_document("ListViewState", &state, "ListViewState"), 0);
    char text[32] = {};
    EXPECT_EQ(0, state.get_text(0, "ListViewState/sort_by", text, sizeof text));
    EXPECT_STREQ(text, "0");
    EXPECT_EQ(0, state.get_text(0, "ListViewState/selected_pack_id", text, sizeof text));
    EXPECT_STREQ(text, "P1");
}

// The list shows exactly the current folder's packs after changes that move packs between
// folders and put entries before the folder's in the catalog, and each row stands for its own
// pack: selecting the row selects the pack it shows.
TEST_F(VaultViews, ListFollowsItsFolderThroughChangesThatMoveItsEntries) {
    seed_store({{"stickVaulto-00.vto",
                 catalog({
                     {"F1", "/", "folder", "Docs", "0", "2026-01-01T00:00:00Z", "anna", nullptr},
                     {"P1", "/F1", "pack", "one", "1", "2026-01-01T00:00:00Z", "anna", nullptr},
                     {"P2", "/F1", "pack", "two", "2", "2026-01-01T00:00:00Z", "anna", nullptr},
                     {"F2", "/", "folder", "Mail", "0", "2026-01-01T00:00:00Z", "anna", nullptr},
                     {"P3", "/F2", "pack", "three", "3", "2026-01-01T00:00:00Z", "anna", nullptr},
                     {"P4", "/", "pack", "loose", "4", "2026-01-01T00:00:00Z", "anna", nullptr},
                 })}});
    open_window();
    ASSERT_TRUE(tree()->SelectDirectory("F2"));
    // The rows' titles by name, each checked against the pack its row selects.
    auto rows = [this] {
        std::string text;
        CFileListCtrl* l = list()->list();
        for (int i = 0; i < l->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = l->topLevelItem(i);
            const uint32_t index = item->data(0, CeVaultoListView::kIndexRole).toUInt();
            std::string selected = "!";
            if (DataMan::select_pack_by_index(index) == 0 && DataMan::open_sel_pack() == 0)
                selected = got(DataMan::get_sel_pack_title);
            text += (i ? "," : "") + item->text(CeVaultoListView::kName).toStdString();
            if (selected != item->text(CeVaultoListView::kName).toStdString())
                text += "(selects " + selected + ")";
        }
        return text;
    };
    EXPECT_EQ(rows(), "three");
    ASSERT_EQ(DataMan::move_pack_to_cur_dir(u"P1"), 0);
    EXPECT_EQ(rows(), "one,three");
    // A pack put into the folder before it in the catalog moves its entries; one at the root.
    ASSERT_EQ(DataMan::new_pack(make_pack("new", "n").c_str(), u"F1", nullptr), 0);
    ASSERT_EQ(DataMan::new_pack(make_pack("top", "t").c_str(), u"", nullptr), 0);
    EXPECT_EQ(rows(), "one,three");
    ASSERT_TRUE(tree()->SelectDirectory("F1"));
    EXPECT_EQ(rows(), "new,two");
    ASSERT_TRUE(tree()->SelectDirectory(""));
    EXPECT_EQ(rows(), "loose,top");
}

TEST_F(VaultViews, ListAndTreeSortNamesByTheRulesOfTheLanguage) {
    const char* day = "2026-01-01T00:00:00Z";
    seed_store(
        {{"stickVaulto-00.vto", catalog({
                                    {"F1", "/", "folder", "Zsák", "0", day, "anna", nullptr},
                                    {"F2", "/", "folder", "ág", "0", day, "anna", nullptr},
                                    {"F3", "/", "folder", "Csiga", "0", day, "anna", nullptr},
                                    {"F4", "/", "folder", "Cukor", "0", day, "anna", nullptr},
                                    {"P1", "/", "pack", "Őz", "1", day, "anna", nullptr},
                                    {"P2", "/", "pack", "alma", "1", day, "anna", nullptr},
                                    {"P3", "/", "pack", "Ötlet", "1", day, "anna", nullptr},
                                    {"P4", "/", "pack", "Olló", "1", day, "anna", nullptr},
                                    {"P5", "/", "pack", "Ábel", "1", day, "anna", nullptr},
                                })}});
    struct Case {
        uint32_t language;
        const char* folders;
        const char* packs;
    } cases[] = {
        // Accents stand beside their letters, never after "Z"; Hungarian keeps "cs" after "c"
        // and "ö", "ő" after "o".
        {kLanguageHungarian, "ág,Cukor,Csiga,Zsák", "Ábel,alma,Olló,Ötlet,Őz"},
        {kLanguageEnglish, "ág,Csiga,Cukor,Zsák", "Ábel,alma,Olló,Ötlet,Őz"},
    };
    open_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        frame_->SetLanguage(c.language);
        vault_views_refresh(frame_.get());
        EXPECT_EQ(children(tree()->root_item()), c.folders);
        EXPECT_EQ(column(CeVaultoListView::kName), c.packs);
    }
}

TEST_F(VaultViews, CommandsAreEnabledByFocusSelectionAndRights) {
    open_window();
    const std::string folder = new_folder("Docs");
    ASSERT_EQ(DataMan::new_pack(make_pack("Root pack", "x").c_str(), u"", nullptr), 0);
    ASSERT_EQ(DataMan::new_pack(make_pack("Inner", "y").c_str(), W(folder).c_str(), nullptr), 0);

    // A field of the window outside both views.
    auto* elsewhere = new QLineEdit;
    frame_->statusBar()->addWidget(elsewhere);
    enum Focus { kNone, kTree, kList };
    struct Case {
        const char* what;
        const char* right;  // the vault right
        const char* dir;    // "" the root, else the folder
        bool select;        // a pack is selected in the list
        Focus focus;
        // New directory, Export, Pack open, Properties, Copy, Delete, Rename, Cut: 1 enabled
        int new_dir, exp, open, props, copy, del, ren, cut;
    } cases[] = {
        {"list focus with a pack", "w", "", true, kList, 1, 1, 1, 1, 1, 1, 1, 1},
        {"list focus without a pack", "w", "", false, kList, 1, 0, 0, 0, 0, 0, 0, 0},
        {"tree focus on the root", "w", "", true, kTree, 1, 0, 0, 0, 0, 0, 0, 0},
        {"tree focus on a folder", "w", "D", false, kTree, 1, 0, 0, 0, 0, 1, 1, 1},
        {"list focus in a folder", "w", "D", true, kList, 1, 1, 1, 1, 1, 1, 1, 1},
        {"focus elsewhere", "w", "D", true, kNone, 1, 0, 0, 0, 0, 0, 0, 0},
        {"read-only, list focus", "r", "", true, kList, 0, 1, 1, 1, 1, 0, 0, 0},
        {"read-only, tree focus on a folder", "r", "D", false, kTree, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vault_right(c.right);
        ASSERT_TRUE(tree()->SelectDirectory(c.dir[0] ? QString::fromStdString(folder) : ""));
        QWidget* focus = c.focus == kTree   ? static_cast<QWidget*>(tree()->tree())
                         : c.focus == kList ? static_cast<QWidget*>(list()->list())
                                            : elsewhere;
        if (c.select) {
            list()->list()->setCurrentItem(list()->list()->topLevelItem(0));
        } else {
            list()->SelectPack("");
        }
        focus->setFocus();
        frame_->UpdateCommandStates();
        EXPECT_EQ(enabled(20201), c.new_dir);
        EXPECT_EQ(enabled(20205), c.exp);
        EXPECT_EQ(enabled(20206), c.open);
        EXPECT_EQ(enabled(20215), c.props);
        EXPECT_EQ(enabled(20216), c.copy);
        EXPECT_EQ(enabled(20208), c.del);
        EXPECT_EQ(enabled(20209), c.ren);
        EXPECT_EQ(enabled(20210), c.cut);
        // The handlers ask again: a command that is off does nothing.
        if (!c.del && c.focus == kList) {
            frame_->command(20208)->setEnabled(true);
            boxes();
            frame_->run_command(20208);
            EXPECT_TRUE(boxes().empty());
        }
    }
}

// The key a menu title's mnemonic names ("&File" gives F).
int mnemonic_key(const QString& title) {
    const int at = title.indexOf(QLatin1Char('&'));
    return at < 0 || at + 1 >= title.size() ? 0 : title.at(at + 1).toUpper().unicode();
}

TEST_F(VaultViews, MenusOpenedByTheirKeysActOnTheViewThatHadTheFocus) {
    open_window();
    const std::string folder = new_folder("Docs");
    ASSERT_EQ(DataMan::new_pack(make_pack("Inner", "y").c_str(), W(folder).c_str(), nullptr), 0);
    ASSERT_TRUE(tree()->SelectDirectory(QString::fromStdString(folder)));
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));

    QList<QAction*> titles = frame_->menu_bar()->actions();
    ASSERT_GE(titles.size(), 2);
    struct Case {
        const char* what;
        bool list_focus;  // else the tree
        int menu;         // 0 File, 1 Edit
        // Export, Pack open, Properties, Copy, Delete, Rename: 1 enabled
        int exp, open, props, copy, del, ren;
    } cases[] = {
        {"File with the list focused", true, 0, 1, 1, 1, 1, 1, 1},
        {"Edit with the list focused", true, 1, 1, 1, 1, 1, 1, 1},
        {"Edit with the tree focused", false, 1, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* view = c.list_focus ? static_cast<QWidget*>(list()->list())
                                     : static_cast<QWidget*>(tree()->tree());
        list()->list()->setCurrentItem(list()->list()->topLevelItem(0));
        view->setFocus();
        settle();
        ASSERT_TRUE(view->hasFocus());
        // The pane the commands act on is marked, the other is not.
        EXPECT_TRUE(view->property("activePane").toBool());
        QWidget* other = c.list_focus ? static_cast<QWidget*>(tree()->tree())
                                      : static_cast<QWidget*>(list()->list());
        EXPECT_FALSE(other->property("activePane").toBool());

        QMenu* menu = titles[c.menu]->menu();
        const int key = mnemonic_key(titles[c.menu]->text());
        ASSERT_NE(key, 0);
        QTest::keyClick(frame_.get(), static_cast<Qt::Key>(key), Qt::AltModifier);
        settle();
        ASSERT_TRUE(menu->isVisible());
        EXPECT_EQ(enabled(20205), c.exp);
        EXPECT_EQ(enabled(20206), c.open);
        EXPECT_EQ(enabled(20215), c.props);
        EXPECT_EQ(enabled(20216), c.copy);
        EXPECT_EQ(enabled(20208), c.del);
        EXPECT_EQ(enabled(20209), c.ren);
        QTest::keyClick(menu, Qt::Key_Escape);
        QTest::keyClick(frame_->menu_bar(), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(menu->isVisible());
    }
}

TEST(CommandView, FocusOnABarKeepsTheViewThatHadIt) {
    using P = FocusPlace;
    using V = FocusedView;
    struct Case {
        P now;
        V last, expected;
    } cases[] = {
        {P::Tree, V::List, V::Tree}, {P::List, V::None, V::List},    {P::Bar, V::List, V::List},
        {P::Bar, V::Tree, V::Tree},  {P::Outside, V::List, V::List}, {P::Other, V::List, V::None},
        {P::Bar, V::None, V::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command_view(c.now, c.last), c.expected)
            << static_cast<int>(c.now) << " " << static_cast<int>(c.last);
}

TEST_F(VaultViews, FolderAndPackAreMadeRenamedInPlaceAndDeletedAfterTheQuestion) {
    open_window();
    tree()->tree()->setFocus();
    frame_->UpdateCommandStates();
    frame_->run_command(20201);
    // The new folder is current and its name is being edited.
    QTreeWidgetItem* item = tree()->tree()->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), "New directory");
    type_and_enter(editor_in(tree()->tree()), "Taxes");
    EXPECT_NE(got(DataMan::get_cur_dir_id), "");
    EXPECT_EQ(got(DataMan::get_cur_dir_title), "Taxes");
    EXPECT_EQ(children(tree()->root_item()), "Taxes");
    EXPECT_EQ(list()->caption()->text(), "Taxes");

    // A pack in it, renamed in the list; Esc leaves the title alone.
    ASSERT_EQ(DataMan::new_pack(make_pack("Bill", "z").c_str(), nullptr, nullptr), 0);
    list()->list()->setCurrentItem(list()->list()->topLevelItem(0));
    list()->list()->setFocus();
    frame_->UpdateCommandStates();
    frame_->run_command(20209);
    QLineEdit* editor = editor_in(list()->list());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "ignored");
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Bill");
    frame_->run_command(20209);
    type_and_enter(editor_in(list()->list()), "Invoice");
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Invoice");
    EXPECT_EQ(column(CeVaultoListView::kName), "Invoice");
    const std::string pack = got(DataMan::get_sel_pack_id);

    // The pack is on the clipboard; No keeps it, Yes deletes it and empties the clipboard.
    frame_->clipboard_item_id = QString::fromStdString(pack);
    frame_->clipboard_item_kind = "pack";
    list()->list()->setFocus();
    boxes();
    hook_script_answers({MessageAnswer::No});
    frame_->run_command(20208);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Are you sure you want to delete this pack?"});
    EXPECT_EQ(column(CeVaultoListView::kName), "Invoice");
    hook_script_answers({MessageAnswer::Yes});
    frame_->run_command(20208);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(column(CeVaultoListView::kName), "");
    EXPECT_FALSE(DataMan::is_sel_pack_open());
    EXPECT_TRUE(frame_->clipboard_item_id.isEmpty());
    EXPECT_TRUE(frame_->clipboard_item_kind.isEmpty());

    // The folder, from the tree.
    tree()->tree()->setFocus();
    frame_->UpdateCommandStates();
    hook_script_answers({MessageAnswer::Yes});
    frame_->run_command(20208);
    EXPECT_EQ(boxes(),
              std::vector<std::string>{
                  "Are you sure you want to delete this directory and all data inside it?"});
    EXPECT_EQ(children(tree()->root_item()), "");
    EXPECT_EQ(got(DataMan::get_cur_dir_id), "");
    EXPECT_EQ(tree()->tree()->currentItem(), tree()->root_item());
}

TEST_F(VaultViews, EnterOnTheFolderDeleteQuestionKeepsTheFolder) {
    open_window();
    ASSERT_TRUE(tree()->SelectDirectory(QString::fromStdString(new_folder("Taxes"))));
    ASSERT_EQ(children(tree()->root_item()), "Taxes");
    install_qt_hooks();
    QString focused, preset, text;
    // The user reads the question and presses Enter.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        if (box->focusWidget() != nullptr) focused = box->focusWidget()->objectName();
        if (box->defaultButton() != nullptr) preset = box->defaultButton()->objectName();
        QTest::keyClick(box, Qt::Key_Return);
    });
    tree()->tree()->setFocus();
    frame_->UpdateCommandStates();
    frame_->run_command(20208);
    hooks_reset();
    EXPECT_EQ(text.toStdString(),
              "Are you sure you want to delete this directory and all data inside it?");
    EXPECT_EQ(focused.toStdString(), "answer_no");
    EXPECT_EQ(preset.toStdString(), "answer_no");
    EXPECT_EQ(children(tree()->root_item()), "Taxes");
}

TEST_F(VaultViews, ContextMenusGiveEveryEntryAKeyOfItsOwnInBothLanguages) {
    open_window();
    for (uint32_t language : {kLanguageEnglish, kLanguageHungarian}) {
        frame_->SetLanguage(language);
        for (QMenu* menu : {list()->CreateContextMenu(), tree()->CreateContextMenu()}) {
            const QStringList clashes = duplicate_mnemonics(menu);
            EXPECT_TRUE(clashes.isEmpty()) << clashes.join('\n').toStdString();
            delete menu;
        }
    }
    frame_->SetLanguage(kLanguageEnglish);
}

TEST_F(VaultViews, RebuildKeepsOpenFoldersAndTheCurrentOne) {
    open_window();
    const std::string a = new_folder("zeta");
    new_folder("Alpha");
    new_folder("beta");
    ASSERT_TRUE(tree()->SelectDirectory(QString::fromStdString(a)));
    const std::string b = new_folder("inner");
    ASSERT_TRUE(tree()->SelectDirectory(QString::fromStdString(b)));
    new_folder("deep");
    // Children show by name, whatever their case.
    EXPECT_EQ(children(tree()->root_item()), "Alpha,beta,zeta");

    QTreeWidgetItem* ia = tree()->item_of(QString::fromStdString(a));
    QTreeWidgetItem* ib = tree()->item_of(QString::fromStdString(b));
    ASSERT_TRUE(ia && ib);
    ia->setExpanded(true);
    ib->setExpanded(false);
    ASSERT_TRUE(tree()->SelectDirectory(QString::fromStdString(b)));

    // Any catalog change rebuilds the tree.
    ASSERT_EQ(DataMan::new_pack(make_pack("Late", "q").c_str(), u"", nullptr), 0);
    ia = tree()->item_of(QString::fromStdString(a));
    ib = tree()->item_of(QString::fromStdString(b));
    ASSERT_TRUE(ia && ib);
    EXPECT_TRUE(tree()->root_item()->isExpanded());
    EXPECT_TRUE(ia->isExpanded());
    EXPECT_FALSE(ib->isExpanded());
    EXPECT_EQ(tree()->tree()->currentItem(), ib);
    EXPECT_TRUE(ib->isSelected());
    EXPECT_EQ(got(DataMan::get_cur_dir_id), b);
    EXPECT_EQ(list()->caption()->text(), "inner");

    // A new window reads what the old one kept.
    frame_.reset();
    frame_ = std::make_unique<CMainFrame>();
    install_vault_views(frame_.get());
    vault_views_refresh(frame_.get());
    EXPECT_TRUE(tree()->item_of(QString::fromStdString(a))->isExpanded());
    EXPECT_EQ(got(DataMan::get_cur_dir_id), b);
}

TEST_F(VaultViews, VaultWithoutFoldersShowsTheRootAndTheUsage) {
    open_window();
    EXPECT_EQ(tree()->tree()->topLevelItemCount(), 1);
    EXPECT_EQ(tree()->root_item()->text(0), "anna");
    EXPECT_EQ(tree()->root_item()->childCount(), 0);
    EXPECT_EQ(tree()->caption()->text(), "stickVaulto");
    EXPECT_EQ(tree()->status_line()->text(), " 0 Pack(s), Total size 0.0 MB");
    // An empty folder leaves no pack selected.
    EXPECT_EQ(list()->list()->topLevelItemCount(), 0);
    EXPECT_FALSE(DataMan::is_sel_pack_open());

    ASSERT_EQ(DataMan::new_pack(make_pack("One", "1").c_str(), u"", nullptr), 0);
    // A vault without a quota shows no percentage.
    EXPECT_EQ(tree()->status_line()->text(), " 1 Pack(s), Total size 0.1 MB");
    // The texts follow the language, the rows' dates too, and the pack stays selected.
    ASSERT_EQ(list()->list()->topLevelItemCount(), 1);
    ASSERT_TRUE(list()->SelectPack(
        list()->list()->topLevelItem(0)->data(0, CeVaultoListView::kIdRole).toString()));
    const QString english_date = list()->list()->topLevelItem(0)->text(CeVaultoListView::kDate);
    EXPECT_TRUE(english_date.contains('/')) << english_date.toStdString();
    frame_->SetLanguage(kLanguageHungarian);
    // Its numbers too: the Hungarian decimal mark.
    EXPECT_EQ(tree()->status_line()->text().toStdString(), " 1 csomag, teljes méret: 0,1 MB");
    EXPECT_EQ(list()->list()->headerItem()->text(0), "Név");
    ASSERT_EQ(list()->list()->topLevelItemCount(), 1);
    const QString hungarian_date = list()->list()->topLevelItem(0)->text(CeVaultoListView::kDate);
    EXPECT_FALSE(hungarian_date.contains('/')) << hungarian_date.toStdString();
    EXPECT_TRUE(hungarian_date.contains(". ")) << hungarian_date.toStdString();
    EXPECT_TRUE(list()->list()->topLevelItem(0)->isSelected());
    EXPECT_TRUE(DataMan::is_sel_pack_open());
    frame_->SetLanguage(kLanguageEnglish);
    EXPECT_EQ(list()->list()->topLevelItem(0)->text(CeVaultoListView::kDate), english_date);
}

TEST(TreeDragRules, RestingMouseScrollsAndExpandsAfterItsWait) {
    int64_t now = 1000;
    DragHoverTimers timers([&now] { return now; });
    using S = DragHoverTimers::Scroll;
    const QRect r(100, 100, 200, 300);  // x 100..299, y 100..399
    struct Step {
        int64_t at;
        QPoint p;
        S expect;
    } steps[] = {
        {1000, {200, 390}, S::None},      // first call near the bottom: only the point
        {1100, {200, 390}, S::None},      // resting: the wait starts
        {1600, {200, 390}, S::None},      // exactly 500 ms: not more than the wait
        {1601, {200, 390}, S::LineDown},  // more: one line, the wait starts again
        {1700, {200, 390}, S::None},
        {1750, {210, 390}, S::None},      // moving only moves the point
        {2300, {210, 390}, S::LineDown},  // the wait kept running since 1700
        {2400, {200, 105}, S::None},
        {3000, {200, 105}, S::None},
        {3501, {200, 105}, S::LineUp},
        {3600, {295, 250}, S::None},
        {3700, {295, 250}, S::None},
        {4201, {295, 250}, S::LineRight},
        {4300, {101, 250}, S::None},
        {4400, {101, 250}, S::None},
        {4901, {101, 250}, S::LineLeft},
        {5000, {200, 250}, S::None},  // the middle never scrolls
        {9000, {200, 250}, S::None},
        {9100, {50, 50}, S::None},  // outside the window neither
        {9900, {50, 50}, S::None},
    };
    for (const Step& s : steps) {
        now = s.at;
        EXPECT_EQ(timers.scroll_step(s.p, r), s.expect) << s.at;
    }
    // Bottom wins over left in a corner.
    now = 20000;
    timers.scroll_step({101, 399}, r);
    timers.scroll_step({101, 399}, r);
    now = 20501;
    EXPECT_EQ(timers.scroll_step({101, 399}, r), S::LineDown);

    struct Hover {
        int64_t at;
        QPoint p;
        bool expanded;
        bool expect;
    } hovers[] = {
        {30000, {10, 10}, false, false}, {30100, {10, 10}, false, false},  // the wait starts
        {31100, {10, 10}, false, false},                                   // exactly one second
        {31101, {10, 10}, false, true},  {31200, {10, 10}, true, false},   // already open
        {31300, {40, 40}, false, false}, {31400, {40, 40}, false, false},
        {32401, {40, 40}, false, true},
    };
    for (const Hover& h : hovers) {
        now = h.at;
        EXPECT_EQ(timers.expand_step(h.p, h.expanded), h.expect) << h.at;
    }
}

TEST(TreeDragRules, DropEffectByWhatIsDraggedAndWhere) {
    struct Case {
        const char* what;
        TreeDropQuery q;
        Qt::DropAction expect;
    } cases[] = {
        {"nothing of ours", {false, false, "", "/A", false, {}}, Qt::IgnoreAction},
        {"folder onto another", {true, false, "B", "/A", false, {}}, Qt::MoveAction},
        {"folder onto the root", {true, false, "B", "", false, {}}, Qt::MoveAction},
        {"folder onto itself", {true, false, "B", "/A/B", false, {}}, Qt::IgnoreAction},
        {"folder into its subtree", {true, false, "B", "/A/B/C", false, {}}, Qt::IgnoreAction},
        {"folder onto its parent", {true, false, "B", "/A", true, {}}, Qt::IgnoreAction},
        {"id only a part of another", {true, false, "B", "/BB", false, {}}, Qt::MoveAction},
        {"pack", {true, true, "", "/A", false, {}}, Qt::MoveAction},
        {"pack with Ctrl", {true, true, "", "/A", false, Qt::ControlModifier}, Qt::CopyAction},
        {"desktop files", {false, true, "", "/A", false, {}}, Qt::CopyAction},
        {"desktop files with Shift",
         {false, true, "", "", false, Qt::ShiftModifier},
         Qt::MoveAction},
        {"desktop files whose source offers only a move",
         {false, true, "", "/A", false, {}, Qt::MoveAction},
         Qt::CopyAction},
    };
    for (const Case& c : cases) EXPECT_EQ(tree_drop_effect(c.q), c.expect) << c.what;
}

}  // namespace

#include "helpers/qt_gtest_main.h"
