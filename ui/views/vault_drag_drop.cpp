/*
 * Installs event filters on the viewports of the list and the tree that turn mouse presses and
 * moves into drags and answer drag-enter, move, leave and drop events; the decisions themselves
 * are the free functions further down. In each filter a DragStart arms on a left press over an
 * item and fires once the mouse has moved the platform's drag distance. The list then drags the
 * selected pack as a CPackDataSource, and the tree drags a folder as a bare mark in the vault's
 * clipboard format. While a drag is over the tree, a timer keeps calling the view's
 * DragHoverTimers so the tree scrolls near its edges and opens a folder the mouse rests on. The
 * item that would take the drop stays highlighted until the drag leaves or drops. Each filter is a
 * child of its view, which deletes it.
 */
#include "ui/views/vault_drag_drop.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <string>

#include "client/data_man.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/text_table.h"
#include "ui/frame/clipboard_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/show_clipboard_dlg.h"
#include "ui/views/list_view.h"
#include "ui/views/pack_data_source.h"
#include "ui/views/tree_drag_rules.h"
#include "ui/views/tree_view.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kTextDeleteNamedPack = 27738;
constexpr uint32_t kTextNoRight = 11101;
// How often a drag resting over the tree is looked at, as the mouse sends nothing while it rests.
constexpr int kRestTickMs = 100;

// Asks the data manager about a folder of the tree by its id as UTF-8. The list instead asks with
// null for the current folder.
bool can_write(const QString& dir_id) {
    return DataMan::can_write_dir(dir_id.toUtf8().constData());
}

// Ignoring leaves the drop action unset, so the source sees the drag refused at this point.
void answer(QDropEvent* event, Qt::DropAction action) {
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

// Only the mouse and drag events of the view's own viewport concern the filters; anything else
// (the view being torn down among it) passes untouched.
bool concerns(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Starts a drag once the left button has moved far enough from where it was pressed on an item.
class DragStart {
public:
    // True when the event starts the drag now.
    bool track(QEvent* event, bool on_item) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                armed_ = mouse->button() == Qt::LeftButton && on_item;
                from_ = mouse->position().toPoint();
                return false;
            case QEvent::MouseButtonRelease:
                armed_ = false;
                return false;
            case QEvent::MouseMove:
                if (!armed_ || (mouse->buttons() & Qt::LeftButton) == 0) return false;
                if ((mouse->position().toPoint() - from_).manhattanLength() <
                    QApplication::startDragDistance())
                    return false;
                // Disarmed before returning true, so the moves that follow while the drag runs
                // cannot start a second drag.
                armed_ = false;
                return true;
            default:
                return false;
        }
    }
    // The press point, which the tree uses to pick the dragged item rather than the point where
    // the move passed the threshold.
    QPoint from() const { return from_; }

private:
    bool armed_ = false;
    QPoint from_;
};

// Filter on the list's viewport that starts the drag of the selected pack and takes files dropped
// from outside.
class ListDragDrop : public QObject {
public:
    ListDragDrop(CeVaultoListView* view, CMainFrame* frame)
        : QObject(view), view_(view), frame_(frame), viewport_(view->list()->viewport()) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Events of any other object pass on unchanged.
        if (!concerns(event) || watched != viewport_) return false;
        QAbstractItemView* list = view_->list();
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove: {
                const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
                // When the tracker does not start a drag, the event goes on to the list, so clicks
                // and selection still work; only the move that starts the drag is consumed.
                if (!start_.track(event, list->indexAt(at).isValid())) return false;
                drag_out();
                return true;
            }
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                // Enter and move get the same answer, so a change of modifier keys in the middle
                // of a drag is judged again at the next move.
                answer(drag, effect(drag));
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const Qt::DropAction action = effect(drop);
                // The drop is accepted with its action only when list_drop stored the pack;
                // otherwise it is ignored, so the source does not count a failed drop as done.
                answer(drop, action != Qt::IgnoreAction && list_drop(drop->mimeData(), action)
                                 ? action
                                 : Qt::IgnoreAction);
                return true;
            }
            default:
                return false;
        }
    }

