// The modeless search dialog: finds a text in the titles of packs and directories and, inside
// ordinary packs, in the names of the member files and of their innermost folders, lists every
// hit and goes to the one chosen.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class CFileListCtrl;
class CMainFrame;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Shows the frame's search dialog, making it when it is not open (its pointer is kept in
// frame->search_dialog until it closes). go_to selects a hit's folder and pack in the views.
using SearchGoTo = std::function<bool(const QString& dir_id, const QString& pack_id)>;
void show_search_dialog(CMainFrame* frame, SearchGoTo go_to);

// Opens the details dialog of the pack just selected on a member folder and file.
using SearchShowMember =
    std::function<void(QWidget* parent, const QString& folder, const QString& file)>;

// The longest search text, in characters.
constexpr int kSearchTextMax = 1023;

// Whether what occurs in text. With match_case the comparison is exact; otherwise letters are
// compared by their Unicode case folding, so "Á" finds "á" and "Ő" finds "ő" in either interface
// language. An empty what matches nothing.
bool search_matches(const QString& text, const QString& what, bool match_case);

// One row of the results.
struct SearchHit {
    QString path_with_names;  // the login name and the titles down to the catalog entry
    QString pack_title;       // empty for a directory
    QString file_path;        // the member's folder inside the pack (hits inside a pack)
    QString file_name;        // the member's name without folder (member-file hits)
    QString pack_dir_id;      // the directory to select: the hit's own id or the pack's holder
    QString pack_id;          // the pack to select; empty for a directory
};

// Searches the catalog as DataMan caches it (catalog open), in one pass in catalog order: each
// entry's title, then the members of ordinary packs (not single-file or password-file packs).
// A member folder whose folder path is already the file_path of an earlier row gives no row.
// The rows come sorted by their names (name_order.h), column by column: path with names,
// pack title, file path, file name; rows alike in all four keep the catalog's order.
QList<SearchHit> search_catalog(const QString& what, bool match_case);

class CSearchDlg : public QDialog {
    Q_OBJECT
public:
    // Modeless and deleted when it closes; frame (may be null) is told then. show_member
    // defaults to the pack details dialog.
    CSearchDlg(CMainFrame* frame, SearchGoTo go_to, SearchShowMember show_member = {});

    QLineEdit* text_edit() const { return text_; }
    QCheckBox* match_case_box() const { return match_case_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* go_to_button() const { return go_to_button_; }
    CFileListCtrl* results_list() const { return list_; }
    const QList<SearchHit>& results() const { return results_; }

    void UpdateTexts();

public slots:
    // Runs the search and fills the list (a box when nothing was found).
    void OnStartSearch();
    // Goes to the first selected row.
    void OnGoTo();

public:
    // Esc, the close box and every other end: the main frame forgets the dialog.
    void done(int result) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void OnChangeText();
    void OnItemChangedResults();

    CMainFrame* frame_;
    SearchGoTo go_to_;
    SearchShowMember show_member_;
    QList<SearchHit> results_;
    QLabel* text_label_;
    QLineEdit* text_;
    QCheckBox* match_case_;
    QPushButton* start_;
    QLabel* results_label_;
    CFileListCtrl* list_;
    QPushButton* go_to_button_;
};
