// Pack and folder commands end to end: real requests through the request and response files,
// on a store of three containers made by the installer, with packs built by the pack builder.
// (These server tests live with the client's because the installer that makes their store is
// the client's.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/pack_file.h"
#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1048576;

// One entry of a vault catalog as the client receives it.
struct Entry {
    std::string type, subtype, path, size, info, created_by;
    bool operator==(const Entry&) const = default;
};
using Catalog = std::map<std::string, Entry>;

// A container's files: path relative to the container folder -> content.
using Listing = std::map<std::string, std::string>;

// The store files the server writes apart from packs and catalogs, which may change without a
// vault changing: the settings file and the store catalog (the id counter moves on).
bool is_bookkeeping(const std::string& rel) {
    return rel == "Settings.dat" || rel.find("store-catalog-00.dat") != std::string::npos;
}

std::string pack_info_text(const std::string& title) {
    return "<pack_info><title/>" + title + "</pack_info>";
}

class PackCommandsTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        // Two more containers of the main store, and a manager vault whose member sets quotas.
        add_containers(2);
        ASSERT_EQ(init_.parse_into(0, "init/authent_database/vaultos",
                                   vault("manager", "Managers").c_str()),
                  0);
        ASSERT_EQ(init_.parse_into(0, "init/authent_database/users",
                                   user("mira", "Molnar Mira", "manager").c_str()),
                  0);
        install_and_start();
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
        ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela_), 0u);
    }
    void TearDown() override {
        container_set_file_ops(nullptr);
        InstalledServer::TearDown();
    }

    // --- Attachments ---

    std::u16string temp_file_with(const std::string& bytes) {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        write_text(N(file), bytes);
        return file;
    }
    // An encrypted description as the client writes it.
    std::string description(const std::string& title, const char* key = kVaultKey) {
        char* text = nullptr;
        EXPECT_EQ(Crypt::encrypt_string(pack_info_text(title).c_str(), &text, key), 0);
        std::string out = text != nullptr ? text : "";
        free(text);
        return out;
    }
    std::u16string description_file(const std::string& title) {
        return temp_file_with(description(title));
    }
    // A pack of the files (stored name -> content) built by the pack builder with the vault key.
    std::u16string build_pack(const std::map<std::string, std::string>& files,
                              const char* owner = "stickVaulto") {
        static int n = 0;
        std::string source = at("source" + std::to_string(++n));
        char16_t target[kPathCapacity];
        EXPECT_EQ(temp_file_name(target, kPathCapacity), 0);
        PackFile pack;
        EXPECT_EQ(pack.create(target, "a title", owner, kVaultKey), 0);
        for (const auto& [name, content] : files) {
            fs::path file = fs::path(source) / name;
            fs::create_directories(file.parent_path());
            write_text(file.string(), content);
            EXPECT_EQ(pack.add_file(W(file.string()).c_str(), W(name).c_str(), nullptr, 1), 0);
        }
        EXPECT_EQ(pack.finish(1, nullptr), 0) << last_error;
        return target;
    }
    // A crypt file of the vault of exactly size bytes (a pack as far as the server looks).
    std::u16string sized_pack(uint64_t size) {
        uint64_t body = (size - 256) / 16 * 16;
        std::u16string plain = temp_file_with(std::string(body, 'z'));
        auto make = [&](size_t info) {
            char16_t target[kPathCapacity];
            EXPECT_EQ(temp_file_name(target, kPathCapacity), 0);
            EXPECT_EQ(Crypt::encrypt_file(plain.c_str(), target, kVaultKey,
                                          std::string(info, 'A').c_str(), "stickVaulto", nullptr),
                      0);
            return std::u16string(target);
        };
        std::u16string probe = make(8);
        uint64_t probe_size = fs::file_size(N(probe));
        EXPECT_EQ(0, file_delete(probe.c_str()));
        std::u16string pack = make(static_cast<size_t>(size - probe_size + 8));
        EXPECT_EQ(fs::file_size(N(pack)), size);
        EXPECT_EQ(0, file_delete(plain.c_str()));
        return pack;
    }

    // --- What the client sees ---

    // The catalog attached to the last answer; empty (and false) when there is none.
    bool answered_catalog(Catalog* out) {
        out->clear();
        xml doc;
        if (!attachment("vaulto_catalog", &doc)) return false;
        read_catalog(&doc, out);
        return true;
    }
    // The catalog as the store holds it.
    Catalog stored_catalog() {
        Catalog catalog;
        xml doc;
        EXPECT_EQ(store_document_load(&doc, "stickVaulto-00.vto", "vaulto_catalog"), 0);
        read_catalog(&doc, &catalog);
        return catalog;
    }
    static void read_catalog(xml* catalog, Catalog* out) {
        xml& doc = *catalog;
        if (doc.first(0, "vaulto_catalog/pack") == 0) {
            do {
                char id[32] = {};
                EXPECT_EQ(0, doc.get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof(id)));
                Entry& e = (*out)[id];
                auto text = [&](const char* field, std::string* value) {
                    char buffer[4096] = {};
                    // A missing field reads as "".
                    (void)doc.get_text(0, (std::string("vaulto_catalog/pack/") + field).c_str(),
                                       buffer, sizeof(buffer));
                    *value = buffer;
                };
                text("pack_type", &e.type);
                text("pack_subtype", &e.subtype);
                text("path", &e.path);
                text("size", &e.size);
                text("encrypted_pack_info", &e.info);
                text("created_by", &e.created_by);
            } while (doc.next(0, "vaulto_catalog/pack") == 0);
        }
    }
    Catalog catalog_of(ClientSession* s) {
        EXPECT_EQ(send_as(s, "get_vaulto_catalog"), 0u);
        Catalog catalog;
        EXPECT_TRUE(answered_catalog(&catalog));
        return catalog;
    }
    // The id of the one entry of `after` that `before` does not have.
    static std::string new_entry(const Catalog& before, const Catalog& after) {
        std::string id;
        for (const auto& [key, entry] : after)
            if (before.count(key) == 0) {
                EXPECT_TRUE(id.empty()) << "more than one new entry";
                id = key;
            }
        return id;
    }
    // Sends a command that adds one entry and returns that entry's id ("" when it failed).
    std::string add(ClientSession* s, const char* command,
                    std::initializer_list<std::pair<const char*, const char*>> fields,
                    std::initializer_list<std::pair<const char*, std::u16string>> files) {
        Catalog before = catalog_of(s);
        if (send_as(s, command, fields, files) != 0) return "";
        Catalog after;
        EXPECT_TRUE(answered_catalog(&after));
        return new_entry(before, after);
    }
    std::string new_folder(ClientSession* s, const std::string& path, const std::string& title) {
        std::string id = add(s, "new_directory", {{"path", path.c_str()}},
                             {{"pack_info", description_file(title)}});
        EXPECT_EQ(answer("Envelope/Body/return/pack_id"), id);
        return id;
    }
    std::string new_pack(ClientSession* s, const std::string& path,
                         const std::map<std::string, std::string>& files) {
        return add(s, "new_pack", {{"path", path.c_str()}}, {{"pack", build_pack(files)}});
    }

    // --- What the store holds ---

    Listing files_of(int i) { return container_files(i, is_bookkeeping); }
    // Every container's files (the settings file and store catalog left out).
    std::vector<Listing> store_files() { return {files_of(0), files_of(1), files_of(2)}; }
    // The inode of every file of every container: a file put again gets a new one.
    std::map<std::string, ino_t> inodes() {
        std::map<std::string, ino_t> out;
        for (int i = 0; i < 3; ++i)
            for (const auto& item : fs::recursive_directory_iterator(container(i))) {
                struct stat st;
                if (item.is_regular_file() && stat(item.path().c_str(), &st) == 0)
                    out[item.path().string()] = st.st_ino;
            }
        return out;
    }
    // The pack files a container holds, by name.
    std::set<std::string> pack_files(int i) {
        std::set<std::string> names;
        for (const auto& [rel, content] : files_of(i))
            if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".pck") == 0)
                names.insert(fs::path(rel).filename().string());
        return names;
    }

    void set_quota(const char* mib) {
        ClientSession mira;
        ASSERT_EQ(login("manager", "mira", "mira-pw", &mira), 0u);
        std::string doc = std::string("<vaulto><vaulto_quota __different__=\"yes\">") + mib +
                          "</vaulto_quota></vaulto>";
        ASSERT_EQ(send_as(&mira, "modify_vaulto_data", {{"vaulto_id", "stickVaulto"}},
                          {{"vaulto", temp_document(doc)}}),
                  0u);
    }
    uint32_t set_right(ClientSession* s, const std::string& pack_id, const std::string& path,
                       const char* user, const char* right) {
        std::string doc = "<pack_right><vaulto_id>stickVaulto</vaulto_id><pack_id>" + pack_id +
                          "</pack_id><user __different__=\"yes\"><user_id>" + user +
                          "</user_id><right>" + right + "</right></user></pack_right>";
        return send_as(s, "modify_pack_right",
                       {{"pack_id", pack_id.c_str()}, {"path", path.c_str()}},
                       {{"pack_right", temp_document(doc)}});
    }

    ClientSession anna_, bela_;
};

