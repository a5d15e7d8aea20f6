// The pack properties dialog on a pack stored through the real server from an installed store,
// and the texts of its figures.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/string_helpers.h"
#include "helpers/data_man_session.h"
#include "ui/packs/pack_properties_dlg.h"
#include "ui/ui_test_support.h"

namespace {

// A count with "." between groups of three digits, as the test's number format asks.
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ".");
    return digits;
}

class PropertiesDialog : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        saved_format_ = string_number_format();
        NumberFormat format;
        strcpy(format.thousands_sep, ".");
        strcpy(format.decimal_sep, ",");
        format.grouping = 3;
        string_set_number_format(format);
    }
    void TearDown() override {
        string_set_number_format(saved_format_);
        DataManSession::TearDown();
    }
    NumberFormat saved_format_;
    PrivateSettings settings_;
};

TEST_F(PropertiesDialog, ShowsWhenAndByWhomThePackWasMadeAndItsSizes) {
    ASSERT_EQ(sign_in("anna"), 0);
    ASSERT_EQ(DataMan::set_cur_dir_id(""), 0);
    ASSERT_EQ(DataMan::open_cur_dir(), 0);
    const std::string content(12345, 'q');
    const std::u16string pack = make_pack("Notes of 2026", content, "notes.txt");
    const uint64_t stored = std::filesystem::file_size(N(pack.c_str()));
    ASSERT_EQ(DataMan::new_pack(pack.c_str(), u"", nullptr), 0);
    ASSERT_EQ(DataMan::select_pack_by_index(0), 0);
    ASSERT_EQ(DataMan::open_sel_pack(), 0);

    xml rights;
    ASSERT_EQ(DataMan::get_pack_right(&rights), 0);
    CPackRightsDlg dialog(nullptr, &rights, 0);
    EXPECT_TRUE(dialog.is_pack());
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Properties 'Notes of 2026'");
    ASSERT_EQ(dialog.tabControl()->count(), 1);
    EXPECT_EQ(dialog.tabControl()->tabText(0).toStdString(), "Properties");
    CPackPropertiesTab* page = dialog.page();
    const auto field = [page](int row) { return page->field(row)->text().toStdString(); };

    // Made just now, in the local time, written as the pack list writes its dates: in the
    // interface language's short forms.
    FILETIME created = 0;
    ASSERT_EQ(DataMan::get_sel_pack_created_on(&created), 0);
    FILETIME local = created;
    time_to_local(&local);
    TimeParts p{};
    time_to_parts(local, &p);
    const QDateTime when(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute));
    EXPECT_EQ(field(0), QLocale(QLocale::English, QLocale::UnitedStates)
                            .toString(when, QLocale::ShortFormat)
                            .toStdString());
    text_set_language(kLanguageHungarian);
    EXPECT_EQ(pack_created_text(created).toStdString(),
              QLocale(QLocale::Hungarian, QLocale::Hungary)
                  .toString(when, QLocale::ShortFormat)
                  .toStdString());
    text_set_language(kLanguageEnglish);
    EXPECT_EQ(field(1), "anna (Kovacs Anna)");
    EXPECT_EQ(field(2), "1");
    EXPECT_EQ(field(3), "12.345");
    EXPECT_EQ(field(4), grouped(stored));
    char rate[32];
    snprintf(rate, sizeof rate, "%.1f", static_cast<double>(stored) * 100.0 / 12345.0);
    *strchr(rate, '.') = ',';  // the test's decimal mark
    EXPECT_EQ(field(5), rate);
    EXPECT_TRUE(page->field(5)->isEnabled());
    for (int row = 0; row < CPackPropertiesTab::kRows; ++row)
        EXPECT_TRUE(page->field(row)->isReadOnly());
    EXPECT_EQ(page->label(3)->text().toStdString(), "Total size of files");

    // OK changes nothing and sends nothing more.
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(PropertiesDialog, FiguresOfThePage) {
    EXPECT_EQ(pack_rate_text(450, 1000, 1).toStdString(), "45,0");
    EXPECT_EQ(pack_rate_text(1500, 1000, 2).toStdString(), "150,0");
    // Beyond 32 bits.
    EXPECT_EQ(pack_rate_text(5000000000ull, 2500000000ull, 1).toStdString(), "200,0");
    // Stored as it is, or members without a byte: no rate.
    EXPECT_EQ(pack_rate_text(450, 1000, 0).toStdString(), "");
    EXPECT_EQ(pack_rate_text(120, 0, 1).toStdString(), "");
    EXPECT_EQ(pack_size_text(5000000000ull).toStdString(), "5.000.000.000");
    EXPECT_EQ(pack_owner_text("anna", "").toStdString(), "");
    EXPECT_EQ(pack_owner_text("", "Kovacs Anna").toStdString(), "");
    EXPECT_EQ(pack_created_text(0).toStdString(), "");

    // A pack stored without compression: the rate row is disabled and empty.
    CPackPropertiesTab page(true);
    PackProperties stored;
    stored.file_count = 2;
    stored.files_size = 1000;
    stored.pack_size = 1100;
    stored.compress = 0;
    page.Show(stored);
    EXPECT_FALSE(page.field(5)->isEnabled());
    EXPECT_FALSE(page.label(5)->isEnabled());
    EXPECT_EQ(page.field(5)->text().toStdString(), "");
    EXPECT_EQ(page.field(3)->text().toStdString(), "1.000");
    // The units are the table's, in either language.
    text_set_language(kLanguageHungarian);
    page.UpdateTexts();
    EXPECT_EQ(page.findChild<QLabel*>("27294")->text().toStdString(), "%");
    EXPECT_EQ(page.findChild<QLabel*>("27295")->text().toStdString(), "B");
    EXPECT_EQ(page.label(0)->text().toStdString(), "Létrehozás dátuma");
    text_set_language(kLanguageEnglish);
}

}  // namespace

#include "helpers/qt_gtest_main.h"
