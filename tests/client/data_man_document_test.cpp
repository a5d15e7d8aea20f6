#include "client/data_man.h"
#include "client/data_man_state.h"
#include "client/held_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "helpers/data_man_session.h"
#include "server/store_handler.h"

namespace {

namespace fs = std::filesystem;

class DataManDocument : public DataManSession {
protected:
    // Logs in as anna with the catalog already in the store.
    void sign_in_with(std::initializer_list<Entry> entries) {
        seed_store({{"stickVaulto-00.vto", catalog_text(entries)}});
        ASSERT_EQ(sign_in("anna"), 0);
    }
};

// One folder's packs: catalog index and id, in catalog order.
using FolderRows = std::vector<std::pair<uint32_t, std::string>>;

// Every folder's packs as a walk of the whole cached catalog finds them (the root "/" and every
// folder's long id, each present even when empty).
std::map<std::string, FolderRows> walked_folders() {
    std::map<std::string, FolderRows> folders{{"/", {}}};
    xml* d = DataMan::document();
    xml::cursor_id c = xml::kNoCursor;
    if (d->open_cursor(&c, 0, "DataMan/cur_vaulto/vaulto_catalog") != 0) return folders;
    if (d->first(c, "vaulto_catalog/pack") == 0) {
        uint32_t index = 0;
        do {
            char type[16] = {}, path[512] = {}, id[32] = {};
            (void)d->get_text(c, "vaulto_catalog/pack/pack_type", type, sizeof type);
            (void)d->get_text(c, "vaulto_catalog/pack/path", path, sizeof path);
            (void)d->get_text(c, "vaulto_catalog/pack/pack_id", id, sizeof id);
            if (strcmp(type, "folder") == 0)
                folders[DataMan::detail::long_id(path, id)];
            else if (strcmp(type, "pack") == 0 && path[0] != 0)
                folders[path].emplace_back(index, id);
            ++index;
        } while (d->next(c, "vaulto_catalog/pack") == 0);
    }
    d->close_cursor(c);
    return folders;
}

// Where the data manager's list of a folder differs from the walk: "" when it never does.
std::string folder_lists_against_walk(const std::map<std::string, FolderRows>& walked) {
    std::string out;
    for (const auto& [path, rows] : walked) {
        std::vector<uint32_t> expected, listed;
        for (const auto& row : rows) expected.push_back(row.first);
        if (DataMan::get_pack_indexes_by_path(path.c_str(), &listed) != 0) {
            out += path + " fails;";
        } else if (listed != expected) {
            out += path + " lists";
            for (uint32_t i : listed) out += " " + std::to_string(i);
            out += " instead of";
            for (uint32_t i : expected) out += " " + std::to_string(i);
            out += ";";
        }
    }
    std::vector<uint32_t> none{7};
    if (DataMan::get_pack_indexes_by_path("/nowhere", &none) != 0 || !none.empty())
        out += "a path of no folder lists packs;";
    return out;
}

const char* const kOtherKey = "Z9Y8X7W6V5U4T3S2R1Q0P9N8M7L6K5J4";

TEST_F(DataManDocument, TheMergeDecryptsOnlyWhatChanged) {
    const uint64_t before = DataMan::descriptions_decrypted();
    sign_in_with({{"F1", "/", "folder", "Tax"},
                  {"P1", "/F1", "pack", "Bill", "100"},
                  {"P2", "/", "pack", "Photo", "200"}});
    // The first catalog of a login is taken whole and every description decrypted.
    EXPECT_EQ(DataMan::descriptions_decrypted() - before, 3u);
    EXPECT_EQ(listing(), "F1:Tax,P1:Bill,P2:Photo");

    struct Step {
        const char* what;
        std::string catalog;
        uint64_t decrypted;
        const char* listing;
        const char* size;  // vaulto_size, the sum of the pack sizes
    } steps[] = {
        {"nothing changed",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P1", "/F1", "pack", "Bill", "100"},
                       {"P2", "/", "pack", "Photo", "200"}}),
         0, "F1:Tax,P1:Bill,P2:Photo", "300"},
        {"one description changed",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P1", "/F1", "pack", "Bill 2", "100"},
                       {"P2", "/", "pack", "Photo", "200"}}),
         1, "F1:Tax,P1:Bill 2,P2:Photo", "300"},
        {"only the server's fields changed",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P1", "/F1", "pack", "Bill 2", "100"},
                       {"P2", "/", "pack", "Photo", "5000000000"}}),
         0, "F1:Tax,P1:Bill 2,P2:Photo", "5000000100"},
        {"an entry inserted between two",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P1", "/F1", "pack", "Bill 2", "100"},
                       {"F2", "/", "folder", "Archive"},
                       {"P2", "/", "pack", "Photo", "5000000000"}}),
         1, "F1:Tax,P1:Bill 2,F2:Archive,P2:Photo", "5000000100"},
        {"an insert before a changed entry",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P0", "/F1", "pack", "Receipt", "1"},
                       {"P1", "/F1", "pack", "Bill 3", "100"},
                       {"F2", "/", "folder", "Archive"},
                       {"P2", "/", "pack", "Photo", "5000000000"}}),
         2, "F1:Tax,P0:Receipt,P1:Bill 3,F2:Archive,P2:Photo", "5000000101"},
        {"an entry deleted",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P0", "/F1", "pack", "Receipt", "1"},
                       {"P1", "/F1", "pack", "Bill 3", "100"},
                       {"F2", "/", "folder", "Archive"}}),
         0, "F1:Tax,P0:Receipt,P1:Bill 3,F2:Archive", "101"},
        {"a description under another key",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P0", "/F1", "pack", "Receipt", "1"},
                       {"P1", "/F1", "pack", "Bill 3", "100"},
                       {"F2", "/", "folder", "Stolen", nullptr, kOtherKey}}),
         1, "F1:Tax,P0:Receipt,P1:Bill 3,F2:-", "101"},
        {"a description that decrypts to another document",
         catalog_text({{"F1", "/", "folder", "Tax"},
                       {"P0", "/F1", "pack", "Receipt", "1"},
                       {"P1", "/F1", "pack", "<evil><title>Bill 4</title></evil>", "100"},
                       {"F2", "/", "folder", "Stolen", nullptr, kOtherKey}}),
         1, "F1:Tax,P0:Receipt,P1:-,F2:-", "101"},
        {"an empty list", catalog_text({}), 0, "", "0"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t start = DataMan::descriptions_decrypted();
        deliver({{"vaulto_catalog", step.catalog}});
        EXPECT_EQ(DataMan::descriptions_decrypted() - start, step.decrypted);
        EXPECT_EQ(listing(), step.listing);
        EXPECT_EQ(cached("DataMan/cur_vaulto/vaulto_catalog/vaulto_size"), step.size);
    }
    // The server's order and own fields are what the cache holds; no encrypted text stays.
    EXPECT_EQ(cached("DataMan/cur_vaulto/vaulto_catalog/vaulto_id"), "stickVaulto");
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(hook_default_cursor(), CursorShape::Arrow);
}

