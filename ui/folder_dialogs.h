// Small dialogs used when packs are built, exported and opened: the folder chooser (which
// remembers the last folder in the setting DefaultPath), "Choose program" (the program that
// opens a member file when the desktop knows none for its type) and "Edit command line".
//
// A viewer is described by a command template (see foundation/win_helpers.h): it is split into
// an argument vector and started without a shell, the file being always one argument.
// ViewCommandList holds the rules of "Choose program" so tests can drive them directly.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;
class QFileDialog;

// Opens a file or folder chooser wide enough that its size, type and date columns show whole.
// Every chooser of the program passes here before it is shown.
void fit_file_dialog(QFileDialog& dialog);

// Qt's file chooser writes every folder it shows (its history, the last folder, its side bar)
// into Qt's own settings file, which lives in the user's home unless told otherwise. This keeps
// Qt's settings in folder, the program's private temporary folder, which goes at the end of the
// run; the file is made the owner's alone (0600). Takes effect for every chooser made afterwards.
void file_dialogs_keep_history_in(const QString& folder);

// Folder chooser. Without an initial folder the setting DefaultPath is the start.
class CFolderDialog {
public:
    CFolderDialog(const QString& prompt, const QString& initial, QWidget* owner);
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
};

// The programs offered by "Choose program": those the desktop associates with a few common
// file types (looked up afresh each time, never stored) and those the user added (the setting
// Commands). One row is selected at a time and its template is the chosen command.
class ViewCommandList {
public:
    struct Command {
        QString command_line;
        QString name;
        bool system = false;  // from the desktop's associations
    };
    // The template for an extension ("" when none); the default asks win_open_command.
    using Lookup = std::function<QString(const QString& extension)>;
    static const char* const kExtensions[8];

    // Loads the stored commands (setting Commands), then appends the associations of the
    // common extensions that are not listed yet, and selects row 0.
    void load(const Lookup& lookup = Lookup());
    const std::vector<Command>& commands() const { return commands_; }
    int selected() const { return selected_; }
    const QString& chosen() const { return chosen_; }

    // Selecting a row makes its template the chosen command.
    void select(int row);
    // Adds a program file as "\"<path>\" \"%s\"" unless listed; refills (row 0 selected).
    void add_program(const QString& path);
    // Removes a row; refills (row 0 selected). False for a bad row.
    bool remove(int row);
    // Replaces a row's template; the selected row's new template becomes the chosen command.
    bool edit(int row, const QString& command_line);
    // Stores the user's programs as the setting Commands unless none remains.
    void store() const;

    // The program of a template (its first argument), "" when it has none.
    static QString program_of(const QString& command_line);

private:
    void refilled();
    std::vector<Command> commands_;
    int selected_ = -1;
    QString chosen_;
};

class CEditViewCommandDlg : public QDialog {
    Q_OBJECT
public:
    CEditViewCommandDlg(const QString& command_line, QWidget* owner);
    const QString& command_line() const { return command_line_; }

protected:
    void accept() override;

private:
    QLineEdit* edit_;
    QString command_line_;
};

class CGetViewCommandDlg : public QDialog {
    Q_OBJECT
public:
    explicit CGetViewCommandDlg(QWidget* owner = nullptr,
                                const ViewCommandList::Lookup& lookup = {});
    QString GetCommandLine() const { return commands_.chosen(); }
    ViewCommandList& commands() { return commands_; }
    QListWidget* list() const { return list_; }

    void OnAdd();
    void OnRemove();
    void OnEdit();

protected:
    void accept() override;

private:
    void fill();
    ViewCommandList commands_;
    QListWidget* list_;
    bool filling_ = false;
};
