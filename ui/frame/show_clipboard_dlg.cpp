/*
 * Turns what the clipboard holds into rows of text and image, and keeps a list dialog showing them
 * while the clipboard changes. clipboard_rows picks one case. With the private format it shows the
 * vault item from the caller's callback, named through a VaultItemLookup (DataMan by default).
 * Otherwise it shows URLs or the GNOME copied-files list, filtered through local_file_path, and
 * otherwise a single placeholder row. The free functions need no dialog. CShowClipboardDlg only
 * keeps the callback and the lookup, and redraws on every dataChanged signal and on a language
 * change.
 */
#include "ui/frame/show_clipboard_dlg.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "client/data_man.h"
#include "foundation/file_helpers.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/main_frame_commands.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {
// A DataMan text getter by id as a QString; what the getter left in the buffer on failure
// (nothing, or the start of the path) is what the user sees.
QString by_id(int (*getter)(const char*, char16_t*, size_t), const QString& id) {
    // The buffer starts zeroed, so a getter that writes nothing gives an empty string.
    char16_t buffer[kPathCapacity] = {};
    getter(id.toUtf8().constData(), buffer, kPathCapacity);
    return qs(buffer);
}
}  // namespace

VaultItemLookup data_man_lookup() {
    // Each field wraps one DataMan getter through by_id, giving a name and a subtype for an id.
    return {[](const QString& id) { return by_id(&DataMan::get_path_with_names_by_id, id); },
            [](const QString& id) { return by_id(&DataMan::get_pack_subtype_by_id, id); }};
}

int clipboard_item_image(const QString& kind, const QString& subtype) {
    if (kind == QLatin1String("folder")) return kClipboardFolder;
    // The subtype only matters for non-folders; kind "pack" with subtype "" gives kClipboardPack.
    if (subtype == QLatin1String("password_file")) return kClipboardPasswordFile;
    if (subtype == QLatin1String("file")) return kClipboardFile;
    return kClipboardPack;
}

bool local_file_path(const QUrl& url, QString* out) {
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host(QUrl::FullyDecoded);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return false;
    // Decoded, so that an encoded "." or ".." is seen as what the file system would take it for.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return false;
    // Splitting "/tmp//a" gives the parts "", "tmp", "" and "a". Empty parts are allowed, so only
    // "." and ".." refuse a path; "/tmp/%2e%2e/a" decodes to ".." and fails here.
    for (const QString& part : path.split(QLatin1Char('/')))
        if (part == QLatin1String(".") || part == QLatin1String("..")) return false;
    if (out != nullptr) *out = path;
    return true;
}

QList<QString> parse_copied_files(const QByteArray& data, Qt::DropAction* action,
                                  QList<QString>* refused) {
    QList<QString> files;
    // The outputs are reset first, so empty data still gives IgnoreAction and an empty refused
    // list.
    if (action != nullptr) *action = Qt::IgnoreAction;
    if (refused != nullptr) refused->clear();
    // GTK file managers send the text with its terminating NUL; nothing after one is text.
    const qsizetype nul = data.indexOf('\0');
    const QByteArray text = nul < 0 ? data : data.left(nul);
    qsizetype start = 0;
    for (qsizetype line = 0; start < text.size(); ++line) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        // Trimming also drops the "\r" of CRLF lines before they are compared or parsed.
        const QByteArray item = text.mid(start, end - start).trimmed();
        start = end + 1;
        if (line == 0) {
            // Any other first line leaves IgnoreAction but the URL lines after it are still read.
            if (action != nullptr && item == "cut") *action = Qt::MoveAction;
            if (action != nullptr && item == "copy") *action = Qt::CopyAction;
            continue;
        }
        if (item.isEmpty()) continue;
        QString path;
        // With StrictMode, a line with bad percent-encoding makes an invalid URL, which
        // local_file_path refuses.
        if (local_file_path(QUrl::fromEncoded(item, QUrl::StrictMode), &path))
            files.append(path);
        else if (refused != nullptr)
            refused->append(QString::fromUtf8(item));
    }
    return files;
}

QList<QString> clipboard_file_paths(const QMimeData* data) {
    QList<QString> files;
    // text/uri-list wins; the GNOME list is read only when there are no URLs. URLs that are not
    // local files are dropped without a trace.
    if (data->hasUrls()) {
        QString path;
        for (const QUrl& url : data->urls())
            if (local_file_path(url, &path)) files.append(path);
    } else if (data->hasFormat(QLatin1String(kCopiedFilesMime))) {
        files = parse_copied_files(data->data(QLatin1String(kCopiedFilesMime)), nullptr);
    }
    return files;
}

