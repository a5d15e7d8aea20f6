// CTranslatedMenuBar: the menu bar of the main window and of the pack details dialog. Its
// top-level captions are placeholders of the menu resources ("?File", "?View" ...) kept with
// each menu, shown as texts of the text table in the interface language; the item under the
// mouse shows its tip beside it.
#pragma once

#include <QMenuBar>
#include <QPointer>
#include <QRect>
#include <QTimer>

class QMenu;

class CTranslatedMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit CTranslatedMenuBar(QWidget* parent = nullptr);

    // A top-level menu whose caption is the given placeholder.
    QMenu* add_placeholder_menu(const QString& placeholder);
    // Gives every top-level caption its text and relabels the nested popups (text_relabel_menu).
    void UpdateCaptions();

    // The hovered item (-1: none) and its rectangle in global coordinates; for tests.
    int hovered_item() const { return hovered_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void hover(QAction* action);
    void clear_hover();
    void check_hover();

    int hovered_ = -1;
    QRect hovered_rect_;
    QTimer hover_timer_;
};
