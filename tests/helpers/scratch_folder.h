// A test's own folder tree, removed afterwards, and a private temporary folder inside it: TMPDIR
// points into the tree and XDG_RUNTIME_DIR is unset, so no test touches the user's real folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/string_helpers.h"

// UTF-8 <-> UTF-16 for test data.
inline std::u16string W(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    out.resize(utf8_to_utf16(s.data(), s.size(), out.data(), out.size()));
    return out;
}
inline std::string N(const std::u16string& s) {
    std::string out(s.size() * 3 + 1, '\0');
    out.resize(utf16_to_utf8(s.data(), s.size(), out.data(), out.size()));
    return out;
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}
inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
// Every file below a folder with its content, by relative path.
inline std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), folder).string()] =
                read_text(e.path().string());
    return files;
}

// While it lives, the store measures the drive of a folder as one with room bytes left beyond the
// files below it when it was made (none: a full drive). Files deleted below it make room.
class SmallDriveBelow {
public:
    explicit SmallDriveBelow(const std::string& folder, uint64_t room = 0) {
        uint64_t used = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file()) used += e.file_size();
        file_drive_below(W(folder).c_str(), used + room);
    }
    ~SmallDriveBelow() { file_drive_below(nullptr, 0); }
    SmallDriveBelow(const SmallDriveBelow&) = delete;
    SmallDriveBelow& operator=(const SmallDriveBelow&) = delete;
};

class ScratchFolder : public testing::Test {
protected:
    void SetUp() override {
        // Taken once: the tests below point TMPDIR elsewhere.
        static const std::string base = testing::TempDir();
        std::string tmpl = base + "svtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        std::filesystem::create_directory(root_ + "/tmp");
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        char16_t sys[kPathCapacity];
        ASSERT_EQ(temp_system_path(sys, kPathCapacity), 0);
        temp_ = N(sys);
        ASSERT_EQ(temp_set_dir(sys), 0);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    // A path inside the scratch tree (not inside the private temporary folder).
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    std::u16string wat(const std::string& rel) const { return W(at(rel)); }

    std::string root_;  // the test's own tree
    std::string temp_;  // the private temporary folder inside it
};
