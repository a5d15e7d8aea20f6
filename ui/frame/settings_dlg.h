// The Settings dialog of the Options menu: one tab, Compression, that edits the default
// compression method kept in the "Settings" document of Settings.dat. The new-pack dialog and
// the commands that pack without it take their first choice from the same value.
#pragma once

#include <cstdint>

#include "foundation/xml.h"
#include "ui/widgets/tab_dlg.h"

class QComboBox;
class QLabel;

// The entries of the compression list, in order: the index is the stored value.
constexpr uint32_t kCompressionTexts[] = {27601, 27602, 27604};
constexpr int kCompressionChoices = 3;

// The list index the Settings document asks for: the integer at
// "Settings/compress/default_compress_method", 0 when it cannot be read or names no entry.
int compression_choice(xml* settings);
// Writes the list index (-1 when nothing is chosen) to "Settings/compress/default_compress_method".
int compression_store(xml* settings, int index);

class CCompressionTab : public CTabPage {
    Q_OBJECT
public:
    // settings: the dialog's document, not owned.
    CCompressionTab(xml* settings, QWidget* parent = nullptr);

    int OnLeave() override;
    int OnEnter() override { return 0; }
    void UpdateTexts() override;

    QComboBox* list() const { return list_; }

private:
    xml* settings_;
    QLabel* label_;
    QComboBox* list_;
};

class CSettingsDlg : public CTabDlg {
    Q_OBJECT
public:
    // Reads the "Settings" value; when that fails the dialog starts from an empty document.
    explicit CSettingsDlg(QWidget* parent = nullptr);

    CCompressionTab* page() const { return page_; }
    void UpdateTexts() override;

    // OK: the page stores its choice and the document is written back; a failed write is not
    // reported and the dialog still closes with OK.
    void accept() override;

private:
    xml settings_;
    CCompressionTab* page_;
};
