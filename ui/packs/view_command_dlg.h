// Which program opens a member file: the desktop's association for its type, else "Choose
// program" (the programs the desktop knows for a few common types and those the user added) and
// "Edit command line".
//
// A viewer is described by a command template (see foundation/win_helpers.h): it is split into
// an argument vector and started without a shell, the file being always one argument.
// ViewCommandList holds the rules of "Choose program" so tests can drive them directly. Running
// the program and what follows it are below the windows (client/member_viewer.h).
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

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

// The command template that opens a file: the desktop's association for its extension, else
// the "Choose program" dialog. "" when the user chose none.
std::u16string member_open_command(const char16_t* path);
