// "Create pack": the user collects files and folders, names the pack and picks a compression
// method; the pack is built from a filelist document (the builder's input) and stored in the
// current folder of the vault (client/pack_jobs.h).
//
// The collection and its rules are PackSourceList (client/pack_sources.h); here are the dialog
// and the message that names what was refused.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "client/pack_sources.h"
#include "foundation/time_helpers.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class xml;

// Shows the one message that names every name the list refused and everything it left out of
// its folders, and forgets them. False when there was nothing to say.
bool report_refused(PackSourceList& sources);
// The message that names refused names (at most ten, then how many more) and says why.
QString refused_names_message(const QStringList& names);
// The message that names what a pack has no place for (at most ten, then how many more), each
// with what it is.
QString left_out_message(const std::vector<DirSkip>& left_out);

class CCreatePackDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCreatePackDlg(QWidget* parent = nullptr);

    PackSourceList& sources() { return sources_; }
    // What the Add buttons do once their dialogs have answered (tests call these directly).
    void add_files(const QStringList& paths);
    void add_directory(const QString& path);
    void delete_selected();

    void OnAddFile();
    void OnAddDirectory();
    void OnChangeTitle();

protected:
    void accept() override;

private:
    void RefillList();
    void UpdateStatus();

    PackSourceList sources_;
    QLineEdit* title_;
    QTreeWidget* list_;
    QLineEdit* status_;
    QComboBox* compression_;
    QPushButton* delete_;
    QPushButton* ok_;
};

// The formatted number of the user's locale for a 64-bit count.
QString locale_number(uint64_t value);
