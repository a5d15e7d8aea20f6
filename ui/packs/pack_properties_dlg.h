// The properties dialog of the selected pack: a tab dialog titled with the pack's title whose one
// page shows when and by whom the pack was made, how many files it holds, their total size, the
// size of the stored pack and the compression rate. It changes nothing: OK and Cancel both only
// close it.
#pragma once

#include <QString>

#include <cstdint>

#include "foundation/time_helpers.h"
#include "foundation/xml.h"
#include "ui/widgets/tab_dlg.h"

class QLabel;
class QLineEdit;
class QWidget;

// Reads the selected pack's rights record and runs the dialog on it. 0 when it ran.
int run_pack_properties(QWidget* main_window);

// What the page shows, read from the data manager's selected pack.
struct PackProperties {
    FILETIME created_on = {};  // zero: unknown
    QString owner_login_name;  // of the user whose id is the pack's created_by, when listed
    QString owner_name;
    uint32_t file_count = 0;
    uint64_t files_size = 0;  // the members' sizes together, in bytes
    uint64_t pack_size = 0;   // the stored pack file, in bytes
    uint32_t compress = 1;    // the CompressType; 0 is stored without compression
};

// Reads the properties of DataMan's selected pack (open) and of its maker in the current
// vault's user list. Values it cannot read stay at their defaults.
PackProperties read_pack_properties();

// The creation time in local time, the user's short date and time; empty for a zero time.
QString pack_created_text(FILETIME created_on);
// "login (name)"; empty unless both are known.
QString pack_owner_text(const QString& login_name, const QString& name);
// A byte count with the user's digit grouping.
QString pack_size_text(uint64_t bytes);
// The pack's size as a percentage of its members' size, one decimal ("45.0"); empty when the
// pack is stored without compression or its members hold no bytes at all.
QString pack_rate_text(uint64_t pack_size, uint64_t files_size, uint32_t compress);

class CPackPropertiesTab : public CTabPage {
    Q_OBJECT
public:
    CPackPropertiesTab(bool is_pack, QWidget* parent = nullptr);

    bool is_pack() const { return is_pack_; }
    int OnLeave() override { return 0; }
    int OnEnter() override { return 0; }
    void UpdateTexts() override;

    // Fills the fields (the dialog does it at set-up from the selected pack).
    void Show(const PackProperties& properties);

    // The value fields, in the order of the rows: date, owner, file count, total size, pack
    // size, rate.
    QLineEdit* field(int row) const { return fields_[row]; }
    QLabel* label(int row) const { return labels_[row]; }

    static constexpr int kRows = 6;
    static constexpr int kRateRow = 5;

private:
    bool is_pack_;
    QLabel* labels_[kRows];
    QLineEdit* fields_[kRows];
    QLabel* units_[3];  // total size, pack size, rate
};

class CPackRightsDlg : public CTabDlg {
    Q_OBJECT
public:
    // Copies the caller's pack_right document and shows first the page of that index (0 when
    // there is no such page).
    CPackRightsDlg(QWidget* owner, xml* pack_right, int first_page = 0);

    CPackPropertiesTab* page() const { return page_; }
    bool is_pack() const { return is_pack_; }
    void UpdateTexts() override;

    void accept() override;
    void reject() override;

private:
    xml rights_;
    bool is_pack_ = false;
    QString title_;  // pack_right/title, for the caption in every language
    CPackPropertiesTab* page_;
};