// Extracts a pack file into a fresh folder and reads every file below it (relative name ->
// content).
std::map<std::string, std::string> extract(const std::u16string& pack, const std::string& folder) {
    PackFile reader;
    EXPECT_EQ(reader.extract(pack.c_str(), W(folder).c_str(), kVaultKey, nullptr, nullptr), 0)
        << last_error;
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files[fs::relative(item.path(), folder).string()] = read_text(item.path().string());
    return files;
}

TEST_F(PackCommandsTest, AVaultChangedThroughEveryCommandStaysInStepWithItsStore) {
    // Folders: docs at the top, work inside docs.
    std::string docs = new_folder(&anna_, "/", "Docs");
    ASSERT_FALSE(docs.empty());
    std::string work = new_folder(&anna_, "/" + docs, "Work");
    ASSERT_FALSE(work.empty());
    const std::string work_path = "/" + docs + "/" + work;

    // A pack in the nested folder; bela's next answer brings him the changed catalog.
    const std::map<std::string, std::string> first = {{"a.txt", "alpha\n"},
                                                      {"deep/b.bin", std::string(70000, 'b')}};
    std::string report = new_pack(&anna_, work_path, first);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(attachment_types(), "vaulto_catalog,store_catalog");
    ASSERT_EQ(send_as(&bela_, "get_store_catalog"), 0u);
    Catalog seen;
    ASSERT_TRUE(answered_catalog(&seen));
    ASSERT_EQ(seen.count(report), 1u);
    EXPECT_EQ(seen[report].path, work_path);
    EXPECT_EQ(seen[report].type, "pack");
    EXPECT_EQ(seen[report].created_by, "anna");

    // Replaced: the pack stays in its folder whatever path the request names, and keeps its
    // creator; the description comes from the new pack's own header.
    const std::map<std::string, std::string> second = {{"a.txt", "alpha, second edition\n"},
                                                       {"c/notes.txt", "notes"}};
    std::u16string replacement = build_pack(second);
    uint64_t replaced_size = fs::file_size(N(replacement));
    ASSERT_EQ(send_as(&bela_, "replace_pack", {{"pack_id", report.c_str()}, {"path", "/"}},
                      {{"pack", replacement}}),
              0u);
    Catalog now;
    ASSERT_TRUE(answered_catalog(&now));
    EXPECT_EQ(now[report].path, work_path);
    EXPECT_EQ(now[report].size, std::to_string(replaced_size));
    EXPECT_EQ(now[report].created_by, "anna");
    EXPECT_NE(now[report].info, seen[report].info);

    // Fetched: it extracts to the replacing files.
    ASSERT_EQ(send_as(&anna_, "get_pack", {{"pack_id", report.c_str()}}), 0u);
    std::u16string fetched;
    ASSERT_TRUE(attachment("pack", nullptr, &fetched));
    EXPECT_EQ(extract(fetched, at("out1")), second);

    // Copied into docs, then moved to the top; the copy is a pack of its own.
    std::string copy =
        add(&anna_, "copy_pack", {{"pack_id", report.c_str()}, {"path", docs.c_str()}}, {});
    ASSERT_FALSE(copy.empty());
    now = catalog_of(&anna_);
    EXPECT_EQ(now[copy].path, "/" + docs);
    EXPECT_EQ(now[copy].size, now[report].size);
    EXPECT_EQ(now[copy].info, now[report].info);
    ASSERT_EQ(send_as(&anna_, "move_pack", {{"pack_id", copy.c_str()}, {"path", "/"}}), 0u);
    ASSERT_TRUE(answered_catalog(&now));
    EXPECT_EQ(now[copy].path, "/");
    // A move to where the pack already is stores nothing.
    std::map<std::string, ino_t> unmoved = inodes();
    ASSERT_EQ(send_as(&anna_, "move_pack", {{"pack_id", copy.c_str()}, {"path", "/"}}), 0u);
    EXPECT_EQ(inodes(), unmoved);
    ASSERT_EQ(send_as(&anna_, "get_pack", {{"pack_id", copy.c_str()}}), 0u);
    ASSERT_TRUE(attachment("pack", nullptr, &fetched));
    EXPECT_EQ(extract(fetched, at("out2")), second);

    // Renamed: the description is what the attachment says.
    const std::string renamed = description("Report 2026");
    ASSERT_EQ(send_as(&anna_, "rename_pack", {{"pack_id", report.c_str()}},
                      {{"pack_info", temp_file_with(renamed)}}),
              0u);
    ASSERT_TRUE(answered_catalog(&now));
    EXPECT_EQ(now[report].info, renamed);
    const std::string work_title = description("Work, archived");
    ASSERT_EQ(send_as(&anna_, "rename_directory", {{"pack_id", work.c_str()}},
                      {{"pack_info", temp_file_with(work_title)}}),
              0u);
    ASSERT_TRUE(answered_catalog(&now));
    EXPECT_EQ(now[work].info, work_title);

    // The nested folder moves to the top with what it holds; no folder goes into itself.
    ASSERT_EQ(send_as(&anna_, "move_directory", {{"pack_id", work.c_str()}, {"path", "/"}}), 0u);
    ASSERT_TRUE(answered_catalog(&now));
    EXPECT_EQ(now[work].path, "/");
    EXPECT_EQ(now[report].path, "/" + work);
    std::string inner = new_folder(&anna_, "/" + work, "Inner");
    for (const std::string& into : {"/" + work, "/" + work + "/" + inner}) {
        SCOPED_TRACE(into);
        EXPECT_EQ(
            send_as(&anna_, "move_directory", {{"pack_id", work.c_str()}, {"path", into.c_str()}}),
            ERR_INVALID_DESTINATION_DIRECTORY);
    }
    // And back below docs, with the folder inside it.
    ASSERT_EQ(
        send_as(&anna_, "move_directory", {{"pack_id", work.c_str()}, {"path", docs.c_str()}}), 0u);
    ASSERT_TRUE(answered_catalog(&now));
    EXPECT_EQ(now[work].path, "/" + docs);
    EXPECT_EQ(now[inner].path, work_path);
    EXPECT_EQ(now[report].path, work_path);

    // Deleting docs: a pack anna may not change keeps its folders; all else below goes, files too.
    std::string kept = new_pack(&anna_, work_path + "/" + inner, {{"kept.txt", "keep me"}});
    std::string gone = new_pack(&anna_, "/" + docs, {{"gone.txt", "bye"}});
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(gone.empty());
    std::string spare = new_folder(&anna_, "/" + docs, "Spare");
    ASSERT_EQ(set_right(&anna_, kept, work_path + "/" + inner, "anna", "r"), 0u);
    ASSERT_EQ(send_as(&anna_, "delete_directory", {{"pack_id", docs.c_str()}}), 0u);
    ASSERT_TRUE(answered_catalog(&now));
    std::set<std::string> left;
    for (const auto& [id, entry] : now) left.insert(id);
    EXPECT_EQ(left, (std::set<std::string>{docs, work, inner, kept, copy}));

    // A pack deleted on its own.
    ASSERT_EQ(send_as(&anna_, "delete_pack", {{"pack_id", copy.c_str()}}), 0u);
    EXPECT_EQ(attachment_types(), "vaulto_catalog,store_catalog");
    ASSERT_TRUE(answered_catalog(&now));
    EXPECT_EQ(now.count(copy), 0u);
    EXPECT_EQ(now.count(spare), 0u);

    // bela's next answer brings him all of it.
    ASSERT_EQ(send_as(&bela_, "get_store_catalog"), 0u);
    ASSERT_TRUE(answered_catalog(&seen));
    EXPECT_EQ(seen, now);

    // Every container holds the same files: exactly the packs the catalog lists, and what the
    // store keeps besides; the consistency check has nothing to repair.
    std::vector<Listing> files = store_files();
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
    std::set<std::string> expected_packs;
    for (const auto& [id, entry] : now)
        if (entry.type == "pack") expected_packs.insert(id + ".pck");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pack_files(i), expected_packs) << "container " << i;
    ClientSession oper;
    ASSERT_EQ(login("operator", "oper", "oper-pw", &oper), 0u);
    std::map<std::string, ino_t> before_check = inodes();
    ASSERT_EQ(send_as(&oper, "check_store_consistency"), 0u);
    EXPECT_EQ(inodes(), before_check);

    // Nothing of the requests stays in the temporary folder once the answers are read.
    Message::free_request(&request_, &response_);
    for (const auto& item : fs::directory_iterator(program_temp_))
        ADD_FAILURE() << "left behind: " << item.path();
}

