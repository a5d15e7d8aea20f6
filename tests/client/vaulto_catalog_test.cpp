// Vault catalogs, their commands and the rights on packs and folders, end to end on an
// installed store. (These server tests live with the client's because the installer that makes
// their store is the client's.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "helpers/installed_server.h"
#include "server/authent_rights.h"
#include "server/authent_support.h"
#include "server/vaulto_catalog.h"

namespace {

namespace fs = std::filesystem;

std::string entry(const char* id, const char* type, const char* path, const char* creator) {
    return std::string("<pack><pack_id>") + id + "</pack_id><pack_type>" + type +
           "</pack_type><path>" + path + "</path><encrypted_pack_info>x</encrypted_pack_info>" +
           "<created_on>2026-01-01T00:00:00Z</created_on><created_by>" + creator +
           "</created_by></pack>";
}

// Folders F1 and F3 at the top, F2 in F1; packs P3 at the top, P1 in F1, P2 in F2, P4 in F3;
// stored out of order.
const std::string kCatalog =
    std::string("<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>") +
    kVaultStamp + "</vaulto_key_stamp>" + entry("P0000003-00", "pack", "/", "anna") +
    entry("F0000003", "folder", "/", "anna") +
    entry("P0000002-00", "pack", "/F0000001/F0000002", "anna") +
    entry("F0000001", "folder", "/", "anna") + entry("P0000004-00", "pack", "/F0000003", "anna") +
    entry("F0000002", "folder", "/F0000001", "anna") +
    entry("P0000001-00", "pack", "/F0000001", "bela") + "</vaulto_catalog>";

// The containers' file calls with one kind made to fail (none when kind is null).
struct FailingFileOps {
    static inline const char* kind = nullptr;
    static const ContainerFileOps& real() { return container_default_file_ops(); }
    static bool failing(const char* what) { return kind != nullptr && strcmp(kind, what) == 0; }
    static int create(FileHandle* out, const char16_t* path) {
        if (!failing("create")) return real().create_file(out, path);
        *out = kInvalidFile;
        return fail(ERR_CREATE);
    }
    static int write(FileHandle h, uint64_t offset, const void* data, size_t n, size_t* written) {
        if (!failing("write")) return real().write_file(h, offset, data, n, written);
        *written = 0;
        return fail(ERR_WRITE);
    }
    static int sync(FileHandle h) {
        return failing("sync") ? fail(ERR_WRITE) : real().sync_file(h);
    }
    static void install(const char* failing_kind) {
        kind = failing_kind;
        static const ContainerFileOps ops = {create, write, sync, nullptr, nullptr};
        container_set_file_ops(&ops);
    }
};

class VaultoCatalogTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        install_and_start({{"stickVaulto-00.vto", kCatalog}});
    }
    // The entry ids of a catalog document, in order.
    static std::string ids(xml* catalog) {
        std::string list;
        if (catalog->first(0, "vaulto_catalog/pack") == 0) {
            do {
                char id[24] = {};
                EXPECT_EQ(0, catalog->get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof(id)));
                list += (list.empty() ? "" : " ") + std::string(id);
            } while (catalog->next(0, "vaulto_catalog/pack") == 0);
        }
        return list;
    }
    std::string catalog_ids() {
        xml catalog;
        return attachment("vaulto_catalog", &catalog) ? ids(&catalog) : "-";
    }
    // A pack_right document whose entries (user id, right) are marked as changed.
    std::u16string rights_document(
        const char* pack_id, std::initializer_list<std::pair<const char*, const char*>> users) {
        std::string text = std::string("<pack_right><vaulto_id>stickVaulto</vaulto_id><pack_id>") +
                           pack_id + "</pack_id>";
        for (const auto& u : users)
            text += std::string("<user __different__=\"yes\"><user_id>") + u.first +
                    "</user_id><right>" + u.second + "</right></user>";
        return temp_document(text + "</pack_right>");
    }
    uint32_t set_right(ClientSession* s, const char* pack_id, const char* path, const char* user,
                       const char* right) {
        return send_as(s, "modify_pack_right", {{"pack_id", pack_id}, {"path", path}},
                       {{"pack_right", rights_document(pack_id, {{user, right}})}});
    }
    static std::string login_counter() {
        xml* vaultos = StoreModule::vaultos();
        xml::cursor_id c = xml::kNoCursor;
        if (!StoreModule::find_vaulto("stickVaulto", &c)) return "-";
        char text[16] = {};
        EXPECT_EQ(0, vaultos->get_text(c, "vaulto/login_counter", text, sizeof(text)));
        vaultos->close_cursor(c);
        return text;
    }
};

