// The program's dialogs with tabs: CTabDlg is a dialog holding a tab control above its OK and
// Cancel buttons, and CTabPage a page placed into it. Each tab dialog adds its own pages and
// decides when to show them; a page stores its values on leaving and shows them on entering.
#pragma once

#include <QDialog>
#include <QWidget>

class QPushButton;
class QTabWidget;

// One page of a tab dialog. Its background is the window colour, like the body of a tab, on
// every colour scheme. Enter and Esc pressed anywhere in it reach the dialog's OK and Cancel,
// because the page leaves those keys to its parent.
class CTabPage : public QWidget {
    Q_OBJECT
public:
    explicit CTabPage(QWidget* parent = nullptr);

    // Stores the page's values; 0 or an error.
    virtual int OnLeave() = 0;
    // Shows the stored values; 0 or an error.
    virtual int OnEnter() = 0;
    // Sets the page's texts from the text table again (after a language change). Running it
    // twice gives the same result.
    virtual void UpdateTexts() {}
};

class CTabDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTabDlg(QWidget* parent = nullptr);

    // Brings the page to the front of the tab control and calls its OnEnter, answering what
    // that answers; 0 when the page is null or not one of this dialog's tabs.
    int ShowPage(CTabPage* page);
    // Calls the page's OnLeave and hides it; nothing for a null page or one that is not ours.
    void HidePage(CTabPage* page);

    // Adds a page under a tab labelled with the text of text_id (kept for relabelling).
    void AddPage(CTabPage* page, uint32_t text_id);

    QTabWidget* tabControl() const { return tabs_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // The OK and Cancel texts, the tab labels and every page's texts in the current language.
    virtual void UpdateTexts();

protected:
    void changeEvent(QEvent* event) override;

private:
    bool owns(CTabPage* page) const;

    QTabWidget* tabs_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