QList<QString> clipboard_files(const QMimeData* data) {
    QList<QString> files = clipboard_file_paths(data);
    // The cut is for display only; clipboard_file_paths still gives the full paths to code that
    // acts on them.
    for (QString& file : files) file.truncate(static_cast<qsizetype>(kPathMax));
    return files;
}

QList<ClipboardRow> clipboard_rows(const QMimeData* data, const VaultClipboardItem& item,
                                   const VaultItemLookup& lookup) {
    QList<ClipboardRow> rows;
    // The private format wins even when the clipboard also carries URLs. The item named comes from
    // the callback, not from the clipboard data.
    if (data != nullptr && data->hasFormat(QLatin1String(CMainFrame::kClipboardFormat))) {
        const QString subtype =
            item.kind == QLatin1String("folder") ? QString() : lookup.subtype(item.id);
        rows.append({lookup.path_with_names(item.id), clipboard_item_image(item.kind, subtype)});
        return rows;
    }
    if (data != nullptr)
        for (const QString& file : clipboard_files(data)) rows.append({file, kClipboardNoImage});
    // One placeholder row, without an image, when data is null or no local file was found.
    if (rows.isEmpty()) rows.append({tx(27752), kClipboardNoImage});
    return rows;
}

QIcon clipboard_icon(int image) {
    QStyle* style = QApplication::style();
    command_icons_init();
    switch (image) {
        case kClipboardPack:
            // The icon theme's icon comes first; the bundled resource is used when the theme has
            // none by that name.
            return QIcon::fromTheme(QStringLiteral("package-x-generic"),
                                    QIcon(QStringLiteral(":/icons/package-x-generic.svg")));
        case kClipboardPasswordFile:
            return QIcon::fromTheme(QStringLiteral("dialog-password"),
                                    QIcon(QStringLiteral(":/icons/dialog-password.svg")));
        case kClipboardFile:
            return style->standardIcon(QStyle::SP_FileIcon);
        case kClipboardFolder:
            return style->standardIcon(QStyle::SP_DirIcon);
        // kClipboardNoImage and any unknown index give a null icon.
        default:
            return QIcon();
    }
}

CShowClipboardDlg::CShowClipboardDlg(std::function<VaultClipboardItem()> current_item,
                                     QWidget* parent, VaultItemLookup lookup)
    : QDialog(parent), current_item_(std::move(current_item)), lookup_(std::move(lookup)) {
    setObjectName(QStringLiteral("CShowClipboardDlg"));
    list_ = new CFileListCtrl(this);
    list_->setObjectName(QStringLiteral("27751"));
    list_->setColumnCount(1);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setIconSize(QSize(16, 16));
    list_->setMinimumSize(315, 160);
    // Long paths keep their start and end in the row; the tooltip set in OnDrawClipboard holds the
    // whole text.
    list_->setTextElideMode(Qt::ElideMiddle);

    const DialogButtons buttons = dialog_buttons(this, false);
    ok_ = buttons.ok;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons.row);
    resize(420, 260);

    // Qt tells every listener of a change of the clipboard; there is no chain to keep, and
    // the connection ends with the dialog.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
            &CShowClipboardDlg::OnDrawClipboard);
    UpdateTexts();
    OnDrawClipboard();
}

void CShowClipboardDlg::OnDrawClipboard() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // With no callback the item is empty, and an empty id is looked up only when the private
    // format is present.
    const VaultClipboardItem item = current_item_ ? current_item_() : VaultClipboardItem{};
    // The old rows go first, so repeated clipboard signals do not pile up rows.
    list_->clear();
    for (const ClipboardRow& row : clipboard_rows(data, item, lookup_)) {
        auto* entry = new QTreeWidgetItem(list_, QStringList{row.text});
        entry->setToolTip(0, row.text);
        if (row.image != kClipboardNoImage) entry->setIcon(0, clipboard_icon(row.image));
    }
}

void CShowClipboardDlg::UpdateTexts() {
    setWindowTitle(tx(27750));
    ok_->setText(tx(27000));
    // The "nothing suitable" row is a text of the table as well.
    OnDrawClipboard();
}

void CShowClipboardDlg::changeEvent(QEvent* event) {
    // This retranslates the title, the button and the placeholder row; QDialog still gets the
    // event afterwards.
    if (event->type() == QEvent::LanguageChange && list_ != nullptr) UpdateTexts();
    QDialog::changeEvent(event);
}
