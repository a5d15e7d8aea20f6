// A real store in a temporary folder of its own for each test: container folders, a store
// catalog, an authentication database and vault catalogs, the user's temporary folder pointed
// into it, and helpers to read what each container holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/settings.h"
#include "codecs/sha1.h"
#include "foundation/config.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "helpers/scratch_folder.h"
#include "server/container_handler.h"
#include "server/store_handler.h"
#include "server/store_support.h"

namespace fs = std::filesystem;

inline std::u16string wide(const std::string& s) {
    return string_to_wide(s.c_str());
}
inline std::string narrow(const std::u16string& s) {
    return wstring_to_utf8(s.c_str());
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or "<missing>" when there is no regular file.
inline std::string read_bytes(const fs::path& p) {
    if (!fs::is_regular_file(fs::symlink_status(p))) return "<missing>";
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file in the crypt format whose checksum holds: the header (with the given owner and
// pack_info fields, when given), then the body padded to whole blocks (the checksum does not
// care whether the body was really encrypted).
inline std::string crypt_file(const std::string& body, const std::string& owner = "",
                              const std::string& pack_info = "") {
    std::string padded = body + std::string((16 - body.size() % 16) % 16, '\0');
    std::string header = "<crypt><method/>AES<size/>" + std::to_string(body.size()) +
                         "<checksum/>" + std::string(28, '0') +
                         (owner.empty() ? "" : "<owner/>" + owner) +
                         (pack_info.empty() ? "" : "<pack_info/>" + pack_info) + "</crypt>";
    std::string file = header + padded;
    uint8_t digest[kSha1DigestSize];
    sha1_digest(file.data(), file.size(), digest);
    char text[29];
    base64_encode(digest, sizeof digest, text, sizeof text, nullptr);
    file.replace(file.find("<checksum/>") + 11, 28, text, 28);
    return file;
}

class StoreTest : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // The settings file of this test only: parallel test programs never share one.
        ASSERT_EQ(settings_set_file_path(wat("Settings.dat").c_str()), 0);
        base_ = root_;
        hooks_reset();
        container_set_file_ops(nullptr);
    }

    void TearDown() override {
        StoreHandler::end();
        container_set_file_ops(nullptr);
        hooks_reset();
        settings_set_file_path(nullptr);
        ScratchFolder::TearDown();
    }

    fs::path folder(int i) const { return base_ / ("c" + std::to_string(i)); }

    // Where a container keeps a store file.
    fs::path place(int container, const std::u16string& name) const {
        char16_t out[kPathCapacity];
        EXPECT_NE(DirContainerHandler::make_file_name(name.c_str(), kPathCapacity, out,
                                                      wide(folder(container).string()).c_str()),
                  nullptr);
        return fs::path(narrow(out));
    }

    // A catalog of store "00" with the given containers (their folders made), the one at
    // `primary` marked primary, and the given space account; extra stores follow as text.
    void open_catalog(int containers, int primary = 0, uint64_t free_mib = 1000, int64_t under = 0,
                      const std::string& extra = "") {
        std::string text = "<store_catalog><pack_id_counter>1</pack_id_counter>" +
                           store_text("00", containers, 0, primary, free_mib, under) + extra +
                           "</store_catalog>";
        xml::cursor_id id;
        ASSERT_EQ(StoreHandler::catalog()->parse(&id, text.c_str()), 0);
    }

    // A store record whose containers are folders first .. first + count - 1.
    std::string store_text(const std::string& store_id, int count, int first, int primary,
                           uint64_t free_mib, int64_t under) {
        std::string text = "<store><store_id>" + store_id +
                           "</store_id><store_size>0</store_size>" + "<undersize>" +
                           std::to_string(under) + "</undersize><free_space>" +
                           std::to_string(free_mib) + "</free_space>";
        for (int i = 0; i < count; ++i) {
            fs::create_directories(folder(first + i));
            text += "<container __id__=\"" + std::to_string(i) + "\" type=\"directory\"><path>" +
                    folder(first + i).string() + "</path>" +
                    (i == primary ? "<primary>yes</primary>" : "") + "</container>";
        }
        return text + "</store>";
    }

    // Puts bytes into the store under name through a local file.
    int put(const std::u16string& name, const std::string& bytes) {
        fs::path local = base_ / "local.bin";
        write_bytes(local, bytes);
        return StoreHandler::put_store_file(wide(local.string()).c_str(), name.c_str());
    }

    // Reads a store file through the store; "<failed>" when the read fails.
    std::string get(const std::u16string& name) {
        fs::path local = base_ / "fetched.bin";
        if (StoreHandler::get_store_file(wide(local.string()).c_str(), name.c_str()) != 0)
            return "<failed>";
        return read_bytes(local);
    }

    std::string store_value(const char* path) {
        char text[64] = "";
        // A missing field reads as "".
        (void)StoreHandler::catalog()->get_text(0, path, text, sizeof text);
        return text;
    }

    // The store files a first start leaves, plus users, vaults and packs: the authentication
    // database names the users and vaults, each vault catalog its packs.
    void install_documents(const std::vector<std::string>& users,
                           const std::vector<std::string>& vaults,
                           const std::vector<std::pair<std::string, std::string>>& packs) {
        std::string db = "<authent_database><vaultos>";
        for (const std::string& v : vaults)
            db += "<vaulto><vaulto_id>" + v + "</vaulto_id><vaulto_login_name>" + v +
                  "</vaulto_login_name></vaulto>";
        db += "</vaultos><users>";
        for (const std::string& u : users)
            db += "<user><user_id>" + u + "</user_id><user_login_name>" + u +
                  "</user_login_name></user>";
        db += "</users><rights/></authent_database>";
        put_document(u"authent-database-00.adb", db);
        put_document(u"userstate-table-00.dat", "<userstate_table/>");
        for (const std::string& v : vaults) {
            std::string catalog = "<vaulto_catalog><vaulto_id>" + v + "</vaulto_id>";
            for (const auto& [vault, pack] : packs)
                if (vault == v)
                    catalog += "<pack><pack_id>" + pack +
                               "</pack_id><pack_type>pack</pack_type><path>/</path></pack>";
            put_document(wide(v + "-00.vto"), catalog + "</vaulto_catalog>");
        }
    }

    void put_document(const std::u16string& name, const std::string& text) {
        xml doc(4096);
        xml::cursor_id id;
        ASSERT_EQ(doc.parse(&id, text.c_str()), 0);
        fs::path local = base_ / "doc.xml";
        ASSERT_EQ(store_save_document(&doc, 0, wide(local.string()).c_str(), XML_SAVE_ENCRYPTED),
                  0);
        ASSERT_EQ(StoreHandler::put_store_file(wide(local.string()).c_str(), name.c_str()), 0);
    }

    // Writes the catalog into the store, closes it and fills Config so that init finds it.
    void close_for_start() {
        ASSERT_EQ(StoreHandler::save_catalog(), 0);
        StoreHandler::end();
        ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                         wide(folder(0).string()).c_str()),
                  0);
    }

    fs::path base_;  // the test's own tree
};
