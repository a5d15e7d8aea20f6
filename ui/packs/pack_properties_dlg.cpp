#include "ui/packs/pack_properties_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "client/data_man.h"
#include "foundation/hooks.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

namespace {

// Labels and value fields of the page, in row order.
constexpr uint32_t kLabelIds[CPackPropertiesTab::kRows] = {27276, 27277, 27278,
                                                           27279, 27280, 27281};
constexpr uint32_t kFieldIds[CPackPropertiesTab::kRows] = {27282, 27283, 27284,
                                                           27285, 27286, 27287};
// Unit statics beside the total size, the pack size and the rate.
constexpr uint32_t kUnitIds[3] = {27295, 27296, 27294};
constexpr int kUnitRows[3] = {3, 4, 5};

// Longest texts the page reads: a user id, a login name, a user name.
constexpr size_t kUserIdSize = 17;
constexpr size_t kLoginSize = 17;
constexpr size_t kUserNameSize = 41;

QString utf8_text(xml* doc, const char* path, size_t limit) {
    char buffer[256] = {};
    if (doc->get_text(0, path, buffer, sizeof buffer) != 0) return {};
    return QString::fromUtf8(buffer).left(static_cast<qsizetype>(limit - 1));
}

}  // namespace

QString pack_created_text(FILETIME created_on) {
    return local_date_time(created_on);
}

QString pack_owner_text(const QString& login_name, const QString& name) {
    if (login_name.isEmpty() || name.isEmpty()) return {};
    return login_name + QStringLiteral(" (") + name + QLatin1Char(')');
}

QString pack_size_text(uint64_t bytes) {
    char text[48] = {};
    // Beyond what a signed count holds nothing real lies; show the largest rather than a sign.
    const int64_t value =
        bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
    string_locale_int64(value, text, sizeof text);
    return QString::fromUtf8(text);
}

QString pack_rate_text(uint64_t pack_size, uint64_t files_size, uint32_t compress) {
    // Members without a byte give no finite rate: the field stays empty, as for a stored pack.
    if (compress == 0 || files_size == 0) return {};
    const double rate = static_cast<double>(pack_size) * 100.0 / static_cast<double>(files_size);
    // The decimal mark of the interface language, as every number the interface shows.
    return QString::asprintf("%.1f", rate)
        .replace(QLatin1Char('.'), QString::fromUtf8(string_number_format().decimal_sep));
}

PackProperties read_pack_properties() {
    PackProperties p;
    if (DataMan::get_sel_pack_created_on(&p.created_on) != 0) p.created_on = 0;
    if (DataMan::get_sel_pack_file_count(&p.file_count) != 0) p.file_count = 0;
    if (DataMan::get_sel_pack_files_size(&p.files_size) != 0) p.files_size = 0;
    if (DataMan::get_sel_pack_size(&p.pack_size) != 0) p.pack_size = 0;
    if (DataMan::get_sel_pack_compress(&p.compress) != 0) p.compress = 1;

    char16_t created_by[kUserIdSize] = {};
    xml users;
    if (DataMan::get_sel_pack_created_by(created_by, kUserIdSize) == 0 && created_by[0] != 0 &&
        DataMan::get_cur_vaulto_user_list(&users) == 0 &&
        users.find(0, "user_list/user", "user_id", qs(created_by).toUtf8().constData()) == 0) {
        p.owner_login_name = utf8_text(&users, "user_list/user/user_login_name", kLoginSize);
        p.owner_name = utf8_text(&users, "user_list/user/user_name", kUserNameSize);
    }
    return p;
}

