// The search dialog on a vault served by the real server from an installed store: hits by title
// and by member name in both interface languages, go-to of each kind of hit, and the dialog's
// life beside the main window.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "helpers/data_man_session.h"
#include "ui/frame/main_frame.h"
#include "ui/ui_test_support.h"
#include "ui/views/search_dlg.h"
#include "ui/widgets/file_list_ctrl.h"

namespace {

// A description with a title and members (name, size).
std::string info(const std::string& title, std::initializer_list<const char*> members) {
    std::string text = "<pack_info><title>" + title + "</title><compress>1</compress>";
    for (const char* m : members)
        text += std::string("<file><name>") + m +
                "</name><size>7</size><datetime>2026-01-02T03:04:05Z</datetime></file>";
    return text + "</pack_info>";
}

class Search : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        const std::string adok = info("Adók 2025", {});
        const std::string szamlak =
            info("Számlák", {"Levelek/ŐSZI levél.txt", "Levelek\\jelentés.doc", "report.TXT"});
        const std::string holiday = info("Holiday report", {"Photos/Beach.jpg"});
        const std::string single = info("Single", {"report-single.txt"});
        const std::string other = info("Other", {"Levelek/x.txt", "Levelek/LEVELEK.txt"});
        std::string catalog = catalog_text({{"F1", "/", "folder", adok.c_str()},
                                            {"P1", "/F1", "pack", szamlak.c_str(), "300"},
                                            {"P2", "/", "pack", holiday.c_str(), "400"},
                                            {"P3", "/", "pack", single.c_str(), "500"},
                                            {"P4", "/", "pack", other.c_str(), "600"}});
        // P3 is a single-file pack: searched by its title only.
        const std::string p3 = "<pack_id>P3</pack_id><pack_type>pack</pack_type>";
        catalog.replace(catalog.find(p3), p3.size(), p3 + "<pack_subtype>file</pack_subtype>");
        seed_store({{"stickVaulto-00.vto", catalog}});
        ASSERT_EQ(sign_in("anna"), 0);
        boxes();
    }
    void TearDown() override {
        text_set_language(kLanguageEnglish);
        DataManSession::TearDown();
    }

    // The dialog with a go_to and member display that only record what they are asked.
    std::unique_ptr<CSearchDlg> dialog() {
        auto dlg = std::make_unique<CSearchDlg>(
            nullptr,
            [this](const QString& dir, const QString& pack) {
                went_.push_back((dir + "|" + pack).toStdString());
                return go_to_answer_;
            },
            [this](QWidget*, const QString& folder, const QString& file) {
                shown_.push_back((folder + "|" + file).toStdString());
            });
        dlg->setAttribute(Qt::WA_DeleteOnClose, false);
        return dlg;
    }
    // Types the text, sets Match case and starts the search; the rows as
    // "dir|pack|file path|file name".
    static std::vector<std::string> search(CSearchDlg* dlg, const QString& what, bool match_case) {
        dlg->text_edit()->setText(what);
        dlg->match_case_box()->setChecked(match_case);
        EXPECT_TRUE(dlg->start_button()->isEnabled());
        dlg->start_button()->click();
        std::vector<std::string> rows;
        for (const SearchHit& h : dlg->results())
            rows.push_back((h.pack_dir_id + "|" + h.pack_id + "|" + h.file_path + "|" + h.file_name)
                               .toStdString());
        EXPECT_EQ(static_cast<int>(rows.size()), dlg->results_list()->topLevelItemCount());
        return rows;
    }
    static void select_row(CSearchDlg* dlg, int row) {
        dlg->results_list()->clearSelection();
        dlg->results_list()->topLevelItem(row)->setSelected(true);
    }

    std::vector<std::string> went_, shown_;
    bool go_to_answer_ = true;
    PrivateSettings settings_;
};

using Rows = std::vector<std::string>;