// A description with the title, encrypted under the vault key, in a new temporary file.
std::u16string description_file(const std::string& title) {
    char* text = nullptr;
    EXPECT_EQ(Crypt::encrypt_string(("<pack_info><title>" + title + "</title></pack_info>").c_str(),
                                    &text, kVaultKey),
              0);
    char16_t file[kPathCapacity];
    EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
    write_text(N(file), text != nullptr ? text : "");
    free(text);
    return file;
}

TEST_F(VaultoCatalogTest, StoredInOrderAndFilteredByPathRights) {
    ClientSession anna, bela;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    const std::string all =
        "F0000001 F0000002 P0000002-00 P0000001-00 F0000003 P0000004-00 P0000003-00";
    EXPECT_EQ(catalog_ids(), all);
    // The store holds the same order.
    char16_t stored[kPathCapacity];
    ASSERT_EQ(temp_file_name(stored, kPathCapacity), 0);
    ASSERT_EQ(StoreHandler::get_store_file(stored, u"stickVaulto-00.vto"), 0);
    xml file;
    ASSERT_EQ(document_load(&file, stored, "vaulto_catalog"), 0);
    EXPECT_EQ(ids(&file), all);
    EXPECT_EQ(0, file_delete(stored));

    // A folder "r" over a pack "w" gives read only; a folder "-" hides all below it.
    EXPECT_EQ(set_right(&anna, "F0000001", "/", "bela", "r"), 0u);
    EXPECT_EQ(set_right(&anna, "P0000001-00", "/F0000001", "bela", "w"), 0u);
    EXPECT_EQ(send_as(&anna, "modify_directory_right", {{"pack_id", "F0000003"}, {"path", "/"}},
                      {{"pack_right", rights_document("F0000003", {{"bela", "-"}})}}),
              0u);
    EXPECT_EQ(set_right(&anna, "P0000004-00", "/F0000003", "bela", "w"), 0u);

    struct Case {
        const char* pack_id;
        const char* path;
        bool read, write;
    } cases[] = {
        {"P0000001-00", "/F0000001", true, false},
        {"P0000002-00", "/F0000001/F0000002", true, false},
        {"F0000003", "/", false, false},
        {"P0000004-00", "/F0000003", false, false},
        {"P0000003-00", "/", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack_id);
        EXPECT_EQ(
            AuthentModule::check_pack_right("stickVaulto", "bela", c.pack_id, c.path, 'r', nullptr),
            c.read);
        EXPECT_EQ(
            AuthentModule::check_pack_right("stickVaulto", "bela", c.pack_id, c.path, 'w', nullptr),
            c.write);
    }
    ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela), 0u);
    EXPECT_EQ(catalog_ids(), "F0000001 F0000002 P0000002-00 P0000001-00 P0000003-00");
    EXPECT_EQ(send_as(&anna, "get_vaulto_catalog"), 0u);
    EXPECT_EQ(catalog_ids(), all);
    // A pack bela adds comes back in bela's copy, which still leaves out what bela may not read.
    char16_t plain[kPathCapacity], pack[kPathCapacity];
    ASSERT_EQ(temp_file_name(plain, kPathCapacity), 0);
    ASSERT_EQ(temp_file_name(pack, kPathCapacity), 0);
    write_text(N(plain), "bela's pack");
    ASSERT_EQ(Crypt::encrypt_file(plain, pack, kVaultKey, "info", "stickVaulto", nullptr), 0);
    ASSERT_EQ(send_as(&bela, "new_pack", {{"path", "/"}},
                      {{"pack", pack}, {"pack_info", description_file("bela's")}}),
              0u);
    const std::string seen = " " + catalog_ids() + " ";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ' '), 7) << seen;
    for (const char* id : {"F0000001", "F0000002", "P0000002-00", "P0000001-00", "P0000003-00"})
        EXPECT_NE(seen.find(std::string(" ") + id + " "), std::string::npos) << id;
    EXPECT_EQ(seen.find(" F0000003 "), std::string::npos) << seen;
    EXPECT_EQ(seen.find(" P0000004-00 "), std::string::npos) << seen;

    // Every member's effective right, for any member who asks.
    EXPECT_EQ(send_as(&bela, "get_pack_right", {{"pack_id", "P0000001-00"}, {"path", "/"}}), 0u);
    xml rights;
    ASSERT_TRUE(attachment("pack_right", &rights));
    char text[32] = {};
    EXPECT_EQ(0, rights.get_text(0, "pack_right/path", text, sizeof(text)));
    EXPECT_STREQ(text, "/F0000001");  // the catalog's path, not the one asked with
    EXPECT_EQ(0, rights.get_text(0, "pack_right/created_by", text, sizeof(text)));
    EXPECT_STREQ(text, "bela");
    EXPECT_EQ(0, rights.get_text(0, "pack_right/user[user_id=anna]/right", text, sizeof(text)));
    EXPECT_STREQ(text, "w");
    EXPECT_EQ(0, rights.get_text(0, "pack_right/user[user_id=bela]/right", text, sizeof(text)));
    EXPECT_STREQ(text, "r");
}