private:
    // Judged against the write right of the current folder (the null id), using the keys held at
    // this moment.
    static Qt::DropAction effect(const QDropEvent* event) {
        return list_drop_effect(event->mimeData(), DataMan::can_write_dir(nullptr),
                                event->possibleActions(), event->modifiers());
    }

    void drag_out() {
        // Only an open pack the user may write is dragged; a failed lookup or an empty id also
        // ends the attempt without a message.
        if (!DataMan::is_sel_pack_open() || !DataMan::can_write_sel_pack()) return;
        char16_t id[DataMan::kPackIdSize] = {};
        if (DataMan::get_sel_pack_id(id, DataMan::kPackIdSize) != 0 || id[0] == 0) return;
        // The pack is named by its id from here on: the selection may change during the drag.
        const QString pack_id = qs(id);
        // Held by QPointer because the drag owns the mime data once it is set and may delete it,
        // so every use after exec checks it for null first.
        QPointer<CPackDataSource> source = new CPackDataSource(frame_, pack_id, false);
        source->set_answers_a_drop(true);
        auto* drag = new QDrag(view_->list());
        drag->setMimeData(source);
        // exec blocks and runs the event loop until the drop or a cancel; copy is the default when
        // the target takes either action.
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        // A drag nobody took leaves no decrypted copy behind.
        if (source != nullptr && result == Qt::IgnoreAction) source->drop_files();
        // A pack too large to be ready before the target gave up was refused at once: say so.
        if (source != nullptr && !source->late_refusal().isEmpty())
            hook_message_box(to_u16(source->late_refusal()).c_str(), MessageButtons::Ok,
                             MessageIcon::Information);
        // tree_drop sets handled_here when it moved the pack inside the vault, so
        // list_drag_finished does not offer to delete it.
        const bool handled_here = source != nullptr && source->handled_here;
        list_drag_finished(frame_, pack_id, result, handled_here);
    }

    CeVaultoListView* view_;
    CMainFrame* frame_;
    const QObject* viewport_;
    DragStart start_;
};

// Filter on the tree's viewport that drags folders, answers drops of folders, packs and files, and
// runs the hover timer while a drag is over the tree.
class TreeDragDrop : public QObject {
public:
    explicit TreeDragDrop(CeVaultoTreeView* view)
        : QObject(view), view_(view), viewport_(view->tree()->viewport()) {
        // A drag resting over the tree sends no move events, so this timer keeps scrolling and
        // opening going. It starts on the first enter or move and stops on leave or drop.
        rest_.setInterval(kRestTickMs);
        connect(&rest_, &QTimer::timeout, this, [this] { wait_steps(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!concerns(event) || watched != viewport_) return false;
        QTreeWidget* tree = view_->tree();
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove: {
                const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
                QTreeWidgetItem* item = tree->itemAt(at);
                // The root item counts as no item here, so a press on it never arms a drag.
                if (!start_.track(event, item != nullptr && item != view_->root_item()))
                    return false;
                drag_folder(tree->itemAt(start_.from()));
                return true;
            }
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                last_ = drag->position().toPoint();
                if (!rest_.isActive()) rest_.start();
                // Also called at once, so a move advances the hover steps without waiting for the
                // next tick.
                wait_steps();
                answer(drag, effect(drag));
                return true;
            }
            case QEvent::DragLeave:
                // Leaving the tree stops the timer and clears the highlight.
                finish_hover();
                return true;
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const Qt::DropAction action = effect(drop);
                // Read before finish_hover, which only clears the highlight; a drop on empty space
                // has no item and is refused.
                QTreeWidgetItem* item = tree->itemAt(drop->position().toPoint());
                finish_hover();
                const bool taken = item != nullptr && action != Qt::IgnoreAction &&
                                   tree_drop(drop->mimeData(), CeVaultoTreeView::dir_id_of(item),
                                             dragged_, action);
                answer(drop, taken ? action : Qt::IgnoreAction);
                return true;
            }
            default:
                return false;
        }
    }

