/*
 * The delegate builds CLabelEdit editors and never writes an edit into the model. setModelData
 * instead queues the commit callback on the parent's event loop, so the callback runs only after
 * the editor has closed.
 */
#include "ui/views/label_edit_delegate.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include "ui/widgets/custom_controls.h"
#include "ui/widgets/dialog_parts.h"

CLabelEditDelegate::CLabelEditDelegate(Commit commit, QObject* parent, int max_length)
    : QStyledItemDelegate(parent), commit_(std::move(commit)), max_length_(max_length) {}

QWidget* CLabelEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex&) const {
    auto* edit = new CLabelEdit(parent);
    edit->setFrame(true);
    // A limit of zero or less leaves the editor unlimited.
    if (max_length_ > 0) dialog_limit_length(edit, max_length_);
    return edit;
}

void CLabelEditDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                      const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit == nullptr || !commit_) return;
    const QString text = edit->text();
    // A persistent index follows the row until the queued call and turns invalid if the row is
    // removed.
    const QPersistentModelIndex where(index);
    // If the delegate is deleted before the queued call runs, the commit is skipped.
    QPointer<const QObject> self(this);
    Commit commit = commit_;
    // With parent() as the context object, Qt drops the call if the parent is destroyed first.
    QTimer::singleShot(0, parent(), [self, commit, where, text] {
        if (self) commit(QModelIndex(where), text);
    });
}