TEST_F(VaultoCatalogTest, ChangingPackRightsNeedsWriteRightAndKeepsTheCreatorIn) {
    ClientSession anna, bela, oper;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    ASSERT_EQ(set_right(&anna, "F0000001", "/", "bela", "r"), 0u);
    ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela), 0u);
    ASSERT_EQ(login("operator", "oper", "oper-pw", &oper), 0u);

    struct Case {
        const char* what;
        ClientSession* who;
        const char* pack_id;
        const char* path;
        const char* user;
        const char* right;
        uint32_t code;
    } cases[] = {
        {"another member's entry without write right", &bela, "P0000001-00", "/F0000001", "anna",
         "r", ERR_NO_RIGHT},
        {"the creator's own entry without write right", &bela, "P0000001-00", "/F0000001", "bela",
         "r", ERR_NO_RIGHT},
        {"another path does not escape the folder", &bela, "P0000001-00", "/", "anna", "r",
         ERR_NO_RIGHT},
        {"locking the creator out", &bela, "P0000003-00", "/", "anna", "-", ERR_NO_RIGHT},
        {"an entry for a stranger to the vault", &bela, "P0000003-00", "/", "zoltan", "r",
         ERR_NO_RIGHT},
        {"a system vault", &oper, "P0000003-00", "/", "anna", "r", ERR_NO_RIGHT},
        {"with write right", &bela, "P0000003-00", "/", "anna", "r", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set_right(c.who, c.pack_id, c.path, c.user, c.right), c.code);
    }
    EXPECT_FALSE(
        AuthentModule::check_pack_right("stickVaulto", "anna", "P0000003-00", "/", 'w', nullptr));
    EXPECT_TRUE(AuthentModule::check_pack_right("stickVaulto", "anna", "P0000001-00", "/F0000001",
                                                'w', nullptr));
    // Unmarked entries change nothing; a missing or unreadable document is refused.
    EXPECT_EQ(send_as(&anna, "modify_pack_right", {{"pack_id", "P0000003-00"}, {"path", "/"}}),
              ERR_ATTACHMENT_MISSING);
    char16_t junk[kPathCapacity];
    ASSERT_EQ(temp_file_name(junk, kPathCapacity), 0);
    write_text(N(junk), "not a document");
    EXPECT_EQ(send_as(&anna, "modify_pack_right", {{"pack_id", "P0000003-00"}, {"path", "/"}},
                      {{"pack_right", junk}}),
              ERR_ATTACHMENT_CORRUPTED);
}

TEST_F(VaultoCatalogTest, TheCatalogStaysLoadedWhileItsVaultHasSessions) {
    ClientSession anna, bela;
    EXPECT_EQ(login_counter(), "-");
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    EXPECT_EQ(login_counter(), "1");
    ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela), 0u);
    EXPECT_EQ(login_counter(), "2");
    EXPECT_EQ(send_as(&anna, "logout"), 0u);
    EXPECT_EQ(login_counter(), "1");
    EXPECT_EQ(send_as(&bela, "logout"), 0u);
    EXPECT_EQ(login_counter(), "-");

    // A session whose vault has no catalog loaded.
    ClientSession direct;
    ASSERT_EQ(ControlModule::new_session("anna", "stickVaulto", direct.session_id, nullptr), 0);
    strcpy(direct.vaulto_id, "stickVaulto");
    strcpy(direct.user_id, "anna");
    direct.counter = 1;
    EXPECT_EQ(send_as(&direct, "get_vaulto_catalog"), ERR_INTERNAL);
    EXPECT_EQ(send_as(&direct, "logout"), ERR_INTERNAL);
}