TEST_F(Search, FindsTitlesAndMemberNamesIgnoringCaseInBothInterfaceLanguages) {
    struct Case {
        const char* what;
        bool match_case;
        Rows rows;
    };
    const Case cases[] = {
        // A pack title and a member name in other cases; the single-file pack's member is
        // never searched.
        {"REPORT", false, {"F1|P1||report.TXT", "|P2||"}},
        {"REPORT", true, {}},
        {"report", true, {"F1|P1||report.TXT", "|P2||"}},
        {"Report", true, {}},
        // Hungarian accented capitals and small letters find each other.
        {"ADÓK", false, {"F1|||"}},
        {"számlák", false, {"F1|P1||"}},
        {"SZÁMLÁK", false, {"F1|P1||"}},
        {"őszi", false, {"F1|P1|Levelek|ŐSZI levél.txt"}},
        {"JELENTÉS", false, {"F1|P1|Levelek|jelentés.doc"}},
        {"Jelentés", true, {}},
        // A member folder is listed once for the first pack that has it, also when a later
        // member of another pack is named like it.
        {"levelek", false, {"F1|P1|Levelek|", "|P4|Levelek|LEVELEK.txt"}},
        {"Single", false, {"|P3||"}},
        {"single.txt", false, {}},
    };
    for (uint32_t language : {kLanguageEnglish, kLanguageHungarian}) {
        text_set_language(language);
        auto dlg = dialog();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (c.match_case ? " (match case) " : " ") +
                         std::to_string(language));
            EXPECT_EQ(search(dlg.get(), QString::fromUtf8(c.what), c.match_case), c.rows);
            // Nothing found: the user is told so, in the interface language.
            const Rows told = boxes();
            if (c.rows.empty()) {
                ASSERT_EQ(told.size(), 1u);
                EXPECT_EQ(told[0], N(text_get(27472)));
            } else {
                EXPECT_TRUE(told.empty());
            }
        }
    }
    // The first column names the entry with the titles on its way.
    auto dlg = dialog();
    search(dlg.get(), "levél", false);
    EXPECT_EQ(dlg->results_list()->topLevelItem(0)->text(0).toStdString(),
              "anna/Adók 2025/Számlák");
    EXPECT_EQ(dlg->results_list()->topLevelItem(0)->text(1).toStdString(), "Számlák");
}

TEST_F(Search, RowsComeInTheOrderOfTheirNames) {
    // The catalog holds Holiday report, Single and Other in this order; the rows go by the
    // titles on their way, then the member's folder and name.
    text_set_language(kLanguageHungarian);
    auto dlg = dialog();
    const Rows rows = {"F1|P1||report.TXT",
                       "F1|P1|Levelek|",
                       "F1|P1|Levelek|jelentés.doc",
                       "F1|P1|Levelek|ŐSZI levél.txt",
                       "|P2||",
                       "|P2|Photos|Beach.jpg",
                       "|P4||",
                       "|P4|Levelek|LEVELEK.txt",
                       "|P3||"};
    EXPECT_EQ(search(dlg.get(), "e", false), rows);
    // The list shows the rows in that order, so Go to takes the row the user sees.
    EXPECT_EQ(dlg->results_list()->topLevelItem(4)->text(1).toStdString(), "Holiday report");
}

TEST_F(Search, ButtonsFollowTheTextAndTheSelection) {
    auto dlg = dialog();
    EXPECT_FALSE(dlg->start_button()->isEnabled());
    EXPECT_FALSE(dlg->go_to_button()->isEnabled());
    dlg->text_edit()->setText("r");
    EXPECT_TRUE(dlg->start_button()->isEnabled());
    dlg->text_edit()->clear();
    EXPECT_FALSE(dlg->start_button()->isEnabled());
    search(dlg.get(), "report", false);
    EXPECT_FALSE(dlg->go_to_button()->isEnabled());
    select_row(dlg.get(), 1);
    EXPECT_TRUE(dlg->go_to_button()->isEnabled());
    // A new search starts from an empty list.
    search(dlg.get(), "Beach", false);
    EXPECT_FALSE(dlg->go_to_button()->isEnabled());
}

