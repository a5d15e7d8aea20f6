/*
 * Implements the drag-hover timers and drop-effect rules declared beside it. scroll_step and
 * expand_step run on each drag-over call, each keeping the last point and a start time. A wait
 * starts only when the same point is seen twice in a row, fires once its delay has passed, then
 * clears so that a new wait begins at the next call. tree_drop_effect picks ignore, move or copy
 * from the query's flags, and leaves files from outside to file_drop_action.
 */
#include "ui/views/tree_drag_rules.h"

#include <QStringList>

#include <chrono>

DragHoverTimers::DragHoverTimers(Clock clock) : clock_(std::move(clock)) {}

int64_t DragHoverTimers::now() const {
    // An injected clock wins; otherwise steady_clock milliseconds, which never go back.
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DragHoverTimers::Scroll DragHoverTimers::scroll_step(QPoint p, QRect r) {
    Scroll result = Scroll::None;
    // Distances to the edges, the right and bottom edges counted from the first pixel outside.
    const int to_bottom = r.y() + r.height() - p.y();
    const int to_top = p.y() - r.y();
    const int to_right = r.x() + r.width() - p.x();
    const int to_left = p.x() - r.x();
    const bool near_edge = r.contains(p) && (to_bottom < kEdge || to_top < kEdge ||
                                             to_right < kEdge || to_left < kEdge);
    if (near_edge && p == last_screen_) {
        const int64_t t = now();
        if (!scroll_running_) {
            scroll_running_ = true;
            scroll_start_ = t;
        }
        if (t - scroll_start_ > kScrollWait) {
            // Near two edges, bottom beats top beats right beats left: a point by the bottom-right
            // corner scrolls down.
            if (to_bottom < kEdge)
                result = Scroll::LineDown;
            else if (to_top < kEdge)
                result = Scroll::LineUp;
            else if (to_right < kEdge)
                result = Scroll::LineRight;
            else
                result = Scroll::LineLeft;
            // Clearing the wait means a resting mouse scrolls one line per wait of over
            // kScrollWait, not on every call.
            scroll_running_ = false;
        }
    }
    last_screen_ = p;
    return result;
}

bool DragHoverTimers::expand_step(QPoint p, bool item_expanded) {
    bool expand = false;
    if (!item_expanded && p == last_tree_) {
        const int64_t t = now();
        if (!expand_running_) {
            expand_running_ = true;
            expand_start_ = t;
        }
        if (t - expand_start_ > kExpandWait) {
            expand = true;
            expand_running_ = false;
        }
    }
    last_tree_ = p;
    return expand;
}

Qt::DropAction file_drop_action(Qt::DropActions possible, Qt::KeyboardModifiers keys) {
    if (keys.testFlag(Qt::ShiftModifier) && possible.testFlag(Qt::MoveAction))
        return Qt::MoveAction;
    return Qt::CopyAction;
}

Qt::DropAction tree_drop_effect(const TreeDropQuery& q) {
    if (!q.has_item && !q.has_files) return Qt::IgnoreAction;
    if (q.has_item && !q.has_files) {
        // A folder of this tree: the long id lists every folder on the way, so the hovered
        // folder lies inside the dragged one exactly when the dragged id is one of its parts.
        if (q.dragged_dir_id.isEmpty()) return Qt::IgnoreAction;
        // E.g. hovered "/a/b/c" splits to a, b, c; with b dragged, the drop is refused.
        const QStringList parts = q.hovered_long_id.split(u'/', Qt::SkipEmptyParts);
        if (parts.contains(q.dragged_dir_id) || q.hovered_is_dragged_parent)
            return Qt::IgnoreAction;
        return Qt::MoveAction;
    }
    // Data carrying both our item and files is a pack of the list: a move unless Ctrl is held.
    if (q.has_item) return q.keys.testFlag(Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
    return file_drop_action(q.possible, q.keys);
}