TEST_F(PackCommandsTest, TheQuotaHoldsAtItsBoundaryForNewReplacedAndCopiedPacks) {
    // 9 MiB and 524288 bytes stored, then a quota of 10 MiB.
    ASSERT_FALSE(add(&anna_, "new_pack", {{"path", "/"}}, {{"pack", sized_pack(9 * kMiB + 524288)}})
                     .empty());
    set_quota("10");

    EXPECT_EQ(send_as(&anna_, "new_pack", {{"path", "/"}}, {{"pack", sized_pack(1600000)}}),
              ERR_VAULTO_QUOTA_EXCEEDED);
    std::string small = add(&anna_, "new_pack", {{"path", "/"}}, {{"pack", sized_pack(1500000)}});
    ASSERT_FALSE(small.empty());

    // A replacement is measured without the pack it replaces.
    EXPECT_EQ(send_as(&anna_, "replace_pack", {{"pack_id", small.c_str()}},
                      {{"pack", sized_pack(1600000)}}),
              ERR_VAULTO_QUOTA_EXCEEDED);
    EXPECT_EQ(send_as(&anna_, "replace_pack", {{"pack_id", small.c_str()}},
                      {{"pack", sized_pack(1400000)}}),
              0u);
    // A copy takes room like any new pack: 10 MiB and 875712 bytes are stored now.
    EXPECT_EQ(send_as(&anna_, "copy_pack", {{"pack_id", small.c_str()}, {"path", "/"}}),
              ERR_VAULTO_QUOTA_EXCEEDED);
    Catalog now = catalog_of(&anna_);
    EXPECT_EQ(now.size(), 2u);
    EXPECT_EQ(now[small].size, "1400000");

    // Without a quota the copy goes through.
    set_quota("0");
    EXPECT_EQ(send_as(&anna_, "copy_pack", {{"pack_id", small.c_str()}, {"path", "/"}}), 0u);
}

