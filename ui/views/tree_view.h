// CeVaultoTreeView: the left pane of the main window. The vault's folders as a tree under one
// root item that stands for the vault's top level and bears the user's login name; the selected
// item is the data manager's current folder, and selecting one refills the pack list. Makes and
// renames folders in place, shows the folder commands as its context menu and a usage line under
// the tree. The open folders and the current one are kept in the setting `TreeViewState`, and a
// rebuild after a catalog change keeps them.
#pragma once

#include <QHash>
#include <QString>
#include <QVector>
#include <QWidget>

#include "foundation/xml.h"
#include "ui/views/tree_drag_rules.h"

class CCaptionLabel;
class CeVaultoListView;
class CMainFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class CeVaultoTreeView : public QWidget {
    Q_OBJECT
public:
    // Item data: the folder's id (empty for the root) and its long id ("" for the root).
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kLongIdRole = Qt::UserRole + 1;

    explicit CeVaultoTreeView(CMainFrame* frame, QWidget* parent = nullptr);
    // Keeps the open folders and the current one in `TreeViewState`.
    ~CeVaultoTreeView() override;

    // The list this tree refills when the current folder changes.
    void set_list_view(CeVaultoListView* list) { list_ = list; }

    // Rebuilds the tree from the catalog, restores the open folders and the current one (which
    // refills the list) and the usage line.
    void Refresh();
    // The usage line only (after a language change).
    void RefreshStatus() { UpdateStatus(); }
    // Makes a folder in the current one and starts editing its name: 0, or the data manager's
    // failure.
    int NewDirectory();
    // Starts editing the current folder's name; the editor, or null for the root.
    QLineEdit* BeginRename();
    // Makes the folder current (empty: the root); false when the tree has no such folder.
    bool SelectDirectory(const QString& dir_id);

    void Build();
    void RestoreState();
    void SaveState();
    void UpdateStatus();
    // The context menu of the folder commands (the caller owns it).
    QMenu* CreateContextMenu();

    QTreeWidget* tree() const { return tree_; }
    CCaptionLabel* caption() const { return caption_; }
    QLabel* status_line() const { return status_; }
    QTreeWidgetItem* root_item() const { return root_; }
    // The folder's item (empty: the root), null when there is none.
    QTreeWidgetItem* item_of(const QString& dir_id) const;
    static QString dir_id_of(const QTreeWidgetItem* item);
    static QString long_id_of(const QTreeWidgetItem* item);
    // The waits of a drag resting over the tree; one for the whole run.
    DragHoverTimers& drag_timers() { return drag_timers_; }

protected:
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnSelChanged();
    void OnEndLabelEdit(const QString& text);
    static void sort_children(QTreeWidgetItem* item);

    CMainFrame* frame_;
    CeVaultoListView* list_ = nullptr;
    CCaptionLabel* caption_;
    QTreeWidget* tree_;
    QLabel* status_;
    QTreeWidgetItem* root_ = nullptr;
    // The folders' items in catalog order, and by id.
    QVector<QTreeWidgetItem*> nodes_;
    QHash<QString, QTreeWidgetItem*> items_;
    xml state_;
    // Set while the items are rebuilt or reselected, so that passing selections do not reach
    // the data manager.
    bool building_ = false;
    DragHoverTimers drag_timers_;
};
