// What this program puts on the clipboard or into a drag: one pack or folder of the vault, marked
// by our own MIME type (CMainFrame::kClipboardFormat); for a pack also its files, which a file
// manager understands as a plain file list (text/uri-list and the GNOME "copy"/"cut" list).
//
// The files are produced once, when first asked for: the pack is exported into a work folder of
// its own below the program's temporary folder (client/member_viewer.h). A drag that ends
// without a drop, and an export the drag outlived, remove that folder at once; otherwise it
// stays until the program ends (file managers often read or copy late) and goes then. It is
// never shared with another export or with Pack open.
//
// The export pumps messages for its progress display, and a drop target may ask again, or the
// drag may end and delete this object, meanwhile: a request during the export gets nothing,
// and the export's folder lives in a block of its own that outlives this object until the
// export has returned.
#pragma once

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>

#include "client/member_viewer.h"

// The file list of GNOME-style file managers (first line "copy" or "cut").
inline constexpr char kUriListMime[] = "text/uri-list";

class CPackDataSource : public QMimeData {
    Q_OBJECT
public:
    // A vault item; pack_id empty for a folder (which offers no files). cut makes the preferred
    // effect a move. The window is the one disabled while the pack is exported.
    CPackDataSource(QWidget* main_window, const QString& pack_id, bool cut);
    // The exported folder stays until the program ends (a paste may come late).
    ~CPackDataSource() override;

    const QString& pack_id() const { return pack_id_; }
    bool cut() const { return cut_; }
    void set_cut(bool cut) { cut_ = cut; }
    // Set by a target of this program that carried out a move of the dragged pack itself, so the
    // source neither asks nor deletes.
    bool handled_here = false;

    // A drag's drop target waits only a few seconds for the files once it is dropped on (a file
    // manager gives up, or worse, after that). Set for a drag: a pack that could not be unpacked
    // in that time offers no files when asked and says so (drop_ready_in_time), rather than
    // answer late; the user exports it with its progress display instead.
    void set_answers_a_drop(bool drop) { answers_drop_ = drop; }
    // What the user is told after a drop whose files could not be ready in time; "" for none.
    const QString& late_refusal() const { return late_refusal_; }

    // Exports the pack into its own work folder (once) and offers the folder's top-level entries
    // as the file list. False when there is nothing to offer (a folder, or the export failed:
    // its message was shown).
    bool RenderFileDrop();
    // The exported files (empty before rendering or after a failure).
    const QList<QUrl>& files() const { return files_; }
    const std::u16string& export_folder() const { return export_->folder.path(); }
    // The drag ended without taking the files: the exported copy goes now.
    void drop_files();

    QStringList formats() const override;
    bool hasFormat(const QString& mime_type) const override;

protected:
    QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

private:
    bool offers_files() const;

    // A drop's answer that cannot be ready in time: the message, told once the drop is over.
    bool refuse_late_drop();

    QPointer<QWidget> main_window_;
    QString pack_id_;
    bool cut_;
    bool answers_drop_ = false;
    QString late_refusal_;
    bool rendered_ = false;
    QList<QUrl> files_;
    // The export's folder, held by the export under way as well.
    struct Export {
        PackWorkFolder folder;
        bool running = false;
    };
    std::shared_ptr<Export> export_ = std::make_shared<Export>();
};

// How long a drop's answer may take: under the few seconds drop targets wait (Qt's own wait five).
inline constexpr uint64_t kDropAnswerMs = 4000;
// Whether a pack of pack_bytes can be unpacked within kDropAnswerMs at the remembered unpacking
// speed (KB per 3 seconds, as ProgressSpeeds keeps it). A speed not learned yet (the default of
// 32 or less) counts as kAssumedUnpackKb3.
inline constexpr uint32_t kAssumedUnpackKb3 = 3 * 16 * 1024;  // 16 MiB a second
bool drop_ready_in_time(uint64_t pack_bytes, uint32_t unpack_kb_per_3s);

// The GNOME file list text: "copy" or "cut", then one URL a line.
QByteArray copied_files_text(const QList<QUrl>& urls, bool cut);
// The pack of that id becomes DataMan's selected pack (nothing changes when it is already).
// False when the catalog has no such pack.
bool select_pack_by_id(const QString& pack_id);