// A store that fails to take a file: in every container, only for the vault's catalog, or only
// for pack files.
const char16_t* g_failing = nullptr;
int failing_create(FileHandle* out, const char16_t* path) {
    std::u16string p(path);
    if (g_failing[0] == 0 || p.find(g_failing) != std::u16string::npos) return fail(ERR_CREATE);
    return container_default_file_ops().create_file(out, path);
}

TEST_F(PackCommandsTest, AStoreThatFailsChangesNothing) {
    std::string folder = new_folder(&anna_, "/", "Folder");
    std::string target = new_folder(&anna_, "/", "Target");
    std::string pack = new_pack(&anna_, "/" + folder, {{"p.txt", "pack"}});
    ASSERT_FALSE(pack.empty());
    const std::string in_folder = "/" + folder;

    struct Command {
        const char* name;
        std::function<uint32_t()> send;
    };
    const std::vector<Command> commands = {
        {"new_pack",
         [&] {
             return send_as(&anna_, "new_pack", {{"path", in_folder.c_str()}},
                            {{"pack", build_pack({{"n.txt", "new"}})}});
         }},
        {"replace_pack",
         [&] {
             return send_as(&anna_, "replace_pack", {{"pack_id", pack.c_str()}},
                            {{"pack", build_pack({{"r.txt", "other"}})}});
         }},
        {"copy_pack",
         [&] {
             return send_as(&anna_, "copy_pack",
                            {{"pack_id", pack.c_str()}, {"path", target.c_str()}});
         }},
        {"move_pack",
         [&] {
             return send_as(&anna_, "move_pack",
                            {{"pack_id", pack.c_str()}, {"path", target.c_str()}});
         }},
        {"rename_pack",
         [&] {
             return send_as(&anna_, "rename_pack", {{"pack_id", pack.c_str()}},
                            {{"pack_info", description_file("R")}});
         }},
        {"new_directory",
         [&] {
             return send_as(&anna_, "new_directory", {{"path", "/"}},
                            {{"pack_info", description_file("D")}});
         }},
        {"move_directory",
         [&] {
             return send_as(&anna_, "move_directory",
                            {{"pack_id", folder.c_str()}, {"path", target.c_str()}});
         }},
        {"delete_pack",
         [&] {
             return send_as(&anna_, "delete_pack", {{"pack_id", pack.c_str()}});
         }},
        {"delete_directory",
         [&] {
             return send_as(&anna_, "delete_directory", {{"pack_id", folder.c_str()}});
         }},
    };
    struct Failure {
        const char* what;
        const char16_t* name_part;
        std::set<std::string> unaffected;  // commands that put no file of this kind
    };
    const std::vector<Failure> failures = {
        {"every file", u"", {}},
        {"the vault catalog", u"-00.vto", {}},
        {"pack files",
         u".pck",
         {"move_pack", "rename_pack", "new_directory", "move_directory", "delete_pack",
          "delete_directory"}},
    };
    ContainerFileOps ops = {};
    ops.create_file = failing_create;
    const Catalog catalog = catalog_of(&anna_);
    const std::vector<Listing> files = store_files();
    for (const Failure& failure : failures) {
        for (const Command& command : commands) {
            if (failure.unaffected.count(command.name) != 0) continue;
            SCOPED_TRACE(std::string(command.name) + " failing on " + failure.what);
            g_failing = failure.name_part;
            container_set_file_ops(&ops);
            EXPECT_NE(command.send(), 0u);
            container_set_file_ops(nullptr);
            EXPECT_EQ(catalog_of(&anna_), catalog);
            EXPECT_EQ(store_files(), files);
            // What the server keeps in memory is what it stored.
            EXPECT_EQ(stored_catalog(), catalog);
        }
    }
}

