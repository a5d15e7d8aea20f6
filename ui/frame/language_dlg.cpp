/*
 * Lists the interface languages by their own names, draws flag pictures for two of them, and
 * switches the language only when the user picks a different one. language_rows and language_flag
 * feed the list. accept passes the chosen row to language_choose, which changes the language,
 * relabels every window and decides whether the dialog closes as accepted or as cancelled.
 */
#include "ui/frame/language_dlg.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/text_table.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/qt_text.h"
#include "ui/widgets/text_binding.h"

QList<LanguageRow> language_rows() {
    QList<LanguageRow> rows;
    const TextEntry* names = text_language_names();
    // With no name table the list is empty.
    if (names == nullptr) return rows;
    for (uint32_t i = 0; i < kLanguageCount; ++i) {
        // Row i is language i, which lets the dialog select the current language by its index.
        const QString name = QString::fromUtf8(names->text[i]).left(31);
        int image = -1;
        if (name.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0)
            image = 0;
        else if (name.compare(QLatin1String("Magyar"), Qt::CaseInsensitive) == 0)
            image = 1;
        rows.append({name, image});
    }
    return rows;
}

QPixmap language_flag(int image) {
    constexpr int w = 22, h = 16;
    QPixmap flag(w, h);
    flag.fill(Qt::white);
    QPainter p(&flag);
    // Any image other than 0 or 1 stays white; only the grey border is drawn on it.
    if (image == 0) {
        // A simplified Union Flag: blue field, white and red saltires, white and red cross.
        p.fillRect(0, 0, w, h, QColor(1, 33, 105));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(0, 0, w, h);
        p.drawLine(0, h, w, 0);
        p.setPen(QPen(QColor(200, 16, 46), 1));
        p.drawLine(0, 0, w, h);
        p.drawLine(0, h, w, 0);
        // The cross is drawn without antialiasing so that its edges stay sharp. On 22 x 16 pixels
        // the white bars cover x 8 to 13 and y 5 to 10, and the red bars x 9 to 12 and y 6 to 9,
        // centred on top of the white.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(w / 2 - 3, 0, 6, h, Qt::white);
        p.fillRect(0, h / 2 - 3, w, 6, Qt::white);
        p.fillRect(w / 2 - 2, 0, 4, h, QColor(200, 16, 46));
        p.fillRect(0, h / 2 - 2, w, 4, QColor(200, 16, 46));
    } else if (image == 1) {
        // Red, white and green.
        p.fillRect(0, 0, w, 5, QColor(205, 42, 62));
        p.fillRect(0, 5, w, 6, Qt::white);
        p.fillRect(0, 11, w, 5, QColor(67, 111, 77));
    }
    p.setPen(QColor(128, 128, 128));
    // The rectangle is drawn at w - 1 and h - 1, so the one-pixel border stays inside the picture.
    p.drawRect(0, 0, w - 1, h - 1);
    return flag;
}

bool language_choose(int row) {
    // Out-of-range rows, including -1 for no selection, give false, and so does the language
    // already in use; nothing changes in either case.
    if (row < 0 || row >= static_cast<int>(kLanguageCount) ||
        static_cast<uint32_t>(row) == text_language())
        return false;
    text_set_language(static_cast<uint32_t>(row));
    text_relabel_all_windows();
    return true;
}

CLanguageDlg::CLanguageDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CLanguageDlg"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("26223"));
    list_->setIconSize(QSize(22, 16));
    list_->setMinimumWidth(300);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const LanguageRow& row : language_rows()) {
        auto* item = new QListWidgetItem(row.name, list_);
        if (row.image >= 0) item->setIcon(QIcon(language_flag(row.image)));
    }
    // Selects the language in use, which relies on the rows being in language order.
    list_->setCurrentRow(static_cast<int>(text_language()));
    // Short list: no more room than the rows need.
    list_->setFixedHeight(list_->sizeHintForRow(0) * list_->count() + 2 * list_->frameWidth() + 4);
    // A double-click goes through accept, so it follows the same rules as OK.
    connect(list_, &QListWidget::itemDoubleClicked, this, &CLanguageDlg::accept);

    const DialogButtons buttons = dialog_buttons(this, false);
    ok_ = buttons.ok;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons.row);
    UpdateTexts();
    ok_->setFocus();
}

void CLanguageDlg::UpdateTexts() {
    setWindowTitle(tx(26222));
    ok_->setText(tx(26237));
}

void CLanguageDlg::accept() {
    // Rejecting when nothing changed makes exec return Rejected, so a caller that relabels only on
    // Accepted does no needless work.
    if (language_choose(list_->currentRow()))
        QDialog::accept();
    else
        QDialog::reject();
}

void CLanguageDlg::changeEvent(QEvent* event) {
    // A LanguageChange event re-texts the title and the OK button before the base class handles
    // the event.
    if (event->type() == QEvent::LanguageChange) UpdateTexts();
    QDialog::changeEvent(event);
}
