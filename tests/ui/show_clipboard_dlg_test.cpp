// The clipboard dialog lists what the clipboard holds and follows every change while it is
// open: a vault item as its path with names and the icon of its kind, files one row each,
// anything else the "no appropriate format" text.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QtTest>

#include "foundation/text_table.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/show_clipboard_dlg.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {
// Stands in for DataMan's catalog: two packs and a folder of a logged-in user "anna".
VaultItemLookup catalog() {
    // The first function gives an item's path. The two packs and the folder have their own paths,
    // and any other id falls back to the user's root "anna/", which the case of an item the
    // catalog no longer has expects.
    return {[](const QString& id) {
                if (id == "P1") return QStringLiteral("anna/Tax/Bill");
                if (id == "P2") return QStringLiteral("anna/Bank login");
                if (id == "F1") return QStringLiteral("anna/Tax");
                return QStringLiteral("anna/");
            },
            [](const QString& id) {
                // The second function gives a pack's kind. P1 and P2 get different kinds, which is
                // what tells the file row from the password-record row in the cases below. Every
                // other id gets an empty kind, and the cases then expect the icon to follow the
                // item's own type, "pack" or "folder".
                if (id == "P1") return QStringLiteral("file");
                if (id == "P2") return QStringLiteral("password_file");
                return QString();
            }};
}

// Only the presence of the main window's private format counts here; the payload is empty. Which
// item it stands for comes from the VaultClipboardItem handed to the dialog or to clipboard_rows.
QMimeData* vault_item() {
    auto* data = new QMimeData;
    data->setData(CMainFrame::kClipboardFormat, QByteArray());
    return data;
}

// The bytes of a literal, NULs inside included.
template <size_t N>
QByteArray raw(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 keeps every byte before it, embedded NULs
    // included. For example, raw("a\0b") gives three bytes, where the const char* constructor
    // would stop after "a".
    return QByteArray(text, static_cast<qsizetype>(N - 1));
}

// Collects column 0 of each top-level row, top down, so a check can compare the whole list in one
// go.
QStringList texts(CFileListCtrl* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
}
}  // namespace

class ShowClipboardDlgTest : public QObject {
    Q_OBJECT
private slots:
    // One test switches to Hungarian, so each test starts again from English.
    void init() { text_set_language(kLanguageEnglish); }

