/*
 * Keeps the list of viewer programs offered for opening a member, the two dialogs over it, and the
 * lookup of a member's open command. ViewCommandList holds the rows, the selected row and the
 * chosen template. CGetViewCommandDlg mirrors those rows in a QListWidget, rebuilding it through
 * fill() after each add or remove and forwarding row changes to select(). member_open_command
 * tries the desktop association for the file's extension first and falls back to the dialog.
 */
#include "ui/packs/view_command_dlg.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "client/member_viewer.h"
#include "client/program_settings.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/win_helpers.h"
#include "foundation/xml.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr int kCommandLineMax = static_cast<int>(ProgramSettings::kViewCommandLineMax);
constexpr size_t kCommandCapacity = kCommandLineMax + 1;

}  // namespace

// --- The programs of "Choose program" ----------------------------------------------------------

const char* const ViewCommandList::kExtensions[8] = {".txt", ".htm", ".html", ".doc",
                                                     ".xls", ".bmp", ".jpg",  ".mp3"};

QString ViewCommandList::program_of(const QString& command_line) {
    CommandArgs args;
    const std::u16string text = to_u16(command_line);
    int result;
    {
        KeepLastError keep;
        result = win_command_split(text.c_str(), u"", args);
    }
    // A failed split and a template with no arguments both give an empty program.
    if (result != 0 || args.empty()) return QString();
    return qs(args.front());
}

void ViewCommandList::load(const Lookup& lookup) {
    commands_.clear();
    {
        KeepLastError keep;
        // Stored rows come first and are marked not system, so store() writes them back.
        for (const ProgramSettings::ViewCommand& stored : ProgramSettings::read_view_commands())
            commands_.push_back({qs(stored.command_line), qs(stored.name), false});
    }
    for (const char* extension : kExtensions) {
        QString line;
        if (lookup) {
            line = lookup(QString::fromLatin1(extension));
        } else {
            char16_t out[kCommandLineMax + 1] = {};
            const std::u16string ext = to_u16(QString::fromLatin1(extension));
            KeepLastError keep;
            if (win_open_command(out, kCommandLineMax + 1, ext.c_str()) == 0) line = qs(out);
        }
        if (line.isEmpty()) continue;
        bool listed = false;
        // Matching is on the exact command line, so an association the user already stored, or one
        // several extensions share, appears once.
        for (const Command& c : commands_) listed = listed || c.command_line == line;
        if (listed) continue;
        const QString program = program_of(line);
        commands_.push_back(
            {line, program.isEmpty() ? QString() : QFileInfo(program).fileName(), true});
    }
    refilled();
}

void ViewCommandList::refilled() {
    // The selection always shows the command OK returns.
    if (commands_.empty()) {
        selected_ = -1;
        chosen_.clear();
    } else {
        select(0);
    }
}

void ViewCommandList::select(int row) {
    // An out-of-range row leaves the previous selection and chosen command untouched.
    if (row < 0 || static_cast<size_t>(row) >= commands_.size()) return;
    selected_ = row;
    chosen_ = commands_[row].command_line.left(kCommandLineMax);
}

void ViewCommandList::add_program(const QString& path) {
    if (path.isEmpty()) return;
    // The path and the file placeholder are separate quoted arguments, e.g. C:/Tools/view.exe
    // becomes "C:/Tools/view.exe" "%s".
    const QString line = "\"" + path + "\" \"%s\"";
    bool listed = false;
    for (const Command& c : commands_) listed = listed || c.command_line == line;
    // A duplicate is not added, but the list is still refilled, so the selection returns to row 0
    // either way.
    if (!listed) commands_.push_back({line, QFileInfo(path).fileName().left(127), false});
    refilled();
}

bool ViewCommandList::remove(int row) {
    if (row < 0 || static_cast<size_t>(row) >= commands_.size()) return false;
    // Removing any row, even one after the selection, resets the selection to row 0.
    commands_.erase(commands_.begin() + row);
    refilled();
    return true;
}

bool ViewCommandList::edit(int row, const QString& command_line) {
    if (row < 0 || static_cast<size_t>(row) >= commands_.size()) return false;
    // Only the template changes; the name and system flag stay, so an edited desktop row is still
    // left out by store().
    commands_[row].command_line = command_line.left(kCommandLineMax);
    if (row == selected_) chosen_ = commands_[row].command_line;
    return true;
}

void ViewCommandList::store() const {
    std::vector<ProgramSettings::ViewCommand> stored;
    for (const Command& command : commands_)
        if (!command.system) stored.push_back({to_u16(command.command_line), to_u16(command.name)});
    KeepLastError keep;
    (void)ProgramSettings::write_view_commands(stored);
}

// --- Dialogs -----------------------------------------------------------------------------------