// One entry of a catalog built step by step: id, path, type, title, size.
struct Item {
    std::string id, path, type, title, size;
};

std::string item_long_id(const Item& item) {
    return (item.path == "/" ? "" : item.path) + "/" + item.id;
}

// The items sorted by long id, as the server sends them.
std::vector<Item> sorted(std::vector<Item> items) {
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return item_long_id(a) < item_long_id(b); });
    return items;
}

// The catalog copies of a session built step by step, and the cache they leave.
class DataManCatalogCopy : public DataManDocument {
protected:
    // The catalog text of the items in the order given.
    static std::string catalog_of(const std::vector<Item>& items) {
        static std::map<std::string, std::string> descriptions;
        std::string text = "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>" +
                           std::string(kVaultStamp) + "</vaulto_key_stamp>";
        for (const Item& item : items) {
            std::string& encrypted = descriptions[item.title];
            if (encrypted.empty()) encrypted = encrypted_info(item.title);
            text += "<pack><pack_id>" + item.id + "</pack_id><pack_type>" + item.type +
                    "</pack_type><pack_subtype></pack_subtype><path>" + item.path +
                    "</path><size>" + item.size + "</size><encrypted_pack_info>" + encrypted +
                    "</encrypted_pack_info><created_on>2026-02-03T04:05:06Z</created_on>"
                    "<created_by>anna</created_by></pack>";
        }
        return text + "</vaulto_catalog>";
    }

    // Everything a merge leaves behind: the cached catalog in both text forms, the index, the
    // remembered ids and what the getters show.
    static std::string catalog_state() {
        using namespace DataMan::detail;
        std::string out;
        for (int mode : {XML_COMPACT, XML_PRETTY}) {
            char* text = nullptr;
            if (doc().to_string(0, "DataMan/cur_vaulto/vaulto_catalog", &text, mode) != 0)
                return "!" + std::to_string(last_error);
            out += text;
            free(text);
        }
        const State& s = state();
        for (const PackRef& ref : s.packs)
            out += "|" + ref.id + " " + ref.path + " " + ref.title + " " +
                   std::to_string(ref.is_pack) + std::to_string(ref.is_folder) + " " +
                   std::to_string(ref.size);
        std::map<std::string, uint32_t> ids(s.by_id.begin(), s.by_id.end());
        for (const auto& [id, index] : ids) out += "#" + id + "=" + std::to_string(index);
        return out;
    }

    // The remembered ids of the pack slots and what the getters show through them.
    static std::string seat_state() {
        using namespace DataMan::detail;
        const State& s = state();
        std::string out = std::string("|cur=") + s.cur_dir_id + " sel=" + s.sel_pack_id +
                          " listed=" + s.listed_pack_id;
        return out + "|" + listing() + "|" + got(DataMan::get_sel_pack_title) + "|" +
               got(DataMan::get_cur_dir_path);
    }
};