// A login stores the catalog only when what it loaded is not what the store holds: here the
// first login sorts it, the next finds it stored in order and leaves the file alone. The file
// the save whose order check failed wrote holds the sorted catalog, and so does the one a move
// (which leaves the entry out of place) stores.
TEST_F(VaultoCatalogTest, ALoginStoresOnlyACatalogItHadToSort) {
    const std::string stored = container_ + "/s/st/sti/stickVaulto-00.vto";
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(stat(stored.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto installed = inode();
    const std::string all =
        "F0000001 F0000002 P0000002-00 P0000001-00 F0000003 P0000004-00 P0000003-00";
    ClientSession anna;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    EXPECT_EQ(catalog_ids(), all);
    // The copy of the text as it was read, begun before the catalog was found out of order, is
    // not handed out, and leaves no file behind: the answer's own files go with it.
    auto no_file_left = [this] {
        Message::free_request(&request_, &response_);
        return fs::is_empty(program_temp_);
    };
    EXPECT_TRUE(no_file_left());
    const auto sorted = inode();
    EXPECT_NE(sorted, installed);
    auto stored_ids = [] {
        xml catalog;
        EXPECT_EQ(store_document_load(&catalog, "stickVaulto-00.vto", "vaulto_catalog"), 0);
        return ids(&catalog);
    };
    EXPECT_EQ(stored_ids(), all);
    ASSERT_EQ(send_as(&anna, "logout"), 0u);

    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    EXPECT_EQ(catalog_ids(), all);
    EXPECT_EQ(inode(), sorted);
    EXPECT_TRUE(no_file_left());

    ASSERT_EQ(send_as(&anna, "move_pack", {{"pack_id", "P0000004-00"}, {"path", "/"}}), 0u);
    const std::string moved =
        "F0000001 F0000002 P0000002-00 P0000001-00 F0000003 P0000003-00 P0000004-00";
    EXPECT_EQ(stored_ids(), moved);
    EXPECT_EQ(catalog_ids(), moved);
}

// Entries added one by one land where a sort of the long ids (path, "/" and id, letters folded)
// puts them, and the order check agrees with that sort entry for entry: mixed-case ids, root
// entries with and without a path, a folder, what it holds and root ids that share its prefix
// with a character on either side of '/'.
TEST_F(VaultoCatalogTest, EntriesGoWhereTheStoredOrderPutsThemAndTheCheckAgrees) {
    ClientSession anna;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    xml* vaultos = StoreModule::vaultos();
    xml::cursor_id vaulto = xml::kNoCursor;
    ASSERT_TRUE(StoreModule::find_vaulto("stickVaulto", &vaulto));
    ASSERT_TRUE(StoreModule::catalog_in_stored_order(vaulto));
    const char* const list = "vaulto/vaulto_catalog/pack";

    // (path, id); a null path is an entry that has none, which stands at the top.
    const std::pair<const char*, const char*> added[] = {
        {"/", "b0000001-00"},
        {"/", "B0000002-00"},
        {"/", "a_0000003-00"},
        {"/", "A0000004"},
        {"/F0000001", "p9"},
        {"/", "F0000001-00"},
        {"/", "F0000001_x"},
        {nullptr, "c0000005"},
        {"/F0000001/F0000002", "Q1"},
        {"/f0000001", "q2"},
        {"/", "Z_0"},
        {"/", "z0"},
        {"/F0000001/F0000002", "q0"},
        {nullptr, "C0000006"},
        {"/", "F0000001"},
    };
    for (const auto& [path, id] : added) {
        SCOPED_TRACE(id);
        xml::cursor_id c = xml::kNoCursor;
        ASSERT_EQ(vaultos->duplicate_cursor(&c, vaulto), 0);
        // The long id the entry was placed by, which a save takes as the order kept.
        std::string placed;
        ASSERT_EQ(StoreModule::insert_entry(c, path != nullptr ? path : "/", id, &placed), 0);
        EXPECT_EQ(placed,
                  std::string(path != nullptr && strcmp(path, "/") != 0 ? path : "") + "/" + id);
        ASSERT_EQ(vaultos->set_text(c, "vaulto/vaulto_catalog/pack/pack_id", id), 0);
        if (path != nullptr) {
            ASSERT_EQ(vaultos->set_text(c, "vaulto/vaulto_catalog/pack/path", path), 0);
        }
        vaultos->close_cursor(c);
        EXPECT_TRUE(StoreModule::catalog_in_stored_order(vaulto));
    }

    // The oracle: every long id, folded, sorted as strings.
    auto folded_long_ids = [&] {
        std::vector<std::string> ids;
        xml::cursor_id c = xml::kNoCursor;
        EXPECT_EQ(vaultos->duplicate_cursor(&c, vaulto), 0);
        for (int r = vaultos->first(c, list); r == 0; r = vaultos->next(c, list)) {
            char path[300] = {}, id[40] = {};
            (void)vaultos->get_text(c, "vaulto/vaulto_catalog/pack/path", path, sizeof(path));
            (void)vaultos->get_text(c, "vaulto/vaulto_catalog/pack/pack_id", id, sizeof(id));
            std::string long_id = (path[0] == 0 || strcmp(path, "/") == 0)
                                      ? std::string("/") + id
                                      : std::string(path) + "/" + id;
            for (char& ch : long_id)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            ids.push_back(long_id);
        }
        vaultos->close_cursor(c);
        return ids;
    };
    std::vector<std::string> stored = folded_long_ids();
    std::vector<std::string> sorted = stored;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(stored, sorted);
    auto at = [&](const char* long_id) {
        return std::find(stored.begin(), stored.end(), long_id) - stored.begin();
    };
    EXPECT_LT(at("/f0000001"), at("/f0000001/p9"));
    EXPECT_LT(at("/f0000001/f0000002"), at("/f0000001/f0000002/q0"));
    EXPECT_LT(at("/f0000001-00"), at("/f0000001/p9"));
    EXPECT_GT(at("/f0000001_x"), at("/f0000001/f0000002/q1"));

    // Every neighbouring pair swapped: out of order, unless the two are equal when folded.
    for (size_t i = 0; i + 1 < stored.size(); ++i) {
        SCOPED_TRACE(stored[i]);
        auto swap_ids = [&] {
            xml::cursor_id a = xml::kNoCursor, b = xml::kNoCursor;
            ASSERT_EQ(vaultos->duplicate_cursor(&a, vaulto), 0);
            ASSERT_EQ(vaultos->go_to(a, list, static_cast<uint32_t>(i)), 0);
            ASSERT_EQ(vaultos->duplicate_cursor(&b, a), 0);
            ASSERT_EQ(vaultos->next(b, list), 0);
            for (const char* field :
                 {"vaulto/vaulto_catalog/pack/path", "vaulto/vaulto_catalog/pack/pack_id"}) {
                char x[300] = {}, y[300] = {};
                (void)vaultos->get_text(a, field, x, sizeof(x));
                (void)vaultos->get_text(b, field, y, sizeof(y));
                ASSERT_EQ(vaultos->set_text(a, field, y), 0);
                ASSERT_EQ(vaultos->set_text(b, field, x), 0);
            }
            vaultos->close_cursor(a);
            vaultos->close_cursor(b);
        };
        swap_ids();
        EXPECT_EQ(StoreModule::catalog_in_stored_order(vaulto), stored[i] == stored[i + 1]);
        swap_ids();
        EXPECT_TRUE(StoreModule::catalog_in_stored_order(vaulto));
    }
    vaultos->close_cursor(vaulto);
}

// Rights that name no pack or folder: the vault's right decides every entry of the copy.
TEST_F(VaultoCatalogTest, TheVaultRightAloneDecidesTheWholeCopy) {
    ClientSession bela;
    ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela), 0u);
    const struct {
        const char* right;
        const char* ids;
    } cases[] = {
        {"-", ""},
        {"r", "F0000001 F0000002 P0000002-00 P0000001-00 F0000003 P0000004-00 P0000003-00"},
        {"w", "F0000001 F0000002 P0000002-00 P0000001-00 F0000003 P0000004-00 P0000003-00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.right);
        {
            AuthentModule::RecordCursor record;
            ASSERT_TRUE(AuthentModule::open_or_add_rights(&record, "bela", "stickVaulto"));
            ASSERT_EQ(AuthentModule::database()->set_text(record.id(), "user_rights/vaulto_right",
                                                          c.right),
                      0);
        }
        ASSERT_FALSE(AuthentModule::names_pack_rights("stickVaulto", "bela"));
        EXPECT_EQ(send_as(&bela, "get_vaulto_catalog"), 0u);
        EXPECT_EQ(catalog_ids(), c.ids);
    }
}

TEST_F(VaultoCatalogTest, AMissingCatalogIsBegunAndAnUnreadableOneRefusesTheLogin) {
    ClientSession zoltan;
    ASSERT_EQ(login("other", "zoltan", "zoltan-pw", &zoltan), 0u);
    xml catalog;
    ASSERT_TRUE(attachment("vaulto_catalog", &catalog));
    EXPECT_EQ(ids(&catalog), "");
    std::string stored = container_ + "/o/ot/oth/other-00.vto";
    ASSERT_TRUE(fs::exists(stored));
    ASSERT_EQ(send_as(&zoltan, "logout"), 0u);

    // A damaged catalog, or one of another vault under this vault's name, is never replaced.
    xml foreign;
    ASSERT_EQ(foreign.parse(nullptr, kCatalog.c_str()), 0);
    for (const char* damage : {"damaged", "foreign"}) {
        SCOPED_TRACE(damage);
        if (strcmp(damage, "foreign") == 0)
            ASSERT_EQ(document_save(&foreign, 0, W(stored).c_str(), XML_SAVE_COMPRESSED_ENCRYPTED),
                      0);
        else
            write_text(stored, damage);
        std::string before = read_text(stored);
        EXPECT_EQ(login("other", "zoltan", "zoltan-pw"), ERR_GET);
        xml::cursor_id none = xml::kNoCursor;
        EXPECT_FALSE(StoreModule::find_vaulto("other", &none));
        EXPECT_EQ(read_text(stored), before);
    }
}

TEST_F(VaultoCatalogTest, ACopyThatCannotBeFilteredIsNotKept) {
    xml other;
    ASSERT_EQ(other.parse(nullptr, "<vaultos><pack><pack_id>P1</pack_id></pack></vaultos>"), 0);
    for (const char* content : {"not a document", "other"}) {
        SCOPED_TRACE(content);
        char16_t file[kPathCapacity];
        ASSERT_EQ(temp_file_name(file, kPathCapacity), 0);
        if (strcmp(content, "other") == 0)
            ASSERT_EQ(document_save(&other, 0, file, XML_SAVE_ENCRYPTED), 0);
        else
            write_text(N(file), content);
        EXPECT_EQ(StoreModule::vaulto_catalog_filter(file, "stickVaulto", "bela"), 1);
        EXPECT_FALSE(fs::exists(N(file)));
    }
}

TEST_F(VaultoCatalogTest, TheKeyStampIsSetOnceByAKeyManagerOfTheVault) {
    ClientSession anna, bela, zoltan, oper;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela), 0u);
    ASSERT_EQ(login("other", "zoltan", "zoltan-pw", &zoltan), 0u);
    ASSERT_EQ(login("operator", "oper", "oper-pw", &oper), 0u);
    std::string rights =
        "<rights><user_rights><vaulto_id>stickVaulto</vaulto_id>"
        "<key_manager_right __different__=\"yes\">no</key_manager_right></user_rights></rights>";
    ASSERT_EQ(send_as(&anna, "modify_user_rights", {{"user_id", "bela"}},
                      {{"user_rights", temp_document(rights)}}),
              0u);
    const char* stamp = "anotherStampBBBBBBBBBBBBBBB=";
    struct Case {
        const char* what;
        ClientSession* who;
        const char* vaulto;  // null: the requester's own
        uint32_t code;
    } cases[] = {
        {"no key manager right", &bela, nullptr, ERR_NO_RIGHT},
        {"another vault", &anna, "other", ERR_NO_RIGHT},
        {"a system vault", &oper, nullptr, ERR_NO_RIGHT},
        {"a stamp already set", &anna, nullptr, ERR_INVALID_VAULTO_KEY},
        {"a new vault's first stamp", &zoltan, nullptr, 0},
        {"and only once", &zoltan, nullptr, ERR_INVALID_VAULTO_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.vaulto != nullptr)
            EXPECT_EQ(send_as(c.who, "set_vaulto_key",
                              {{"vaulto_id", c.vaulto}, {"vaulto_key_stamp", stamp}}),
                      c.code);
        else
            EXPECT_EQ(send_as(c.who, "set_vaulto_key", {{"vaulto_key_stamp", stamp}}), c.code);
    }
    ASSERT_EQ(send_as(&zoltan, "get_vaulto_catalog"), 0u);
    xml catalog;
    ASSERT_TRUE(attachment("vaulto_catalog", &catalog));
    char text[32] = {};
    EXPECT_EQ(0, catalog.get_text(0, "vaulto_catalog/vaulto_key_stamp", text, sizeof(text)));
    EXPECT_STREQ(text, stamp);
    ASSERT_EQ(send_as(&anna, "get_vaulto_catalog"), 0u);
    ASSERT_TRUE(attachment("vaulto_catalog", &catalog));
    EXPECT_EQ(0, catalog.get_text(0, "vaulto_catalog/vaulto_key_stamp", text, sizeof(text)));
    EXPECT_STREQ(text, kVaultStamp);
    EXPECT_EQ(send_as(&oper, "get_store_catalog"), 0u);
    EXPECT_TRUE(attachment("store_catalog", nullptr));
}

}  // namespace