TEST_F(PackCommandsTest, RequestsThatCannotBeServedAreRefusedAndChangeNothing) {
    std::string folder = new_folder(&anna_, "/", "Folder");
    std::string pack = new_pack(&anna_, "/" + folder, {{"p.txt", "pack"}});
    ASSERT_FALSE(pack.empty());
    const std::string in_folder = "/" + folder;
    const std::string long_id(20, 'a');
    const std::string pack_path = in_folder + "/" + pack;

    struct Case {
        const char* what;
        std::function<uint32_t()> send;
        uint32_t code;
        bool catalog_attached;
    };
    const std::vector<Case> cases = {
        {"pack of another vault",
         [&] {
             return send_as(&anna_, "new_pack", {{"path", "/"}},
                            {{"pack", build_pack({{"x.txt", "x"}}, "other")}});
         },
         ERR_ATTACHMENT_CORRUPTED, false},
        {"pack that is no crypt file",
         [&] {
             return send_as(&anna_, "new_pack", {{"path", "/"}},
                            {{"pack", temp_file_with("<crypt><owner/>stickVaulto</crypt>")}});
         },
         ERR_ATTACHMENT_CORRUPTED, false},
        {"description that is not base64",
         [&] {
             return send_as(&anna_, "new_pack", {{"path", "/"}, {"pack_info", "<b>&"}},
                            {{"pack", build_pack({{"x.txt", "x"}})}});
         },
         ERR_ATTACHMENT_CORRUPTED, false},
        {"path with an empty component",
         [&] {
             return send_as(&anna_, "new_pack", {{"path", ("/" + folder + "//").c_str()}},
                            {{"pack", build_pack({{"x.txt", "x"}})}});
         },
         ERR_DIRECTORY_NOT_IN_VAULTO, true},
        {"path with a trailing slash",
         [&] {
             return send_as(&anna_, "new_directory", {{"path", (in_folder + "/").c_str()}},
                            {{"pack_info", description_file("D")}});
         },
         ERR_DIRECTORY_NOT_IN_VAULTO, true},
        {"path through a pack",
         [&] {
             return send_as(&anna_, "move_pack",
                            {{"pack_id", pack.c_str()}, {"path", pack_path.c_str()}});
         },
         ERR_DIRECTORY_NOT_IN_VAULTO, true},
        {"path out of the tree",
         [&] {
             return send_as(&anna_, "copy_pack", {{"pack_id", pack.c_str()}, {"path", "/../x"}});
         },
         ERR_DIRECTORY_NOT_IN_VAULTO, true},
        {"get_pack of a folder",
         [&] {
             return send_as(&anna_, "get_pack", {{"pack_id", folder.c_str()}});
         },
         ERR_PACK_NOT_IN_VAULTO, false},
        {"get_pack of an id too long",
         [&] {
             return send_as(&anna_, "get_pack", {{"pack_id", (pack + long_id).c_str()}});
         },
         ERR_PACK_NOT_IN_VAULTO, false},
        {"get_pack of a name out of the store",
         [&] {
             return send_as(&anna_, "get_pack", {{"pack_id", "../../x"}});
         },
         ERR_PACK_NOT_IN_VAULTO, false},
        {"replace_pack of a folder",
         [&] {
             return send_as(&anna_, "replace_pack", {{"pack_id", folder.c_str()}},
                            {{"pack", build_pack({{"x.txt", "x"}})}});
         },
         ERR_PACK_NOT_IN_VAULTO, false},
        {"delete_directory of a pack",
         [&] {
             return send_as(&anna_, "delete_directory", {{"pack_id", pack.c_str()}});
         },
         ERR_DIRECTORY_NOT_IN_VAULTO, false},
        {"rename without a description",
         [&] {
             return send_as(&anna_, "rename_pack", {{"pack_id", pack.c_str()}});
         },
         ERR_ATTACHMENT_MISSING, false},
        {"new_directory without a description",
         [&] {
             return send_as(&anna_, "new_directory", {{"path", "/"}});
         },
         ERR_ATTACHMENT_MISSING, false},
        {"rename with a damaged description",
         [&] {
             return send_as(&anna_, "rename_directory", {{"pack_id", folder.c_str()}},
                            {{"pack_info", temp_file_with("not\na description")}});
         },
         ERR_ATTACHMENT_CORRUPTED, false},
        {"folder into itself",
         [&] {
             return send_as(&anna_, "move_directory",
                            {{"pack_id", folder.c_str()}, {"path", in_folder.c_str()}});
         },
         ERR_INVALID_DESTINATION_DIRECTORY, false},
        {"write into a folder bela may only read",
         [&] {
             return send_as(&bela_, "new_directory", {{"path", in_folder.c_str()}},
                            {{"pack_info", description_file("D")}});
         },
         ERR_NO_RIGHT, false},
        {"delete a pack bela may only read",
         [&] {
             return send_as(&bela_, "delete_pack", {{"pack_id", pack.c_str()}});
         },
         ERR_NO_RIGHT, false},
        {"store command of an ordinary vault",
         [&] {
             return send_as(&anna_, "delete_container",
                            {{"store_id", "00"}, {"container_id", "2"}});
         },
         ERR_NO_RIGHT, false},
    };
    ASSERT_EQ(set_right(&anna_, folder, "/", "bela", "r"), 0u);
    const Catalog catalog = catalog_of(&anna_);
    const std::vector<Listing> files = store_files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.send(), c.code);
        EXPECT_EQ(attachment_types().find("vaulto_catalog") != std::string::npos,
                  c.catalog_attached);
    }
    EXPECT_EQ(catalog_of(&anna_), catalog);
    EXPECT_EQ(store_files(), files);

    // bela may still read what he may not change.
    ASSERT_EQ(send_as(&bela_, "get_pack", {{"pack_id", pack.c_str()}}), 0u);
}

