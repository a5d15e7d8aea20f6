/*
 * Lets the user edit a copy of the tool bar layout that the dialog holds. The tab page reads and
 * changes that layout through a pointer it does not own. Every edit goes into the layout at once,
 * and then OnSelchangeToolbar rebuilds both lists from it. The available list also stays mirrored
 * in available_, so a row number there is also an index into the layout. update_buttons then
 * enables only the actions that fit the selection. The dialog builds the layout from storage or
 * from the default table, hands it to the page, and writes it back only in accept.
 */
#include "ui/frame/customize_dlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/text_table.h"
#include "ui/frame/main_frame_commands.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

// The object name is the numeric id in text form. Turning auto-default off keeps a focused button
// from becoming the dialog's default, so Enter still reaches the dialog's own default button.
QPushButton* make_button(const QString& text, uint32_t id, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    b->setAutoDefault(false);
    return b;
}

// Both lists use this: one hidden-header column of 16 x 16 icons, with a minimum size so that the
// page layout cannot squeeze them.
CFileListCtrl* make_list(uint32_t id, QWidget* parent) {
    auto* list = new CFileListCtrl(parent);
    list->setObjectName(QString::number(id));
    list->setHeaderHidden(true);
    list->setColumnCount(1);
    list->setIconSize(QSize(16, 16));
    list->setMinimumSize(180, 240);
    return list;
}

// Appends one row for a command id and stores the id under Qt::UserRole, so a row carries its
// command as well as its label.
void fill_row(CFileListCtrl* list, int32_t id) {
    auto* item = new QTreeWidgetItem(list);
    if (id == kSeparatorId) {
        item->setText(0, tx(27671));
        // An empty image keeps the separator's text in line with the others.
        static const QIcon blank = [] {
            // Built only once, on the first separator row, and shared by every separator row after
            // it.
            QPixmap p(16, 16);
            p.fill(Qt::transparent);
            return QIcon(p);
        }();
        item->setIcon(0, blank);
    } else {
        // Any other id takes the command's label and icon by the same id.
        item->setText(0, qs(text_label(static_cast<uint32_t>(id))));
        item->setIcon(0, command_icon(static_cast<uint32_t>(id)));
    }
    item->setData(0, Qt::UserRole, id);
}

}  // namespace

// --- CCustomToolbarsTab
// ---------------------------------------------------------------------------

