// The program's own refinements of standard controls: the themed caption label, the filtered
// edit fields that show their password while Ctrl is held, the in-place label editor, the main
// window's splitter, the status-bar progress bar, the pack details dialog's status bar and the
// main window's tool bars.
#pragma once

#include <QLineEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QString>
#include <QToolBar>
#include <QWidget>

// A caption over a view, painted with the colour theme's gradient. Holds at most 127
// characters; a text wider than the caption ends in "…" and shows whole as the tooltip.
class CCaptionLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 127;
    explicit CCaptionLabel(QWidget* parent = nullptr);
    // Stores at most 127 characters and repaints.
    void SetText(const QString& text);
    QString text() const { return text_; }
    // The text as the caption's width lets it show: whole, or cut at a character and ended
    // with "…".
    QString shown_text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_tooltip();
    QString text_;
};

// An edit field that accepts only ASCII letters and digits at the end of its text (a character
// typed or pasted last that is not one is taken away again). A password field (echo mode
// Password) shows its text in clear while Ctrl is held.
class CAlnumEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CAlnumEdit(QWidget* parent = nullptr);

signals:
    // Typed characters the edit did not take (not allowed anywhere in its text).
    void refused(const QString& typed);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // True when the character may stand last in the text.
    virtual bool allowed(QChar c) const;

private:
    void check_last();
    void show_clear(bool clear);

    bool shown_clear_ = false;
};

// The password edit of the password-file dialog: like CAlnumEdit, but only control characters
// are taken away.
class CPasswordEdit : public CAlnumEdit {
    Q_OBJECT
public:
    explicit CPasswordEdit(QWidget* parent = nullptr);

protected:
    bool allowed(QChar c) const override;
};

// The in-place editor of tree and list labels: Ctrl+C, Ctrl+V, Ctrl+X and Del act on the edit,
// never on the window's pack commands; Enter ends the edit, Esc cancels it.
class CLabelEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CLabelEdit(QWidget* parent = nullptr);

signals:
    // Enter (cancelled false) or Esc (cancelled true).
    void editEnded(bool cancelled);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The main window's splitter: two panes side by side with a 7-pixel gap and a narrow margin.
class CMainSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit CMainSplitter(QWidget* parent = nullptr);
};

// The progress bar in the main window's status bar: 0..100, no text, 100 pixels wide.
class CStatusProgressCtrl : public QProgressBar {
    Q_OBJECT
public:
    explicit CStatusProgressCtrl(QWidget* parent = nullptr);
};

// The pack details dialog's status bar: no sizing grip and no context menu.
class CFileListStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit CFileListStatusBar(QWidget* parent = nullptr);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// One of the main window's customisable tool bars (object name 27680 + its index).
class CMainToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit CMainToolBar(int index, QWidget* parent = nullptr);
    int index() const { return index_; }
    // Appends the command's button; with text the button shows its label beside the image.
    void add_command(QAction* action, bool with_text);
    // The button style of the command's button (for tests): true when it shows text.
    bool shows_text(QAction* action) const;

private:
    int index_;
};