namespace {

// The text of a protected file, or "!" when it cannot be read.
std::string protected_text(const char16_t* file) {
    uint8_t* text = nullptr;
    size_t length = 0;
    if (document_load_text(file, &text, &length) != 0) return "!";
    std::string plain(reinterpret_cast<const char*>(text), length);
    free_wiped(text, length);
    return plain;
}

// The copy a change attaches is the catalog the store holds after it, sound and whole, change
// after change and with a login's copy between them (all made in memory kept between saves). A
// save whose container write fails at any step is refused, attaches no copy, leaves no new file
// in the temporary folder, and leaves the stored catalog as it was.
TEST_F(VaultoCatalogTest, AChangesCopyIsTheStoredCatalogAndAFailedSaveLeavesNoCopy) {
    ClientSession anna, bela;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    auto stored = [&] {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        EXPECT_EQ(StoreHandler::get_store_file(file, u"stickVaulto-00.vto"), 0);
        std::string text = protected_text(file);
        EXPECT_EQ(0, file_delete(file));
        return text;
    };
    auto temp_files = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(program_temp_))
            names.insert(e.path().filename().string());
        return names;
    };

    for (const char* kind : {"create", "write", "sync"}) {
        SCOPED_TRACE(kind);
        const std::string before = stored();
        const std::u16string info = description_file("refused");
        const std::set<std::string> files = temp_files();
        FailingFileOps::install(kind);
        EXPECT_NE(send_as(&anna, "new_directory", {{"path", "/"}}, {{"pack_info", info}}), 0u);
        container_set_file_ops(nullptr);
        EXPECT_FALSE(attachment("vaulto_catalog", nullptr));
        for (const std::string& name : temp_files()) {
            EXPECT_EQ(files.count(name), 1u) << name;
        }
        EXPECT_EQ(stored(), before);
    }

    std::string last;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // A longer title each time: the catalog grows past the memory kept for the last one.
        const std::string title(static_cast<size_t>(1) << (6 + 4 * i), 't');
        ASSERT_EQ(send_as(&anna, "new_directory", {{"path", "/"}},
                          {{"pack_info", description_file(title)}}),
                  0u);
        std::u16string file;
        ASSERT_TRUE(attachment("vaulto_catalog", nullptr, &file));
        EXPECT_EQ(Crypt::verify_file(file.c_str()), 0);
        const std::string copy = protected_text(file.c_str());
        EXPECT_EQ(copy, stored());
        EXPECT_GT(copy.size(), last.size());
        last = copy;
        if (i == 1) {
            ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela), 0u);
        }
    }
}

}  // namespace

