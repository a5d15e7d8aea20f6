/*
 * Tests the toolbar layout model and the customize dialog that edits it, both as plain data and
 * through the dialog's buttons. ToolbarLayout is built from a flat id table or loaded from the
 * "Customize" settings document, saved back to it, and edited by add, remove, move and toolbar
 * calls that return false when refused. The dialog shows one bar at a time, with its buttons and
 * the commands still available for it; it stores the layout on accept and leaves the stored value
 * alone on reject. init resets the private settings before each case, so a layout saved in one
 * slot is not read in another.
 */
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "foundation/xml.h"
#include "ui/frame/customize_dlg.h"
#include "ui/frame/toolbar_layout.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui_test_support.h"

namespace {

// Reduces a bar to its command ids so whole bars can be compared with QCOMPARE; separators appear
// as -1.
std::vector<int32_t> ids(const ToolbarLayout::Toolbar& bar) {
    std::vector<int32_t> out;
    for (const ToolbarButton& b : bar) out.push_back(b.cmd_id);
    return out;
}

// Collects the first-column text of each top-level row, which is the label the dialog shows for a
// button or command.
QStringList rows(CFileListCtrl* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
}

}  // namespace

class CustomizeTest : public QObject {
    Q_OBJECT
    PrivateSettings settings_;

private slots:
    void init() { settings_.reset(); }

