// The language dialog: the two interface languages with their flags; OK with another language
// switches the process-wide language and relabels every open window.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>

class QListWidget;
class QPushButton;

// One row of the language list: the language's own name and its flag (-1: none).
struct LanguageRow {
    QString name;
    int image;
};

// The rows in language order, from the names of text 26000 (each cut to 31 characters): flag 0
// for "English", 1 for "Magyar" (either case), none for any other name.
QList<LanguageRow> language_rows();
// The flag pictures, 22 x 16 pixels, in image order.
QPixmap language_flag(int image);

// The choice of the dialog's OK: false (nothing happens) when row is the current language or no
// language; otherwise sets the language, relabels every open window (text_relabel_all_windows)
// and answers true.
bool language_choose(int row);

class CLanguageDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLanguageDlg(QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QPushButton* okButton() const { return ok_; }
    void UpdateTexts();

    // OK with the current language closes as cancelled, so callers do not relabel.
    void accept() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    QListWidget* list_;
    QPushButton* ok_;
};