TEST_F(DataManCatalogCopy, MergedWhereItDiffersItEqualsTheWholeMerge) {
    std::vector<Item> base;
    for (const char* folder : {"F1", "F2", "F3"})
        base.push_back({folder, "/", "folder", std::string("Folder ") + folder, "0"});
    for (int i = 1; i <= 12; ++i) {
        const std::string id = "P" + std::to_string(10 + i);
        base.push_back({id,
                        i <= 6   ? "/F1"
                        : i <= 9 ? "/F2"
                                 : "/F3",
                        "pack", "Pack " + id, std::to_string(100 * i)});
    }
    base.push_back({"Q1", "/", "pack", "Loose", "7"});
    base = sorted(base);

    // Each step changes the catalog before it as a command or a rights change would.
    using Change = std::vector<Item> (*)(std::vector<Item>);
    const std::vector<std::pair<const char*, Change>> changes = {
        {"the same copy", [](std::vector<Item> v) { return v; }},
        {"a pack added in a folder",
         [](std::vector<Item> v) {
             v.push_back({"P14b", "/F1", "pack", "New", "5"});
             return sorted(v);
         }},
        {"a pack renamed",
         [](std::vector<Item> v) {
             v[2].title = "Renamed";
             return v;
         }},
        {"only a size changed",
         [](std::vector<Item> v) {
             v.back().size = "70000";
             return v;
         }},
        {"the first pack of a folder deleted",
         [](std::vector<Item> v) {
             v.erase(v.begin() + 1);
             return v;
         }},
        {"a pack moved to another folder",
         [](std::vector<Item> v) {
             for (Item& item : v)
                 if (item.id == "P17") item.path = "/F1";
             return sorted(v);
         }},
        {"a folder hidden by a rights change",
         [](std::vector<Item> v) {
             v.erase(std::remove_if(
                         v.begin(), v.end(),
                         [](const Item& item) { return item.id == "F2" || item.path == "/F2"; }),
                     v.end());
             return v;
         }},
        {"an entry before every other",
         [](std::vector<Item> v) {
             v.push_back({"A0", "/", "folder", "First", "0"});
             return sorted(v);
         }},
        {"an entry after every other",
         [](std::vector<Item> v) {
             v.push_back({"Z9", "/", "pack", "Last", "9"});
             return sorted(v);
         }},
        {"two entries out of order",
         [](std::vector<Item> v) {
             std::swap(v[3], v[5]);
             return v;
         }},
        {"in order again", [](std::vector<Item> v) { return sorted(v); }},
        {"an id twice",
         [](std::vector<Item> v) {
             v.push_back({"P12", "/F3", "pack", "Twin", "1"});
             return sorted(v);
         }},
        {"the twin gone",
         [](std::vector<Item> v) {
             v.erase(std::remove_if(v.begin(), v.end(),
                                    [](const Item& item) { return item.title == "Twin"; }),
                     v.end());
             return v;
         }},
        {"a new entry with the description of its neighbour",
         [](std::vector<Item> v) {
             Item twin = v[4];
             twin.id += "c";
             v.insert(v.begin() + 5, twin);
             return v;
         }},
        {"every entry gone", [](std::vector<Item>) { return std::vector<Item>(); }},
        {"entries again",
         [](std::vector<Item>) {
             return sorted({{"F1", "/", "folder", "Folder F1", "0"},
                            {"P11", "/F1", "pack", "Pack P11", "100"}});
         }},
    };

    // The same steps, once as received and once with every copy merged whole.
    std::vector<std::string> states[2];
    std::vector<std::vector<Item>> catalogs;
    uint64_t windows = 0;
    for (int whole = 0; whole < 2; ++whole) {
        SCOPED_TRACE(whole ? "merged whole" : "as received");
        if (whole) DataMan::logout();
        seed_store({{"stickVaulto-00.vto", catalog_of(base)}});
        ASSERT_EQ(sign_in("anna"), 0);
        ASSERT_EQ(DataMan::open_catalog(), 0);
        ASSERT_EQ(DataMan::set_cur_dir_id("F1"), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
        ASSERT_EQ(DataMan::select_pack_by_index(3), 0);
        ASSERT_EQ(DataMan::open_sel_pack(), 0);
        ASSERT_EQ(DataMan::open_listed_pack(5), 0);
        const uint64_t windows_before = DataMan::detail::state().catalog_windows;
        std::vector<Item> items = base;
        states[whole].push_back(catalog_state() + seat_state());
        catalogs.push_back(items);
        for (const auto& [what, change] : changes) {
            SCOPED_TRACE(what);
            items = change(items);
            if (whole) DataMan::detail::state().held_catalog.forget();
            deliver({{"vaulto_catalog", catalog_of(items)}});
            EXPECT_EQ(folder_lists_against_walk(walked_folders()), "");
            states[whole].push_back(catalog_state() + seat_state());
            catalogs.push_back(items);
        }
        if (!whole) windows = DataMan::detail::state().catalog_windows - windows_before;
    }
    ASSERT_EQ(states[0].size(), states[1].size());
    for (size_t i = 0; i < states[0].size(); ++i) {
        SCOPED_TRACE(i == 0 ? "login" : changes[i - 1].first);
        EXPECT_EQ(states[0][i], states[1][i]);
    }
    // Most copies were merged only where they differed.
    EXPECT_GE(windows, changes.size() - 4);

    // A login on a copy builds the same catalog and index as the steps up to it. (The server
    // sorts what it stores, and after the list was empty the cached size stands before the
    // entries the merge appended: the copy is one in order from before.)
    size_t step = 0;
    while (step < changes.size() && strcmp(changes[step].first, "the twin gone") != 0) ++step;
    ++step;
    ASSERT_LT(step, catalogs.size());
    DataMan::logout();
    seed_store({{"stickVaulto-00.vto", catalog_of(catalogs[step])}});
    ASSERT_EQ(sign_in("anna"), 0);
    ASSERT_EQ(DataMan::open_catalog(), 0);
    EXPECT_EQ(catalog_state(), states[0][step].substr(0, catalog_state().size()));
}

// "" when the texts are equal, else where they first part, with a little of each: long texts
// told whole (or diffed) would drown the failure.
std::string first_difference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const size_t from = at > 40 ? at - 40 : 0;
    return "at " + std::to_string(at) + ": \"" + a.substr(from, 120) + "\" against \"" +
           b.substr(from, 120) + "\"";
}