TEST_F(PackCommandsTest, ForgedFolderPathsAreRefusedForEveryCommandTakingAPath) {
    // G at the top with H inside it; bela may not even see G, yet writes in the vault.
    const std::string g = new_folder(&anna_, "/", "G");
    const std::string h = new_folder(&anna_, "/" + g, "H");
    const std::string gh = "/" + g + "/" + h;
    ASSERT_FALSE(new_pack(&anna_, gh, {{"i.txt", "inner"}}).empty());
    const std::string pack = new_pack(&bela_, "/", {{"t.txt", "top"}});
    const std::string folder = new_folder(&bela_, "/", "Loose");
    ASSERT_FALSE(pack.empty());
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(set_right(&anna_, g, "/", "bela", "-"), 0u);
    const std::string unknown = "ZZZ99999-00";

    // Every id of these paths is a folder or a pack of the vault, but none is a real chain.
    const std::vector<std::pair<const char*, std::string>> forged = {
        {"skipped ancestor", "/" + h},
        {"repeated folder", gh + "/" + g},
        {"folder under a pack", "/" + pack + "/" + folder},
    };
    using Send = std::function<uint32_t(ClientSession*, const std::string&)>;
    const std::vector<std::pair<const char*, Send>> commands = {
        {"new_pack",
         [&](ClientSession* s, const std::string& path) {
             return send_as(s, "new_pack", {{"path", path.c_str()}},
                            {{"pack", build_pack({{"x.txt", "x"}})}});
         }},
        {"new_directory",
         [&](ClientSession* s, const std::string& path) {
             return send_as(s, "new_directory", {{"path", path.c_str()}},
                            {{"pack_info", description_file("D")}});
         }},
        {"copy_pack",
         [&](ClientSession* s, const std::string& path) {
             return send_as(s, "copy_pack", {{"pack_id", pack.c_str()}, {"path", path.c_str()}});
         }},
        {"move_pack",
         [&](ClientSession* s, const std::string& path) {
             return send_as(s, "move_pack", {{"pack_id", pack.c_str()}, {"path", path.c_str()}});
         }},
        {"move_directory",
         [&](ClientSession* s, const std::string& path) {
             return send_as(s, "move_directory",
                            {{"pack_id", folder.c_str()}, {"path", path.c_str()}});
         }},
        {"get_pack_right",
         [&](ClientSession* s, const std::string& path) {
             return send_as(s, "get_pack_right",
                            {{"pack_id", unknown.c_str()}, {"path", path.c_str()}});
         }},
        {"modify_directory_right",
         [&](ClientSession* s, const std::string& path) {
             std::string doc = "<pack_right><pack_id>" + unknown +
                               "</pack_id><user __different__=\"yes\"><user_id>bela</user_id>"
                               "<right>w</right></user></pack_right>";
             return send_as(s, "modify_directory_right",
                            {{"pack_id", unknown.c_str()}, {"path", path.c_str()}},
                            {{"pack_right", temp_document(doc)}});
         }},
    };
    const Catalog catalog = catalog_of(&anna_);
    const std::vector<Listing> files = store_files();
    for (const auto& [command, send] : commands) {
        for (const auto& [what, path] : forged) {
            SCOPED_TRACE(std::string(command) + ", " + what);
            EXPECT_EQ(send(&bela_, path), ERR_DIRECTORY_NOT_IN_VAULTO);
            EXPECT_EQ(send(&anna_, path), ERR_DIRECTORY_NOT_IN_VAULTO);
        }
    }
    // Along the real chain G's right applies to bela.
    for (const auto& [command, send] : commands) {
        if (strcmp(command, "get_pack_right") == 0) continue;  // answers any member
        SCOPED_TRACE(command);
        EXPECT_EQ(send(&bela_, gh), ERR_NO_RIGHT);
    }
    EXPECT_EQ(catalog_of(&anna_), catalog);
    EXPECT_EQ(store_files(), files);
    // No rights were recorded for the id that names nothing.
    ASSERT_EQ(
        send_as(&anna_, "get_pack_right", {{"pack_id", unknown.c_str()}, {"path", gh.c_str()}}),
        0u);
    xml rights;
    ASSERT_TRUE(attachment("pack_right", &rights));
    ASSERT_EQ(rights.find(0, "pack_right/user", "user_id", "bela"), 0);
    char right[4] = {};
    EXPECT_EQ(0, rights.get_text(0, "pack_right/user/right", right, sizeof(right)));
    EXPECT_STREQ(right, "-");
}

