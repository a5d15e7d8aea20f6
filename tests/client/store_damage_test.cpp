// The mirrors heal and never spread damage. A store of three containers (the second and third
// added through the store's own command, as an administrator adds them) loses or damages one
// kind of stored file in some of its containers; then the program starts (store_open_at_start,
// then the store's own start with its consistency check) and the file is read through the store.
// Every kind of stored file, every kind of damage and every placement of it:
// - a damaged copy is never served and never copied into another container;
// - every damaged or stale copy is replaced by a verified one while one exists;
// - when none exists, the error names the file, nothing is written, and the rest of the vault
//   still works (unless the vault cannot start without the file);
// - a good copy is never overwritten.
#include <gtest/gtest.h>

#include <unistd.h>
#include "helpers/heavy_tables.h"

#include <array>
#include <cstdlib>
#include <string>
#include <tuple>

#include "client/store_open.h"
#include "codecs/crypt.h"
#include "foundation/trace_log.h"
#include "server/store_fixture.h"

namespace {

enum class Kind { Pack, StoreCatalog, Database, UserState, VaultCatalog, KeyFile };
enum class Damage { OneByte, FirstSectorZeroed, Truncated, Empty, Missing, Stale };
enum class Placement { Primary, OneMirror, AllButOne, Every };

constexpr char16_t kPack[] = u"aaa00001-00.pck";
constexpr char16_t kOtherPack[] = u"bbb00002-00.pck";
constexpr char kOwner[] = "stickVaulto";
// Pack descriptions of the same length: the older one and the one the vault catalog holds.
constexpr char kOldDescription[] = "b2xkZGVzY3JpcHRpb24=";
constexpr char kNewDescription[] = "bmV3ZGVzY3JpcHRpb24=";

const char16_t* name_of(Kind kind) {
    switch (kind) {
        case Kind::Pack:
            return kPack;
        case Kind::StoreCatalog:
            return u"store-catalog-00.dat";
        case Kind::Database:
            return u"authent-database-00.adb";
        case Kind::UserState:
            return u"userstate-table-00.dat";
        case Kind::VaultCatalog:
            return u"stickVaulto-00.vto";
        case Kind::KeyFile:
            return u"usr00001-00.vtk";
    }
    return u"";
}

// The files without which the program does not start.
bool vital(Kind kind) {
    return kind == Kind::StoreCatalog || kind == Kind::Database || kind == Kind::VaultCatalog;
}

std::array<bool, 3> damaged_containers(Placement placement) {
    switch (placement) {
        case Placement::Primary:
            return {true, false, false};
        case Placement::OneMirror:
            return {false, true, false};
        case Placement::AllButOne:
            return {true, true, false};
        case Placement::Every:
            return {true, true, true};
    }
    return {};
}

class StoreDamageTest : public StoreTest,
                        public testing::WithParamInterface<std::tuple<Kind, Damage, Placement>> {
protected:
    // Every stored file is written twice, an older version first and then the current one of
    // the same size, so that the older one can stand for a copy a mirror kept while it was away.
    void SetUp() override {
        StoreTest::SetUp();
        open_catalog(1);
        put_version("1");
        for (Kind kind :
             {Kind::Pack, Kind::Database, Kind::UserState, Kind::VaultCatalog, Kind::KeyFile})
            older_[static_cast<int>(kind)] = read_bytes(place(0, name_of(kind)));
        put_version("2");
        for (int i = 1; i < 3; ++i) {
            xml doc(4096);
            xml::cursor_id id;
            const std::string text =
                "<container><path>" + folder(i).string() + "</path></container>";
            ASSERT_EQ(doc.parse(&id, text.c_str()), 0);
            ASSERT_EQ(StoreHandler::new_container("00", &doc), 0) << last_error;
        }
        // Two catalogs of the same size that differ in the store's name.
        ASSERT_EQ(StoreHandler::rename_store("00", "Main-1"), 0);
        older_[static_cast<int>(Kind::StoreCatalog)] =
            read_bytes(place(0, u"store-catalog-00.dat"));
        ASSERT_EQ(StoreHandler::rename_store("00", "Main-2"), 0);
        close_for_start();
        for (Kind kind : {Kind::Pack, Kind::StoreCatalog, Kind::Database, Kind::UserState,
                          Kind::VaultCatalog, Kind::KeyFile}) {
            current_[static_cast<int>(kind)] = read_bytes(place(0, name_of(kind)));
            for (int i = 1; i < 3; ++i)
                ASSERT_EQ(read_bytes(place(i, name_of(kind))), current(kind));
        }
        other_pack_ = read_bytes(place(0, kOtherPack));
        trace_start();
    }
    void TearDown() override {
        trace_stop();
        StoreTest::TearDown();
    }

    void put_version(const std::string& v) {
        const std::string description = v == "1" ? kOldDescription : kNewDescription;
        ASSERT_EQ(put(kPack, crypt_file("pack body version " + v, kOwner, description)), 0);
        ASSERT_EQ(put(kOtherPack, crypt_file("the other pack", kOwner, kNewDescription)), 0);
        ASSERT_EQ(put(u"usr00001-00.vtk", crypt_file("key file version " + v)), 0);
        put_document(u"authent-database-00.adb",
                     "<authent_database><vaultos><vaulto><vaulto_id>stickVaulto</vaulto_id>"
                     "<vaulto_login_name>stickVaulto</vaulto_login_name></vaulto></vaultos>"
                     "<users><user><user_id>usr00001</user_id><user_login_name>anna"
                     "</user_login_name><name>Anna " +
                         v + "</name></user></users><rights/></authent_database>");
        put_document(u"userstate-table-00.dat",
                     "<userstate_table><state>" + v + "</state></userstate_table>");
        std::string catalog =
            "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><note>" + v + "</note>";
        for (const char* id : {"aaa00001-00", "bbb00002-00"})
            catalog += std::string("<pack><pack_id>") + id +
                       "</pack_id><pack_type>pack</pack_type><path>/</path>"
                       "<encrypted_pack_info>" +
                       kNewDescription + "</encrypted_pack_info></pack>";
        put_document(u"stickVaulto-00.vto", catalog + "</vaulto_catalog>");
    }

    const std::string& current(Kind kind) const { return current_[static_cast<int>(kind)]; }
    const std::string& older(Kind kind) const { return older_[static_cast<int>(kind)]; }

    void damage(const fs::path& file, Damage how, Kind kind) {
        std::string bytes = read_bytes(file);
        switch (how) {
            case Damage::OneByte:
                bytes[bytes.size() - 1] ^= 0x20;
                break;
            case Damage::FirstSectorZeroed:
                std::fill_n(bytes.begin(), std::min<size_t>(bytes.size(), 4096), '\0');
                break;
            case Damage::Truncated:
                bytes.resize(bytes.size() / 2);
                break;
            case Damage::Empty:
                bytes.clear();
                break;
            case Damage::Missing:
                fs::remove(file);
                return;
            case Damage::Stale:
                bytes = older(kind);
                break;
        }
        write_bytes(file, bytes);
    }

    std::string trace() const { return read_bytes(fs::path(narrow(trace_file_path()))); }

    std::string other_pack_;

private:
    std::array<std::string, 6> current_, older_;
};

TEST_P(StoreDamageTest, DamageIsNeverServedNorSpreadAndIsRepairedFromAVerifiedCopy) {
    const auto [kind, how, placement] = GetParam();
    const std::u16string name = name_of(kind);
    const std::array<bool, 3> hit = damaged_containers(placement);
    ASSERT_NE(older(kind), current(kind));
    if (kind != Kind::StoreCatalog) {
        ASSERT_EQ(older(kind).size(), current(kind).size());
    }
    std::array<std::string, 3> before;
    for (int i = 0; i < 3; ++i) {
        if (hit[i]) damage(place(i, name), how, kind);
        before[i] = read_bytes(place(i, name));
    }
    const bool good_left = placement != Placement::Every;

    // What the store can tell. A stale copy of a document carries an older generation than the
    // current one, and a stale pack the description its catalog entry no longer holds: either
    // loses. Copies that are all stale are all the store has. A pack copy whose header still
    // carries the pack's checksum is read whole by the start's verified share of the mirrors,
    // which this small store covers at once.
    const bool unseen = how == Damage::Stale && !good_left;
    const bool catalog = kind == Kind::StoreCatalog;  // written anew at every start

    const int opened = store_open_at_start(wide(folder(0).string()).c_str());
    const int started = opened == 0 ? StoreHandler::init() : 1;
    if (!good_left && vital(kind) && !unseen) {
        // The vault cannot start without the file: nothing is written, and the trace says which
        // file is damaged.
        EXPECT_NE(opened, 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(place(i, name)), before[i]) << i;
        if (how != Damage::Missing) {
            EXPECT_NE(trace().find(narrow(name)), std::string::npos);
        }
        return;
    }
    ASSERT_EQ(opened, 0) << last_error;
    ASSERT_EQ(started, 0) << last_error;

    fs::path local = base_ / "read.bin";
    // The catalog entries of this store are of an older kind, which names no content checksum.
    const StoreHandler::PackVouch vouch{"", kNewDescription};
    const int read = StoreHandler::get_store_file(wide(local.string()).c_str(), name.c_str(),
                                                  kind == Kind::Pack ? &vouch : nullptr);
    if (catalog) {
        // The start loads a verified copy and writes it into every container.
        ASSERT_EQ(read, 0) << last_error;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(read_bytes(place(i, name)), read_bytes(local)) << i;
            EXPECT_EQ(Crypt::verify_file(wide(place(i, name).string()).c_str()), 0) << i;
        }
        return;
    }
    if (!good_left && !unseen) {
        // No copy to take: the read fails, names the damaged file, and writes nothing.
        EXPECT_NE(read, 0);
        EXPECT_FALSE(fs::exists(local));
        if (how != Damage::Missing) {
            EXPECT_EQ(last_error, ERR_FILE_CORRUPT);
            EXPECT_NE(trace().find(narrow(name)), std::string::npos);
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(place(i, name)), before[i]) << i;
        // The rest of the vault still works.
        EXPECT_EQ(get(kOtherPack), other_pack_);
        return;
    }
    ASSERT_EQ(read, 0) << last_error;
    if (unseen) {
        // Served: the primary's copy, which verifies; nothing was written over any copy.
        EXPECT_EQ(read_bytes(local), before[0]);
        EXPECT_EQ(Crypt::verify_file(wide(local.string()).c_str()), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(place(i, name)), before[i]) << i;
        return;
    }
    // The current file is served, and every container holds it again; a stale copy that lost
    // is named in the trace.
    EXPECT_EQ(read_bytes(local), current(kind));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(place(i, name)), current(kind)) << i;
    EXPECT_EQ(get(kOtherPack), other_pack_);
    if (how == Damage::Stale && kind != Kind::Pack) {
        EXPECT_NE(trace().find(narrow(name)), std::string::npos);
    }
}

std::string case_name(const testing::TestParamInfo<StoreDamageTest::ParamType>& info) {
    static const char* const kinds[] = {"Pack",      "StoreCatalog", "Database",
                                        "UserState", "VaultCatalog", "KeyFile"};
    static const char* const damages[] = {"OneByte", "FirstSectorZeroed", "Truncated",
                                          "Empty",   "Missing",           "Stale"};
    static const char* const placements[] = {"Primary", "OneMirror", "AllButOne", "Every"};
    return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) + "_" +
           damages[static_cast<int>(std::get<1>(info.param))] + "_" +
           placements[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreDamageTest,
    testing::Combine(testing::Values(Kind::Pack, Kind::StoreCatalog, Kind::Database,
                                     Kind::UserState, Kind::VaultCatalog, Kind::KeyFile),
                     testing::Values(Damage::OneByte, Damage::FirstSectorZeroed, Damage::Truncated,
                                     Damage::Empty, Damage::Missing, Damage::Stale),
                     testing::Values(Placement::Primary, Placement::OneMirror, Placement::AllButOne,
                                     Placement::Every)),
    case_name);

}  // namespace
