// Every change command that the client or an administrator sends, on a store of two containers,
// with each call of the door to the disk failed once in turn (EIO everywhere, a full and a
// read-only drive at some calls): the answer is success only when the change is whole and
// durable; after a restart on the same drive the store shows the state before the change or the
// one after it, as answered; the mirrors are identical; the server's memory and the client's
// view are what the answer said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "codecs/crypt.h"
#include "helpers/data_man_session.h"
#include "helpers/heavy_tables.h"
#include "server/store_support.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEioStride = kSanitizedBuild ? 2 : 1;

enum class Op {
    NewPack,
    ReplacePack,
    RenamePack,
    MovePack,
    CopyPack,
    DeletePack,
    NewFolder,
    RenameFolder,
    MoveFolder,
    DeleteFolder,
    Password,
    NewUser,
    ModifyUserData,
    ModifyVaultoData,
    ModifyUserRights,
    SuspendUser,
    InitUserPassword,
    FailedLogin,
    NewStore,
    RenameStore,
    NewContainer,
    RenameContainer,
    DeleteContainer,
};

const char* const kOpNames[] = {
    "NewPack",      "ReplacePack",      "RenamePack",      "MovePack",         "CopyPack",
    "DeletePack",   "NewFolder",        "RenameFolder",    "MoveFolder",       "DeleteFolder",
    "Password",     "NewUser",          "ModifyUserData",  "ModifyVaultoData", "ModifyUserRights",
    "SuspendUser",  "InitUserPassword", "FailedLogin",     "NewStore",         "RenameStore",
    "NewContainer", "RenameContainer",  "DeleteContainer",
};

bool client_op(Op op) {
    return op <= Op::Password;
}

// What a store holds, told apart from what changes on every run (times, statistics, random
// bytes of encryption): per part, a canonical text.
struct State {
    std::map<std::string, std::string> parts;
    bool operator==(const State& o) const { return parts == o.parts; }
};

std::string describe(const State& s) {
    std::ostringstream out;
    for (const auto& [name, text] : s.parts) out << "  " << name << ": " << text << "\n";
    return out.str();
}

// The parts in which two states differ.
std::string differences(const State& a, const State& b) {
    std::string names;
    for (const auto& [name, text] : a.parts) {
        auto it = b.parts.find(name);
        if (it == b.parts.end() || it->second != text) names += " " + name;
    }
    for (const auto& [name, text] : b.parts)
        if (a.parts.count(name) == 0) names += " " + name;
    return names;
}

std::string compact(xml* doc) {
    char* text = nullptr;
    if (doc->to_string(0, nullptr, &text, XML_COMPACT) != 0 || text == nullptr) return "!";
    std::string s = text;
    free(text);
    return s;
}

// The authentication database without the times its records are made at: the value of every
// text element whose name speaks of a date, a time or a moment ("..._on").
std::string database_shape(xml* doc) {
    const std::string text = compact(doc);
    std::string shape;
    size_t at = 0;
    for (size_t end; (end = text.find("/>", at)) != std::string::npos; at = end + 2) {
        shape.append(text, at, end + 2 - at);
        const size_t open = text.rfind('<', end);
        const std::string name = text.substr(open + 1, end - open - 1);
        const bool timed = name.find("date") != std::string::npos ||
                           name.find("time") != std::string::npos ||
                           (name.size() > 3 && name.compare(name.size() - 3, 3, "_on") == 0);
        if (timed) {
            const size_t next = text.find('<', end + 2);
            end = (next == std::string::npos ? text.size() : next) - 2;
        }
    }
    return shape + text.substr(at);
}

// The stores and containers of a store catalog, without their statistics and counters.
std::string store_shape(xml* doc) {
    std::string shape;
    if (doc->first(0, "store_catalog/store") != 0) return shape;
    do {
        auto text = [&](const std::string& path) {
            char value[1100] = {};
            // A missing field reads as "".
            (void)doc->get_text(0, ("store_catalog/store/" + path).c_str(), value, sizeof value);
            return std::string(value);
        };
        shape += "store " + text("store_id") + " " + text("name") + ":";
        uint32_t n = 0;
        EXPECT_EQ(0, doc->count(0, "store_catalog/store/container", &n));
        for (uint32_t i = 0; i < n; ++i) {
            const std::string c = "container[" + std::to_string(i) + "]/";
            shape += " " + text(c + "path") + " " + text(c + "name") + " " + text(c + "primary");
        }
        shape += "; ";
    } while (doc->next(0, "store_catalog/store") == 0);
    return shape;
}