// What of the catalog index catalog_state leaves out: the folders' lists and whether an id names
// two entries.
std::string folder_lists_state() {
    const DataMan::detail::State& s = DataMan::detail::state();
    std::string out;
    const std::map<std::string, std::vector<std::string>> folders(s.by_folder.begin(),
                                                                  s.by_folder.end());
    for (const auto& [path, list] : folders) {
        out += "\n" + path + ":";
        for (const std::string& id : list) out += " " + id;
    }
    return out + (s.index_has_duplicates ? "\ntwins" : "");
}

// A login decrypts its descriptions on a helper thread and digests them on another, a batch
// ahead of its own walk; a merge decrypts them one entry after another. Both leave the same cache
// and index, entry for entry, for a count of entries that ends within a batch, among which some
// descriptions are damaged, missing, empty, not a text, under another key, or no description at
// all. The count spans more batches than the walk keeps room for at once.
TEST_F(DataManCatalogCopy, ALoginDecryptsDescriptionsAsAMergeDoes) {
    char* garbage = nullptr;
    ASSERT_EQ(Crypt::encrypt_string("not a description", &garbage, kVaultKey), 0);
    const std::string not_a_description = garbage;
    free(garbage);
    const std::string odd[] = {
        "abc",                                     // not base64
        "AAAA",                                    // base64, but no whole block
        "AAAAAAAAAAAAAAAAAAAAAA==",                // one block that does not unpad
        encrypted_info("Other key", kOtherKey),    // decrypts to garbage
        not_a_description,                         // decrypts, but to no pack_info
        encrypted_info("<pack_info><title>Half"),  // a pack_info that does not parse
        "",                                        // an empty description
        "<part>AAAA</part>",                       // an element, not a text
    };
    std::string text = "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>" +
                       std::string(kVaultStamp) + "</vaulto_key_stamp>";
    constexpr int kEntries = 12301;
    for (int i = 0; i < kEntries; ++i) {
        char id[8];
        snprintf(id, sizeof id, "P%05d", i);
        text += std::string("<pack><pack_id>") + id + "</pack_id><pack_type>pack</pack_type>" +
                "<path>/</path><size>" + std::to_string(i) + "</size>";
        // A description arriving plain is never taken.
        if (i % 29 == 3) text += "<pack_info><title>Plain</title></pack_info>";
        const int kind = i % 17;
        if (kind < 8) {
            text += "<encrypted_pack_info>" + odd[kind] + "</encrypted_pack_info>";
        } else if (kind != 8) {  // 8: no description at all
            text += "<encrypted_pack_info>" + encrypted_info(std::string("Pack ") + id) +
                    "</encrypted_pack_info>";
        }
        text += "</pack>";
    }
    text += "</vaulto_catalog>";
    const std::string empty =
        "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id>"
        "<vaulto_key_stamp>" +
        std::string(kVaultStamp) + "</vaulto_key_stamp></vaulto_catalog>";
    // The cache without its summed size, which stands before the entries a merge appends to an
    // empty list and after those of a login.
    auto state_of_entries = [] {
        (void)DataMan::detail::doc().remove(0, "DataMan/cur_vaulto/vaulto_catalog/vaulto_size");
        return catalog_state();
    };

    uint64_t before = DataMan::descriptions_decrypted();
    seed_store({{"stickVaulto-00.vto", text}});
    ASSERT_EQ(sign_in("anna"), 0);
    const uint64_t at_login = DataMan::descriptions_decrypted() - before;
    const std::string login = state_of_entries();
    const std::string login_folders = folder_lists_state();
    DataMan::logout();

    seed_store({{"stickVaulto-00.vto", empty}});
    ASSERT_EQ(sign_in("anna"), 0);
    before = DataMan::descriptions_decrypted();
    DataMan::detail::state().held_catalog.forget();
    deliver({{"vaulto_catalog", text}});
    EXPECT_EQ(DataMan::descriptions_decrypted() - before, at_login);
    EXPECT_EQ(first_difference(state_of_entries(), login), "");
    EXPECT_EQ(first_difference(folder_lists_state(), login_folders), "");
    // Every sound description was taken, and no plain one that arrived.
    EXPECT_NE(login.find("<title>Pack P12300</title>"), std::string::npos);
    EXPECT_NE(login.find("<title>Pack P00101</title>"), std::string::npos);
    EXPECT_NE(login.find("|P12300 / Pack P12300 10 12300"), std::string::npos);
    EXPECT_EQ(login.find("Plain"), std::string::npos);
    uint64_t texts = 0;  // every description with a text was decrypted, once
    for (int i = 0; i < kEntries; ++i) texts += i % 17 < 6 || i % 17 > 8;
    EXPECT_EQ(at_login, texts);
}

