/*
 * Lets the user pick the default compression method in one in-memory settings document, which the
 * dialog owns and the tab edits through a pointer. The dialog reads the document when it is built
 * and gives its address to CCompressionTab. The tab selects the stored index through
 * compression_choice and writes the current index back with compression_store when OnLeave runs.
 * accept calls OnLeave before write_document, so the saved document already holds the choice.
 */
#include "ui/frame/settings_dlg.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "client/program_settings.h"
#include "ui/widgets/qt_text.h"

namespace {
// The read and the write use this one path, so both reach the same element.
constexpr char kMethodPath[] = "Settings/compress/default_compress_method";
}  // namespace

int compression_choice(xml* settings) {
    int32_t value = 0;
    if (settings->get_int(0, kMethodPath, &value) != 0) return 0;
    // A value the list cannot show (a hand-edited file, or the -1 of an empty choice) opens
    // on the first entry rather than on an empty list.
    return value >= 0 && value < kCompressionChoices ? value : 0;
}

int compression_store(xml* settings, int index) {
    return settings->set_int(0, kMethodPath, index);
}

CCompressionTab::CCompressionTab(xml* settings, QWidget* parent)
    : CTabPage(parent), settings_(settings) {
    setObjectName(QStringLiteral("27501"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("27502"));
    list_ = new QComboBox(this);
    list_->setObjectName(QStringLiteral("27503"));
    label_->setBuddy(list_);
    for (int i = 0; i < kCompressionChoices; ++i) list_->addItem(QString());
    // The index is set while the entries are still blank; UpdateTexts only renames them, so the
    // selection stays.
    list_->setCurrentIndex(compression_choice(settings_));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(list_);
    layout->addStretch(1);
    // This fills the label and the blank entries. Entry i gets the text kCompressionTexts[i], so a
    // list index and its stored value stay the same number.
    CCompressionTab::UpdateTexts();
}

int CCompressionTab::OnLeave() {
    return compression_store(settings_, list_->currentIndex());
}

void CCompressionTab::UpdateTexts() {
    label_->setText(tx(27502));
    for (int i = 0; i < kCompressionChoices; ++i) list_->setItemText(i, tx(kCompressionTexts[i]));
}

CSettingsDlg::CSettingsDlg(QWidget* parent) : CTabDlg(parent) {
    setObjectName(QStringLiteral("CSettingsDlg"));
    if (ProgramSettings::read_document("Settings", &settings_, "Settings") != 0)
        (void)settings_.create(nullptr, "Settings");  // only memory can fail; defaults then
    setMinimumWidth(340);
    page_ = new CCompressionTab(&settings_, this);
    AddPage(page_, 27501);
    ShowPage(page_);
    CSettingsDlg::UpdateTexts();
    page_->list()->setFocus();
}

void CSettingsDlg::UpdateTexts() {
    setWindowTitle(tx(27510));
    CTabDlg::UpdateTexts();
}

void CSettingsDlg::accept() {
    // The index is stored first because the document written on the next line must already hold
    // it.
    page_->OnLeave();
    ProgramSettings::write_document("Settings", &settings_);
    CTabDlg::accept();
}
