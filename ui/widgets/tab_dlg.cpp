#include "ui/widgets/tab_dlg.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/qt_text.h"

CTabPage::CTabPage(QWidget* parent) : QWidget(parent) {
    // A page looks like the white body of its tab whatever the desktop's colours are.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    setPalette(p);
}

CTabDlg::CTabDlg(QWidget* parent) : QDialog(parent) {
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("26601"));
    const DialogButtons buttons = dialog_buttons(this, true);
    ok_ = buttons.ok;
    cancel_ = buttons.cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(buttons.row);
    CTabDlg::UpdateTexts();
}

bool CTabDlg::owns(CTabPage* page) const {
    return page != nullptr && tabs_->indexOf(page) >= 0;
}

int CTabDlg::ShowPage(CTabPage* page) {
    if (!owns(page)) return 0;
    tabs_->setCurrentWidget(page);
    page->show();
    page->raise();
    return page->OnEnter();
}

void CTabDlg::HidePage(CTabPage* page) {
    if (!owns(page)) return;
    page->OnLeave();
    page->hide();
}

void CTabDlg::AddPage(CTabPage* page, uint32_t text_id) {
    const int index = tabs_->addTab(page, tx(text_id));
    // The tab keeps its text id so a language change can find its label again.
    tabs_->tabBar()->setTabData(index, text_id);
}

void CTabDlg::UpdateTexts() {
    ok_->setText(tx(27000));
    cancel_->setText(tx(27001));
    for (int i = 0; i < tabs_->count(); ++i) {
        tabs_->setTabText(i, tx(tabs_->tabBar()->tabData(i).toUInt()));
        if (auto* page = qobject_cast<CTabPage*>(tabs_->widget(i))) page->UpdateTexts();
    }
}

void CTabDlg::changeEvent(QEvent* event) {
    // Qt hands the event on to the children as well; the dialog relabels its pages itself, so
    // each is relabelled once per change either way (UpdateTexts is idempotent).
    if (event->type() == QEvent::LanguageChange) UpdateTexts();
    QDialog::changeEvent(event);
}