// The index of a long catalog is built with its id map filled on a helper thread: it maps every
// id to its first entry and tells an id that names two, as a map made entry by entry does.
TEST_F(DataManDocument, TheIndexOfALongCatalogMapsEveryIdToItsFirstEntry) {
    for (const bool twins : {true, false}) {
        SCOPED_TRACE(twins ? "ids twice" : "every id once");
        std::string text = "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>" +
                           std::string(kVaultStamp) + "</vaulto_key_stamp>";
        auto entry = [&](const std::string& id, const std::string& path, const char* type) {
            text += "<pack><pack_id>" + id + "</pack_id><pack_type>" + type + "</pack_type><path>" +
                    path + "</path><size>1</size></pack>";
        };
        // 10,001 entries: the second folder's first ids are also the first folder's last ones.
        constexpr int kPerFolder = 4999;
        const int second_from = twins ? kPerFolder - 40 : kPerFolder;
        char id[16];
        entry("F1", "/", "folder");
        for (int i = 0; i < kPerFolder; ++i) {
            snprintf(id, sizeof id, "P%05d", i);
            entry(id, "/F1", "pack");
        }
        entry("F2", "/", "folder");
        for (int i = second_from; i < second_from + kPerFolder; ++i) {
            snprintf(id, sizeof id, "P%05d", i);
            entry(id, "/F2", "pack");
        }
        text += "</vaulto_catalog>";
        seed_store({{"stickVaulto-00.vto", text}});
        ASSERT_EQ(sign_in("anna"), 0);
        const DataMan::detail::State& s = DataMan::detail::state();
        ASSERT_EQ(s.packs.size(), 2u * kPerFolder + 2);
        std::unordered_map<std::string, uint32_t> expected;
        for (uint32_t k = 0; k < s.packs.size(); ++k) expected.emplace(s.packs[k].id, k);
        EXPECT_TRUE(s.by_id == expected);
        EXPECT_EQ(s.index_has_duplicates, twins);
        snprintf(id, sizeof id, "P%05d", kPerFolder - 1);
        const DataMan::detail::PackRef* found = DataMan::detail::find_pack(id);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->path, "/F1");
        DataMan::logout();
    }
}

// A login hands out the stored catalog's own text when the catalog needed no change; a text
// stored in another form than the server writes (here as written by hand: no declaration, no
// line breaks, values between opening and closing tags) gives the same cache as the server's
// own form, and so do the changes that follow it.
TEST_F(DataManCatalogCopy, ACatalogStoredInAnotherFormGivesTheSameCache) {
    const std::vector<Item> items = sorted({{"F1", "/", "folder", "Folder F1", "0"},
                                            {"P1", "/F1", "pack", "Bill", "100"},
                                            {"P2", "/F1", "pack", "Photo", "200"},
                                            {"Q1", "/", "pack", "Loose", "7"}});
    std::vector<Item> changed = items;
    changed.push_back({"P3", "/F1", "pack", "New", "5"});
    changed = sorted(changed);
    const std::string by_hand = catalog_of(items);
    std::string states[2];
    for (int raw = 0; raw < 2; ++raw) {
        SCOPED_TRACE(raw ? "stored as written by hand" : "stored by the server");
        if (raw == 0) {
            seed_store({{"stickVaulto-00.vto", by_hand}});
        } else {
            DataMan::logout();
            XmlPlainText plain;
            plain.data = static_cast<uint8_t*>(malloc(by_hand.size() + 1));
            ASSERT_NE(plain.data, nullptr);
            memcpy(plain.data, by_hand.c_str(), by_hand.size() + 1);
            plain.length = by_hand.size();
            CryptImage image;
            ASSERT_EQ(xml_protected_image(plain, XML_SAVE_COMPRESSED_ENCRYPTED,
                                          u"stickVaulto-00.vto", nullptr, &image),
                      0);
            char16_t file[kPathCapacity];
            ASSERT_EQ(temp_file_name(file, kPathCapacity), 0);
            ASSERT_EQ(xml_protected_image_save(image, file), 0);
            DataMan::stop_server();
            ASSERT_EQ(StoreHandler::init(), 0);
            ASSERT_EQ(StoreHandler::put_store_file(file, u"stickVaulto-00.vto"), 0);
            StoreHandler::end();
            EXPECT_EQ(file_delete(file), 0);
            ASSERT_EQ(DataMan::start_server(), 0);
        }
        ASSERT_EQ(sign_in("anna"), 0);
        // The copy was the stored text as it stands.
        const auto& held = DataMan::detail::state().held_catalog;
        ASSERT_TRUE(held.held());
        text_digests::BlockDigests of_hand;
        text_digests::update(&of_hand, by_hand.data(), by_hand.size(), 0, 0);
        EXPECT_EQ(held.digests == of_hand, raw != 0);
        states[raw] = catalog_state();
        deliver({{"vaulto_catalog", catalog_of(changed)}});
        states[raw] += "||" + catalog_state();
    }
    EXPECT_EQ(states[1], states[0]);
    EXPECT_NE(states[0].find("<title>New</title>"), std::string::npos);
}