CCustomToolbarsTab::CCustomToolbarsTab(ToolbarLayout* layout, const int32_t* default_table,
                                       std::vector<int32_t> commands, QWidget* parent)
    : CTabPage(parent),
      layout_(layout),
      default_table_(default_table),
      commands_(std::move(commands)) {
    // Every child gets its numeric id as its object name, as in the helpers above.
    setObjectName(QStringLiteral("27651"));
    chooser_ = new QComboBox(this);
    chooser_->setObjectName(QStringLiteral("27652"));
    toolbar_label_ = new QLabel(this);
    available_label_ = new QLabel(this);
    available_label_->setObjectName(QStringLiteral("27653"));
    current_label_ = new QLabel(this);
    current_label_->setObjectName(QStringLiteral("27659"));
    available_list_ = make_list(27654, this);
    current_list_ = make_list(27660, this);
    add_ = make_button(QStringLiteral(">>"), 27655, this);
    remove_ = make_button(QStringLiteral("<<"), 27656, this);
    up_ = make_button(QString(), 27657, this);
    down_ = make_button(QString(), 27658, this);
    new_ = make_button(QString(), 27662, this);
    delete_ = make_button(QString(), 27663, this);
    default_ = make_button(QString(), 27664, this);
    text_mode_ = new QComboBox(this);
    text_mode_->setObjectName(QStringLiteral("27661"));
    // The two entries get their texts in UpdateTexts. Entry 1 stands for a button with text and
    // entry 0 for one without (see update_buttons).
    text_mode_->addItem(QString());
    text_mode_->addItem(QString());

    auto* top = new QHBoxLayout;
    top->addWidget(toolbar_label_);
    top->addWidget(chooser_, 1);
    top->addWidget(new_);
    top->addWidget(delete_);
    top->addWidget(default_);

    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(add_);
    middle->addWidget(remove_);
    middle->addStretch(1);

    auto* side = new QVBoxLayout;
    side->addWidget(up_);
    side->addWidget(down_);
    side->addStretch(1);

    auto* grid = new QGridLayout(this);
    grid->addLayout(top, 0, 0, 1, 4);
    grid->addWidget(available_label_, 1, 0);
    grid->addWidget(current_label_, 1, 2);
    grid->addWidget(available_list_, 2, 0);
    grid->addLayout(middle, 2, 1);
    grid->addWidget(current_list_, 2, 2);
    grid->addLayout(side, 2, 3);
    grid->addWidget(text_mode_, 3, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    // The activated signal comes only from the user's own choices. Because of that,
    // setCurrentIndex in fill_chooser and update_buttons never re-enters these handlers;
    // fill_chooser calls OnSelchangeToolbar itself instead.
    connect(chooser_, &QComboBox::activated, this, [this] { OnSelchangeToolbar(); });
    connect(add_, &QPushButton::clicked, this, &CCustomToolbarsTab::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &CCustomToolbarsTab::OnRemove);
    connect(up_, &QPushButton::clicked, this, &CCustomToolbarsTab::OnUp);
    connect(down_, &QPushButton::clicked, this, &CCustomToolbarsTab::OnDown);
    connect(new_, &QPushButton::clicked, this, &CCustomToolbarsTab::OnNewToolbar);
    connect(delete_, &QPushButton::clicked, this, &CCustomToolbarsTab::OnDeleteToolbar);
    connect(default_, &QPushButton::clicked, this, &CCustomToolbarsTab::OnDefault);
    connect(text_mode_, &QComboBox::activated, this, [this] { OnSelchangeTextMode(); });
    // A change of selection in either list only re-enables buttons; it never changes the layout.
    connect(available_list_, &QTreeWidget::itemSelectionChanged, this,
            &CCustomToolbarsTab::update_buttons);
    connect(current_list_, &QTreeWidget::itemSelectionChanged, this,
            &CCustomToolbarsTab::update_buttons);

    // The chooser is still empty here, so UpdateTexts sees chosen -1 and skips rebuilding the
    // lists. fill_chooser(0) then fills everything and shows the first tool bar.
    UpdateTexts();
    fill_chooser(0);
    add_->setFocus();
}

void CCustomToolbarsTab::UpdateTexts() {
    toolbar_label_->setText(tx(27651));
    available_label_->setText(tx(27653));
    current_label_->setText(tx(27659));
    up_->setText(tx(27657));
    down_->setText(tx(27658));
    delete_->setText(tx(27663));
    new_->setText(tx(27662));
    default_->setText(tx(27664));
    text_mode_->setItemText(0, tx(27665));
    text_mode_->setItemText(1, tx(27667));
    // The chosen index is read before any re-texting. The rows must be rebuilt to pick up their
    // new labels, and that rebuild loses the selection, so the selected row is saved first and
    // restored after.
    const int chosen = chosen_toolbar();
    for (int i = 0; i < chooser_->count(); ++i)
        chooser_->setItemText(i, qs(text_label(27680 + static_cast<uint32_t>(i))));
    if (chosen >= 0) {
        const int row = current_row();
        OnSelchangeToolbar();
        if (row >= 0) select_current(row);
    }
}

int CCustomToolbarsTab::chosen_toolbar() const {
    return chooser_->currentIndex();
}

int CCustomToolbarsTab::current_row() const {
    const QModelIndex i = current_list_->currentIndex();
    // Gives -1 unless there is both a selection and a valid current index. A current index that is
    // left over after the selection was cleared therefore does not count.
    return current_list_->selectionModel()->hasSelection() && i.isValid() ? i.row() : -1;
}

int CCustomToolbarsTab::available_row() const {
    const QModelIndex i = available_list_->currentIndex();
    return available_list_->selectionModel()->hasSelection() && i.isValid() ? i.row() : -1;
}

// A row out of range returns without doing anything; this covers -1, as when OnAdd leaves the list
// empty. The focus moves to the list so that the up and down buttons can be pressed again and
// again.
void CCustomToolbarsTab::select_current(int row) {
    QTreeWidgetItem* item = current_list_->topLevelItem(row);
    if (item == nullptr) return;
    current_list_->setCurrentItem(item);
    item->setSelected(true);
    current_list_->setFocus();
}

void CCustomToolbarsTab::fill_chooser(int chosen) {
    chooser_->clear();
    // No more than kMaxToolbars entries are shown, even if the layout holds more tool bars.
    const size_t n = std::min(layout_->toolbars.size(), ToolbarLayout::kMaxToolbars);
    for (size_t i = 0; i < n; ++i)
        chooser_->addItem(qs(text_label(27680 + static_cast<uint32_t>(i))));
    // If the wanted index no longer exists, for instance after a delete or a reset to the
    // defaults, the first tool bar is chosen instead.
    chooser_->setCurrentIndex(chosen >= 0 && chosen < chooser_->count() ? chosen : 0);
    OnSelchangeToolbar();
}

// Clears both lists and available_ together, so a row in the available list can never point at a
// stale command.
void CCustomToolbarsTab::OnSelchangeToolbar() {
    available_list_->clear();
    current_list_->clear();
    available_.clear();
    const int t = chosen_toolbar();
    if (t >= 0 && static_cast<size_t>(t) < layout_->toolbars.size()) {
        for (const ToolbarButton& b : layout_->toolbars[static_cast<size_t>(t)])
            fill_row(current_list_, b.cmd_id);
        // The available commands are recomputed from commands_ for this tool bar each time, and
        // are kept in the order layout_->available returns.
        available_ = layout_->available(static_cast<size_t>(t), commands_);
        for (int32_t id : available_) fill_row(available_list_, id);
    }
    update_buttons();
}

// Each enable test runs only on the current selection and the layout, and it must hold before the
// matching handler is called.
void CCustomToolbarsTab::update_buttons() {
    const int t = chosen_toolbar();
    const int row = current_row();
    const int rows = current_list_->topLevelItemCount();
    add_->setEnabled(t >= 0 && available_row() >= 0);
    remove_->setEnabled(row >= 0);
    up_->setEnabled(row > 0);
    down_->setEnabled(row >= 0 && row + 1 < rows);
    bool separator = true;
    bool has_text = false;
    if (row >= 0 && t >= 0) {
        // This relies on the current list mirroring the chosen tool bar row for row, which
        // OnSelchangeToolbar builds.
        const ToolbarButton& b =
            layout_->toolbars[static_cast<size_t>(t)][static_cast<size_t>(row)];
        separator = b.cmd_id == kSeparatorId;
        has_text = b.has_text;
    }
    text_mode_->setEnabled(row >= 0 && !separator);
    // Index -1 blanks the chooser whenever no button is selected or a separator is selected.
    text_mode_->setCurrentIndex(row >= 0 && !separator ? (has_text ? 1 : 0) : -1);
    // The first tool bar (index 0) can never be deleted from here.
    delete_->setEnabled(t > 0 && chooser_->count() > 0);
    new_->setEnabled(layout_->toolbars.size() < ToolbarLayout::kMaxToolbars);
}

void CCustomToolbarsTab::OnAdd() {
    const int t = chosen_toolbar();
    const int r = available_row();
    if (t < 0 || r < 0 || static_cast<size_t>(r) >= available_.size()) return;
    // An add that the layout refuses leaves both lists as they are.
    if (!layout_->add(static_cast<size_t>(t), available_[static_cast<size_t>(r)])) return;
    OnSelchangeToolbar();
    // The rebuilt list is reselected at its last row.
    select_current(current_list_->topLevelItemCount() - 1);
}

void CCustomToolbarsTab::OnRemove() {
    const int t = chosen_toolbar();
    const int r = current_row();
    if (t < 0 || r < 0) return;
    if (!layout_->remove(static_cast<size_t>(t), static_cast<size_t>(r))) return;
    OnSelchangeToolbar();
}

void CCustomToolbarsTab::OnUp() {
    const int t = chosen_toolbar();
    const int r = current_row();
    // The row can only be above 0 while the button is enabled, but the layout's own false return
    // is still honoured. After a move from row r the selection follows the button to r - 1.
    if (t < 0 || r < 0 || !layout_->move_up(static_cast<size_t>(t), static_cast<size_t>(r))) return;
    OnSelchangeToolbar();
    select_current(r - 1);
}

void CCustomToolbarsTab::OnDown() {
    const int t = chosen_toolbar();
    const int r = current_row();
    if (t < 0 || r < 0 || !layout_->move_down(static_cast<size_t>(t), static_cast<size_t>(r)))
        return;
    OnSelchangeToolbar();
    select_current(r + 1);
}

void CCustomToolbarsTab::OnNewToolbar() {
    if (!layout_->add_toolbar()) return;
    // Shows the tool bar that add_toolbar added at the end of the layout.
    fill_chooser(static_cast<int>(layout_->toolbars.size()) - 1);
}

void CCustomToolbarsTab::OnDeleteToolbar() {
    // Deleting resets the chooser to the first tool bar.
    if (!layout_->remove_toolbar(static_cast<size_t>(std::max(chosen_toolbar(), 0)))) return;
    fill_chooser(0);
}

void CCustomToolbarsTab::OnDefault() {
    const int chosen = chosen_toolbar();
    *layout_ = ToolbarLayout::from_table(default_table_);
    fill_chooser(chosen);
}

void CCustomToolbarsTab::OnSelchangeTextMode() {
    const int t = chosen_toolbar();
    if (t < 0) return;
    const int r = std::max(current_row(), 0);
    // Index 1 means a button with text, which matches the mapping that update_buttons uses.
    layout_->set_has_text(static_cast<size_t>(t), static_cast<size_t>(r),
                          text_mode_->currentIndex() == 1);
}

// --- CCustomizeDlg
// --------------------------------------------------------------------------------

std::vector<int32_t> CCustomizeDlg::toolbar_commands() {
    // Keeps the order of MainFrameCommands and drops each command that has no icon.
    std::vector<int32_t> out;
    for (uint32_t id : MainFrameCommands)
        if (command_has_icon(id)) out.push_back(static_cast<int32_t>(id));
    return out;
}

CCustomizeDlg::CCustomizeDlg(QWidget* parent, const int32_t* default_table)
    : CTabDlg(parent), layout_(ToolbarLayout::load_or_default(default_table)) {
    setObjectName(QStringLiteral("27670"));
    // The page gets a pointer to this dialog's own layout_, so it must not outlive the dialog. It
    // is parented to the tab control.
    page_ = new CCustomToolbarsTab(&layout_, default_table, toolbar_commands(), tabControl());
    AddPage(page_, 27651);
    ShowPage(page_);
    CCustomizeDlg::UpdateTexts();
}

// First choice is the add button. If that is disabled, it walks the focus chain from the page
// until the chain ends or comes back to the page, and takes the first visible, enabled descendant
// that accepts tab focus.
void CCustomToolbarsTab::focus_start() {
    if (add_->isEnabled()) {
        add_->setFocus(Qt::TabFocusReason);
        return;
    }
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) != 0) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void CCustomizeDlg::showEvent(QShowEvent* event) {
    // Runs after the base show, so the page's focus is set after the focus the tab bar takes.
    CTabDlg::showEvent(event);
    page_->focus_start();
}

void CCustomizeDlg::UpdateTexts() {
    CTabDlg::UpdateTexts();
    setWindowTitle(tx(27670));
}

void CCustomizeDlg::accept() {
    // A failed write is not reported: the tool bars are rebuilt from what is stored.
    layout_.save();
    QDialog::accept();
}
