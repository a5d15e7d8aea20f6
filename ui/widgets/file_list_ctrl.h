// CFileListCtrl: the list control of every list of the program (a report list with columns).
// A click on empty space never leaves it without a selected row: the row last deselected is
// selected again. A deleted row is forgotten, so it is never brought back.
#pragma once

#include <QPersistentModelIndex>
#include <QTreeWidget>

class CFileListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFileListCtrl(QWidget* parent = nullptr);

    // The row last deselected, -1 when none (or when it was deleted).
    int last_deselected_row() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void note_deselected(const QItemSelection& selected, const QItemSelection& deselected);
    void reselect_after_click(const QPoint& position);

    QPersistentModelIndex last_deselected_;
};
