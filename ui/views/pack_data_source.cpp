#include "ui/views/pack_data_source.h"

#include <QDir>
#include <QFileInfo>

#include "client/data_man.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "ui/frame/frame_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/show_clipboard_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kTextCantCreateDirectory = 10508;
constexpr uint32_t kTextTooLargeToDrop = 28006;

}  // namespace

QByteArray copied_files_text(const QList<QUrl>& urls, bool cut) {
    QByteArray text = cut ? "cut" : "copy";
    for (const QUrl& url : urls) text += '\n' + url.toEncoded();
    return text;
}

bool select_pack_by_id(const QString& pack_id) {
    if (pack_id.isEmpty()) return false;
    const uint32_t saved = last_error;
    char16_t current[DataMan::kPackIdSize] = {};
    if (DataMan::is_sel_pack_open() &&
        DataMan::get_sel_pack_id(current, DataMan::kPackIdSize) == 0 && qs(current) == pack_id)
        return true;
    uint32_t index = 0;
    const QByteArray id = pack_id.toUtf8();
    if (DataMan::get_pack_index_by_id(id.constData(), &index) != 0) {
        last_error = saved;
        return false;
    }
    DataMan::close_sel_pack();
    const bool opened = DataMan::select_pack_by_index(index) == 0 && DataMan::open_sel_pack() == 0;
    last_error = saved;
    return opened;
}

CPackDataSource::CPackDataSource(QWidget* main_window, const QString& pack_id, bool cut)
    : main_window_(main_window), pack_id_(pack_id), cut_(cut) {
    setData(QLatin1String(CMainFrame::kClipboardFormat), QByteArray(1, '\1'));
}

CPackDataSource::~CPackDataSource() {
    // An export under way removes its folder itself when it returns to find this object gone.
    if (!export_->running) export_->folder.keep();
}

void CPackDataSource::drop_files() {
    if (export_->running) return;  // the export removes it once it sees the drag has ended
    export_->folder.remove();
    files_.clear();
}

bool CPackDataSource::offers_files() const {
    return !pack_id_.isEmpty() && (!rendered_ || !files_.isEmpty());
}

QStringList CPackDataSource::formats() const {
    QStringList list = QMimeData::formats();
    if (offers_files()) {
        for (const char* mime : {kUriListMime, kCopiedFilesMime})
            if (!list.contains(QLatin1String(mime))) list.append(QLatin1String(mime));
    }
    return list;
}

bool CPackDataSource::hasFormat(const QString& mime_type) const {
    return formats().contains(mime_type);
}

QVariant CPackDataSource::retrieveData(const QString& mime_type, QMetaType type) const {
    if (mime_type == QLatin1String(kUriListMime) || mime_type == QLatin1String(kCopiedFilesMime)) {
        // Produced on the first request only: a drag that merely passes over a target exports
        // nothing, as targets ask for the files when they are dropped on.
        if (!const_cast<CPackDataSource*>(this)->RenderFileDrop()) return QVariant();
        if (mime_type == QLatin1String(kCopiedFilesMime)) return copied_files_text(files_, cut_);
    }
    return QMimeData::retrieveData(mime_type, type);
}

bool drop_ready_in_time(uint64_t pack_bytes, uint32_t unpack_kb_per_3s) {
    const uint64_t speed = unpack_kb_per_3s > 32 ? unpack_kb_per_3s : kAssumedUnpackKb3;
    // KB * 3000 ms / (KB per 3 s), in 64 bits: a pack of 2 GiB cannot overflow it.
    return (pack_bytes / 1024) * 3000 / speed <= kDropAnswerMs;
}

bool CPackDataSource::refuse_late_drop() {
    char16_t title[DataMan::kTitleMax + 1] = {};
    {
        KeepLastError keep;
        if (DataMan::get_pack_title_by_id(wstring_to_utf8(to_u16(pack_id_).c_str()), title,
                                          DataMan::kTitleMax + 1) != 0)
            title[0] = 0;
    }
    // The target is waiting for this very answer: it gets "nothing" now, and the drag tells the
    // user once the drop is over.
    late_refusal_ = qs(text_format(kTextTooLargeToDrop,
                                   title[0] != 0 ? title : to_u16(pack_id_).c_str(), nullptr));
    return false;
}

bool CPackDataSource::RenderFileDrop() {
    // A request while the export runs (the export pumps messages) gets nothing: one export.
    if (export_->running) return false;
    if (rendered_) return !files_.isEmpty();
    if (pack_id_.isEmpty()) return false;
    rendered_ = true;
    if (!select_pack_by_id(pack_id_)) return false;
    if (answers_drop_) {
        uint64_t size = 0;
        ProgressSpeeds& speeds = progress_speeds();
        speeds.load();
        if (DataMan::get_sel_pack_size(&size) == 0 && !drop_ready_in_time(size, speeds.unpacking))
            return refuse_late_drop();
    }
    const std::u16string id = to_u16(pack_id_);
    // Held here too: the drag may end and delete this object while the export pumps messages.
    const std::shared_ptr<Export> work = export_;
    const QPointer<CPackDataSource> alive(this);
    const QPointer<QWidget> window = main_window_;
    if (work->folder.create(id.c_str()) != 0) {
        char16_t temp[kPathCapacity] = {};
        // Only names the folder in the message: without it the message names less.
        (void)temp_get_dir(temp, kPathCapacity);
        hook_message_box(
            text_format(kTextCantCreateDirectory, path_join(nullptr, temp, id.c_str()), nullptr),
            MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    const QString path = qs(work->folder.path());
    work->running = true;
    const int exported = ExportPack(path, window);
    work->running = false;
    if (window != nullptr) {
        window->raise();
        window->activateWindow();
    }
    if (alive == nullptr || exported != 0) {
        // The drag ended meanwhile, or the export failed: its copy goes now.
        work->folder.remove();
        return false;
    }
    QList<QUrl> urls;
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) urls.append(QUrl::fromLocalFile(entry.filePath()));
    if (urls.isEmpty()) {
        work->folder.remove();
        return false;
    }
    files_ = urls;
    setUrls(urls);
    setData(QLatin1String(kCopiedFilesMime), copied_files_text(urls, cut_));
    return true;
}