TEST_F(PackCommandsTest, FoldersNestTwelveLevelsBelowTheTop) {
    std::string path = "/";
    for (int level = 1; level <= 13; ++level) {
        SCOPED_TRACE(level);
        std::string id = new_folder(&anna_, path, "level " + std::to_string(level));
        ASSERT_FALSE(id.empty());
        path += (path == "/" ? "" : "/") + id;
    }
    // The 13th folder's own path holds 12 "/"; nothing goes one level deeper.
    EXPECT_EQ(send_as(&anna_, "new_directory", {{"path", path.c_str()}},
                      {{"pack_info", description_file("too deep")}}),
              ERR_INTERNAL);
    // Nor may a move bring a folder deeper than that.
    std::string top = new_folder(&anna_, "/", "top");
    std::string below = new_folder(&anna_, "/" + top, "below");
    ASSERT_FALSE(below.empty());
    std::string parent = path.substr(0, path.rfind('/'));
    EXPECT_EQ(
        send_as(&anna_, "move_directory", {{"pack_id", top.c_str()}, {"path", parent.c_str()}}),
        ERR_INVALID_DESTINATION_DIRECTORY);
}

}  // namespace

// A store whose id counter went back (started without its settings value, the stored catalog
// behind the ids already handed out) must not give a new pack or folder an id that is in use:
// that would overwrite another pack's file.
// A pack that takes a hundredth id stores the store catalog, which carries the id counter, in its
// own change: committed with the pack, or taken back with it when the pack cannot be stored. The
// settings value carries the counter either way.
TEST_F(PackCommandsTest, AHundredthIdStoresTheCounterWithItsPack) {
    auto stored_counter = [] {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        EXPECT_EQ(StoreHandler::get_store_file(file, u"store-catalog-00.dat"), 0);
        xml doc;
        EXPECT_EQ(document_load(&doc, file, "store_catalog"), 0);
        EXPECT_EQ(file_delete(file), 0);
        char text[24] = {};
        EXPECT_EQ(doc.get_text(0, "store_catalog/pack_id_counter", text, sizeof text), 0);
        return std::string(text);
    };
    auto setting = [] {
        char16_t value[32] = {};
        EXPECT_EQ(settings_read_string("PackId", value, 32, SETTINGS_CURRENT_USER, nullptr, true),
                  0);
        return std::string(wstring_to_utf8(value));
    };
    auto add = [&] {
        return send_as(&anna_, "new_pack", {{"path", "/"}},
                       {{"pack", build_pack({{"n.txt", "new"}})}});
    };
    ASSERT_EQ(StoreHandler::catalog()->set_text(0, "store_catalog/pack_id_counter", "200"), 0);
    const std::string before = stored_counter();
    ContainerFileOps ops = {};
    ops.create_file = failing_create;
    g_failing = u".pck";
    container_set_file_ops(&ops);
    EXPECT_NE(add(), 0u);
    container_set_file_ops(nullptr);
    EXPECT_EQ(stored_counter(), before);
    EXPECT_EQ(setting(), "201");

    ASSERT_EQ(StoreHandler::catalog()->set_text(0, "store_catalog/pack_id_counter", "300"), 0);
    EXPECT_EQ(add(), 0u);
    EXPECT_EQ(stored_counter(), "301");
    EXPECT_EQ(setting(), "301");
}

