// The in-place editor of the tree's and the list's labels: the editor is a CLabelEdit, Enter
// (or leaving the field) hands the text to the view, Esc drops it. The item keeps its old text:
// the view sends the new one to the data manager, and the refresh that follows the answer shows
// it. The text is handed over only after the editor has closed, because the refresh rebuilds the
// items the editor belongs to.
#pragma once

#include <QStyledItemDelegate>

#include <functional>

class CLabelEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Receives the edited text of the item at the index (row and parent as they were).
    using Commit = std::function<void(const QModelIndex& index, const QString& text)>;
    // The editor stops at max_length UTF-16 units as the user types (0: no limit).
    CLabelEditDelegate(Commit commit, QObject* parent, int max_length = 0);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

private:
    Commit commit_;
    int max_length_ = 0;
};
