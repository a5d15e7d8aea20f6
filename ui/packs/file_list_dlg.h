// The details dialog of an ordinary pack: its member files listed, exported, opened with their
// program and written back when changed.
//
// The member list is read once from the data manager (PackMembers); the folder tree, the rows of
// a folder and the summary are plain functions of it, so tests check them without the window.
// The first view unpacks the whole pack into a fresh work folder of its own
// (client/member_viewer.h) which later views share. Each viewed file is compared (time and content)
// with what it was before the viewer ran. A viewer that ended at once without a visible change may
// have handed the file to a program still showing it: when the dialog is done the user is asked
// whether they have finished with it (viewer_finished, the main window's rule); on No the dialog
// closes and its work folder stays watched (ui/packs/watched_files.h). A change stores the pack's
// members (and, after a question, the user's new files) from the work folder over the stored pack
// (store_edit); then the folder goes. Changes that cannot be stored go only when the user agrees;
// otherwise the dialog stays open. A pack whose work folder is still watched shows that folder.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/member_viewer.h"
#include "foundation/time_helpers.h"
#include "ui/packs/pack_open.h"

class CFileListCtrl;
class CFileListStatusBar;
class CTranslatedMenuBar;
class QAction;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// One member of a pack as its description lists it.
struct PackMember {
    std::u16string stored;  // the stored name, '/' (or '\') between folders
    std::u16string folder;  // the part before the last separator, "" at the pack's top level
    std::u16string name;    // the part after it
    uint64_t size = 0;
    FILETIME time = 0;
};

// A folder inside a pack (an element of the folder map).
struct PackFolder {
    std::u16string path;  // as the member names write it
    std::u16string name;  // its last component
    int parent = -1;      // index of the parent folder in the map, -1 under the root
};

// The folder of a stored name: the part before its last '/' or '\'.
std::u16string member_folder(const std::u16string& stored);

// The members of the data manager's selected pack, in pack order. 0 / error code.
int read_selected_pack_members(std::vector<PackMember>& out);

// Every folder the members lie in, with all their parents, sorted on the path by its names in
// the order of the interface language (compare_name_paths); a parent always comes before its
// children.
std::vector<PackFolder> pack_folder_map(const std::vector<PackMember>& members);

// "%d file(s) in %d folder(s). Total size of file(s) %.1f MB, size of pack %.1f MB." with each
// size at least 0.1.
QString pack_details_summary(uint32_t files, uint32_t folders, uint64_t files_size,
                             uint64_t pack_size);

class CFileListDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFileListDlg(QWidget* parent = nullptr);
    ~CFileListDlg() override;

    // Before the dialog is shown: the folder to show first and the member to select in it.
    void SetStartFolder(const QString& folder);
    void SetStartFile(const QString& file);

    // The set-up; runs once, when the dialog is first shown (tests may call it earlier).
    bool OnInitDialog();

    // Export: asks for a folder and unpacks there the selected members (each under its file
    // name), or the whole pack when no member is selected.
    void OnExport();
    // The same for a chosen folder (made when missing), as the main window's Export does it
    // (ExportPack). 0 when everything was written.
    int export_to(const QString& folder);
    // Opens the first selected member with its program.
    void OnViewFile();
    // Opens the member of the row with its program (nothing for a row that does not exist).
    void ViewFile(int row);
    // Tests give the program that stands in for the desktop's viewers; and how soon a viewer
    // that ends counts as having handed the file on.
    void set_viewer_chooser(const ViewerChooser& choose) { choose_ = choose; }
    void set_quick_exit_ms(uint64_t ms) { quick_exit_ms_ = ms; }

    // Shows the current folder's members in the list.
    void ShowFolderFiles();

    const std::vector<PackMember>& members() const { return members_; }
    const std::vector<PackFolder>& folders() const { return folders_; }
    QTreeWidget* tree() const { return tree_; }
    CFileListCtrl* list() const { return list_; }
    QAction* command(uint32_t id) const;
    const QString& summary() const { return summary_; }
    const QString& current_folder() const { return current_folder_; }
    // The work folder the first view made ("" before it and after the dialog is done).
    const std::u16string& work_folder() const { return work_.path(); }
    bool modified() const { return modified_; }

public slots:
    // Ends the dialog: finishes the views, writes a change back, removes the work folder.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildFolderMap();
    void UpdateTexts();
    void UpdateViewCommand();
    void OnTreeSelection(QTreeWidgetItem* item);
    bool unpack_for_view();
    // Asks about each viewed file a program may still show whether the user has finished with
    // it; the first one they have not ("" when none), with what it was before its view.
    std::u16string views_finished(FileStamp* before);
    // Asks whether the work folder's changed files, which could not be stored, may go. True: Yes.
    bool ask_discard_unstored_folder();
    std::vector<uint32_t> selected_members() const;
    void enable_after(bool enable);

    CTranslatedMenuBar* menu_bar_;
    CFileListStatusBar* status_bar_;
    QLabel* status_text_;
    CFileListCtrl* list_;
    QTreeWidget* tree_;
    std::map<uint32_t, QAction*> commands_;

    std::vector<PackMember> members_;
    std::vector<PackFolder> folders_;
    QString title_;
    QString current_folder_;
    QString requested_folder_;
    QString requested_file_;
    QString summary_;
    bool initialised_ = false;
    bool unpacked_ = false;
    bool modified_ = false;
    bool viewing_ = false;      // a viewer runs: the window waits for it before it closes
    bool close_asked_ = false;  // a close came while a viewer ran

    PackWorkFolder work_;
    // Each viewed member (index): what it looked like before its last view and whether the
    // program of that view ended at once without a visible change.
    struct Viewed {
        FileStamp before;
        bool handed_on = false;
    };
    std::map<size_t, Viewed> viewed_;
    ViewerChooser choose_;
    uint64_t quick_exit_ms_ = kQuickViewerExitMs;
};

// Runs the dialog on the data manager's selected pack, showing first the folder and member file
// named (empty: the pack's top level, nothing selected). 0 when it ran.
int run_pack_details(QWidget* parent, const QString& start_folder = QString(),
                     const QString& start_file = QString());
