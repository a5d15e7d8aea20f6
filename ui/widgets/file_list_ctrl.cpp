/*
 * Keeps a single-selection list from being left with no selected row after a click on empty space.
 * The constructor connects note_deselected to the selection model, which records each deselected
 * row as a persistent index to its column 0. After the base class has handled a release or double
 * click, reselect_after_click selects that row again when the click hit no item. Because the index
 * is persistent, it turns invalid when its row is removed, so a deleted row is not selected again.
 */
#include "ui/widgets/file_list_ctrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>

CFileListCtrl::CFileListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CFileListCtrl::note_deselected);
}

int CFileListCtrl::last_deselected_row() const {
    return last_deselected_.isValid() ? last_deselected_.row() : -1;
}

void CFileListCtrl::note_deselected(const QItemSelection& selected,
                                    const QItemSelection& deselected) {
    for (const QModelIndex& index : deselected.indexes()) {
        // Still selected through another column of the row: not deselected.
        if (selected.contains(index) ||
            selectionModel()->isRowSelected(index.row(), index.parent()))
            continue;
        // Column 0 stands for the whole row. With SelectRows, one row's deselection lists an index
        // per column, and each of them stores the same sibling.
        last_deselected_ = index.siblingAtColumn(0);
    }
}

void CFileListCtrl::reselect_after_click(const QPoint& position) {
    // A click on an item keeps the selection the base class made. With no recorded row, there is
    // nothing to restore.
    if (indexAt(position).isValid() || !last_deselected_.isValid()) return;
    if (selectionModel()->isRowSelected(last_deselected_.row(), last_deselected_.parent())) return;
    selectionModel()->select(QModelIndex(last_deselected_),
                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void CFileListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    reselect_after_click(event->position().toPoint());
}

void CFileListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    reselect_after_click(event->position().toPoint());
}
