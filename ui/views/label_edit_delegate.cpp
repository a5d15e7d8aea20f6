#include "ui/views/label_edit_delegate.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include "ui/widgets/custom_controls.h"

CLabelEditDelegate::CLabelEditDelegate(Commit commit, QObject* parent)
    : QStyledItemDelegate(parent), commit_(std::move(commit)) {}

QWidget* CLabelEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex&) const {
    auto* edit = new CLabelEdit(parent);
    edit->setFrame(true);
    return edit;
}

void CLabelEditDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                      const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit == nullptr || !commit_) return;
    const QString text = edit->text();
    const QPersistentModelIndex where(index);
    QPointer<const QObject> self(this);
    Commit commit = commit_;
    QTimer::singleShot(0, parent(), [self, commit, where, text] {
        if (self) commit(QModelIndex(where), text);
    });
}
