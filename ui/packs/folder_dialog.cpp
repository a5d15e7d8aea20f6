#include "ui/packs/folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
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

// A folder chooser that takes a typed folder that does not exist yet as the choice.
class NewFolderChooser : public QFileDialog {
public:
    NewFolderChooser(QWidget* owner, const QString& prompt, const QString& initial, bool may_be_new)
        : QFileDialog(owner, prompt, initial), may_be_new_(may_be_new) {}
    const QString& new_folder() const { return new_folder_; }

    // Qt's chooser greys its Choose button while the name field names no folder that exists;
    // Enter would still choose a new one, but a mouse user could not. The button is watched and
    // kept usable while the field names a folder that may be made.
    void keep_choose_for_new_folders() {
        if (!may_be_new_) return;
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        choose_ = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (choose_ != nullptr) choose_->installEventFilter(this);
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(name, &QLineEdit::textChanged, this, [this] { allow_new(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == choose_ && event->type() == QEvent::EnabledChange) allow_new();
        return QFileDialog::eventFilter(watched, event);
    }

    void accept() override {
        const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = name != nullptr ? name->text().trimmed() : QString();
        if (may_be_new_ && !typed.isEmpty()) {
            const QFileInfo info(directory().absoluteFilePath(typed));
            if (!info.exists() && !info.isSymLink()) {
                new_folder_ = QDir::cleanPath(info.absoluteFilePath());
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    void allow_new() {
        if (choose_ == nullptr || choose_->isEnabled()) return;
        const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name != nullptr && folder_may_be_made(directory().absolutePath(), name->text()))
            choose_->setEnabled(true);
    }

    bool may_be_new_;
    QString new_folder_;
    QPushButton* choose_ = nullptr;
};

}  // namespace

bool folder_may_be_made(const QString& shown, const QString& typed) {
    const QString name = typed.trimmed();
    if (name.isEmpty()) return false;
    const QFileInfo info(QDir(shown).absoluteFilePath(name));
    return !info.exists() && !info.isSymLink();
}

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

CFolderDialog::CFolderDialog(const QString& prompt, const QString& initial, QWidget* owner,
                             bool may_be_new)
    : prompt_(prompt),
      initial_(left_whole(initial, kFolderMax)),
      owner_(owner),
      may_be_new_(may_be_new) {
    if (initial_.isEmpty()) {
        char16_t stored[kFolderMax + 1] = {};
        KeepLastError keep;
        if (ProgramSettings::read_text("DefaultPath", stored, kFolderMax + 1) == 0)
            initial_ = qs(stored);
    }
}

int CFolderDialog::DoModal() {
    NewFolderChooser dialog(owner_, prompt_, initial_, may_be_new_);
    dialog.setObjectName("folder_dialog");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.keep_choose_for_new_folders();
    fit_file_dialog(dialog);
    if (dialog.exec() != QDialog::Accepted) return 2;
    const QStringList chosen = dialog.selectedFiles();
    chosen_ = !dialog.new_folder().isEmpty() ? dialog.new_folder()
              : chosen.isEmpty()             ? QString()
                                             : chosen.front();
    if (chosen_.isEmpty()) return -1;
    KeepLastError keep;
    ProgramSettings::write_text("DefaultPath", to_u16(left_whole(chosen_, kFolderMax)).c_str());
    return 1;
}
