// CeVaultoListView: the right pane of the main window. The packs of the current folder, one row
// each with its title, date, size and owner, sorted by the column the user picks; the selected
// row is the data manager's selected pack. Renames a pack in place, opens it on a double click
// and shows the pack commands as its context menu. The sort order and the last selected pack
// are kept in the setting `ListViewState`.
#pragma once

#include <QWidget>

#include <cstdint>

#include "foundation/xml.h"

class CCaptionLabel;
class CFileListCtrl;
class CMainFrame;
class QLineEdit;
class QMenu;
class QModelIndex;

class CeVaultoListView : public QWidget {
    Q_OBJECT
public:
    // Columns in display order.
    enum Column { kName = 0, kDate = 1, kSize = 2, kOwner = 3, kColumnCount = 4 };
    // Item data of a row's first column: the pack's catalog index and its id.
    static constexpr int kIndexRole = Qt::UserRole;
    static constexpr int kIdRole = Qt::UserRole + 1;

    explicit CeVaultoListView(CMainFrame* frame, QWidget* parent = nullptr);
    // Stores `ListViewState`.
    ~CeVaultoListView() override;

    // Fills the list for the current folder, restores the selection and shows the folder's
    // title in the caption.
    void Refresh();
    // Lists the current folder's packs in the chosen order; no pack is selected afterwards.
    void Fill();
    // Gives the list the focus and selects the pack last selected, when it is listed.
    void RestoreSelection();
    // Selects the pack's row (empty: no row). False, and no pack selected, when it is not listed.
    bool SelectPack(const QString& pack_id);
    // A row shows the pack.
    bool Lists(const QString& pack_id) const;
    // Starts editing the selected row's title; the editor, or null without a selected row.
    QLineEdit* BeginRename();
    // The column titles in the current language.
    void UpdateColumnTitles();
    // A click on the column's title: the same column turns the order round, another one sorts
    // by it ascending.
    void OnColumnClick(int column);
    // The context menu of the pack commands (the caller owns it).
    QMenu* CreateContextMenu();

    CFileListCtrl* list() const { return list_; }
    CCaptionLabel* caption() const { return caption_; }
    int sort_by();
    bool sort_ascending();
    // A row is selected.
    bool has_selection() const;

protected:
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnSelectionChanged();
    void OnEndLabelEdit(const QModelIndex& index, const QString& text);
    void remember_selected_pack();
    void show_sort_arrow();

    CMainFrame* frame_;
    CCaptionLabel* caption_;
    CFileListCtrl* list_;
    xml state_;
    bool filling_ = false;
};