// The vault catalog as id:type:path:size:title, the descriptions decrypted.
std::string vault_shape(xml* doc, const char* root) {
    std::string shape;
    const std::string entry = std::string(root) + "/pack";
    if (doc->first(0, entry.c_str()) != 0) return shape;
    do {
        auto text = [&](const char* field, size_t size = 256) {
            std::string value(size, '\0');
            // A missing field reads as "".
            (void)doc->get_text(0, (entry + "/" + field).c_str(), value.data(), size);
            return std::string(value.c_str());
        };
        std::string title;
        char* plain = nullptr;
        if (Crypt::decrypt_string(text("encrypted_pack_info", 8192).c_str(), &plain, kVaultKey) ==
                0 &&
            plain != nullptr) {
            xml info;
            char t[256] = {};
            if (info.parse(nullptr, plain) == 0)
                (void)info.get_text(0, "pack_info/title", t, sizeof t);  // none: ""
            title = t;
        }
        free(plain);
        shape += text("pack_id") + ":" + text("pack_type") + ":" + text("path") + ":" +
                 text("size") + ":" + title + " ";
    } while (doc->next(0, entry.c_str()) == 0);
    return shape;
}

// The failed logins and locks of every user of the state table.
std::string lock_shape(xml* doc) {
    std::string shape;
    if (doc->first(0, "userstate_table/user") != 0) return shape;
    do {
        auto text = [&](const char* field) {
            char value[64] = {};
            // A missing field reads as "".
            (void)doc->get_text(0, (std::string("userstate_table/user/") + field).c_str(), value,
                                sizeof value);
            return std::string(value);
        };
        shape += text("user_id") + ":" + text("login_error_counter") + ":" + text("lock_count") +
                 ":" + (text("locked_until").empty() ? "-" : "locked") + " ";
    } while (doc->next(0, "userstate_table/user") == 0);
    return shape;
}

class IoErrorTest : public DataManSession, public testing::WithParamInterface<Op> {
protected:
    void adjust_init(xml*) override { add_containers(1); }

    void SetUp() override {
        DataManSession::SetUp();
        if (HasFatalFailure()) return;
        sign_in_at_root("anna");
        for (const char* title : {"folder", "target folder"}) {
            char16_t id[64];
            ASSERT_EQ(DataMan::new_directory(W(title).c_str(), id, 64), 0);
            ids_[title] = N(id);
        }
        for (const char* title : {"pack", "other pack"})
            ASSERT_EQ(DataMan::new_pack(make_pack(title, std::string("member of ") + title).c_str(),
                                        u"", nullptr),
                      0);
        uint32_t count = 0;
        ASSERT_EQ(DataMan::get_pack_count(&count), 0);
        for (uint32_t n = 0; n < count; ++n) {
            ASSERT_EQ(DataMan::open_listed_pack(n), 0);
            ids_[got(DataMan::get_listed_pack_title)] = got(DataMan::get_listed_pack_id);
        }
        DataMan::close_listed_pack();
        ASSERT_EQ(ids_.size(), 4u);
        // The pack files the changes bring, built once: every run stores the same bytes.
        new_pack_ = N(make_pack("new pack", "a new member"));
        fs::copy_file(new_pack_, at("new.pck"));
        new_pack_ = at("new.pck");
        write_text(at("new-member"), "member of pack, edited");
        fs::copy_file(N(make_pack("pack", read_text(at("new-member")))), at("replaced.pck"));
        DataMan::logout();
        DataMan::stop_server();
        fs::create_directories(at("spare"));
        take_snapshot();
    }
    void TearDown() override {
        file_fail_at(0, 0, nullptr);
        DataManSession::TearDown();
    }

