/*
 * Builds the About dialog: the program icon beside the bold version line and the maker line, then
 * an information icon beside two rows of label and link button, with the OK row below. The label
 * and button captions that depend on the language are set only in UpdateTexts. The constructor
 * calls it once, and changeEvent calls it again on every language change.
 */
#include "ui/frame/about_dlg.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/text_table.h"
#include "ui/app/help.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/qt_text.h"

namespace {
constexpr char kMaker[] = "Copyright \u00a9 2026 Kelmarant Kft. All rights reserved.";
constexpr char kWebsite[] = "https://www.kelmarant.example/stickvaulto";
constexpr char kMail[] = "support@kelmarant.example";

// A flat button that looks like a link and opens its target with the desktop (or says what to
// open by hand).
QPushButton* link_button(QWidget* parent, const char* name, const QString& text, const QUrl& url) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setToolTip(url.toString());
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: palette(link); text-decoration: underline;"
                       " border: none; padding: 0px; text-align: left; }"));
    QObject::connect(button, &QPushButton::clicked, [url] { open_link(url); });
    return button;
}

// Top alignment keeps the icon level with the first row of the two rows it spans.
QLabel* icon_label(QWidget* parent, const char* name, const QIcon& icon) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setPixmap(icon.pixmap(32, 32));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}
}  // namespace

QString about_caption() {
    // The name is converted to UTF-16 for text_format, and the filled text is then cut to at most
    // 128 characters.
    const std::u16string name = to_u16(QString::fromLatin1(kProgramName));
    return left_whole(qs(text_format(26290, name.c_str(), nullptr)), 128);
}

QString about_version_line() {
    return QStringLiteral("%1 Version %2")
        .arg(QString::fromLatin1(kProgramName), QString::fromLatin1(kProgramVersion));
}

QUrl CAboutDlg::websiteUrl() {
    return QUrl(QString::fromLatin1(kWebsite));
}

QUrl CAboutDlg::mailUrl() {
    return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kMail));
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    QIcon program = QApplication::windowIcon();
    // Without a window icon set on the application, a standard style icon fills the cell instead.
    if (program.isNull()) program = style()->standardIcon(QStyle::SP_DriveHDIcon);
    QLabel* program_icon = icon_label(this, "26298", program);
    QLabel* contact_icon =
        icon_label(this, "26299", style()->standardIcon(QStyle::SP_MessageBoxInformation));

    version_ = new QLabel(about_version_line(), this);
    version_->setObjectName(QStringLiteral("26291"));
    QFont bold = version_->font();
    bold.setBold(true);
    version_->setFont(bold);
    maker_ = new QLabel(QString::fromUtf8(kMaker), this);
    maker_->setObjectName(QStringLiteral("26292"));
    website_label_ = new QLabel(this);
    website_label_->setObjectName(QStringLiteral("26293"));
    mail_label_ = new QLabel(this);
    mail_label_->setObjectName(QStringLiteral("26294"));
    website_ = link_button(this, "26295", QString::fromLatin1(kWebsite), websiteUrl());
    mail_ = link_button(this, "26296", QString::fromLatin1(kMail), mailUrl());
    const DialogButtons buttons = dialog_buttons(this, false);
    ok_ = buttons.ok;

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    // The program icon spans rows 0–1 and the contact icon spans rows 2–3. Text sits in columns
    // 1–2, and only column 2 stretches, so the links take any spare width.
    grid->addWidget(program_icon, 0, 0, 2, 1);
    grid->addWidget(version_, 0, 1, 1, 2);
    grid->addWidget(maker_, 1, 1, 1, 2);
    grid->addWidget(contact_icon, 2, 0, 2, 1);
    grid->addWidget(website_label_, 2, 1);
    grid->addWidget(website_, 2, 2);
    grid->addWidget(mail_label_, 3, 1);
    grid->addWidget(mail_, 3, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowMinimumHeight(2, 24);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons.row);
    // This must come after ok_ and both labels exist, because UpdateTexts dereferences them.
    UpdateTexts();
    ok_->setFocus();
}

void CAboutDlg::UpdateTexts() {
    setWindowTitle(about_caption());
    website_label_->setText(tx(26293));
    mail_label_->setText(tx(26294));
    ok_->setText(tx(27000));
}

void CAboutDlg::changeEvent(QEvent* event) {
    // The texts are refreshed before the base class handles the event.
    if (event->type() == QEvent::LanguageChange) UpdateTexts();
    QDialog::changeEvent(event);
}
