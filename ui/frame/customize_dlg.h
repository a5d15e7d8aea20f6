// The tool bar customisation dialog (command 27018): one "Toolbars" page where the user picks a
// tool bar and adds, removes and reorders its buttons, chooses text beside an image, adds and
// deletes tool bars and goes back to the default layout. Every change goes into the dialog's
// own layout; OK stores it in the settings value "Customize", Cancel drops it.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/frame/toolbar_layout.h"
#include "ui/widgets/tab_dlg.h"

class QComboBox;
class QLabel;
class QPushButton;
class CFileListCtrl;

class CCustomToolbarsTab : public CTabPage {
    Q_OBJECT
public:
    // layout: the dialog's (not owned); commands: the commands that may go on a tool bar, in
    // the order they are offered.
    CCustomToolbarsTab(ToolbarLayout* layout, const int32_t* default_table,
                       std::vector<int32_t> commands, QWidget* parent = nullptr);

    void OnSelchangeToolbar();
    void OnAdd();
    void OnRemove();
    void OnUp();
    void OnDown();
    void OnNewToolbar();
    void OnDeleteToolbar();
    void OnDefault();
    void OnSelchangeTextMode();
    // Changes go straight into the dialog's layout: nothing to store or show on switching.
    int OnLeave() override { return 0; }
    int OnEnter() override { return 0; }
    // Sets the texts of the labels, choosers and lists in the interface language.
    void UpdateTexts() override;

    int chosen_toolbar() const;
    // Gives the focus to the add button, or to the page's first control while nothing can be
    // added.
    void focus_start();

private:
    void fill_chooser(int chosen);
    void update_buttons();
    void select_current(int row);
    int current_row() const;
    int available_row() const;

    ToolbarLayout* layout_;
    const int32_t* default_table_;
    std::vector<int32_t> commands_;
    std::vector<int32_t> available_;  // the rows of the available list

    QComboBox* chooser_;
    QLabel* available_label_;
    QLabel* current_label_;
    QLabel* toolbar_label_;
    CFileListCtrl* available_list_;
    CFileListCtrl* current_list_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* up_;
    QPushButton* down_;
    QPushButton* new_;
    QPushButton* delete_;
    QPushButton* default_;
    QComboBox* text_mode_;
};

class CCustomizeDlg : public CTabDlg {
    Q_OBJECT
public:
    // Reads the stored layout, or takes the default table's when none can be read.
    CCustomizeDlg(QWidget* parent, const int32_t* default_table = DefaultToolbarLayout);

    const ToolbarLayout& layout() const { return layout_; }
    CCustomToolbarsTab* page() const { return page_; }

    // Stores the layout in the settings and closes with OK.
    void accept() override;

    // The commands offered on the tool bars: the main window's commands that have an icon.
    static std::vector<int32_t> toolbar_commands();

    void UpdateTexts() override;

protected:
    // The tab bar takes the focus when the dialog opens; the page's start control gets it.
    void showEvent(QShowEvent* event) override;

private:
    ToolbarLayout layout_;
    CCustomToolbarsTab* page_;
};