TEST_F(Search, GoToSelectsTheHitAndOpensThePackOnAMember) {
    struct Case {
        const char* what;
        Rows went;   // dir|pack handed to the views
        Rows shown;  // folder|file of the pack details
    };
    const Case cases[] = {
        // A member file: its pack in its folder, then the pack's details on the file.
        {"őszi", {"F1|P1"}, {"Levelek|ŐSZI levél.txt"}},
        // A member folder: the details open on the folder with no file chosen.
        {"levelek", {"F1|P1"}, {"Levelek|"}},
        // A pack title selects the pack and opens nothing; a directory selects it alone.
        {"holiday", {"|P2"}, {}},
        {"adók", {"F1|"}, {}},
    };
    auto dlg = dialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        went_.clear();
        shown_.clear();
        search(dlg.get(), QString::fromUtf8(c.what), false);
        select_row(dlg.get(), 0);
        dlg->go_to_button()->click();
        EXPECT_EQ(went_, c.went);
        EXPECT_EQ(shown_, c.shown);
    }

    // Several rows selected: the first one counts. A double-click selects its row, then goes.
    went_.clear();
    search(dlg.get(), "x", false);
    const int last = dlg->results_list()->topLevelItemCount() - 1;
    select_row(dlg.get(), last);
    dlg->results_list()->topLevelItem(0)->setSelected(true);
    dlg->go_to_button()->click();
    select_row(dlg.get(), last);
    emit dlg->results_list()->itemDoubleClicked(dlg->results_list()->topLevelItem(last), 0);
    EXPECT_EQ(went_, (Rows{"F1|P1", "|P4"}));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Search, GoToAHitThatHasGoneSaysSo) {
    auto dlg = dialog();
    search(dlg.get(), "számlák", false);
    // The views no longer find the pack.
    go_to_answer_ = false;
    select_row(dlg.get(), 0);
    dlg->go_to_button()->click();
    EXPECT_EQ(boxes(), Rows{N(text_get(11442))});
    EXPECT_TRUE(shown_.empty());

    // The directory has left the catalog since the search: nothing is selected.
    went_.clear();
    go_to_answer_ = true;
    deliver({{"vaulto_catalog",
              catalog_text({{"P2", "/", "pack", info("Holiday report", {}).c_str(), "400"}})}});
    dlg->go_to_button()->click();
    EXPECT_EQ(boxes(), Rows{N(text_get(11441))});
    EXPECT_TRUE(went_.empty());
}

TEST_F(Search, FindShowsOneDialogThatIsGoneWhenClosedAndRelabelsWithTheLanguage) {
    CMainFrame frame;
    int calls = 0;
    const SearchGoTo go_to = [&calls](const QString&, const QString&) { return ++calls > 0; };
    show_search_dialog(&frame, go_to);
    QPointer<CSearchDlg> first = qobject_cast<CSearchDlg*>(frame.search_dialog.data());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    show_search_dialog(&frame, go_to);
    EXPECT_EQ(frame.search_dialog.data(), first.data());

    first->text_edit()->setText("report");
    first->start_button()->click();
    EXPECT_GT(first->results_list()->topLevelItemCount(), 0);
    frame.SetLanguage(kLanguageHungarian);
    EXPECT_EQ(first->windowTitle().toStdString(), "Keresés");
    EXPECT_EQ(first->go_to_button()->text().toStdString(), "Ugrás");
    EXPECT_EQ(first->results_list()->headerItem()->text(3).toStdString(), "A fájl neve");

    // Esc closes it; the frame forgets it and the next Find shows a new, empty one.
    first->reject();
    EXPECT_EQ(frame.search_dialog.data(), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    show_search_dialog(&frame, go_to);
    auto* second = qobject_cast<CSearchDlg*>(frame.search_dialog.data());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->results_list()->topLevelItemCount(), 0);
    EXPECT_TRUE(second->text_edit()->text().isEmpty());
    EXPECT_EQ(second->windowTitle().toStdString(), "Keresés");
    frame.SetLanguage(kLanguageEnglish);
}

}  // namespace

#include "helpers/qt_gtest_main.h"