private:
    // The effect over the item under the point, which gets the drop highlight when it takes the
    // data.
    Qt::DropAction effect(const QDropEvent* event) {
        const QMimeData* data = event->mimeData();
        QTreeWidgetItem* item = view_->tree()->itemAt(event->position().toPoint());
        TreeDropQuery query;
        query.has_item = is_vault_item(data);
        query.has_files = has_file_list(data);
        // dragged_ is empty unless this tree started the drag, and it is passed only for the
        // vault's own data without a file list.
        if (query.has_item && !query.has_files) query.dragged_dir_id = dragged_;
        query.keys = event->modifiers();
        query.possible = event->possibleActions();
        Qt::DropAction action = Qt::IgnoreAction;
        if (item != nullptr) {
            query.hovered_long_id = CeVaultoTreeView::long_id_of(item);
            QTreeWidgetItem* dragged = dragged_.isEmpty() ? nullptr : view_->item_of(dragged_);
            // The rules see only ids, so the parent relation between the hovered item and the
            // dragged folder is worked out here from the items.
            query.hovered_is_dragged_parent = dragged != nullptr && dragged->parent() == item;
            action = tree_drop_effect(query);
        }
        // Only an item that takes the data is highlighted, and a refusal clears any earlier
        // highlight.
        highlight(action != Qt::IgnoreAction ? item : nullptr);
        return action;
    }

    // Scrolling near an edge and opening a folder while the mouse rests over it.
    void wait_steps() {
        QTreeWidget* tree = view_->tree();
        // The scroll rules work in screen coordinates, so both the viewport point and the tree's
        // rectangle are mapped to global ones.
        const QPoint screen = tree->viewport()->mapToGlobal(last_);
        const QRect rect(tree->mapToGlobal(QPoint(0, 0)), tree->size());
        // Each tick or move scrolls at most one line in one direction, as the timers decide.
        switch (view_->drag_timers().scroll_step(screen, rect)) {
            case DragHoverTimers::Scroll::LineDown:
                tree->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                break;
            case DragHoverTimers::Scroll::LineUp:
                tree->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
                break;
            case DragHoverTimers::Scroll::LineRight:
                tree->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                break;
            case DragHoverTimers::Scroll::LineLeft:
                tree->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
                break;
            case DragHoverTimers::Scroll::None:
                break;
        }
        QTreeWidgetItem* item = tree->itemAt(last_);
        // expand_step gets the point and whether the item is already open; an item is only ever
        // opened here, never closed.
        if (item != nullptr && view_->drag_timers().expand_step(last_, item->isExpanded()))
            item->setExpanded(true);
    }

    // The highlight is remembered as a folder id and its item is looked up again each time, rather
    // than being held as a pointer.
    void highlight(QTreeWidgetItem* item) {
        const QString id = item != nullptr ? CeVaultoTreeView::dir_id_of(item) : QString();
        if (item == highlighted_item()) return;
        // Clearing the background role gives the old item back the tree's own colours.
        if (QTreeWidgetItem* old = highlighted_item()) old->setData(0, Qt::BackgroundRole, {});
        highlighted_ = item != nullptr ? id : QString();
        has_highlight_ = item != nullptr;
        if (item != nullptr)
            item->setBackground(0, view_->palette().color(QPalette::Highlight).lighter(160));
    }
    QTreeWidgetItem* highlighted_item() const {
        return has_highlight_ ? view_->item_of(highlighted_) : nullptr;
    }
    void finish_hover() {
        rest_.stop();
        highlight(nullptr);
    }

    // Only a folder other than the root, with an id the user may write, is dragged. dragged_ holds
    // its id just for the run of exec, so effect and tree_drop know that a folder of this tree is
    // in flight.
    void drag_folder(QTreeWidgetItem* item) {
        if (item == nullptr || item == view_->root_item()) return;
        const QString id = CeVaultoTreeView::dir_id_of(item);
        if (id.isEmpty() || !can_write(id)) return;
        dragged_ = id;
        // Only our mark: a folder has no files to give a file manager, and it only ever moves.
        auto* data = new QMimeData;
        // The payload is a single byte; tree_drop recognises a folder by the data not being a
        // CPackDataSource, and takes the folder itself from dragged_.
        data->setData(QLatin1String(CMainFrame::kClipboardFormat), QByteArray(1, '\1'));
        auto* drag = new QDrag(view_->tree());
        drag->setMimeData(data);
        // Move is both the only action offered and the default.
        drag->exec(Qt::MoveAction, Qt::MoveAction);
        dragged_.clear();
    }

    CeVaultoTreeView* view_;
    const QObject* viewport_;
    DragStart start_;
    QString dragged_;
    QTimer rest_;
    QPoint last_;
    QString highlighted_;
    bool has_highlight_ = false;
};

}  // namespace