TEST_F(DataManDocument, ARefreshedPackKeepsItsDescriptionAndTakesTheServerFields) {
    sign_in_with({{"P1", "/", "pack", "Bill", "100"}});
    std::string changed = catalog_text({{"P1", "/", "pack", "Bill", "250"}});
    // The subtype and the creation also change; the description does not.
    changed.replace(changed.find("<path>"), 0, "<pack_subtype>file</pack_subtype>");
    changed.replace(changed.find("2026-02-03"), 10, "2027-05-06");
    deliver({{"vaulto_catalog", changed}});
    ASSERT_EQ(DataMan::select_pack_by_index(0), 0);
    ASSERT_EQ(DataMan::open_sel_pack(), 0);
    uint64_t size = 0;
    EXPECT_EQ(DataMan::get_sel_pack_size(&size), 0);
    EXPECT_EQ(size, 250u);
    EXPECT_EQ(got(DataMan::get_sel_pack_subtype), "file");
    FILETIME created = 0;
    EXPECT_EQ(DataMan::get_sel_pack_created_on(&created), 0);
    EXPECT_STREQ(time_format(created, nullptr), "2027-05-06T04:05:06Z");
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Bill");

    // And a subtype the server no longer sends goes away.
    deliver({{"vaulto_catalog", catalog_text({{"P1", "/", "pack", "Bill", "250"}})}});
    EXPECT_EQ(got(DataMan::get_sel_pack_subtype), "!" + std::to_string(ERR_BAD_DATA));
}

TEST_F(DataManDocument, ARefusedAnswerChangesNothingButTheTreeOfAFolderPathRefusal) {
    // A refused delete that brought the catalog without the pack must not show it gone; only
    // the refusal of a folder path the client's tree no longer has brings the current tree.
    sign_in_with({{"P1", "/", "pack", "Bill", "100"}, {"P2", "/", "pack", "Rent", "100"}});
    const std::string shown = listing();
    auto refused = [&](uint32_t code, const std::string& catalog) {
        xml request, response;
        respond(&response, {{"vaulto_catalog", catalog}});
        ASSERT_EQ(0, response.set_int(0, "Envelope/Body/return/code", static_cast<int32_t>(code)));
        DataMan::process_response(&response, 1);
        Message::free_request(&request, &response);
    };
    refused(ERR_RENAME, catalog_text({{"P2", "/", "pack", "Rent", "100"}}));
    EXPECT_EQ(listing(), shown);
    refused(ERR_DIRECTORY_NOT_IN_VAULTO, catalog_text({{"P2", "/", "pack", "Rent", "100"}}));
    EXPECT_EQ(listing(), "P2:Rent");
}

TEST_F(DataManDocument, SlotsFollowTheirPacksThroughAMerge) {
    sign_in_with({{"F1", "/", "folder", "Tax"},
                  {"F2", "/F1", "folder", "2025"},
                  {"P1", "/F1/F2", "pack", "Bill"},
                  {"P2", "/", "pack", "Photo"}});
    ASSERT_EQ(DataMan::set_cur_dir_id("F2"), 0);
    ASSERT_EQ(DataMan::open_cur_dir(), 0);
    ASSERT_EQ(DataMan::select_pack_by_index(2), 0);
    ASSERT_EQ(DataMan::open_sel_pack(), 0);
    ASSERT_EQ(DataMan::open_listed_pack(3), 0);

    // A changed description of the selected pack: the slot stays on it and sees the new one.
    deliver({{"vaulto_catalog", catalog_text({{"F1", "/", "folder", "Tax"},
                                              {"F2", "/F1", "folder", "2025"},
                                              {"P1", "/F1/F2", "pack", "Paid bill"},
                                              {"P2", "/", "pack", "Photo"}})}});
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Paid bill");
    EXPECT_EQ(got(DataMan::get_cur_dir_path), "/F1/F2");
    EXPECT_EQ(got(DataMan::get_listed_pack_title), "Photo");
    EXPECT_EQ(got(DataMan::get_sel_pack_path_with_names), "anna/Tax/2025/Paid bill");

    // The folder and the pack are gone: the directory becomes the root and the selection none,
    // while the open flags stay as they were.
    deliver({{"vaulto_catalog",
              catalog_text({{"F1", "/", "folder", "Tax"}, {"P2", "/", "pack", "Photo"}})}});
    EXPECT_TRUE(DataMan::is_sel_pack_open());
    EXPECT_EQ(got(DataMan::get_sel_pack_id), "!" + std::to_string(ERR_BAD_DATA));
    EXPECT_EQ(got(DataMan::get_cur_dir_id), "");
    EXPECT_EQ(got(DataMan::get_cur_dir_path), "/");
    EXPECT_EQ(got(DataMan::get_cur_dir_title), "anna");
    EXPECT_EQ(got(DataMan::get_listed_pack_id), "P2");
}