CPackPropertiesTab::CPackPropertiesTab(bool is_pack, QWidget* parent)
    : CTabPage(parent), is_pack_(is_pack) {
    setObjectName(QStringLiteral("27275"));
    auto* made = new QGroupBox(this);
    auto* content = new QGroupBox(this);
    content->setObjectName(QStringLiteral("27297"));
    auto* made_grid = new QGridLayout(made);
    auto* content_grid = new QGridLayout(content);
    for (int row = 0; row < kRows; ++row) {
        labels_[row] = new QLabel(this);
        labels_[row]->setObjectName(QString::number(kLabelIds[row]));
        fields_[row] = new QLineEdit(this);
        fields_[row]->setObjectName(QString::number(kFieldIds[row]));
        fields_[row]->setReadOnly(true);
        // The numbers line up on the right.
        if (row >= 2) fields_[row]->setAlignment(Qt::AlignRight);
        labels_[row]->setBuddy(fields_[row]);
        QGridLayout* grid = row < 2 ? made_grid : content_grid;
        const int at = row < 2 ? row : row - 2;
        grid->addWidget(labels_[row], at, 0);
        grid->addWidget(fields_[row], at, 1);
    }
    for (int u = 0; u < 3; ++u) {
        units_[u] = new QLabel(this);
        units_[u]->setObjectName(QString::number(kUnitIds[u]));
        content_grid->addWidget(units_[u], kUnitRows[u] - 2, 2);
    }
    made_grid->setColumnStretch(1, 1);
    content_grid->setColumnStretch(1, 1);
    // The upper rows have no unit; keep their fields as wide as the lower ones.
    made_grid->setColumnMinimumWidth(2, 16);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(made);
    layout->addWidget(content);
    layout->addStretch(1);
    CPackPropertiesTab::UpdateTexts();
}

void CPackPropertiesTab::UpdateTexts() {
    for (int row = 0; row < kRows; ++row) labels_[row]->setText(tx(kLabelIds[row]));
    for (int u = 0; u < 3; ++u) units_[u]->setText(qs(text_format(kUnitIds[u], nullptr, nullptr)));
    // The two groups share one label width so their fields start in one line, in each language.
    int widest = 0;
    for (QLabel* label : labels_) widest = std::max(widest, label->sizeHint().width());
    for (QLabel* label : {labels_[0], labels_[2]})
        if (auto* grid = qobject_cast<QGridLayout*>(label->parentWidget()->layout()))
            grid->setColumnMinimumWidth(0, widest);
}

void CPackPropertiesTab::Show(const PackProperties& p) {
    fields_[0]->setText(pack_created_text(p.created_on));
    fields_[1]->setText(pack_owner_text(p.owner_login_name, p.owner_name));
    fields_[2]->setText(pack_size_text(p.file_count));
    fields_[3]->setText(pack_size_text(p.files_size));
    fields_[4]->setText(pack_size_text(p.pack_size));
    fields_[kRateRow]->setText(pack_rate_text(p.pack_size, p.files_size, p.compress));
    // A pack stored as it is has no rate to show.
    const bool compressed = p.compress != 0;
    labels_[kRateRow]->setEnabled(compressed);
    fields_[kRateRow]->setEnabled(compressed);
    units_[2]->setEnabled(compressed);
}

CPackRightsDlg::CPackRightsDlg(QWidget* owner, xml* pack_right, int first_page) : CTabDlg(owner) {
    setObjectName(QStringLiteral("26600"));
    // The dialog only shows the caller's document: the copy fails only for memory, and a field
    // it lacks shows empty (a folder when no type is given).
    (void)rights_.create(nullptr, "pack_right");
    if (pack_right != nullptr)
        (void)rights_.copy_from(0, "pack_right", pack_right, 0, "pack_right");
    char type[21] = {};
    (void)rights_.get_text(0, "pack_right/type", type, sizeof type);
    is_pack_ = std::string_view(type) == "pack";
    char16_t title[DataMan::kTitleMax + 1] = {};
    (void)rights_.get_wtext(0, "pack_right/title", title, DataMan::kTitleMax + 1);
    title_ = qs(title);
    page_ = new CPackPropertiesTab(is_pack_, this);
    AddPage(page_, 27275);
    {
        WaitCursor wait;
        page_->Show(read_pack_properties());
    }
    // An index beyond the tabs shows the first page; the one page is both.
    ShowPage(first_page >= 0 && first_page < tabControl()->count()
                 ? static_cast<CTabPage*>(tabControl()->widget(first_page))
                 : page_);
    setMinimumWidth(380);
    CPackRightsDlg::UpdateTexts();
}

void CPackRightsDlg::UpdateTexts() {
    setWindowTitle(qs(text_format(27260, to_u16(title_).c_str(), nullptr)));
    CTabDlg::UpdateTexts();
}

void CPackRightsDlg::accept() {
    rights_.clear();
    CTabDlg::accept();
}

void CPackRightsDlg::reject() {
    rights_.clear();
    CTabDlg::reject();
}

int run_pack_properties(QWidget* main_window) {
    xml pack_right;
    // A failed request has shown its own box.
    if (DataMan::get_pack_right(&pack_right) != 0) return 1;
    CPackRightsDlg dialog(main_window, &pack_right, 0);
    dialog.exec();
    return 0;
}