    void follows_the_clipboard_while_open() {
        VaultClipboardItem item{"P1", "pack"};
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->setText(QStringLiteral("plain text"));
        // The dialog takes the current vault item from the first argument and looks up names
        // through the catalog above instead of DataMan's.
        CShowClipboardDlg dlg([&item] { return item; }, nullptr, catalog());
        dlg.show();
        CFileListCtrl* list = dlg.findChild<CFileListCtrl*>("27751");
        QVERIFY(list);
        // Plain text is no format the dialog lists, so it shows the single tx(27752) row, and that
        // row has no icon.
        QCOMPARE(texts(list), QStringList{tx(27752)});
        QVERIFY(list->topLevelItem(0)->icon(0).isNull());

        // A pack copied in the main window shows at once.
        clipboard->setMimeData(vault_item());
        // No wait comes between setMimeData and this check, so the list is expected to be rebuilt
        // as soon as the clipboard changes.
        QCOMPARE(texts(list), QStringList{"anna/Tax/Bill"});
        QVERIFY(!list->topLevelItem(0)->icon(0).isNull());

        // Files copied in a file manager: one row each, full paths, no icon.
        auto* files = new QMimeData;
        // Of the three URLs only the two local files become rows; the web link is dropped. The
        // space and the accented letters come back decoded as plain paths.
        files->setUrls({QUrl::fromLocalFile("/home/anna/a b.txt"),
                        QUrl::fromLocalFile(QString::fromUtf8("/home/anna/árvíz.pdf")),
                        QUrl("https://example.org/not-a-file")});
        clipboard->setMimeData(files);
        QCOMPARE(texts(list),
                 (QStringList{"/home/anna/a b.txt", QString::fromUtf8("/home/anna/árvíz.pdf")}));
        QVERIFY(list->topLevelItem(1)->icon(0).isNull());

        // The language follows a change while the dialog is open.
        clipboard->setText(QStringLiteral("again text"));
        // The new language takes effect only through the LanguageChange event sent next. tx reads
        // the current language, so the tx(27752) compared below is the Hungarian text.
        text_set_language(kLanguageHungarian);
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&dlg, &change);
        QCOMPARE(dlg.windowTitle(), QString::fromUtf8("Vágólap"));
        QCOMPARE(texts(list), QStringList{tx(27752)});
        // Put back so nothing after this point in the test runs in Hungarian.
        text_set_language(kLanguageEnglish);
    }

    // Calls clipboard_rows directly, with no dialog and no system clipboard, once for each case's
    // data, item and catalog.
    void rows_by_what_the_clipboard_holds() {
        struct Case {
            const char* what;
            VaultClipboardItem item;
            std::function<QMimeData*()> data;
            QStringList rows;
            // Compared only for the first row, even when a case has several.
            int image;
        } cases[] = {
            {"file pack", {"P1", "pack"}, vault_item, {"anna/Tax/Bill"}, kClipboardFile},
            {"password record",
             {"P2", "pack"},
             vault_item,
             {"anna/Bank login"},
             kClipboardPasswordFile},
            {"folder", {"F1", "folder"}, vault_item, {"anna/Tax"}, kClipboardFolder},
            {"item the catalog no longer has",
             {"??", "pack"},
             vault_item,
             {"anna/"},
             kClipboardPack},
            {"the private format wins over files",
             {"F1", "folder"},
             [] {
                 // Carries both the private format and a file URL; the expected row is the
                 // folder's, so the private format decides.
                 QMimeData* data = vault_item();
                 data->setUrls({QUrl::fromLocalFile("/tmp/x")});
                 return data;
             },
             {"anna/Tax"},
             kClipboardFolder},
            {"file manager's copied files",
             {},
             [] {
                 auto* data = new QMimeData;
                 // The first line is the action and each later line is one URL; "%20" is expected
                 // back as a space, giving "/srv/a b".
                 data->setData(kCopiedFilesMime, "copy\nfile:///srv/a%20b\nfile:///srv/c\n");
                 return data;
             },
             {"/srv/a b", "/srv/c"},
             kClipboardNoImage},
            {"only web links",
             {},
             [] {
                 // A web link alone yields no file rows, so the fallback row is shown.
                 auto* data = new QMimeData;
                 data->setUrls({QUrl("https://example.org/")});
                 return data;
             },
             {tx(27752)},
             kClipboardNoImage},
            {"empty clipboard", {}, [] { return new QMimeData; }, {tx(27752)}, kClipboardNoImage},
        };
        for (const Case& c : cases) {
            // The data never reaches the clipboard, so nothing else owns it; unique_ptr frees it
            // after each case.
            std::unique_ptr<QMimeData> data(c.data());
            const QList<ClipboardRow> rows = clipboard_rows(data.get(), c.item, catalog());
            QStringList got;
            for (const ClipboardRow& row : rows) got << row.text;
            QVERIFY2(got == c.rows, c.what);
            // rows[0] needs at least one row, and every case, the empty one too, expects one.
            QVERIFY2(rows[0].image == c.image, c.what);
        }
        // A null QMimeData with an empty item also gives the single fallback row.
        QCOMPARE(clipboard_rows(nullptr, {}, catalog())[0].text, tx(27752));
    }

    // The GNOME list as file managers really send it, and junk around it.
    void copied_files_lists_are_read_as_sent() {
        // Each case holds the raw bytes, the action expected from the first line, and the local
        // paths expected in order.
        const struct {
            QByteArray text;
            Qt::DropAction action;
            QStringList files;
        } cases[] = {
            // A GTK file manager sends the text with its NUL.
            {raw("cut\nfile:///d/report.txt\0"), Qt::MoveAction, {"/d/report.txt"}},
            {raw("copy\r\nfile:///d/a%20b\r\n\r\nfile:///d/%3F\0junk"),
             Qt::CopyAction,
             {"/d/a b", "/d/?"}},
            {"cut \nhttp://host/x\nnot a url at all\nfile:///d/c", Qt::MoveAction, {"/d/c"}},
            {"move\nfile:///d/e", Qt::IgnoreAction, {"/d/e"}},
            {"cut", Qt::MoveAction, {}},
            {raw("\0cut\nfile:///d/f"), Qt::IgnoreAction, {}},
            {"", Qt::IgnoreAction, {}},
        };
        // Across the cases: "\r\n" endings and blank lines are accepted, and text after a NUL is
        // ignored; a trailing space after the word still counts as "cut", an unknown word such as
        // "move" gives IgnoreAction, non-file lines are skipped, and a leading NUL leaves nothing
        // to read.
        for (const auto& c : cases) {
            // Starts at LinkAction, which no case expects, so each check proves the parser wrote
            // the action itself, IgnoreAction included.
            Qt::DropAction action = Qt::LinkAction;
            QCOMPARE(parse_copied_files(c.text, &action), c.files);
            QCOMPARE(action, c.action);
        }
    }

    void long_paths_are_cut_to_the_path_limit() {
        // A slash plus 1500 letters makes 1501 characters; clipboard_files keeps the first 1024,
        // giving one entry equal to path.left(1024).
        const QString path = QStringLiteral("/") + QString(1500, QLatin1Char('d'));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QList<QString> files = clipboard_files(&data);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0], path.left(1024));
    }

    void without_a_catalog_the_item_has_no_name() {
        // No login: DataMan's catalog is not open, so the row stays empty rather than failing.
        std::unique_ptr<QMimeData> data(vault_item());
        // data_man_lookup is asked with no user logged in.
        const QList<ClipboardRow> rows =
            clipboard_rows(data.get(), {"P1", "pack"}, data_man_lookup());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].text, QString());
        // With no kind known the row keeps the plain pack image, as for an unknown id in the cases
        // above.
        QCOMPARE(rows[0].image, int(kClipboardPack));
    }
};

QTEST_MAIN(ShowClipboardDlgTest)
#include "show_clipboard_dlg_test.moc"
