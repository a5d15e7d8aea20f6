#include "ui/packs/folder_dialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QSettings>
#include <QTreeView>

#include "client/program_settings.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr size_t kFolderMax = 259;

// Where Qt's settings are kept; empty: where Qt puts them.
QString& history_folder() {
    static QString folder;
    return folder;
}

// Qt writes a new settings file with the user's default mode but keeps the mode of one that
// exists: an empty one made first keeps the history the owner's alone.
void make_history_file_private() {
    if (history_folder().isEmpty()) return;
    const std::u16string file = to_u16(history_folder() + QStringLiteral("/QtProject.conf"));
    if (file_exists(file.c_str())) return;
    KeepLastError keep;
    FileHandle handle = kInvalidFile;
    if (file_create_private(&handle, file.c_str()) == 0) file_close(&handle);
}

}  // namespace

void file_dialogs_keep_history_in(const QString& folder) {
    history_folder() = folder;
    // The chooser asks for the native format, which falls back to the INI one's folder.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, folder);
}

void fit_file_dialog(QFileDialog& dialog) {
    make_history_file_private();
    dialog.resize(dialog.sizeHint().expandedTo(QSize(840, 480)));
    // The detail view's columns start at fixed widths; sizes, types and dates are cut without this.
    if (QTreeView* details = dialog.findChild<QTreeView*>()) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

// --- Folder chooser ----------------------------------------------------------------------------

CFolderDialog::CFolderDialog(const QString& prompt, const QString& initial, QWidget* owner)
    : prompt_(prompt), initial_(initial.left(kFolderMax)), owner_(owner) {
    if (initial_.isEmpty()) {
        char16_t stored[kFolderMax + 1] = {};
        KeepLastError keep;
        if (ProgramSettings::read_text("DefaultPath", stored, kFolderMax + 1) == 0)
            initial_ = qs(stored);
    }
}

int CFolderDialog::DoModal() {
    QFileDialog dialog(owner_, prompt_, initial_);
    dialog.setObjectName("folder_dialog");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    fit_file_dialog(dialog);
    if (dialog.exec() != QDialog::Accepted) return 2;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return -1;
    chosen_ = chosen.front();
    KeepLastError keep;
    ProgramSettings::write_text("DefaultPath", to_u16(chosen_.left(kFolderMax)).c_str());
    return 1;
}