TEST_F(DataManDocument, RecordsGoToTheCurrentSlotsOrTheAdministrationCopies) {
    ASSERT_EQ(sign_in("anna"), 0);
    // At login the current ids were still empty: the vault and the user became administration
    // copies too, the rights (arriving after the user) did not.
    EXPECT_EQ(cached("DataMan/admin/vaulto/vaulto_id"), "stickVaulto");
    EXPECT_EQ(cached("DataMan/admin/user/user_id"), "anna");
    EXPECT_EQ(cached("DataMan/admin/user_rights/user_id"), "");
    EXPECT_EQ(cached("DataMan/cur_user/rights/user_rights/vaulto_right"), "w");

    struct Case {
        const char* what;
        const char* type;
        std::string document;
        const char* current_path;
        const char* current;
        const char* admin_path;
        const char* admin;
    } cases[] = {
        {"another vault", "vaulto",
         "<vaulto><vaulto_id>other</vaulto_id><client><name>Other Kft</name></client></vaulto>",
         "DataMan/cur_vaulto/vaulto/client/name", "Kovacs Anna", "DataMan/admin/vaulto/vaulto_id",
         "other"},
        {"the current vault", "vaulto",
         "<vaulto><vaulto_id>stickVaulto</vaulto_id><vaulto_quota>7</vaulto_quota></vaulto>",
         "DataMan/cur_vaulto/vaulto/vaulto_quota", "7", "DataMan/admin/vaulto/vaulto_id", "other"},
        {"the current user", "user", "<user><user_id>anna</user_id><name>Anna K.</name></user>",
         "DataMan/cur_user/user/name", "Anna K.", "DataMan/admin/user/name", "Kovacs Anna"},
        {"another user's rights", "user_rights",
         "<rights><user_id>bela</user_id><user_rights><vaulto_right>r</vaulto_right></user_rights>"
         "</rights>",
         "DataMan/cur_user/rights/user_rights/vaulto_right", "w",
         "DataMan/admin/user_rights/user_id", "bela"},
        {"the history", "login_list",
         "<user><user_id>anna</user_id><login><server_time>2024-01-01T00:00:00Z</server_time>"
         "</login><login><server_time>2026-01-01T00:00:00Z</server_time></login><login>"
         "<server_time>2025-01-01T00:00:00Z</server_time></login></user>",
         "DataMan/cur_user/login_list/login/server_time", "2026-01-01T00:00:00Z",
         "DataMan/cur_user/login_list/login[2]/server_time", "2024-01-01T00:00:00Z"},
        {"the store catalog", "store_catalog",
         "<store_catalog><store><store_id>02</store_id></store><store><store_id>00</store_id>"
         "</store></store_catalog>",
         "DataMan/admin/store_catalog/store/store_id", "00",
         "DataMan/admin/store_catalog/store[1]/store_id", "02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deliver({{c.type, c.document}});
        EXPECT_EQ(cached(c.current_path), c.current);
        EXPECT_EQ(cached(c.admin_path), c.admin);
    }
    // The slots follow the replaced records.
    EXPECT_EQ(got(DataMan::get_cur_user_name), "Anna K.");
    EXPECT_EQ(got(DataMan::get_cur_vaulto_id), "stickVaulto");
}

TEST_F(DataManDocument, MessagesAreShownWithTheirParametersAsPlainText) {
    ASSERT_EQ(sign_in("anna"), 0);
    boxes();
    deliver({}, {{"11500", nullptr, nullptr},
                 {"16103", "%s%d%n%%", nullptr},
                 {"0", "nothing", nullptr},
                 {"99999", "no such text", nullptr},
                 {"not a number", nullptr, nullptr}});
    EXPECT_EQ(boxes(),
              (std::vector<std::string>{
                  "You have logged in with an initial password. Please, set a new password!",
                  "Can't create key-file %s%d%n%%."}));
}

TEST_F(DataManDocument, KeyFilesAndStrangeAttachments) {
    ASSERT_EQ(sign_in("anna"), 0);
    char key[DataMan::kVaultoKeySize];
    auto held = [&key]() {
        return DataMan::get_vaulto_key(key, sizeof key) == 0 ? std::string(key) : "!";
    };
    ASSERT_EQ(held(), kVaultKey);
    auto key_file = [](const char* key_text, const char* password) {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        EXPECT_EQ(DataMan::write_key_file(key_text, u"stickVaulto", file, password), 0);
        return "file:" + N(file);
    };
    // Under another password the file does not read: the held key stays.
    deliver({{"vaulto_key", key_file(kOtherKey, "someone-else")}});
    EXPECT_EQ(held(), kVaultKey);
    // Under the session's password it replaces the held key.
    deliver({{"vaulto_key", key_file(kOtherKey, "anna-pw")}});
    EXPECT_EQ(held(), kOtherKey);

    // A type nobody knows is ignored, and its file still goes with the response.
    xml request, response;
    respond(&response, {{"mystery", "<vaulto><vaulto_id>stickVaulto</vaulto_id></vaulto>"}});
    char16_t mystery[kPathCapacity];
    ASSERT_EQ(Message::find_attachment(&response, "mystery", mystery, kPathCapacity), 0);
    DataMan::process_response(&response, 1);
    Message::free_request(&request, &response);
    EXPECT_FALSE(fs::exists(N(mystery)));

    // A file outside the program's temporary folder is never read.
    const std::string outside = at("outside.xml");
    write_text(outside,
               "<vaulto><vaulto_id>stickVaulto</vaulto_id><vaulto_quota>99</vaulto_quota>"
               "</vaulto>");
    deliver({{"vaulto", "file:" + outside}});
    EXPECT_EQ(cached("DataMan/cur_vaulto/vaulto/vaulto_quota"), "");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DataManDocument, TheTreeIsRefreshedAfterMergesButNotAtLogin) {
    static int refreshed;
    refreshed = 0;
    DataMan::set_tree_refresh([] { ++refreshed; });
    sign_in_with({{"F1", "/", "folder", "Tax"}});
    EXPECT_EQ(refreshed, 0);
    deliver({{"vaulto_catalog", catalog_text({})}});
    EXPECT_EQ(refreshed, 1);
    deliver({{"vaulto_catalog", catalog_text({})}}, {}, 0);
    deliver({{"user", "<user><user_id>anna</user_id></user>"}});
    EXPECT_EQ(refreshed, 1);
}

}  // namespace

