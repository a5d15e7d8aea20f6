// The folder chooser used when packs are built and exported (it remembers the last folder in the
// setting DefaultPath), and what every file chooser of the program shares.
#pragma once

#include <QDialog>
#include <QString>

class QFileDialog;

// Opens a file or folder chooser wide enough that its size, type and date columns show whole.
// Every chooser of the program passes here before it is shown.
void fit_file_dialog(QFileDialog& dialog);

// Qt's file chooser writes every folder it shows (its history, the last folder, its side bar)
// into Qt's own settings file, which lives in the user's home unless told otherwise. This keeps
// Qt's settings in folder, the program's private temporary folder, which goes at the end of the
// run; the file is made the owner's alone (0600). Takes effect for every chooser made afterwards.
void file_dialogs_keep_history_in(const QString& folder);

// Whether a name typed into a folder chooser that shows the folder `shown` names a folder that
// does not exist yet (and so may be made by an export): not empty, and nothing of that name there.
bool folder_may_be_made(const QString& shown, const QString& typed);

// Folder chooser. Without an initial folder the setting DefaultPath is the start. With
// may_be_new, a folder typed into the name field that does not exist yet is chosen as it is (an
// export creates it with its parents); without, the chooser says it does not exist.
class CFolderDialog {
public:
    CFolderDialog(const QString& prompt, const QString& initial, QWidget* owner,
                  bool may_be_new = false);
    // 1: a folder was chosen (folder() has it, DefaultPath is updated); 2: cancelled; -1: the
    // choice has no path.
    int DoModal();
    const QString& folder() const { return chosen_; }
    const QString& initial() const { return initial_; }

private:
    QString prompt_;
    QString initial_;
    QString chosen_;
    QWidget* owner_;
    bool may_be_new_;
};