    // --- The drive ---

    std::vector<std::string> drive_parts() const {
        return {container(0), container(1), at("Settings.dat"), home_ + "/Log", at("spare")};
    }
    void take_snapshot() {
        fs::create_directories(at("snapshot"));
        int i = 0;
        for (const std::string& part : drive_parts()) {
            const std::string kept = at("snapshot/" + std::to_string(i++));
            if (fs::exists(part)) fs::copy(part, kept, fs::copy_options::recursive);
        }
    }
    void restore() {
        int i = 0;
        for (const std::string& part : drive_parts()) {
            const std::string kept = at("snapshot/" + std::to_string(i++));
            fs::remove_all(part);
            if (fs::exists(kept)) fs::copy(kept, part, fs::copy_options::recursive);
        }
        fs::remove_all(at("archive"));
    }

    // The state the drive holds, read from the first container without a server.
    State disk_state() {
        State s;
        auto load = [&](const char* name, const char* root, xml* doc) {
            return store_load_document(doc, W(place(0, name)).c_str(), root) == 0;
        };
        xml vault, store, database, users;
        s.parts["vault"] = load("stickVaulto-00.vto", "vaulto_catalog", &vault)
                               ? vault_shape(&vault, "vaulto_catalog")
                               : "!";
        s.parts["store"] =
            load("store-catalog-00.dat", "store_catalog", &store) ? store_shape(&store) : "!";
        s.parts["database"] = load("authent-database-00.adb", "authent_database", &database)
                                  ? database_shape(&database)
                                  : "!";
        s.parts["locks"] =
            load("userstate-table-00.dat", "userstate_table", &users) ? lock_shape(&users) : "!";
        std::string packs;
        for (const auto& [rel, bytes] : container_files(0, is_log_file))
            if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".pck") == 0)
                packs +=
                    fs::path(rel).filename().string() + "=" + sha_hex(bytes).substr(0, 8) + " ";
        s.parts["packs"] = packs;
        // Which password opens anna's key file (its bytes differ on every write).
        const std::string key_file = place(0, "anna-00.vtk");
        s.parts["key"] = read_key_file(W(key_file).c_str(), "anna-pw") == kVaultKey    ? "old"
                         : read_key_file(W(key_file).c_str(), "anna-new") == kVaultKey ? "new"
                                                                                       : "!";
        return s;
    }
    // The same parts of the running server's memory that the authentication and the store
    // handler keep.
    static State memory_state() {
        State s;
        s.parts["database"] = database_shape(AuthentModule::database());
        s.parts["locks"] = lock_shape(AuthentModule::user_state());
        s.parts["store"] = store_shape(StoreHandler::catalog());
        return s;
    }
    // The client's cached catalog, as the vault part of a state.
    static std::string client_view() {
        xml catalog;
        if (DataMan::get_catalog(&catalog) != 0) return "!";
        std::string shape;
        if (catalog.first(0, "vaulto_catalog/pack") != 0) return shape;
        do {
            auto text = [&](const char* field) {
                char value[256] = {};
                // A missing field reads as "".
                (void)catalog.get_text(0, (std::string("vaulto_catalog/pack/") + field).c_str(),
                                       value, sizeof value);
                return std::string(value);
            };
            char16_t title[256] = {};
            // A pack without a readable description shows no title.
            (void)DataMan::get_pack_title_by_id(text("pack_id").c_str(), title, 256);
            shape += text("pack_id") + ":" + text("pack_type") + ":" + text("path") + ":" +
                     text("size") + ":" + N(title) + " ";
        } while (catalog.next(0, "vaulto_catalog/pack") == 0);
        return shape;
    }

    // --- One run ---

    int select(const char* title) {
        uint32_t count = 0;
        if (DataMan::get_pack_count(&count) != 0) return 1;
        for (uint32_t n = 0; n < count; ++n) {
            if (DataMan::open_listed_pack(n) != 0) continue;
            const std::string id = got(DataMan::get_listed_pack_id);
            DataMan::close_listed_pack();
            if (id == ids_[title]) return DataMan::select_pack_by_index(n) == 0 ? 0 : 1;
        }
        return 1;
    }
    // A copy of a prepared pack file where the client takes it from.
    std::u16string pack_copy(const std::string& file) {
        char16_t temp[kPathCapacity];
        EXPECT_EQ(temp_file_name(temp, kPathCapacity), 0);
        fs::copy_file(file, N(temp), fs::copy_options::overwrite_existing);
        return temp;
    }

    // Signs in as the change needs; not 0 when that fails.
    int sign_in_for(Op op) {
        if (client_op(op)) {
            if (sign_in("anna") != 0 || DataMan::set_cur_dir_id("") != 0 ||
                DataMan::open_cur_dir() != 0)
                return 1;
            return op == Op::ReplacePack || op == Op::RenamePack || op == Op::MovePack ||
                           op == Op::CopyPack || op == Op::DeletePack
                       ? select("pack") || DataMan::open_sel_pack()
                       : 0;
        }
        if (op >= Op::NewStore) return login("operator", "oper", "oper-pw", &admin_) != 0;
        if (op == Op::FailedLogin) return 0;
        return login("stickVaulto", "anna", "anna-pw", &admin_) != 0;
    }

    uint32_t run(Op op) {
        char16_t id[64];
        const std::string bela_rights =
            "<rights><user_rights><vaulto_id>stickVaulto</vaulto_id>"
            "<admin_right __different__=\"yes\">yes</admin_right></user_rights></rights>";
        auto client = [](int result) { return result == 0 ? 0u : (last_error ? last_error : 1u); };
        switch (op) {
            case Op::NewPack:
                return client(DataMan::new_pack(pack_copy(new_pack_).c_str(), u"", nullptr));
            case Op::ReplacePack:
                return client(DataMan::replace_pack(pack_copy(at("replaced.pck")).c_str()));
            case Op::RenamePack:
                return client(DataMan::rename_pack(u"renamed pack"));
            case Op::MovePack:
                return client(DataMan::move_sel_pack(W(ids_["target folder"]).c_str()));
            case Op::CopyPack:
                return client(DataMan::copy_sel_pack(W(ids_["target folder"]).c_str()));
            case Op::DeletePack:
                return client(DataMan::delete_sel_pack());
            case Op::NewFolder:
                return client(DataMan::new_directory(u"new folder", id, 64));
            case Op::RenameFolder:
                DataMan::close_cur_dir();
                if (DataMan::set_cur_dir_id(ids_["folder"].c_str()) != 0 ||
                    DataMan::open_cur_dir() != 0)
                    return 1;
                return client(DataMan::rename_directory(u"renamed folder"));
            case Op::MoveFolder:
                return client(DataMan::move_directory(W(ids_["folder"]).c_str(),
                                                      W(ids_["target folder"]).c_str()));
            case Op::DeleteFolder:
                DataMan::close_cur_dir();
                if (DataMan::set_cur_dir_id(ids_["folder"].c_str()) != 0 ||
                    DataMan::open_cur_dir() != 0)
                    return 1;
                return client(DataMan::delete_directory());
            case Op::Password:
                return client(DataMan::modify_user_password(u"anna-pw", u"anna-new"));
            case Op::NewUser:
                return send_as(&admin_, "new_user", {{"user_login_name", "cecil"}},
                               {{"user", temp_document("<user><name>Cecil</name></user>")}});
            case Op::ModifyUserData:
                return send_as(&admin_, "modify_user_data", {{"user_id", "bela"}},
                               {{"user", temp_document("<user><name __different__=\"yes\">"
                                                       "Szabo Bela Jr</name></user>")}});
            case Op::ModifyVaultoData:
                return send_as(
                    &admin_, "modify_vaulto_data", {},
                    {{"vaulto", temp_document("<vaulto><client><name __different__=\"yes\">"
                                              "Kovacs es Tarsa</name></client></vaulto>")}});
            case Op::ModifyUserRights:
                return send_as(&admin_, "modify_user_rights", {{"user_id", "bela"}},
                               {{"user_rights", temp_document(bela_rights)}});
            case Op::SuspendUser:
                return send_as(&admin_, "suspend_user", {{"user_id", "bela"}});
            case Op::InitUserPassword:
                return send_as(&admin_, "init_user_password",
                               {{"user_id", "bela"},
                                {"new_password_code", password_code("bela", "fresh-pw").c_str()}});
            case Op::FailedLogin:
                // A wrong password is refused in any case; the count must be kept, or the
                // answer says why the store did not take it (memory keeps it for the run).
                if (login("stickVaulto", "bela", "guess") != ERR_INVALID_PASSWORD)
                    return code() != 0 ? code() : 1;
                if (const std::string unsaved = answer("Envelope/Body/return/unsaved");
                    !unsaved.empty())
                    return static_cast<uint32_t>(std::stoul(unsaved));
                return 0;
            case Op::NewStore:
                return send_as(&admin_, "new_store", {},
                               {{"store", temp_document("<store><store_size>5</store_size>"
                                                        "<name>Archive</name><container "
                                                        "type=\"directory\"><path>" +
                                                        at("archive") +
                                                        "</path></container>"
                                                        "</store>")}});
            case Op::RenameStore:
                return send_as(&admin_, "modify_store",
                               {{"store_id", "00"}, {"store_name", "Renamed"}});
            case Op::NewContainer:
                return send_as(&admin_, "new_container", {{"store_id", "00"}},
                               {{"container", temp_document("<container><path>" + at("spare") +
                                                            "</path><name>Spare</name>"
                                                            "</container>")}});
            case Op::RenameContainer:
                return send_as(
                    &admin_, "modify_container",
                    {{"store_id", "00"}, {"container_id", "1"}, {"container_name", "Renamed"}});
            case Op::DeleteContainer:
                return send_as(&admin_, "delete_container",
                               {{"store_id", "00"}, {"container_id", "1"}});
        }
        return 1;
    }

    struct Outcome {
        uint32_t answer = 1;
        uint32_t calls = 0;
        State memory, disk;
        std::string client;
    };
    // One run of the change on the snapshot's drive with the call-th call failing with error
    // (0: none), then a restart. Without change, only the sign-in and the restart.
    Outcome attempt(Op op, uint32_t call, int error, bool change = true) {
        Outcome out;
        restore();
        EXPECT_EQ(DataMan::start_server(), 0);
        EXPECT_EQ(sign_in_for(op), 0);
        file_fail_at(call, error, W(root_).c_str());
        out.answer = change ? run(op) : 0;
        out.calls = file_failable_calls();
        file_fail_at(0, 0, nullptr);
        out.memory = memory_state();
        if (client_op(op)) out.client = client_view();
        DataMan::logout();
        Message::client_session_id[0] = 0;
        DataMan::stop_server();
        // The restart: recovery and repair run as at every start.
        EXPECT_EQ(DataMan::start_server(), 0) << last_error;
        DataMan::stop_server();
        out.disk = disk_state();
        return out;
    }

    void every_call(Op op) {
        // Before: what the sign-in alone leaves, on the disk and in memory.
        const Outcome before = attempt(op, 0, 0, false);
        const State& old_ = before.disk;
        const Outcome clean = attempt(op, 0, 0);
        ASSERT_EQ(clean.answer, 0u) << "the change fails without any fault";
        const State& done = clean.disk;
        ASSERT_FALSE(done == old_) << "the change changes nothing:\n" << describe(done);
        ASSERT_GT(clean.calls, 0u);
        const uint32_t calls = clean.calls;
        for (int error : {EIO, ENOSPC, EROFS}) {
            // EIO at every call (every other one in the slow sanitizer builds, a different half
            // for each change); a full and a read-only drive at some, first and last included.
            const uint32_t stride = error == EIO ? kEioStride : (calls > 4 ? calls / 4 : 1);
            const uint32_t first =
                error == EIO && kEioStride > 1 ? 1 + static_cast<uint32_t>(op) % kEioStride : 1;
            for (uint32_t call = first; call <= calls; call += stride) {
                const Outcome o = attempt(op, call, error);
                const std::string where = std::string(kOpNames[static_cast<int>(op)]) + ": call " +
                                          std::to_string(call) + " of " + std::to_string(calls) +
                                          " failed with " + strerror(error) + ", answer " +
                                          std::to_string(o.answer);
                const bool is_old = o.disk == old_, is_new = o.disk == done;
                EXPECT_TRUE(is_old || is_new)
                    << where << ": after the restart the store is neither as before nor as "
                    << "after; differs from before in" << differences(o.disk, old_)
                    << ", from after in" << differences(o.disk, done) << "\n"
                    << describe(o.disk);
                if (o.answer == 0) {
                    EXPECT_TRUE(is_new) << where << ": answered done, but after the restart "
                                        << "differs in" << differences(o.disk, done);
                }
                // The mirrors hold the same bytes once the start is over (what a deleted mirror
                // left behind is no part of the store).
                if (o.disk.parts.at("store").find(container(1)) != std::string::npos) {
                    EXPECT_TRUE(container_files(0, is_log_file) == container_files(1, is_log_file))
                        << where << ": the containers differ after the start";
                }
                // Memory and the client's view are what was answered. A failed login counts in
                // memory whether or not the store took it: the lock must hold for the run.
                const Outcome& told = o.answer == 0 || op == Op::FailedLogin ? clean : before;
                EXPECT_TRUE(o.memory == told.memory)
                    << where << ": the server's memory differs from what was answered in"
                    << differences(o.memory, told.memory);
                if (client_op(op)) {
                    EXPECT_EQ(o.client, told.client)
                        << where << ": the client's view is not what was answered";
                }
                if (HasFailure()) return;
            }
        }
    }

    std::map<std::string, std::string> ids_;  // title -> id
    std::string new_pack_;
    ClientSession admin_;
};