Qt::DropAction list_drop_effect(const QMimeData* data, bool can_write_dir, Qt::DropActions possible,
                                Qt::KeyboardModifiers keys) {
    // Packs of this vault are never dropped on the list they come from.
    if (!can_write_dir || is_vault_item(data) || !has_file_list(data)) return Qt::IgnoreAction;
    return file_drop_action(possible, keys);
}

bool list_drop(const QMimeData* data, Qt::DropAction action) {
    // The files are taken from the drop data through take_snapshot and packed into the folder that
    // is current when the drop happens.
    return PackDroppedFiles(take_snapshot(data), current_dir_id(), action);
}

bool list_drag_finished(CMainFrame* frame, const QString& pack_id, Qt::DropAction result,
                        bool handled_here) {
    // Copies, refused drags, moves the vault carried out itself and drags with no pack id all
    // finish without a question.
    if (result != Qt::MoveAction || handled_here || pack_id.isEmpty()) return false;
    // The list may show another pack by now: the question names the one dragged.
    char16_t title[DataMan::kTitleMax + 1] = {};
    {
        // The lookup runs under KeepLastError; when it fails the title is emptied, so the question
        // is still asked, without a name.
        KeepLastError keep;
        if (DataMan::get_pack_title_by_id(pack_id.toUtf8().constData(), title,
                                          DataMan::kTitleMax + 1) != 0)
            title[0] = 0;
    }
    if (hook_message_box(text_format(kTextDeleteNamedPack, title, nullptr), MessageButtons::YesNo,
                         MessageIcon::Question) != MessageAnswer::Yes)
        return false;
    // A failed deletion returns false without a message here.
    if (DataMan::delete_pack_by_id(to_u16(pack_id).c_str()) != 0) return false;
    // The clipboard is cleared when it named the deleted pack, so it does not keep an id the vault
    // no longer has.
    if (frame != nullptr && frame->clipboard_item_id == pack_id) clear_clipboard_item(frame);
    return true;
}

bool tree_drop(const QMimeData* data, const QString& target_id, const QString& dragged_dir_id,
               Qt::DropAction action) {
    if (data == nullptr) return false;
    // The write check comes first, so every kind of data, files included, gets the warning over a
    // folder the user may not write.
    if (!can_write(target_id)) {
        hook_message_box(text_get(kTextNoRight), MessageButtons::Ok, MessageIcon::Warning);
        return false;
    }
    const std::u16string target = to_u16(target_id);
    // Data without the vault's mark comes from the desktop and is packed into one new pack in the
    // target folder.
    if (!is_vault_item(data)) return PackDroppedFiles(take_snapshot(data), target_id, action);
    const auto* pack = qobject_cast<const CPackDataSource*>(data);
    if (pack == nullptr || pack->pack_id().isEmpty()) {
        // A folder of this tree.
        if (dragged_dir_id.isEmpty() || action != Qt::MoveAction) return false;
        return DataMan::move_directory(to_u16(dragged_dir_id).c_str(), target.c_str()) == 0;
    }
    // A pack of the list: the one that was dragged, whatever is selected now.
    if (target_id == current_dir_id() || !select_pack_by_id(pack->pack_id())) return false;
    if (action == Qt::MoveAction) {
        if (DataMan::move_sel_pack(target.c_str()) != 0) return false;
        // The source must not ask to delete what has only moved.
        const_cast<CPackDataSource*>(pack)->handled_here = true;
        return true;
    }
    // Any action other than move or copy is refused.
    return action == Qt::CopyAction && DataMan::copy_sel_pack(target.c_str()) == 0;
}

void install_list_drag_drop(CeVaultoListView* view, CMainFrame* frame) {
    QAbstractItemView* list = view->list();
    // Both the view and its viewport must accept drops; the filter is parented to the view, which
    // deletes it.
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    list->viewport()->installEventFilter(new ListDragDrop(view, frame));
}

void install_tree_drag_drop(CeVaultoTreeView* view, CMainFrame*) {
    QTreeWidget* tree = view->tree();
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->viewport()->installEventFilter(new TreeDragDrop(view));
}