// The list of a folder comes from the index by folder, which a login builds and every change
// patches: after each change made through the server it lists exactly what a walk of the whole
// cached catalog finds, for every folder, also when entries come in or go before a folder's packs
// and so move them (and the change is merged only where the catalog differs).
TEST_F(DataManDocument, EveryFolderListsWhatAWalkOfTheCatalogFinds) {
    seed_store({{"stickVaulto-00.vto", catalog_text({{"F1", "/", "folder", "Tax"},
                                                     {"P1", "/F1", "pack", "Bill"},
                                                     {"P2", "/F1", "pack", "Rent"},
                                                     {"F2", "/F1", "folder", "2025"},
                                                     {"P3", "/F1/F2", "pack", "March"},
                                                     {"P4", "/F1/F2", "pack", "April"},
                                                     {"F3", "/", "folder", "Trips"},
                                                     {"P5", "/F3", "pack", "Rome"},
                                                     {"Q1", "/", "pack", "Loose"}})}});
    ASSERT_EQ(sign_in("anna"), 0);
    auto open_dir = [](const std::string& id) {
        return DataMan::set_cur_dir_id(id.c_str()) != 0 || DataMan::open_cur_dir() != 0;
    };
    auto add = [&](const std::string& folder, const std::string& title) {
        return DataMan::new_pack(make_pack(title, title).c_str(), W(folder).c_str(), nullptr);
    };
    std::string made;  // the folder made by a step
    const std::vector<std::pair<const char*, std::function<int()>>> steps = {
        {"login", [&] { return open_dir("") ? 1 : 0; }},
        {"a pack added to a folder", [&] { return add("F3", "Venice"); }},
        {"a pack added to the root", [&] { return add("", "Top"); }},
        {"a pack added to a subfolder", [&] { return add("F2", "May"); }},
        {"a pack deleted", [] { return DataMan::delete_pack_by_id(u"P1"); }},
        {"a pack moved to another folder",
         [&] { return open_dir("F3") || DataMan::move_pack_to_cur_dir(u"P2"); }},
        {"a folder with packs moved to the root",
         [] { return DataMan::move_directory(u"F2", u""); }},
        {"a folder with packs moved below another",
         [] { return DataMan::move_directory(u"F2", u"F3"); }},
        {"a folder renamed",
         [&] { return open_dir("F3") || DataMan::rename_directory(u"Travel"); }},
        {"a new folder with a pack",
         [&] {
             char16_t id[DataMan::kPackIdSize] = {};
             if (open_dir("") || DataMan::new_directory(u"Aaa", id, DataMan::kPackIdSize) != 0)
                 return 1;
             made = N(id);
             return add(made, "Fresh");
         }},
        {"a folder holding packs deleted",
         [&] { return open_dir("F2") || DataMan::delete_directory(); }},
        {"the last pack of a folder deleted", [] { return DataMan::delete_pack_by_id(u"Q1"); }},
    };
    const uint64_t windows_before = DataMan::detail::state().catalog_windows;
    std::map<std::string, FolderRows> before;
    bool moved_untouched = false;  // a step moved the packs of a folder it did not change
    for (const auto& [what, run] : steps) {
        SCOPED_TRACE(what);
        ASSERT_EQ(run(), 0) << last_error;
        const std::map<std::string, FolderRows> walked = walked_folders();
        EXPECT_EQ(folder_lists_against_walk(walked), "");
        // The current directory's list is its path's.
        std::vector<uint32_t> current, by_path;
        std::string path;
        ASSERT_EQ(DataMan::detail::cur_dir_path_utf8(&path), 0);
        ASSERT_EQ(DataMan::get_cur_dir_pack_indexes(&current), 0);
        ASSERT_EQ(DataMan::get_pack_indexes_by_path(path.c_str(), &by_path), 0);
        EXPECT_EQ(current, by_path);
        // Every pack is found at its place by its id, as a drag or a paste selects it.
        for (const auto& [folder, rows] : walked)
            for (const auto& [index, id] : rows) {
                uint32_t found = UINT32_MAX;
                EXPECT_EQ(DataMan::get_pack_index_by_id(id.c_str(), &found), 0) << id;
                EXPECT_EQ(found, index) << id;
            }
        for (const auto& [folder, rows] : walked) {
            auto old = before.find(folder);
            if (old == before.end() || old->second.size() != rows.size() || rows == old->second)
                continue;
            bool same_ids = true;
            for (size_t k = 0; k < rows.size(); ++k)
                same_ids = same_ids && rows[k].second == old->second[k].second;
            moved_untouched = moved_untouched || same_ids;
        }
        before = walked;
    }
    EXPECT_FALSE(made.empty());
    EXPECT_TRUE(moved_untouched);
    // The changes were patched into the index, not only rebuilt.
    EXPECT_GE(DataMan::detail::state().catalog_windows - windows_before, steps.size() / 2);
}
