/*
 * Tests of the main window: each command's menu text, shortcut, status prompt and tool tip in both
 * languages, and the language and theme choices, which are relabelled live and kept in settings.
 * They also cover toolbars built from a stored layout, command images, the menu bar's hover tip,
 * enabling driven by a state source, command handlers, pane replacement, clipboard clean-up at
 * close, the end-of-session report of settings the drive did not keep, and focus after the window
 * is disabled. Every slot starts from reset settings through the shared PrivateSettings member.
 * The interface language is global, so slots that switch it set English again before they end.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cerrno>

#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/toolbar_layout.h"
#include "ui/frame/translated_menu_bar.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/qt_text.h"
#include "ui_test_support.h"

namespace {

// One command's expected English texts; key is compared with the shortcut in portable text form,
// so an empty key means the command has no shortcut.
struct Expected {
    uint32_t id;
    const char* menu;
    const char* key;  // "" when none
    const char* prompt;
    const char* tip;
};

// The English texts of the main window's commands, written out independently of the table.
const Expected kCommands[] = {
    {20201, "New d&irectory", "Ctrl+D", "Create new directory", "New directory"},
    {20202, "&New pack", "Ctrl+N", "Create new pack", "New pack"},
    {20203, "New &file", "Ctrl+I", "Create new file", "New file"},
    {20204, "New pass&word file", "Ctrl+W", "Create new password file", "New password file"},
    {20205, "&Export", "Ctrl+G", "Export", "Export"},
    {20206, "Pack &open", "Ctrl+O", "Pack/file open", "Pack open"},
    {20215, "P&roperties", "Ctrl+P", "Properties", "Properties"},
    {57665, "E&xit", "", "Quit the application", "Exit"},
    {20210, "Cu&t", "Ctrl+X", "Cut", "Cut"},
    {20216, "&Copy", "Ctrl+C", "Copy", "Copy"},
    {20211, "&Paste", "Ctrl+V", "Paste", "Paste"},
    {20208, "&Delete", "Del", "Delete", "Delete"},
    {20209, "Rena&me", "Ctrl+E", "Rename", "Rename"},
    {20214, "&Find", "Ctrl+F", "Find", "Find"},
    {27011, "&Change password", "Ctrl+K", "Change user's login password", "Change password"},
    {20212, "&Login info", "Ctrl+L", "Login info", "Login info"},
    {27680, "&Toolbar", "", "Show or hide the Toolbar", "Toggle Toolbar"},
    {27681, "Toolbar&1", "", "Show or hide the Toolbar1", "Toggle Toolbar1"},
    {27682, "Toolbar&2", "", "Show or hide the Toolbar2", "Toggle Toolbar2"},
    {27683, "Toolbar&3", "", "Show or hide the Toolbar3", "Toggle Toolbar3"},
    {27018, "&Customize", "", "Customize your toolbars", "Customize"},
    {27013, "Luna &Blue", "", "Change color theme to Luna Blue", "Change color theme"},
    {27014, "Luna &Silver", "", "Change color theme to Luna Silver", "Change color theme"},
    {27015, "&Visual Studio 2005", "", "Change color theme to Visual Studio 2005",
     "Change color theme"},
    {27016, "&Change language", "", "Change language", "Change language"},
    {20217, "Show C&lipboard", "", "Show content of Clipboard", "Show Clipboard"},
    {27017, "&Settings", "", "Change your default settings", "Change settings"},
    {57664, "&About stickVaulto", "", "Display program information, version number and copyright",
     "About"},
    {57667, "&Contents", "", "Open Help at Table of contents", "Help - Table of contents"},
    {57666, "&Index", "", "Open Help at Index", "Help - Index"},
    {27019, "&Search", "", "Open Help at Search", "Help - Search"},
};

// The drop-down of the i-th top-level menu bar entry; the index must exist, and an entry without a
// menu gives null.
QMenu* top_menu(CMainFrame& frame, int i) {
    return frame.menu_bar()->actions().at(i)->menu();
}

}  // namespace

// Holds one PrivateSettings for the whole test object, so what a frame stores can be read back
// through settings_ within the same slot.
class MainFrameTest : public QObject {
    Q_OBJECT
    PrivateSettings settings_;

private slots:
    // Clears the stored values before each slot, so no Language or Color left by an earlier slot
    // reaches a newly built frame.
    void init() { settings_.reset(); }

    void every_command_carries_its_texts_in_both_languages() {
        // The table must match MainFrameCommands row for row and in count, so a command added to
        // the frame without a row here makes this fail.
        QCOMPARE(std::size(kCommands), kMainFrameCommandCount);
        CMainFrame frame;
        for (size_t i = 0; i < std::size(kCommands); ++i) {
            const Expected& e = kCommands[i];
            QCOMPARE(MainFrameCommands[i], e.id);
            QAction* a = frame.command(e.id);
            QVERIFY2(a != nullptr, qPrintable(QString::number(e.id)));
            // The object name is the decimal id; the toolbar test lists bar contents by these
            // names.
            QCOMPARE(a->objectName(), QString::number(e.id));
            QCOMPARE(a->text(), QString::fromUtf8(e.menu));
            QCOMPARE(a->shortcut().toString(QKeySequence::PortableText), QString::fromUtf8(e.key));
            QCOMPARE(a->statusTip(), QString::fromUtf8(e.prompt));
            QCOMPARE(a->toolTip(), QString::fromUtf8(e.tip));
        }
        // The Hungarian expectations come from the text table itself, split by hand, so this
        // checks how the frame parses a row rather than the wording.
        frame.SetLanguage(kLanguageHungarian);
        for (const Expected& e : kCommands) {
            // The Hungarian row split by hand: menu text [tab key] LF prompt LF tip.
            const QStringList lines =
                QString::fromUtf8(text_find(e.id)->text[kLanguageHungarian]).split('\n');
            // Every Hungarian row must have exactly three lines: menu text with optional key,
            // prompt, tip; a short row fails here before lines[2] is read.
            QCOMPARE(lines.size(), 3);
            const QStringList head = lines[0].split('\t');
            QAction* a = frame.command(e.id);
            QCOMPARE(a->text(), head[0]);
            // Every Hungarian menu text must differ from the English one, except 27015, whose text
            // may stay the same in both languages.
            QVERIFY(a->text() != QString::fromUtf8(e.menu) || e.id == 27015);
            QCOMPARE(a->shortcut().toString(QKeySequence::PortableText),
                     head.size() > 1 ? head[1] : QString());
            QCOMPARE(a->statusTip(), lines[1]);
            QCOMPARE(a->toolTip(), lines[2]);
        }
    }

    void every_menu_entry_has_a_key_of_its_own_in_both_languages() {
        CMainFrame frame;
        for (uint32_t language : {kLanguageEnglish, kLanguageHungarian}) {
            frame.SetLanguage(language);
            // The list of mnemonic clashes is joined into the failure message, so a failure names
            // each clashing entry.
            const QStringList clashes = duplicate_mnemonics(frame.menu_bar());
            QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join('\n')));
        }
        // The language is global, so English is set back for the slots that follow.
        frame.SetLanguage(kLanguageEnglish);
    }

    void language_change_relabels_menus_toolbars_tips_and_prompts() {
        CMainFrame frame;
        QCOMPARE(top_menu(frame, 0)->title(), QStringLiteral("&File"));
        QCOMPARE(frame.toolbar(0)->windowTitle(), QStringLiteral("Toolbar"));
        QCOMPARE(frame.menu_bar()->windowTitle(), QStringLiteral("Menubar"));
        // Gathers every menu and submenu title plus the titles, button tips and status tips of the
        // first two toolbars in a fixed order; comparing two snapshots checks all these labels at
        // once.
        auto snapshot = [&frame] {
            QStringList s;
            for (QAction* top : frame.menu_bar()->actions()) {
                s << top->menu()->title();
                for (QAction* item : top->menu()->actions())
                    if (item->menu() != nullptr) s << item->menu()->title();
            }
            // Only two bars are read because a frame built from reset settings has two toolbars.
            for (int i = 0; i < 2; ++i) {
                s << frame.toolbar(i)->windowTitle();
                for (QAction* a : frame.toolbar(i)->actions())
                    if (auto* b = qobject_cast<QToolButton*>(frame.toolbar(i)->widgetForAction(a)))
                        s << b->toolTip() << b->defaultAction()->statusTip();
            }
            return s;
        };
        const QStringList english = snapshot();

        frame.SetLanguage(kLanguageHungarian);
        // Switching the language also stores its index, here "1" for Hungarian, under "Language".
        QCOMPARE(settings_.read("Language"), QStringLiteral("1"));
        QCOMPARE(top_menu(frame, 0)->title(), QString::fromUtf8("&Fájl"));
        QCOMPARE(top_menu(frame, 1)->title(), QString::fromUtf8("&Műveletek"));
        QCOMPARE(top_menu(frame, 3)->actions().at(0)->menu()->title(),
                 QString::fromUtf8("&Eszköztárak"));
        QCOMPARE(top_menu(frame, 3)->actions().at(1)->menu()->title(),
                 QString::fromUtf8("Szín&témák"));
        QCOMPARE(frame.toolbar(0)->windowTitle(), QString::fromUtf8("Eszköztár"));
        QCOMPARE(frame.toolbar(1)->windowTitle(), QString::fromUtf8("Eszköztár1"));
        QCOMPARE(frame.menu_bar()->windowTitle(), QString::fromUtf8("Menüsor"));
        auto* find =
            qobject_cast<QToolButton*>(frame.toolbar(0)->widgetForAction(frame.command(20214)));
        QVERIFY(find != nullptr);
        QCOMPARE(find->toolTip(), QString::fromUtf8("Keresés"));
        QCOMPARE(frame.command(20201)->statusTip(), QString::fromUtf8("Új könyvtár létrehozása"));

        const QStringList hungarian = snapshot();
        QVERIFY(hungarian != english);
        // Relabelling twice must give the same labels as once, so UpdateTexts must not stack texts
        // or depend on the previous labels.
        frame.UpdateTexts();
        frame.UpdateTexts();
        QCOMPARE(snapshot(), hungarian);

        frame.SetLanguage(kLanguageEnglish);
        // Switching back must restore every English label exactly, proving the switch is
        // reversible.
        QCOMPARE(snapshot(), english);

        // A new window starts in the stored language.
        frame.SetLanguage(kLanguageHungarian);
        // Only the global language is reset, not the stored "1", so the second frame can be
        // Hungarian only by reading settings at construction.
        text_set_language(kLanguageEnglish);
        CMainFrame second;
        QCOMPARE(text_language(), kLanguageHungarian);
        QCOMPARE(top_menu(second, 0)->title(), QString::fromUtf8("&Fájl"));
        // A stored value that names no language leaves the start-up language.
        settings_write_string("Language", u"5");
        text_set_language(kLanguageEnglish);
        CMainFrame third;
        QCOMPARE(text_language(), kLanguageEnglish);
        third.show();
        third.close();
        // Showing and closing the frame writes the current language, so the invalid "5" is
        // replaced by "0".
        QCOMPARE(settings_.read("Language"), QStringLiteral("0"));
    }

    void theme_switch_recolours_and_persists_color() {
        // An empty or unknown theme text falls back to index 0.
        QCOMPARE(theme_index_from_text(QString()), 0);
        QCOMPARE(theme_index_from_text(QStringLiteral("7")), 0);
        {
            CMainFrame frame;
            QCOMPARE(frame.theme_index(), 0);
            // Theme 0 sets this highlight colour; its window colour is kept to tell later themes
            // apart from it.
            QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(0xFF, 0xC8, 0x5B));
            const QColor blue_window = QApplication::palette().color(QPalette::Window);
            QVERIFY(frame.command(27013)->isChecked());

            // Triggering the Visual Studio 2005 command selects index 2, stores "2" under "Color",
            // checks only that command and installs a style sheet.
            frame.command(27015)->trigger();
            QCOMPARE(frame.theme_index(), 2);
            QCOMPARE(settings_.read("Color"), QStringLiteral("2"));
            QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(0x31, 0x6A, 0xC5));
            QVERIFY(QApplication::palette().color(QPalette::Window) != blue_window);
            QVERIFY(frame.command(27015)->isChecked());
            QVERIFY(!frame.command(27013)->isChecked());
            QVERIFY(!qApp->styleSheet().isEmpty());

            frame.command(27014)->trigger();
            QCOMPARE(settings_.read("Color"), QStringLiteral("1"));
            QVERIFY(QApplication::palette().color(QPalette::Window) != blue_window);
        }
        {
            CMainFrame frame;
            // A frame built after the first one is destroyed reads the "1" stored by the last
            // trigger.
            QCOMPARE(frame.theme_index(), 1);
        }
        // An unknown stored value starts with Luna Blue, and closing stores 0.
        settings_write_string("Color", u"7");
        CMainFrame frame;
        QCOMPARE(frame.theme_index(), 0);
        frame.show();
        frame.close();
        QCOMPARE(settings_.read("Color"), QStringLiteral("0"));
    }

    void colour_math_of_the_themes() {
        // Lightness and saturation move as the adjustment says.
        QCOMPARE(hls_adjust(QColor(200, 200, 200), 0, -0.5, 0), QColor(100, 100, 100));
        QCOMPARE(hls_adjust(QColor(51, 51, 51), 0, 0.5, 0), QColor(153, 153, 153));
        // Halving the saturation of pure red at lightness 0.5 gives 191, 64, 64; white raised by
        // 2.0 stays white, so results are clamped.
        QCOMPARE(hls_adjust(QColor(255, 0, 0), 0, 0, -0.5), QColor(191, 64, 64));
        QCOMPARE(hls_adjust(QColor(10, 20, 30), 0, 0, 0), QColor(10, 20, 30));
        QCOMPARE(hls_adjust(QColor(255, 255, 255), 0, 2.0, 0), QColor(255, 255, 255));
        // Luna Blue: 93 % of the lightness, 90 % of the saturation, the same hue.
        const QColor base = hls_adjust(QColor(0x97, 0xBE, 0xF4), 0, -0.07, -0.1);
        const QColor src(0x97, 0xBE, 0xF4);
        QVERIFY(qAbs(base.lightnessF() - src.lightnessF() * 0.93) < 0.005);
        QVERIFY(qAbs(base.hslSaturationF() - src.hslSaturationF() * 0.9) < 0.005);
        QVERIFY(qAbs(base.hslHueF() - src.hslHueF()) < 0.005);
        // Theme names follow the interface language, as the Hungarian call below shows.
        QCOMPARE(theme_name(2), QStringLiteral("Visual Studio 2005"));
        text_set_language(kLanguageHungarian);
        QCOMPARE(theme_name(0), QString::fromUtf8("Luna kék"));
        text_set_language(kLanguageEnglish);
    }

    void default_toolbars_and_the_view_menu() {
        CMainFrame frame;
        QCOMPARE(frame.toolbar_count(), 2);
        QStringList ids;
        for (QAction* a : frame.toolbar(1)->actions())
            ids << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
        // The default second bar, with "-" marking the separator after the password command.
        QCOMPARE(ids.join(' '), QStringLiteral("27011 - 57667 57666 27019 57664"));
        // By default the first bar shows Find as an image only.
        QVERIFY(!frame.toolbar(0)->shows_text(frame.command(20214)));
        // Only existing tool bars are listed under View > Toolbars.
        QVERIFY(frame.command(27680)->isVisible());
        QVERIFY(frame.command(27681)->isVisible());
        QVERIFY(!frame.command(27682)->isVisible());
        QVERIFY(!frame.command(27683)->isVisible());
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // A shown bar's toggle is checked; triggering it hides the bar and unchecks it, and
        // triggering again shows it.
        QVERIFY(frame.command(27681)->isChecked());
        frame.command(27681)->trigger();
        QVERIFY(frame.toolbar(1)->isHidden());
        QVERIFY(!frame.command(27681)->isChecked());
        frame.command(27681)->trigger();
        QVERIFY(!frame.toolbar(1)->isHidden());

        // A stored layout with text beside Find, and a third bar, is built as stored.
        ToolbarLayout layout = ToolbarLayout::from_table(DefaultToolbarLayout);
        // The test expects entry 16 of the first bar to be Find, since Find then shows its text.
        layout.set_has_text(0, 16, true);
        layout.add_toolbar();
        layout.add(2, 20212);
        // An unknown id is left out of the built bar, so the third bar gets one button, yet the
        // saved layout keeps it, as the load below shows.
        layout.add(2, 99999);  // a command this program does not have
        // save and load return 0 here on success.
        QCOMPARE(layout.save(), 0);
        // CreateToolbars rebuilds all bars from the stored layout, which also makes the third
        // bar's toggle visible.
        frame.CreateToolbars();
        QCOMPARE(frame.toolbar_count(), 3);
        QVERIFY(frame.toolbar(0)->shows_text(frame.command(20214)));
        QCOMPARE(frame.toolbar(2)->actions().size(), 1);
        QVERIFY(frame.command(27682)->isVisible());
        ToolbarLayout back;
        QCOMPARE(back.load(), 0);
        QCOMPARE(back.toolbars[2].back().cmd_id, 99999);

        // Bars that fit share a row; in a narrow window each one that overflows starts a new
        // row when the bars are rebuilt.
        frame.resize(1600, 600);
        frame.CreateToolbars();
        QVERIFY(!frame.toolBarBreak(frame.toolbar(1)));
        frame.resize(300, 600);
        frame.CreateToolbars();
        // At 300 pixels the second bar does not fit beside the first and starts a new row; the
        // one-button third bar still fits beside the second.
        QVERIFY(frame.toolBarBreak(frame.toolbar(1)));
        QVERIFY(!frame.toolBarBreak(frame.toolbar(2)));  // one button: fits beside the second
    }

    void every_toolbar_command_has_an_image_of_its_own() {
        // Our own drawings stand in when the desktop has no icon theme.
        command_icons_init();
        for (uint32_t id : MainFrameCommands) {
            // Only commands that have an image are checked; the theme command 27013 has none.
            if (!command_has_icon(id)) continue;
            const QString file = QStringLiteral(":/icons/%1.svg").arg(command_icon_name(id));
            QVERIFY2(QFile::exists(file), qPrintable(file));
            // The resource must exist and render at 16 by 16; a file that fails to render gives a
            // null pixmap.
            QVERIFY2(!QIcon(file).pixmap(16, 16).isNull(), qPrintable(file));
            QVERIFY(!command_icon(id).isNull());
        }
        QVERIFY(!command_has_icon(27013));
    }

    void menu_bar_tip_follows_the_mouse() {
        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        CTranslatedMenuBar* bar = frame.menu_bar();
        const QRect second = bar->actionGeometry(bar->actions().at(1));
        // The real cursor is moved as well as the synthetic mouse event, because leaving is later
        // done by moving the cursor alone with no event sent to the bar.
        QCursor::setPos(bar->mapToGlobal(second.center()));
        QTest::mouseMove(bar, second.center());
        QCOMPARE(bar->hovered_item(), 1);
        // Off the item, the tip goes within a few timer periods.
        QCursor::setPos(frame.mapToGlobal(QPoint(frame.width() / 2, frame.height() / 2)));
        // The hovered index goes back to -1 once the cursor is off the items, without a mouse
        // event; the wait allows up to one second.
        QTRY_COMPARE_WITH_TIMEOUT(bar->hovered_item(), -1, 1000);
    }

    void enabling_follows_the_state() {
        CMainFrame frame;
        // Without a state source, new pack and copy start disabled while Find and Customize are
        // enabled.
        QVERIFY(!frame.command(20202)->isEnabled());
        QVERIFY(!frame.command(20216)->isEnabled());
        QVERIFY(frame.command(20214)->isEnabled());
        QVERIFY(frame.command(27018)->isEnabled());
        CommandState s;
        s.can_write_dir = true;
        s.list_focus = true;
        s.pack_selected = true;
        // Setting a source applies it at once; later changes to s show only after
        // UpdateCommandStates, since the lambda is read only then.
        frame.set_command_state_source([&s] { return s; });
        QVERIFY(frame.command(20202)->isEnabled());
        QVERIFY(frame.command(20216)->isEnabled());
        QVERIFY(!frame.command(20208)->isEnabled());
        QVERIFY(!frame.command(20211)->isEnabled());
        // A folder on the clipboard cannot go below itself.
        s.clipboard_has_item = true;
        s.clipboard_folder_is_above = true;
        // Paste stays off while the clipboard folder lies above the current place, and comes on
        // once it does not.
        frame.UpdateCommandStates();
        QVERIFY(!frame.command(20211)->isEnabled());
        s.clipboard_folder_is_above = false;
        frame.UpdateCommandStates();
        QVERIFY(frame.command(20211)->isEnabled());
        s.list_focus = false;
        s.tree_focus = true;
        s.cur_dir_is_root = false;
        frame.UpdateCommandStates();
        QVERIFY(frame.command(20208)->isEnabled());
        // With focus in the tree below the root, delete comes on and copy goes off.
        QVERIFY(!frame.command(20216)->isEnabled());

        // Commands without a handler here are announced; a handler takes over.
        QSignalSpy spy(&frame, &CMainFrame::commandTriggered);
        frame.command(20214)->trigger();
        // A command without a handler emits commandTriggered with its id; once a handler is set it
        // runs instead and the signal count stays at 1.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<uint32_t>(), 20214u);
        int ran = 0;
        frame.set_command_handler(20214, [&ran] { ++ran; });
        frame.command(20214)->trigger();
        QCOMPARE(ran, 1);
        QCOMPARE(spy.count(), 1);
    }

    void panes_are_replaceable_and_the_clipboard_item_is_cleared_at_close() {
        CMainFrame frame;
        QCOMPARE(frame.left_pane()->objectName(), QStringLiteral("tree_pane"));
        QPointer<QWidget> old = frame.right_pane();
        auto* view = new QWidget;
        frame.set_right_pane(view);
        QCOMPARE(frame.right_pane(), view);
        // Replacing the right pane deletes the old one, so the guarded pointer becomes null.
        QVERIFY(old.isNull());

        auto* data = new QMimeData;
        // A one-byte item in the frame's private format; after close the clipboard must not hold
        // that format.
        data->setData(QLatin1String(CMainFrame::kClipboardFormat), QByteArray(1, 1));
        QApplication::clipboard()->setMimeData(data);
        frame.show();
        frame.close();
        const QMimeData* after = QApplication::clipboard()->mimeData();
        QVERIFY(after == nullptr || !after->hasFormat(QLatin1String(CMainFrame::kClipboardFormat)));
    }

    // Settings the drive did not keep are said at the end, in the language in use, with the
    // folder and the cause; the language only when one chosen in the session never reached the
    // drive. Settings the drive kept when they were chosen need no word.
    void settings_the_drive_did_not_keep_are_said_at_the_end() {
        enum class Drive { Fills, Goes };
        struct Case {
            const char* name;
            Drive drive;
            bool chosen_before;  // the language chosen while the drive still took it
            bool chosen_after;   // the language chosen once it took nothing
            // head and cause are text ids of the expected message; head 0 means the case must
            // produce no message at all.
            uint32_t head;       // 0: nothing said
            uint32_t cause;
        } const cases[] = {
            {"chosen on a full drive", Drive::Fills, false, true, 28005, 28009},
            {"stored when chosen, then the drive filled", Drive::Fills, true, false, 0, 0},
            {"nothing chosen, the drive went", Drive::Goes, false, false, 28007, 28008},
            {"stored when chosen, then the drive went", Drive::Goes, true, false, 28007, 28008},
            {"chosen after the drive went", Drive::Goes, false, true, 28005, 28008},
        };
        for (const Case& c : cases) {
            // Settings and recorded questions are cleared per case, so one case's message cannot
            // be counted in the next.
            settings_.reset();
            hooks_reset();
            // The settings file lies in a folder of its own, the drive's.
            QTemporaryDir scratch;
            const QString drive = scratch.filePath(QStringLiteral("drive"));
            QVERIFY(QDir().mkpath(drive));
            const std::u16string folder = to_u16(drive);
            QCOMPARE(settings_set_file_path((folder + u"/Settings.dat").c_str()), 0);
            // Color is written before pinning so the settings file exists on the drive before it
            // fails.
            QCOMPARE(settings_write_string("Color", u"0"), 0);
            QCOMPARE(settings_pin_folder(), 0);
            {
                CMainFrame frame;
                frame.show();
                if (c.chosen_before) frame.SetLanguage(kLanguageHungarian);
                if (c.drive == Drive::Fills) {
                    // The drive fills: file access below the folder fails with ENOSPC from here
                    // on.
                    file_fault_below(folder.c_str(), ENOSPC, true, 0);
                } else {
                    // Pulled: an empty folder stays at the drive's path.
                    QVERIFY(QDir().rename(drive, drive + QStringLiteral(".away")));
                    QVERIFY(QDir().mkpath(drive));
                }
                if (c.chosen_after) frame.SetLanguage(kLanguageHungarian);
                frame.close();
                // The fault is lifted only after close, which is when the end-of-session write and
                // report happen.
                file_fault_below(nullptr, 0, false, 0);
            }
            settings_unpin_folder();
            QStringList said;
            for (const HookQuestion& q : hook_questions()) said << qs(q.text);
            if (c.head == 0) {
                QVERIFY2(said.isEmpty(), c.name);
            } else {
                // The message is the head with the folder filled in, a blank line, then the cause;
                // a full drive with a new choice gives 28005 followed by 28009.
                const QString expected = qs(text_format(c.head, folder.c_str(), nullptr)) +
                                         QStringLiteral("\n\n") + qs(text_get(c.cause));
                QCOMPARE(said, QStringList{expected});
                // Said in the language in use; a language is named only when one was chosen.
                const char* opening = c.head == 28005   ? "A választott nyelvet"
                                      : c.chosen_before ? "A stickVaulto beállításait"
                                                        : "The settings of stickVaulto";
                QVERIFY2(said.front().startsWith(QString::fromUtf8(opening)), c.name);
            }
            // A case may have switched to Hungarian, so English is set again before the next one.
            text_set_language(kLanguageEnglish);
        }
        settings_.reset();
        hooks_reset();
    }

    // A pack transfer disables the window; afterwards the view that had the focus has it again,
    // so the commands that follow the focus are enabled as before.
    void the_focus_comes_back_after_the_window_was_disabled() {
        CMainFrame frame;
        auto* left = new QLineEdit;
        auto* right = new QLineEdit;
        frame.set_left_pane(left);
        frame.set_right_pane(right);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        right->setFocus();
        QTRY_VERIFY(right->hasFocus());
        // Disabling the window takes the focus from the right pane; enabling must give it back,
        // which can happen later, hence the retrying check.
        frame.setEnabled(false);
        QVERIFY(!right->hasFocus());
        frame.setEnabled(true);
        QTRY_VERIFY(right->hasFocus());
    }
};

QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