    // The built-in table gives two bars, and no button on them shows text; a table with five
    // zero-separated groups is still capped at four bars.
    void default_table_gives_two_bars_without_text() {
        const ToolbarLayout layout = ToolbarLayout::from_table(DefaultToolbarLayout);
        QCOMPARE(layout.toolbars.size(), size_t(2));
        QCOMPARE(ids(layout.toolbars[0]),
                 (std::vector<int32_t>{20201, 20202, 20203, 20204, -1, 20205, 20206, 20215, -1,
                                       20210, 20216, 20211, -1, 20208, 20209, -1, 20214}));
        QCOMPARE(ids(layout.toolbars[1]),
                 (std::vector<int32_t>{27011, -1, 57667, 57666, 27019, 57664}));
        for (const auto& bar : layout.toolbars)
            for (const ToolbarButton& b : bar) QVERIFY(!b.has_text);
        // At most four bars are taken from a table.
        const int32_t many[] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0};
        QCOMPARE(ToolbarLayout::from_table(many).toolbars.size(), size_t(4));
    }

    // Buttons are sorted by cmd_index and renumbered from 0. The tie at index 2 keeps document
    // order (20201 before the separator), and has_text "yes" is read as true.
    void stored_positions_are_put_in_order_and_renumbered() {
        // Positions with gaps, a repeat and out of document order, as a hand-edited or older
        // value may hold them.
        xml doc;
        QCOMPARE(doc.parse(nullptr,
                           "<Customize><toolbar>"
                           "<command><cmd_id>20214</cmd_id><cmd_index>9</cmd_index>"
                           "<has_text>yes</has_text></command>"
                           "<command><cmd_id>20201</cmd_id><cmd_index>2</cmd_index>"
                           "<has_text>no</has_text></command>"
                           "<command><cmd_id>-1</cmd_id><cmd_index>2</cmd_index></command>"
                           "<command><cmd_id>20202</cmd_id><cmd_index>5</cmd_index></command>"
                           "</toolbar><toolbar/></Customize>"),
                 0);
        // The document goes through the settings store, so load() reads it just as it would read a
        // stored value.
        QCOMPARE(settings_write_document("Customize", &doc), 0);
        ToolbarLayout layout;
        QCOMPARE(layout.load(), 0);
        QCOMPARE(layout.toolbars.size(), size_t(2));
        QCOMPARE(ids(layout.toolbars[0]), (std::vector<int32_t>{20201, -1, 20202, 20214}));
        QVERIFY(layout.toolbars[0][3].has_text);
        // The empty toolbar element still yields a bar, so the bar count follows the document.
        QVERIFY(layout.toolbars[1].empty());
        // Removing the first button leaves the rest reachable and numbered from 0.
        QVERIFY(layout.remove(0, 0));
        QCOMPARE(layout.save(), 0);
        xml back;
        QCOMPARE(settings_read_document("Customize", &back, "Customize"), 0);
        // Three buttons remain after the removal, and each stored cmd_index must equal its
        // position; -5 is a start value that a failed read would leave in place.
        for (int i = 0; i < 3; ++i) {
            int32_t index = -5;
            QCOMPARE(
                back.get_int(
                    0, xml::format_path(&back, "Customize/toolbar[0]/command[%d]/cmd_index", i),
                    &index),
                0);
            QCOMPARE(index, i);
        }
        // A value with another root gives nothing and the caller's default.
        QCOMPARE(doc.parse(nullptr, "<Other/>"), 0);
        QCOMPARE(settings_write_document("Customize", &doc), 0);
        QCOMPARE(ToolbarLayout::load_or_default(), ToolbarLayout::from_table(DefaultToolbarLayout));
    }

    // available(bar, candidates) lists candidate commands not yet on that bar, with the separator
    // last. 20214 sits on the first default bar, so it is offered only for the second. The
    // separator is still offered after being added twice.
    void editing_rules() {
        ToolbarLayout layout = ToolbarLayout::from_table(DefaultToolbarLayout);
        const std::vector<int32_t> candidates = CCustomizeDlg::toolbar_commands();
        // Commands are told apart by id: Delete (20208) and the toolbar page's "Delete" label
        // do not matter, only what is on that bar.
        const auto on_first = layout.available(0, candidates);
        const auto on_second = layout.available(1, candidates);
        QVERIFY(std::find(on_first.begin(), on_first.end(), 20214) == on_first.end());
        QVERIFY(std::find(on_second.begin(), on_second.end(), 20214) != on_second.end());
        QCOMPARE(on_first.back(), kSeparatorId);
        QVERIFY(std::find(on_first.begin(), on_first.end(), 27013) == on_first.end());
        // The separator goes on as often as wanted.
        QVERIFY(layout.add(1, kSeparatorId));
        QVERIFY(layout.add(1, kSeparatorId));
        QCOMPARE(layout.available(1, candidates).back(), kSeparatorId);
        // Moving the first button up or the last button down is refused and returns false.
        QVERIFY(!layout.move_up(1, 0));
        QVERIFY(!layout.move_down(1, layout.toolbars[1].size() - 1));
        QVERIFY(!layout.set_has_text(0, 4, true));  // a separator has no text
        // The first bar cannot be removed; add_toolbar succeeds twice from two bars and then
        // refuses at four.
        QVERIFY(!layout.remove_toolbar(0));
        QVERIFY(layout.add_toolbar());
        QVERIFY(layout.add_toolbar());
        QVERIFY(!layout.add_toolbar());
        QCOMPARE(layout.toolbars.size(), size_t(4));
    }

    // Finds the dialog's controls by object name and clicks through them, checking that each
    // button is enabled only when its action applies and that layout() reflects every change.
    void dialog_add_remove_reorder_reset_and_store() {
        CCustomizeDlg dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.page() != nullptr);
        auto* chooser = dialog.findChild<QComboBox*>(QStringLiteral("27652"));
        auto* available = dialog.findChild<CFileListCtrl*>(QStringLiteral("27654"));
        auto* current = dialog.findChild<CFileListCtrl*>(QStringLiteral("27660"));
        auto* add = dialog.findChild<QPushButton*>(QStringLiteral("27655"));
        auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("27656"));
        auto* up = dialog.findChild<QPushButton*>(QStringLiteral("27657"));
        auto* down = dialog.findChild<QPushButton*>(QStringLiteral("27658"));
        auto* new_bar = dialog.findChild<QPushButton*>(QStringLiteral("27662"));
        auto* delete_bar = dialog.findChild<QPushButton*>(QStringLiteral("27663"));
        auto* reset = dialog.findChild<QPushButton*>(QStringLiteral("27664"));
        auto* text_mode = dialog.findChild<QComboBox*>(QStringLiteral("27661"));
        QVERIFY(chooser && available && current && add && remove && up && down && new_bar &&
                delete_bar && reset && text_mode);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Customize"));
        // The chooser has one entry per bar. The current bar's rows begin with the first default
        // command and show separators as "--Separator--", which also closes the available list.
        QCOMPARE(chooser->count(), 2);
        QCOMPARE(chooser->itemText(1), QStringLiteral("Toolbar1"));
        QCOMPARE(rows(current).first(), QStringLiteral("New directory"));
        QCOMPARE(rows(current).at(4), QStringLiteral("--Separator--"));
        QCOMPARE(rows(available).last(), QStringLiteral("--Separator--"));
        QVERIFY(!rows(available).contains(QStringLiteral("Find")));
        QVERIFY(!delete_bar->isEnabled());
        // With no row selected, add, remove and up are all disabled.
        QVERIFY(!add->isEnabled() && !remove->isEnabled() && !up->isEnabled());

        // Add the first available command: it goes last and is selected.
        available->setCurrentItem(available->topLevelItem(0));
        const QString added = rows(available).first();
        QVERIFY(add->isEnabled());
        // The added command is appended to the current bar, leaves the available list and stays
        // selected, so up is enabled and down is not.
        add->click();
        QCOMPARE(rows(current).last(), added);
        QVERIFY(!rows(available).contains(added));
        QVERIFY(up->isEnabled());
        QVERIFY(!down->isEnabled());

        // Move it up one place, show its text, remove the first button.
        up->click();
        QCOMPARE(rows(current).at(rows(current).size() - 2), added);
        QVERIFY(down->isEnabled());
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the
        // dialog's handler, which turns text on for the selected button.
        text_mode->setCurrentIndex(1);
        emit text_mode->activated(1);
        current->setCurrentItem(current->topLevelItem(0));
        QVERIFY(!up->isEnabled());
        // Removing the first button moves "New pack" to the top and returns "New directory" to the
        // available list.
        remove->click();
        QCOMPARE(rows(current).first(), QStringLiteral("New pack"));
        QVERIFY(rows(available).contains(QStringLiteral("New directory")));

        // New bars up to four, the first never deleted.
        new_bar->click();
        new_bar->click();
        QCOMPARE(chooser->count(), 4);
        QCOMPARE(chooser->currentIndex(), 3);
        QVERIFY(!new_bar->isEnabled());
        QVERIFY(delete_bar->isEnabled());
        // Deleting the selected bar goes back to bar 0, where delete is disabled again.
        delete_bar->click();
        QCOMPARE(chooser->count(), 3);
        QCOMPARE(chooser->currentIndex(), 0);
        QVERIFY(!delete_bar->isEnabled());

        const ToolbarLayout edited = dialog.layout();
        QCOMPARE(edited.toolbars.size(), size_t(3));
        // With the first button removed, the bar starts at 20202, and the button moved up sits
        // second from last with its text on.
        QCOMPARE(edited.toolbars[0].front().cmd_id, 20202);
        QVERIFY(edited.toolbars[0][edited.toolbars[0].size() - 2].has_text);

        // OK stores the layout; it reads back the same.
        dialog.accept();
        ToolbarLayout stored;
        QCOMPARE(stored.load(), 0);
        QCOMPARE(stored, edited);

        // Default brings back the built-in layout, keeping the chosen bar when it exists.
        CCustomizeDlg again(nullptr);
        auto* chooser2 = again.findChild<QComboBox*>(QStringLiteral("27652"));
        QCOMPARE(chooser2->count(), 3);
        chooser2->setCurrentIndex(1);
        emit chooser2->activated(1);
        again.findChild<QPushButton*>(QStringLiteral("27664"))->click();
        QCOMPARE(again.layout(), ToolbarLayout::from_table(DefaultToolbarLayout));
        QCOMPARE(chooser2->currentIndex(), 1);
        // Cancel keeps what was stored.
        again.reject();
        QCOMPARE(ToolbarLayout::load_or_default(), edited);
    }

    // LanguageChange, sent after switching the table to Hungarian, relabels the title, the list
    // rows and the buttons; English is set back at the end so later slots see English texts.
    void dialog_relabels_at_a_language_change() {
        CCustomizeDlg dialog(nullptr);
        text_set_language(kLanguageHungarian);
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&dialog, &change);
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Testreszabás"));
        auto* current = dialog.findChild<CFileListCtrl*>(QStringLiteral("27660"));
        QCOMPARE(rows(current).first(), QString::fromUtf8("Új könyvtár"));
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("27664"))->text(),
                 QString::fromUtf8("Alapértelmezés"));
        text_set_language(kLanguageEnglish);
    }
};

QTEST_MAIN(CustomizeTest)
#include "customize_test.moc"