TEST_F(PackCommandsTest, AnIdCounterThatWentBackNeverReusesAnId) {
    char counter[24] = {};
    ASSERT_EQ(StoreHandler::catalog()->get_text(0, "store_catalog/pack_id_counter", counter,
                                                sizeof counter),
              0);
    std::string first = new_pack(&anna_, "/", {{"a.txt", "first"}});
    std::string folder = new_folder(&anna_, "/", "Folder");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(folder.empty());
    const std::vector<Listing> files = store_files();

    ASSERT_EQ(StoreHandler::catalog()->set_text(0, "store_catalog/pack_id_counter", counter), 0);
    std::string second = new_pack(&anna_, "/", {{"b.txt", "second"}});
    std::string other_folder = new_folder(&anna_, "/", "Other");
    EXPECT_FALSE(second.empty());
    EXPECT_FALSE(other_folder.empty());
    std::set<std::string> ids = {first, folder, second, other_folder};
    EXPECT_EQ(ids.size(), 4u);
    // The first pack's file is untouched in every container.
    for (int i = 0; i < 3; ++i) {
        Listing now = files_of(i);
        for (const auto& [name, content] : files[i]) {
            if (name.find(first) != std::string::npos) {
                EXPECT_EQ(now[name], content);
            }
        }
    }
}

// The server keeps the ids of the catalog from one new entry to the next; whatever changed the
// catalog since (an entry added, one removed, a change that failed and was taken back), a counter
// that went back must still find every id in use, folders included, whose ids no pack file
// guards.
TEST_F(PackCommandsTest, ANewIdNeverNamesAnEntryWhateverChangedTheCatalogBefore) {
    struct Case {
        const char* what;
        std::function<void()> step;
    };
    ContainerFileOps ops = {};
    ops.create_file = failing_create;
    auto failing = [&](const char16_t* name_part, const std::function<uint32_t()>& send) {
        g_failing = name_part;
        container_set_file_ops(&ops);
        EXPECT_NE(send(), 0u);
        container_set_file_ops(nullptr);
    };
    const std::vector<Case> cases = {
        {"nothing more", [] {}},
        {"a folder removed",
         [&] {
             const std::string gone = new_folder(&anna_, "/", "Gone");
             EXPECT_EQ(send_as(&anna_, "delete_directory", {{"pack_id", gone.c_str()}}), 0u);
         }},
        {"a new folder taken back",
         [&] {
             failing(u"-00.vto", [&] {
                 return send_as(&anna_, "new_directory", {{"path", "/"}},
                                {{"pack_info", description_file("Lost")}});
             });
         }},
        {"a new pack taken back",
         [&] {
             failing(u".pck", [&] {
                 return send_as(&anna_, "new_pack", {{"path", "/"}},
                                {{"pack", build_pack({{"l.txt", "lost"}})}});
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char counter[24] = {};
        ASSERT_EQ(StoreHandler::catalog()->get_text(0, "store_catalog/pack_id_counter", counter,
                                                    sizeof counter),
                  0);
        // Two folders take the ids after the counter, one after the other.
        ASSERT_FALSE(new_folder(&anna_, "/", "A").empty());
        ASSERT_FALSE(new_folder(&anna_, "/", "B").empty());
        c.step();
        const Catalog before = catalog_of(&anna_);
        ASSERT_EQ(StoreHandler::catalog()->set_text(0, "store_catalog/pack_id_counter", counter),
                  0);
        const std::string folder = new_folder(&anna_, "/", "Again");
        const std::string pack = new_pack(&anna_, "/", {{"a.txt", "again"}});
        EXPECT_FALSE(folder.empty());
        EXPECT_FALSE(pack.empty());
        EXPECT_EQ(before.count(folder), 0u);
        EXPECT_EQ(before.count(pack), 0u);
        EXPECT_NE(folder, pack);
        EXPECT_EQ(catalog_of(&anna_).size(), before.size() + 2);
        EXPECT_EQ(stored_catalog(), catalog_of(&anna_));
    }
}
