// The sources of a new pack: the files and folders the user collects for "Create pack" (and the
// commands that make a pack straight from files), with their sums and the rules that keep out
// what no pack can take.
//
// PackSourceList keeps the collection and its sums; it decides everything the dialog shows and
// enables. Sums are 64-bit. A single file must fit the pack format's 32-bit size field, so a
// larger one (or a folder holding one) is refused with a message when it is added, long before
// any packing starts; a collection of 2 GiB or more is never built. Names are unique without
// regard to case (wstring_equal_nocase).
//
// A name the program cannot address (one holding " * : < > ? | or a control character, or a
// backslash, which the file helpers read as a separator, or bytes that are no UTF-8) can go into
// no pack either. Such a file, or a folder with such a name anywhere below it, is refused when it
// is added; the refusals are collected (refused) so that every command that adds sources can say
// in one message which files it left out and why.
//
// What a pack has no place for is left out of a folder and named too (left_out): links to
// folders (never followed, so a pack cannot take in a tree from elsewhere), links to nothing,
// empty folders and special files. Links to files are followed: the pack holds the file.
//
// User-interface thread only; messages go through the hook table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/pack_jobs.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"

class PackSourceList {
public:
    using File = PackJobs::SourceFile;
    using Entry = PackJobs::SourceEntry;
    enum class Added {
        Yes,
        Missing,    // not an existing file (or folder)
        Duplicate,  // an entry of that name (any case) is listed
        TooBig,     // a file over kPackMemberMax; the message was shown
        BadName,    // a name a pack cannot hold, here or below; noted in refused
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
    bool can_build(const std::u16string& title) const;
    // Writes the filelist document (PackJobs::write_filelist).
    [[nodiscard]] int write_filelist(xml* document, const std::u16string& title,
                                     int compress) const;

    // Looks through the listed folders once more, as they may have changed since they were
    // added; true when every name below them can still go into a pack, else the names are
    // noted in refused.
    bool check_names();
    // The names refused since they were last taken, as a message shows them: from the folder
    // the user picked them in, control characters as their control pictures.
    const std::vector<std::u16string>& refused() const { return refused_; }
    // Hands the refused names over and forgets them.
    std::vector<std::u16string> take_refused();
    // What was left out of the folders taken since it was last handed over, named as refused
    // names are: links to folders and to nothing, empty folders, special files.
    const std::vector<DirSkip>& left_out() const { return left_out_; }
    std::vector<DirSkip> take_left_out();

private:
    // Lists the folder's files below it; Yes, or BadName with the names noted, or Missing.
    Added list_folder(const std::u16string& path, std::vector<File>& files);
    void refuse(const std::u16string& path, const std::u16string& base);
    bool has_name(const std::u16string& short_name) const;
    std::vector<Entry> entries_;
    uint64_t file_count_ = 0;
    uint64_t total_ = 0;
    std::vector<std::u16string> refused_;
    std::vector<DirSkip> left_out_;
};

// Whether a path can reach a pack: none of its characters is one a path of the program may not
// hold, nor a backslash inside a name.
bool pack_path_is_holdable(const std::u16string& path);
