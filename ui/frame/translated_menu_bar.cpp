/*
 * Keeps each top-level menu's placeholder as a property of its action, so UpdateCaptions can look
 * the caption up again after the title has been replaced by translated text. Hover tips are its
 * own: a mouse move picks the item under the cursor, shows its tip below the item's global
 * rectangle and starts a timer that clears the tip once the cursor leaves that rectangle. Qt's own
 * ToolTip events never reach the base class.
 */
#include "ui/frame/translated_menu_bar.h"

#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

#include "ui/widgets/qt_text.h"
#include "ui/widgets/text_binding.h"

namespace {
// Stored on the menu's action, because the visible title no longer holds the placeholder once
// translated.
constexpr const char* kPlaceholderProperty = "caption_placeholder";
// Poll interval of check_hover while a tip is shown.
constexpr int kHoverCheckMs = 50;
}  // namespace

CTranslatedMenuBar::CTranslatedMenuBar(QWidget* parent) : QMenuBar(parent) {
    setMouseTracking(true);
    hover_timer_.setInterval(kHoverCheckMs);
    connect(&hover_timer_, &QTimer::timeout, this, &CTranslatedMenuBar::check_hover);
}

QMenu* CTranslatedMenuBar::add_placeholder_menu(const QString& placeholder) {
    QMenu* menu = addMenu(placeholder);
    // Stored before the title changes; otherwise the placeholder would be lost for later language
    // changes.
    menu->menuAction()->setProperty(kPlaceholderProperty, placeholder);
    const uint32_t id = text_menu_caption_id(placeholder);
    // Id 0 means no text for the placeholder, so the caption stays the placeholder itself.
    if (id != 0) menu->setTitle(tx(id));
    return menu;
}

void CTranslatedMenuBar::UpdateCaptions() {
    for (QAction* item : actions()) {
        QMenu* menu = item->menu();
        if (menu == nullptr) continue;
        const uint32_t id = text_menu_caption_id(item->property(kPlaceholderProperty).toString());
        if (id != 0) menu->setTitle(tx(id));
        text_relabel_menu(menu);
    }
    // New captions change item widths, so the stored rectangle is stale; the hover is dropped
    // before the bar lays itself out again.
    clear_hover();
    updateGeometry();
    update();
}

void CTranslatedMenuBar::hover(QAction* action) {
    // -1 both for no action and for an action not on this bar.
    const int index = action != nullptr ? static_cast<int>(actions().indexOf(action)) : -1;
    if (index < 0) {
        clear_hover();
        return;
    }
    // Same item again: the tip and timer keep running instead of restarting.
    if (index == hovered_) return;
    QString tip = action->toolTip();
    // Mnemonic marks are dropped, e.g. "&File" becomes "File".
    tip.remove(QLatin1Char('&'));
    // Moving onto an item without a tip also hides the previous item's tip.
    if (tip.isEmpty()) {
        clear_hover();
        return;
    }
    const QRect local = actionGeometry(action);
    hovered_ = index;
    // Global, because check_hover compares it with QCursor::pos.
    hovered_rect_ = QRect(mapToGlobal(local.topLeft()), local.size());
    hover_timer_.start();
    QToolTip::showText(hovered_rect_.bottomLeft(), tip, this, local);
}

void CTranslatedMenuBar::clear_hover() {
    hover_timer_.stop();
    hovered_ = -1;
    hovered_rect_ = QRect();
    QToolTip::hideText();
}

void CTranslatedMenuBar::check_hover() {
    // Any of these cases ends the hover: no item, no rectangle, or the cursor outside it.
    if (hovered_ < 0 || hovered_rect_.isEmpty() || !hovered_rect_.contains(QCursor::pos()))
        clear_hover();
}

void CTranslatedMenuBar::mouseMoveEvent(QMouseEvent* event) {
    QMenuBar::mouseMoveEvent(event);
    hover(actionAt(event->position().toPoint()));
}

void CTranslatedMenuBar::leaveEvent(QEvent* event) {
    QMenuBar::leaveEvent(event);
    // Checked rather than cleared outright, so a cursor still within the item's rectangle keeps
    // the tip.
    check_hover();
}

void CTranslatedMenuBar::hideEvent(QHideEvent* event) {
    // Cleared first so neither the tip nor the timer outlives the visible bar.
    clear_hover();
    QMenuBar::hideEvent(event);
}

bool CTranslatedMenuBar::event(QEvent* event) {
    // Only our own tip window shows; Qt's tool tip of the bar stays silent.
    if (event->type() == QEvent::ToolTip) return true;
    return QMenuBar::event(event);
}