TEST_P(IoErrorTest, EveryFailedCallIsToldAndNothingToldDoneIsLost) {
    every_call(GetParam());
}

using IoErrorLogTest = DataManSession;

TEST_F(IoErrorLogTest, ARequestAnsweredDoneIsInTheActivityLog) {
    // Each call that writes the activity log failed once in turn: a request answered done is
    // in the log; one the log could not take is answered with the cause.
    sign_in_at_root("anna");
    const std::string log = home_ + "/Log";
    auto logged = [&] {
        size_t n = 0;
        for (const auto& item : fs::directory_iterator(log)) {
            if (item.path().extension() != ".log") continue;
            const std::string text = read_text(item.path().string());
            for (size_t at = text.find("new_directory"); at != std::string::npos;
                 at = text.find("new_directory", at + 1))
                ++n;
        }
        return n;
    };
    uint32_t calls = 0;
    bool refused = false;
    for (uint32_t call = 1; calls == 0 || call <= calls; ++call) {
        const size_t before = logged();
        char16_t id[64];
        file_fail_at(call, EIO, W(log).c_str());
        const int result =
            DataMan::new_directory(W("folder " + std::to_string(call)).c_str(), id, 64);
        if (calls == 0) calls = file_failable_calls();
        file_fail_at(0, 0, nullptr);
        ASSERT_GT(calls, 0u);
        refused |= result != 0;
        if (result == 0) {
            EXPECT_EQ(logged(), before + 1) << "call " << call << ": done, but not in the log";
        }
    }
    EXPECT_TRUE(refused) << "no failed write of the log was told";
}

std::string op_name(const testing::TestParamInfo<Op>& info) {
    return kOpNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Changes, IoErrorTest,
                         testing::Values(Op::NewPack, Op::ReplacePack, Op::RenamePack, Op::MovePack,
                                         Op::CopyPack, Op::DeletePack, Op::NewFolder,
                                         Op::RenameFolder, Op::MoveFolder, Op::DeleteFolder,
                                         Op::Password, Op::NewUser, Op::ModifyUserData,
                                         Op::ModifyVaultoData, Op::ModifyUserRights,
                                         Op::SuspendUser, Op::InitUserPassword, Op::FailedLogin,
                                         Op::NewStore, Op::RenameStore, Op::NewContainer,
                                         Op::RenameContainer, Op::DeleteContainer),
                         op_name);

}  // namespace