CEditViewCommandDlg::CEditViewCommandDlg(const QString& command_line, QWidget* owner)
    : QDialog(owner), command_line_(command_line.left(kCommandLineMax)) {
    setObjectName("27708");
    setWindowTitle(tx(27708));
    auto* layout = new QVBoxLayout(this);
    edit_ = new QLineEdit(command_line_, this);
    edit_->setObjectName("27709");
    edit_->setMaxLength(kCommandLineMax);
    // Wide enough for a whole command line of usual length, within the screen.
    const int wanted = edit_->fontMetrics().horizontalAdvance(command_line_) + 24;
    // Example: an advance of 300 pixels plus 24 gives 324, raised to the 440 minimum; a very long
    // line stops at 760.
    edit_->setMinimumWidth(std::clamp(wanted, 440, 760));
    layout->addWidget(edit_);
    const DialogButtons buttons = dialog_buttons(this, true);
    buttons.ok->setText(tx(27000));
    buttons.cancel->setText(tx(27001));
    layout->addLayout(buttons.row);
}

void CEditViewCommandDlg::accept() {
    // Read only on OK; after Cancel, command_line() returns the constructor's truncated text.
    command_line_ = edit_->text().left(kCommandLineMax);
    QDialog::accept();
}

CGetViewCommandDlg::CGetViewCommandDlg(QWidget* owner, const ViewCommandList::Lookup& lookup)
    : QDialog(owner) {
    setObjectName("27701");
    setWindowTitle(tx(27701));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tx(27702), this);
    intro->setObjectName("27702");
    intro->setWordWrap(true);
    layout->addWidget(intro);
    list_ = new QListWidget(this);
    list_->setObjectName("27703");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_);
    auto* row = new QHBoxLayout;
    for (int id : {27704, 27705, 27706}) {
        auto* button = new QPushButton(tx(id), this);
        button->setObjectName(QString::number(id));
        row->addWidget(button);
        // One lambda serves all three buttons, so these ids must match the ones in the loop list.
        connect(button, &QPushButton::clicked, this, [this, id] {
            if (id == 27704) OnAdd();
            if (id == 27705) OnRemove();
            if (id == 27706) OnEdit();
        });
    }
    layout->addLayout(row);
    auto* hint = new QLabel(tx(27707), this);
    hint->setObjectName("27707");
    hint->setWordWrap(true);
    layout->addWidget(hint);
    const DialogButtons buttons = dialog_buttons(this, true);
    buttons.ok->setText(tx(27000));
    buttons.cancel->setText(tx(27001));
    layout->addLayout(buttons.row);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int current) {
        // Ignored while fill() rebuilds the list, because clearing and restoring the row emit this
        // signal too.
        if (!filling_ && current >= 0) commands_.select(current);
    });
    commands_.load(lookup);
    fill();
}

void CGetViewCommandDlg::fill() {
    filling_ = true;
    list_->clear();
    for (const ViewCommandList::Command& c : commands_.commands()) {
        const QString program = QFileInfo(ViewCommandList::program_of(c.command_line)).fileName();
        // The icon is looked up in the theme by the program's file name.
        auto* item = new QListWidgetItem(QIcon::fromTheme(program), c.name, list_);
        item->setToolTip(c.command_line);
    }
    if (commands_.selected() >= 0) list_->setCurrentRow(commands_.selected());
    filling_ = false;
}

void CGetViewCommandDlg::OnAdd() {
    char16_t buffer[kPathCapacity] = {};
    // A nonzero result, such as a cancelled file dialog, adds nothing.
    if (win_open_file_dialog(buffer, kPathCapacity, nullptr, false) != 0) return;
    commands_.add_program(qs(buffer));
    fill();
}

void CGetViewCommandDlg::OnRemove() {
    if (list_->currentRow() < 0 || list_->selectedItems().isEmpty()) return;
    commands_.remove(list_->currentRow());
    fill();
}

void CGetViewCommandDlg::OnEdit() {
    const int row = list_->currentRow();
    // Nothing selected: nothing to edit.
    if (row < 0 || list_->selectedItems().isEmpty()) return;
    // List rows and commands() share indexes because fill() adds items in commands() order.
    CEditViewCommandDlg edit(commands_.commands()[row].command_line, this);
    if (edit.exec() != QDialog::Accepted) return;
    commands_.edit(row, edit.command_line());
    // The list is not refilled, so the selection stays on the edited row and its name is
    // unchanged.
    list_->item(row)->setToolTip(edit.command_line());
}

void CGetViewCommandDlg::accept() {
    // Additions, removals and edits reach the setting only on OK.
    commands_.store();
    QDialog::accept();
}

// --- The program that opens a member ---------------------------------------------------------

std::u16string member_open_command(const char16_t* path) {
    const std::u16string extension = file_name_extension(path);
    if (!extension.empty()) {
        char16_t command[kCommandCapacity + 1] = {};
        int found;
        {
            KeepLastError keep;
            found = win_open_command(command, kCommandCapacity + 1, extension.c_str());
        }
        // The association is used only when the lookup succeeded and gave a nonempty template.
        if (found == 0 && command[0] != 0) return command;
    }
    CGetViewCommandDlg dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted) return {};
    // Empty when the user cancels, or accepts with no rows listed, since chosen is then cleared.
    return to_u16(dialog.GetCommandLine());
}
