// "Create pack": the user collects files and folders, names the pack and picks a compression
// method; the pack is built from a filelist document (the builder's input) and stored in the
// current folder of the vault (client/pack_jobs.h).
//
// PackSourceList keeps the collection and its sums; it decides everything the dialog shows and
// enables, and tests use it directly. Sums are 64-bit. A single file must fit the pack format's
// 32-bit size field, so a larger one (or a folder holding one) is refused with a message when it
// is added, long before any packing starts; a collection of 2 GiB or more is never built.
//
// A name the program cannot address (one holding " * : < > ? | or a control character, or a
// backslash, which the file helpers read as a separator) can go into no pack either. Such a file,
// or a folder with such a name anywhere below it, is refused when it is added; the refusals are
// collected and named in one message (report_refused), so that every command that adds sources
// says which files it left out and why.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "client/pack_jobs.h"
#include "foundation/time_helpers.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class xml;

class PackSourceList {
public:
    using File = PackJobs::SourceFile;
    using Entry = PackJobs::SourceEntry;
    enum class Added {
        Yes,
        Missing,    // not an existing file (or folder)
        Duplicate,  // an entry of that name (any case) is listed
        TooBig,     // a file over kPackMemberMax; the message was shown
        BadName,    // a name a pack cannot hold, here or below; noted for report_refused
    };

    // A file; a saved web page brings its companion folder along.
    Added add_file(const std::u16string& path);
    Added add_folder(const std::u16string& path);
    // Removes the entry (and a web page's companion folder entry). False for a bad index.
    bool remove(size_t index);

    const std::vector<Entry>& entries() const { return entries_; }
    uint64_t file_count() const { return file_count_; }
    uint64_t total_size() const { return total_; }
    // Whether the collection passed the pack limit (the message of the dialog).
    bool over_limit() const { return total_ > kPackTotalLimit; }
    // Whether OK may build: rows, a title and 0 < total < 2 GiB.
    bool can_build(const QString& title) const;
    // Writes the filelist document (PackJobs::write_filelist).
    int write_filelist(xml* document, const QString& title, int compress) const;

    // Looks through the listed folders once more, as they may have changed since they were
    // added; true when every name below them can still go into a pack, else the names are
    // noted for report_refused.
    bool check_names();
    // The names refused since the last report, as the message shows them.
    const QStringList& refused() const { return refused_; }
    // Shows the one message that names every refused name, then forgets them. False when
    // nothing was refused.
    bool report_refused();

private:
    // Lists the folder's files below it; Yes, or BadName with the names noted, or Missing.
    Added list_folder(const std::u16string& path, std::vector<File>& files);
    void refuse(const QString& path, const QString& base);
    bool has_name(const std::u16string& short_name) const;
    std::vector<Entry> entries_;
    uint64_t file_count_ = 0;
    uint64_t total_ = 0;
    QStringList refused_;
};

// Whether a path can reach a pack: none of its characters is one a path of the program may not
// hold, nor a backslash inside a name.
bool pack_path_is_holdable(const QString& path);
// The message that names refused names (at most ten, then how many more) and says why.
QString refused_names_message(const QStringList& names);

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
// A FILETIME as the local "date shorttime" text; empty when not set.
QString local_date_time(FILETIME time);
