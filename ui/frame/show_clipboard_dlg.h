// The clipboard dialog of the Options menu: lists what the clipboard holds while it is open,
// refreshed at every change of the clipboard. A vault item (the private format) shows as its
// path with names and the icon of its kind; a file list shows one row per file; anything else
// shows text 27752.
#pragma once

#include <QUrl>

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

#include <functional>

class CFileListCtrl;
class QMimeData;
class QPushButton;

// The private clipboard format (CMainFrame::kClipboardFormat) only says that a vault item was
// cut or copied here; which item it was the main window remembers.
// The file list of GNOME-style file managers: "copy" or "cut", then one URL a line.
constexpr char kCopiedFilesMime[] = "x-special/gnome-copied-files";

// The vault item last cut or copied in the main window: its id and kind ("pack" or "folder").
struct VaultClipboardItem {
    QString id;
    QString kind;
};

// Images of the list, by index.
enum ClipboardImage : int {
    kClipboardNoImage = -1,
    kClipboardPack = 0,
    kClipboardPasswordFile = 1,
    kClipboardFile = 2,
    kClipboardFolder = 3,
};

struct ClipboardRow {
    QString text;
    int image;
};

// How the dialog names a vault item: its path with names and its pack subtype. The default
// asks DataMan (the user's login name, then "/" and every title down to the item).
struct VaultItemLookup {
    std::function<QString(const QString& id)> path_with_names;
    std::function<QString(const QString& id)> subtype;
};
VaultItemLookup data_man_lookup();

// The image of a vault item: the folder for kind "folder", otherwise by the pack's subtype
// ("password_file", "file", anything else a pack).
int clipboard_item_image(const QString& kind, const QString& subtype);
// The path of a URL that names a local file by its full path: scheme "file", no host other
// than "localhost", a decoded path that begins with "/" and has no "." or ".." component and no
// NUL. Anything else (an empty or relative path, another host, another scheme) gives false: a
// path the program would resolve against its working folder, or a file of another machine, is
// never packed and never deleted.
bool local_file_path(const QUrl& url, QString* out);
// The GNOME list's text: "copy" or "cut" on the first line, then one URL a line, up to a NUL
// if there is one. Only full paths of local files (local_file_path) are returned; the other
// lines (blank ones apart) go into *refused as they were sent, when refused is given. The
// action is MoveAction for "cut", CopyAction for "copy", else IgnoreAction.
QList<QString> parse_copied_files(const QByteArray& data, Qt::DropAction* action,
                                  QList<QString>* refused = nullptr);
// The local files of a file list on the clipboard (text/uri-list, else the GNOME list), whole;
// empty when there are none.
QList<QString> clipboard_file_paths(const QMimeData* data);
// The same for showing, each path cut to 1024 characters.
QList<QString> clipboard_files(const QMimeData* data);
// The rows for what the clipboard holds.
QList<ClipboardRow> clipboard_rows(const QMimeData* data, const VaultClipboardItem& item,
                                   const VaultItemLookup& lookup);
// The icon of an image index (null for none).
QIcon clipboard_icon(int image);

class CShowClipboardDlg : public QDialog {
    Q_OBJECT
public:
    // current_item tells the vault item the main window remembers as cut or copied.
    explicit CShowClipboardDlg(std::function<VaultClipboardItem()> current_item,
                               QWidget* parent = nullptr,
                               VaultItemLookup lookup = data_man_lookup());

    CFileListCtrl* list() const { return list_; }
    void UpdateTexts();

public slots:
    // Fills the list from the clipboard again (every change of the clipboard calls it).
    void OnDrawClipboard();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::function<VaultClipboardItem()> current_item_;
    VaultItemLookup lookup_;
    CFileListCtrl* list_;
    QPushButton* ok_;
};
