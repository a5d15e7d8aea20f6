// The rules the directory tree follows while something is dragged over it, kept apart from the
// widgets so that they can be driven with a clock of our own: when a resting mouse near an edge
// scrolls the tree, when a resting mouse over a collapsed folder opens it, and which drop effect
// the hovered folder offers. The rule for files dropped from outside is here too, as the pack
// list follows the same one.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include <cstdint>
#include <functional>

class DragHoverTimers {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    static constexpr int kEdge = 20;  // pixels from an edge that scroll
    static constexpr int64_t kScrollWait = 500;
    static constexpr int64_t kExpandWait = 1000;

    enum class Scroll { None, LineDown, LineUp, LineRight, LineLeft };

    // Without a clock the steady clock is used.
    explicit DragHoverTimers(Clock clock = {});

    // One drag-over call at the screen point over the tree window's rectangle (screen
    // coordinates): the line to scroll now, if any. The wait runs while the mouse rests near an
    // edge; moving the mouse only moves the remembered point.
    Scroll scroll_step(QPoint screen_point, QRect tree_rect);
    // One drag-over call at the point (tree coordinates) over an item: true when the item should
    // be expanded now. An expanded item starts no wait.
    bool expand_step(QPoint tree_point, bool item_expanded);

private:
    int64_t now() const;

    Clock clock_;
    QPoint last_screen_;
    QPoint last_tree_;
    bool scroll_running_ = false;
    int64_t scroll_start_ = 0;
    bool expand_running_ = false;
    int64_t expand_start_ = 0;
};

// What is dragged over a folder of the tree and where.
struct TreeDropQuery {
    bool has_item = false;    // the data carries our own item format
    bool has_files = false;   // the data carries a file list
    QString dragged_dir_id;   // the folder this tree is dragging (with has_item, no files)
    QString hovered_long_id;  // the hovered folder's long id ("" for the root)
    bool hovered_is_dragged_parent = false;
    Qt::KeyboardModifiers keys;  // held while dragging
    // What the source allows.
    Qt::DropActions possible = Qt::CopyAction | Qt::MoveAction;
};

// How files dropped from outside are taken, on the list and on the tree alike. They are moved
// (packed, then deleted by us) only when the user asked for it by holding Shift at the drop and
// the source allows a move; otherwise they are copied, whatever the source proposes, so a file
// manager's default never deletes the user's files. (A source that offers nothing but a move is
// still answered with a move by the window system, which reports only actions the source
// offered; its files stay all the same, as only we would delete them.)
Qt::DropAction file_drop_action(Qt::DropActions possible, Qt::KeyboardModifiers keys);

// The effect offered over the hovered folder: a folder of the tree moves, never into itself, its
// own subtree or the parent it is already in; a pack of the list moves (copies with Ctrl); files
// from the desktop by file_drop_action. Data of neither kind: none.
Qt::DropAction tree_drop_effect(const TreeDropQuery& query);
