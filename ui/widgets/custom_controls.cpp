/*
 * Implements the header's controls. CCaptionLabel keeps its full text and elides it at paint time,
 * recomputing the tooltip on each set and resize so it appears only when the text is cut.
 * CAlnumEdit checks every text change through textChanged, reports refused keystrokes through a
 * signal and swaps the echo mode while Ctrl is held; CPasswordEdit widens only the allowed set,
 * through the virtual allowed. The remaining classes fix sizes and styles in their constructors.
 */
#include "ui/widgets/custom_controls.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

#include "ui/frame/theme.h"

// --- CCaptionLabel -------------------------------------------------------------------------------

CCaptionLabel::CCaptionLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

namespace {
// Room between the text and each end of the caption.
constexpr int kCaptionMargin = 6;
}  // namespace

void CCaptionLabel::SetText(const QString& text) {
    // Example: a 200-character text keeps its first 127; the tooltip is worked out before the
    // repaint.
    text_ = text.left(kMaxLength);
    update_tooltip();
    update();
}

QString CCaptionLabel::shown_text() const {
    // The width left between the two 6-pixel margins, clamped at 0 so a very narrow caption never
    // passes a negative width.
    return fontMetrics().elidedText(text_, Qt::ElideRight,
                                    std::max(0, width() - 2 * kCaptionMargin));
}

void CCaptionLabel::update_tooltip() {
    // An empty string clears the tooltip, so it shows only while the text is cut.
    setToolTip(shown_text() != text_ ? text_ : QString());
}

void CCaptionLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A change of width can change where the text is cut.
    update_tooltip();
}

QSize CCaptionLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // 12 is the two caption margins; 8 pixels of vertical room.
    return QSize(fm.horizontalAdvance(text_) + 12, fm.height() + 8);
}

void CCaptionLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    const CColorizedTheme2005* theme = CColorizedTheme2005::installed();
    const QColor light = theme != nullptr ? theme->gradient_light() : palette().light().color();
    const QColor dark = theme != nullptr ? theme->gradient_dark() : palette().mid().color();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A vertical gradient from the theme's light colour at the top to its dark colour at the
    // bottom, or the palette's light and mid colours when no theme is installed.
    if (screen != nullptr && screen->depth() <= 8) {
        // Too few colours for a gradient.
        painter.fillRect(r, palette().button());
    } else {
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        gradient.setColorAt(0, light);
        gradient.setColorAt(1, dark);
        painter.fillRect(r, gradient);
    }
    painter.setPen(palette().windowText().color());
    painter.drawText(r.adjusted(kCaptionMargin, 0, -kCaptionMargin, 0),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown_text());
}

// --- CAlnumEdit and CPasswordEdit
// -----------------------------------------------------------------

CAlnumEdit::CAlnumEdit(QWidget* parent) : QLineEdit(parent) {
    // Any text change, typed, pasted or set by code, runs check_last; its own setText runs it
    // again on the shorter text.
    connect(this, &QLineEdit::textChanged, this, &CAlnumEdit::check_last);
}

bool CAlnumEdit::allowed(QChar c) const {
    const char16_t u = c.unicode();
    // ASCII only: accented and other non-ASCII letters are not allowed.
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

void CAlnumEdit::check_last() {
    const QString t = text();
    if (t.isEmpty()) return;
    // Only the end of the first 16 characters is examined, so a pasted text loses at most its
    // last character.
    const qsizetype n = std::min<qsizetype>(t.size(), 16);
    if (allowed(t.at(n - 1))) return;
    QString kept = t;
    kept.remove(t.size() - 1, 1);
    // The cursor is pulled into the shorter text, e.g. from 5 to 4 when a 5-character text loses
    // one.
    const int cursor = std::min(cursorPosition(), static_cast<int>(kept.size()));
    setText(kept);
    setCursorPosition(cursor);
}

void CAlnumEdit::show_clear(bool clear) {
    if (clear == shown_clear_) return;
    // Clear text is shown only for an edit in Password mode; shown_clear_ stays false otherwise,
    // so the release of Ctrl does not switch a Normal edit into Password.
    if (clear && echoMode() != QLineEdit::Password) return;
    shown_clear_ = clear;
    setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
}

void CAlnumEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control && !event->isAutoRepeat()) show_clear(true);
    const QString before = text();
    QLineEdit::keyPressEvent(event);
    // A printable key that left the text as it was met a character the edit does not take;
    // whoever shows the edit says so rather than let it vanish.
    QString typed;
    for (QChar c : event->text())
        if (c.unicode() >= 32 && c.unicode() != 127 && !allowed(c)) typed += c;
    // Example: typing "#" into "ab" leaves "ab", so refused("#") is emitted; control characters
    // and DEL are never reported.
    if (!typed.isEmpty() && text() == before) emit refused(typed);
}

void CAlnumEdit::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control && !event->isAutoRepeat()) show_clear(false);
    QLineEdit::keyReleaseEvent(event);
}

void CAlnumEdit::focusOutEvent(QFocusEvent* event) {
    // Ctrl released elsewhere never reaches us: the password must not stay in clear.
    show_clear(false);
    QLineEdit::focusOutEvent(event);
}

CPasswordEdit::CPasswordEdit(QWidget* parent) : CAlnumEdit(parent) {}

bool CPasswordEdit::allowed(QChar c) const {
    // Any code from 32 up, DEL and non-ASCII characters included.
    return c.unicode() >= 32;
}

// --- CLabelEdit ----------------------------------------------------------------------------------

CLabelEdit::CLabelEdit(QWidget* parent) : QLineEdit(parent) {}

bool CLabelEdit::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() == Qt::ControlModifier;
        if ((ctrl &&
             (key->key() == Qt::Key_C || key->key() == Qt::Key_V || key->key() == Qt::Key_X)) ||
            (key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_Delete)) {
            // Accepting the override makes Qt hand these keys to the edit as key presses instead
            // of firing window shortcuts on them; only plain Ctrl (no Shift) and bare Delete
            // qualify.
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CLabelEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return and Enter never reach QLineEdit, so returnPressed is not emitted for them.
            emit editEnded(false);
            return;
        case Qt::Key_Escape:
            emit editEnded(true);
            return;
        default:
            QLineEdit::keyPressEvent(event);
    }
}

// --- CMainSplitter, CStatusProgressCtrl, CFileListStatusBar --------------------------------------

CMainSplitter::CMainSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(7);
    setContentsMargins(4, 3, 4, 0);
    setChildrenCollapsible(false);
}

CStatusProgressCtrl::CStatusProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setFixedWidth(100);
    setMaximumHeight(14);
}

CFileListStatusBar::CFileListStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
}

void CFileListStatusBar::contextMenuEvent(QContextMenuEvent* event) {
    // Accepting the event stops it, so no context menu opens and none reaches the parent.
    event->accept();
}

// --- CMainToolBar --------------------------------------------------------------------------------

CMainToolBar::CMainToolBar(int index, QWidget* parent) : QToolBar(parent), index_(index) {
    // Example: index 2 gives "27682"; QMainWindow's saveState and restoreState identify tool bars
    // by this name.
    setObjectName(QString::number(27680 + index));
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void CMainToolBar::add_command(QAction* action, bool with_text) {
    addAction(action);
    // The style set on the button overrides the bar's icon-only default for this one command.
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
        button->setToolButtonStyle(with_text ? Qt::ToolButtonTextBesideIcon
                                             : Qt::ToolButtonIconOnly);
}

bool CMainToolBar::shows_text(QAction* action) const {
    auto* button = qobject_cast<QToolButton*>(widgetForAction(action));
    return button != nullptr && button->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
}