namespace {

// A vault of more folders than the catalog text is made on one thread for: its second part is
// made on a helper in memory lent by the stored form.
class LargeCatalogTest : public VaultoCatalogTest {
protected:
    static constexpr int kFolders = 5000;
    void SetUp() override {
        InstalledServer::SetUp();
        std::string text = std::string("<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id>") +
                           "<vaulto_key_stamp>" + kVaultStamp + "</vaulto_key_stamp>";
        for (int i = 0; i < kFolders; ++i)
            text += entry(("F" + std::to_string(1000000 + i)).c_str(), "folder", "/", "anna");
        install_and_start({{"stickVaulto-00.vto", text + "</vaulto_catalog>"}});
    }
    // The catalog text made anew from the server's document, in memory of its own and on one
    // thread.
    static std::string made_anew() {
        xml* vaultos = StoreModule::vaultos();
        xml::cursor_id vaulto = xml::kNoCursor, catalog = xml::kNoCursor;
        if (!StoreModule::find_vaulto("stickVaulto", &vaulto)) return "-";
        EXPECT_EQ(vaultos->open_cursor(&catalog, vaulto, "vaulto/vaulto_catalog"), 0);
        XmlPlainText text;
        EXPECT_EQ(xml_plain_text(vaultos, catalog, &text), 0);
        vaultos->close_cursor(catalog);
        vaultos->close_cursor(vaulto);
        return std::string(reinterpret_cast<const char*>(text.data), text.length);
    }
};

// Change after change, the catalog growing and shrinking, the stored catalog and the requester's
// copy are the text made anew from the server's document, byte for byte: nothing of an earlier
// text or an earlier stored form stays in them. A pack's text is made while its file goes to the
// disk; a change of one pack patches the text kept from the last change, wherever the pack
// stands (in the part of the list a helper writes, or the first part), patch after patch, after the
// text the login made, after a text made anew and after a change that failed and was taken back.
// A pack whose id is the hundredth stores the store catalog with the counter while the vault
// catalog's stored form is being made: each is stored whole.
TEST_F(LargeCatalogTest, StoredFormAndCopyAreTheCatalogChangeAfterChange) {
    ClientSession anna;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    const struct {
        const char* command;
        const char* target;  // the folder deleted; the folder a pack goes into or is replaced in
        size_t title;        // the new folder's or pack's title length
        const char* failing = nullptr;  // the kind of file call that fails (FailingFileOps)
        bool hundredth = false;         // the pack's id is a hundredth one
    } changes[] = {
        {"new_pack", "/F1003500", 12},     // the session's first: patches the text of the login
        {"new_directory", nullptr, 3000},  // longer than the memory kept for the last text
        {"new_directory", nullptr, 10},
        {"delete_directory", "F1000000", 0},  // shorter: the first entry goes
        {"delete_directory", "F1002500", 0},
        {"new_directory", nullptr, 200000},  // the stored form outgrows its block
        {"delete_directory", "F1004999", 0},
        {"new_pack", "/", 20},
        {"replace_pack", "/", 50000},       // the pack just added, its description longer
        {"new_pack", "/F1003000", 30},      // among the entries a helper writes
        {"new_pack", "/F1000001", 30},      // among the first entries
        {"replace_pack", "/F1003000", 10},  // shorter
        {"replace_pack", "/F1000001", 400},
        // Its file cannot be put: the fields it changed are set back, and nothing else changes.
        {"replace_pack", "/F1000001", 60, "create"},
        {"new_pack", "/F1004000", 40, nullptr, true},
        {"delete_directory", "F1002000", 0},  // a text made anew between patches
        {"new_pack", "/F1001000", 25},
        {"new_pack", "/", 300000},  // longer than the kept text's block: made anew
        {"replace_pack", "/F1001000", 20},
    };
    size_t entries = kFolders;
    std::map<std::string, std::string> pack_in;  // a folder's path: the pack added into it
    for (const auto& c : changes) {
        SCOPED_TRACE(std::string(c.command) + (c.target != nullptr ? c.target : ""));
        uint32_t code = 0;
        std::set<std::string> temp_before;
        const bool pack = strstr(c.command, "_pack") != nullptr;
        if (pack) {
            char16_t plain[kPathCapacity], target[kPathCapacity];
            ASSERT_EQ(temp_file_name(plain, kPathCapacity), 0);
            ASSERT_EQ(temp_file_name(target, kPathCapacity), 0);
            write_text(N(plain), "the pack's content");
            ASSERT_EQ(Crypt::encrypt_file(plain, target, kVaultKey, "info", "stickVaulto", nullptr),
                      0);
            const bool added = strcmp(c.command, "new_pack") == 0;
            for (const auto& e : fs::directory_iterator(program_temp_))
                temp_before.insert(e.path().filename().string());
            if (c.hundredth) {
                ASSERT_EQ(
                    StoreHandler::catalog()->set_text(0, "store_catalog/pack_id_counter", "7300"),
                    0);
            }
            if (c.failing != nullptr) FailingFileOps::install(c.failing);
            code = send_as(
                &anna, c.command,
                {added ? std::pair<const char*, const char*>{"path", c.target}
                       : std::pair<const char*, const char*>{"pack_id", pack_in[c.target].c_str()}},
                {{"pack", target}, {"pack_info", description_file(std::string(c.title, 'p'))}});
            container_set_file_ops(nullptr);
            entries += added && c.failing == nullptr ? 1 : 0;
        } else if (c.target == nullptr) {
            code = send_as(&anna, c.command, {{"path", "/"}},
                           {{"pack_info", description_file(std::string(c.title, 't'))}});
            ++entries;
        } else {
            code = send_as(&anna, c.command, {{"pack_id", c.target}, {"path", "/"}});
            --entries;
        }
        const std::string expected = made_anew();
        if (c.failing != nullptr) {
            EXPECT_NE(code, 0u);
            EXPECT_FALSE(attachment("vaulto_catalog", nullptr));
            // Nothing made for the change is left.
            for (const auto& e : fs::directory_iterator(program_temp_))
                EXPECT_EQ(temp_before.count(e.path().filename().string()), 1u) << e.path();
        } else {
            ASSERT_EQ(code, 0u);
            std::u16string copy;
            ASSERT_TRUE(attachment("vaulto_catalog", nullptr, &copy));
            EXPECT_TRUE(protected_text(copy.c_str()) == expected);
        }
        char16_t stored[kPathCapacity];
        ASSERT_EQ(temp_file_name(stored, kPathCapacity), 0);
        ASSERT_EQ(StoreHandler::get_store_file(stored, u"stickVaulto-00.vto"), 0);
        EXPECT_TRUE(protected_text(stored) == expected);
        xml document;
        ASSERT_EQ(document_load(&document, stored, "vaulto_catalog"), 0);
        EXPECT_EQ(0, file_delete(stored));
        if (c.hundredth) {
            xml store;
            ASSERT_EQ(StoreHandler::get_store_file(stored, u"store-catalog-00.dat"), 0);
            ASSERT_EQ(document_load(&store, stored, "store_catalog"), 0);
            EXPECT_EQ(0, file_delete(stored));
            char counter[16] = {};
            EXPECT_EQ(store.get_text(0, "store_catalog/pack_id_counter", counter, sizeof counter),
                      0);
            EXPECT_STREQ(counter, "7301");
        }
        size_t counted = 0;
        if (document.first(0, "vaulto_catalog/pack") == 0) {
            do {
                ++counted;
                char type[16] = {}, id[32] = {}, path[64] = {};
                (void)document.get_text(0, "vaulto_catalog/pack/pack_type", type, sizeof type);
                (void)document.get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof id);
                (void)document.get_text(0, "vaulto_catalog/pack/path", path, sizeof path);
                if (strcmp(type, "pack") == 0 && pack_in.count(path) == 0) pack_in[path] = id;
            } while (document.next(0, "vaulto_catalog/pack") == 0);
        }
        EXPECT_EQ(counted, entries);
    }
}

}  // namespace
