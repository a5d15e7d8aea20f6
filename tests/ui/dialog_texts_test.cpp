// Every dialog of the settings, language, about and clipboard group takes its texts from the
// text table in the current language, and relabels itself when the language changes while it is
// open (twice in a row gives the same texts).
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "codecs/settings.h"
#include "foundation/text_table.h"
#include "ui/frame/about_dlg.h"
#include "ui/frame/language_dlg.h"
#include "ui/frame/settings_dlg.h"
#include "ui/frame/show_clipboard_dlg.h"
#include "ui/widgets/qt_text.h"
#include "ui/widgets/text_binding.h"
#include "ui_test_support.h"

namespace {
// (object name or "" for the window title, text id) pairs of a dialog.
struct Expected {
    const char* control;
    uint32_t id;
};

// The text a control shows: title, button, label, tab or list entry ("27503:n" is entry n).
QString shown(QWidget* dlg, const QString& control) {
    if (control.isEmpty()) return dlg->windowTitle();
    const QString name = control.section(QLatin1Char(':'), 0, 0);
    QWidget* w = dlg->findChild<QWidget*>(name);
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->itemText(control.section(QLatin1Char(':'), 1).toInt());
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) return tabs->tabText(0);
    if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    return QStringLiteral("<no control %1>").arg(control);
}

void check(QWidget* dlg, std::initializer_list<Expected> texts) {
    for (const Expected& e : texts) {
        const QString want = tx(e.id);
        QVERIFY2(!want.isEmpty(), e.control);
        QCOMPARE(shown(dlg, QLatin1String(e.control)), want);
    }
}

// Every label and button of a shown dialog has at least the room its text asks for (the
// Hungarian texts are longer; a layout that does not grow with them cuts them off).
void check_nothing_clipped(QWidget* dlg) {
    dlg->adjustSize();
    QCoreApplication::processEvents();
    for (QWidget* w : dlg->findChildren<QWidget*>()) {
        if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w)))
            continue;
        QVERIFY2(w->width() >= w->sizeHint().width(),
                 qPrintable(dlg->objectName() + "/" + w->objectName()));
    }
}

void relabel_twice() {
    text_relabel_all_windows();
    text_relabel_all_windows();
}
}  // namespace

class DialogTextsTest : public QObject {
    Q_OBJECT
private:
    PrivateSettings settings_;

private slots:
    void init() { settings_.reset(); }
    void cleanup() { text_set_language(kLanguageEnglish); }

    void every_dialog_in_both_languages() {
        CSettingsDlg settings;
        CLanguageDlg language;
        CAboutDlg about;
        CShowClipboardDlg clipboard({});
        for (QWidget* w : std::initializer_list<QWidget*>{&settings, &language, &about, &clipboard})
            w->show();
        for (uint32_t lang : {kLanguageEnglish, kLanguageHungarian, kLanguageEnglish}) {
            text_set_language(lang);
            relabel_twice();
            check(&settings, {{"", 27510},
                              {"IDOK", 27000},
                              {"IDCANCEL", 27001},
                              {"26601", 27501},
                              {"27502", 27502},
                              {"27503:0", 27601},
                              {"27503:1", 27602},
                              {"27503:2", 27604}});
            check(&language, {{"", 26222}, {"IDOK", 26237}});
            check(&about, {{"26293", 26293}, {"26294", 26294}, {"IDOK", 27000}});
            QCOMPARE(about.windowTitle(), about_caption());
            check(&clipboard, {{"", 27750}, {"IDOK", 27000}});
            for (QWidget* w :
                 std::initializer_list<QWidget*>{&settings, &language, &about, &clipboard})
                check_nothing_clipped(w);
            QCOMPARE(settings.findChild<QTabWidget*>("26601")->count(), 1);
        }
        // The two languages really differ where the table does.
        text_set_language(kLanguageHungarian);
        text_relabel_all_windows();
        QCOMPARE(settings.windowTitle(), QString::fromUtf8("Beállítások"));
        QCOMPARE(shown(&settings, "27503:2"), QString::fromUtf8("Gyors tömörítés"));
    }
};

QTEST_MAIN(DialogTextsTest)
#include "dialog_texts_test.moc"
