// The About dialog of the Help menu: the program's name and version, its maker, and links to
// the maker's website and e-mail address.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QLabel;
class QPushButton;

// The program's name and version as the About dialog shows them.
constexpr char kProgramName[] = "stickVaulto";
constexpr char kProgramVersion[] = "1.0.2";

// The caption: text 26290 filled with the program name, at most 128 characters.
QString about_caption();
// "<name> Version <version>".
QString about_version_line();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // Where the two link buttons lead.
    static QUrl websiteUrl();
    static QUrl mailUrl();

    void UpdateTexts();

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* version_;
    QLabel* maker_;
    QLabel* website_label_;
    QLabel* mail_label_;
    QPushButton* website_;
    QPushButton* mail_;
    QPushButton* ok_;
};
