// The power cut, or a drive pulled out, at every durable step of the client's work on a store of
// three containers: what the disk had not been told to keep is lost (all of it, or a seeded
// choice in which a later change may survive an earlier one), and after a start on the same
// drive every container holds the same bytes, the vault catalog describes exactly the pack files
// the store holds, no "-$" copy, change record or half-written replacement is left, files and
// folders are the owner's alone, and nothing the client was told was done is lost. A change
// under way is found either as it was or as it was meant to be, never between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "client/held_key.h"
#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "helpers/data_man_session.h"
#include "helpers/heavy_tables.h"
#include "server/pack_header.h"
#include "server/store_support.h"
#include "server/vaulto_catalog.h"

namespace {

namespace fs = std::filesystem;

enum class Op {
    NewPack,
    WriteBack,  // a member edited, repacked and put back through replace_pack
    RenamePack,
    MovePack,
    DeletePack,
    NewFolder,
    RenameFolder,
    MoveFolder,
    DeleteFolder,
    CatalogSave,
    Password,
    KeyConversion,
    Settings,     // a value of the settings file changed
    NewSettings,  // the settings file made anew, as at the first start on a drive
};

// The plain text of an encrypted description ("" when it does not decrypt).
std::string plain_of(const std::string& info) {
    char* plain = nullptr;
    if (info.empty() || Crypt::decrypt_string(info.c_str(), &plain, kVaultKey) != 0 ||
        plain == nullptr)
        return "";
    std::string text = plain;
    free(plain);
    return text;
}

// The description a pack file's own header carries, decrypted ("" when there is none).
std::string header_description(const std::string& pack) {
    PackHeader header;
    if (pack_header_parse(reinterpret_cast<const uint8_t*>(pack.data()), pack.size(), pack.size(),
                          &header) != 0)
        return "";
    return plain_of(header.pack_info);
}

// A vault catalog entry as the store keeps it.
struct Stored {
    std::string type, path, info;
};
using Catalog = std::map<std::string, Stored>;

// The title of an encrypted description ("" when it does not decrypt).
std::string title_of(const std::string& info) {
    const std::string plain = plain_of(info);
    xml doc;
    char title[256] = {};
    if (!plain.empty() && doc.parse(nullptr, plain.c_str()) == 0) {
        EXPECT_EQ(0, doc.get_text(0, "pack_info/title", title, sizeof title));
    }
    return title;
}

class PowerCutTest : public DataManSession, public testing::WithParamInterface<Op> {
protected:
    void adjust_init(xml*) override { add_containers(2); }

    void SetUp() override {
        DataManSession::SetUp();
        if (HasFatalFailure()) return;
        // The older program's configuration of bela, whose key file is not made yet. (The key
        // file made from it is one of the vault stickVaulto: only a member of that vault can
        // open it at login.)
        {
            xml old;
            ASSERT_EQ(old.parse(nullptr, (std::string("<Config><vaulto_key>") + kVaultKey +
                                          "</vaulto_key></Config>")
                                             .c_str()),
                      0);
            char16_t file[kPathCapacity];
            ASSERT_EQ(temp_file_name(file, kPathCapacity), 0);
            ASSERT_EQ(old.save(0, file, XML_SAVE_ENCRYPTED, "bela-pw"), 0);
            ASSERT_EQ(StoreHandler::put_store_file(file, u"deskVaulto-00.Conf"), 0);
            EXPECT_EQ(0, file_delete(file));
        }
        ASSERT_EQ(settings_write_string("PowerCutProbe", u"old"), 0);
        sign_in_at_root("anna");
        for (const char* title :
             {"folder to rename", "folder to move", "folder to delete", "target folder"}) {
            char16_t id[64];
            ASSERT_EQ(DataMan::new_directory(W(title).c_str(), id, 64), 0);
        }
        for (const char* title :
             {"pack to write back", "pack to rename", "pack to move", "pack to delete"})
            ASSERT_EQ(DataMan::new_pack(make_pack(title, std::string("member of ") + title).c_str(),
                                        u"", nullptr),
                      0);
        DataMan::logout();
        DataMan::stop_server();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(fs::remove(place(i, "bela-00.vtk")));

        before_ = stored_catalog();
        for (const auto& [id, entry] : before_) ids_[title_of(entry.info)] = id;
        ASSERT_EQ(ids_.size(), 8u);
        store_name_ = stored_store_name();
        take_snapshot("snapshot");
    }
    void TearDown() override {
        stop_runner();
        StoreModule::set_key_file_writer(nullptr);
        DataManSession::TearDown();
    }

    // --- The drive as the store left it ---

    Catalog stored_catalog() {
        xml doc;
        EXPECT_EQ(
            store_load_document(&doc, W(place(0, "stickVaulto-00.vto")).c_str(), "vaulto_catalog"),
            0);
        Catalog catalog;
        if (doc.first(0, "vaulto_catalog/pack") != 0) return catalog;
        do {
            char id[32] = {}, type[16] = {}, path[256] = {}, info[4096] = {};
            EXPECT_EQ(0, doc.get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof id));
            EXPECT_EQ(0, doc.get_text(0, "vaulto_catalog/pack/pack_type", type, sizeof type));
            EXPECT_EQ(0, doc.get_text(0, "vaulto_catalog/pack/path", path, sizeof path));
            EXPECT_EQ(
                0, doc.get_text(0, "vaulto_catalog/pack/encrypted_pack_info", info, sizeof info));
            catalog[id] = Stored{type, path, info};
        } while (doc.next(0, "vaulto_catalog/pack") == 0);
        return catalog;
    }
    std::string stored_store_name() {
        xml doc;
        EXPECT_EQ(
            store_load_document(&doc, W(place(0, "store-catalog-00.dat")).c_str(), "store_catalog"),
            0);
        char name[128] = {};
        // A missing field reads as "".
        (void)doc.get_text(0, "store_catalog/store[store_id=00]/name", name, sizeof name);
        return name;
    }

    // The drive (containers and settings file) and the activity log copied aside, and put back:
    // a run starts from the disk its process's memory belongs to.
    void take_snapshot(const std::string& name) {
        fs::remove_all(at(name));
        fs::create_directories(at(name));
        for (int i = 0; i < 3; ++i)
            fs::copy(container(i), at(name + "/" + std::to_string(i)), fs::copy_options::recursive);
        fs::copy_file(at("Settings.dat"), at(name + "/Settings.dat"));
        if (fs::exists(home_ + "/Log"))
            fs::copy(home_ + "/Log", at(name + "/Log"), fs::copy_options::recursive);
    }
    void restore(const std::string& name) {
        for (int i = 0; i < 3; ++i) {
            fs::remove_all(container(i));
            fs::copy(at(name + "/" + std::to_string(i)), container(i), fs::copy_options::recursive);
        }
        fs::copy_file(at(name + "/Settings.dat"), at("Settings.dat"),
                      fs::copy_options::overwrite_existing);
        fs::remove_all(home_ + "/Log");
        if (fs::exists(at(name + "/Log")))
            fs::copy(at(name + "/Log"), home_ + "/Log", fs::copy_options::recursive);
        fs::remove(at("journal"));
        fs::remove_all(at("aside"));
    }

    // --- The child whose drive loses power ---

    void note(const std::string& line) {
        std::ofstream(at("journal"), std::ios::app) << line << "\n";
    }
    std::string noted(const std::string& word) {
        std::ifstream journal(at("journal"));
        std::string line, value;
        while (std::getline(journal, line))
            if (line.rfind(word + " ", 0) == 0) value = line.substr(word.size() + 1);
        return value;
    }

    // Selects the pack or folder of that title in the client's catalog.
    int select(const char* title) {
        const std::string& id = ids_[title];
        uint32_t count = 0;
        if (DataMan::get_pack_count(&count) != 0) return 1;
        for (uint32_t n = 0; n < count; ++n) {
            char16_t listed[64] = {};
            if (DataMan::open_listed_pack(n) != 0) continue;
            const int read = DataMan::get_listed_pack_id(listed, 64);
            DataMan::close_listed_pack();
            if (read == 0 && N(listed) == id) return DataMan::select_pack_by_index(n) == 0 ? 0 : 1;
        }
        return 1;
    }
    int enter(const char* title) {
        DataMan::close_cur_dir();
        return DataMan::set_cur_dir_id(ids_[title].c_str()) != 0 ? 1 : DataMan::open_cur_dir();
    }

    // What the change needs before the power may go: the new pack file, the repacked member.
    int prepare(Op op, std::u16string* file) {
        if (op == Op::NewPack) {
            *file = make_pack("new pack", "a new member");
        } else if (op == Op::WriteBack) {
            // As the interface writes an edited member back: the pack is fetched and unpacked,
            // the member changed and packed again.
            if (select("pack to write back") != 0 || DataMan::open_sel_pack() != 0) return 1;
            std::string out = extract_selected_pack();
            if (out[0] == '!') return 1;
            std::string member = out + "/note.txt";
            write_text(member, read_text(member) + ", edited");
            *file = make_pack("pack to write back", read_text(member));
        } else {
            return 0;
        }
        note("sha " + sha_hex(read_text(N(*file))));
        return 0;
    }

    int run(Op op, const std::u16string& file) {
        char16_t id[64];
        switch (op) {
            case Op::NewPack:
                return DataMan::new_pack(file.c_str(), u"", nullptr);
            case Op::WriteBack:
                return DataMan::replace_pack(file.c_str());
            case Op::RenamePack:
                return select("pack to rename") || DataMan::open_sel_pack() ||
                       DataMan::rename_pack(u"renamed pack");
            case Op::MovePack:
                return select("pack to move") || DataMan::open_sel_pack() ||
                       DataMan::move_sel_pack(W(ids_["target folder"]).c_str());
            case Op::DeletePack:
                return select("pack to delete") || DataMan::open_sel_pack() ||
                       DataMan::delete_sel_pack();
            case Op::NewFolder:
                return DataMan::new_directory(u"new folder", id, 64);
            case Op::RenameFolder:
                return enter("folder to rename") || DataMan::rename_directory(u"renamed folder");
            case Op::MoveFolder:
                return DataMan::move_directory(W(ids_["folder to move"]).c_str(),
                                               W(ids_["target folder"]).c_str());
            case Op::DeleteFolder:
                return enter("folder to delete") || DataMan::delete_directory();
            case Op::CatalogSave:
                return StoreHandler::rename_store("00", "store renamed") ||
                       stored_store_name_in_memory() != "store renamed";
            case Op::Password:
                return DataMan::modify_user_password(u"anna-pw", u"anna-new");
            case Op::KeyConversion:
                return DataMan::login(u"bela", u"bela-pw", u"stickVaulto") != 0 ||
                       held_key() != kVaultKey;
            case Op::Settings:
            case Op::NewSettings:
                return settings_write_string("PowerCutProbe", u"new");
        }
        return 1;
    }
    // The key the client holds for its vault ("" when none).
    static std::string held_key() {
        char key[DataMan::kVaultoKeySize] = {};
        if (!DataMan::has_vaulto_key() || DataMan::open_cur_vaulto() != 0) return "";
        const int read = DataMan::get_vaulto_key(key, sizeof key);
        (void)DataMan::close_cur_vaulto();
        return read == 0 ? key : "";
    }
    static std::string stored_store_name_in_memory() {
        char name[128] = {};
        EXPECT_EQ(0, StoreHandler::catalog()->get_text(0, "store_catalog/store[store_id=00]/name",
                                                       name, sizeof name));
        return name;
    }

    // The runs of a change share one start: a runner process starts the server and signs in
    // once, keeps the drive as that left it, and for each run puts that drive back and forks the
    // child from itself, so that every child begins from the same memory and the same disk and
    // only the change itself runs in it. The test process restarts and checks in between.
    struct Run {
        uint32_t step;
        PowerCut mode;
        uint32_t seed;
        uint32_t fail_call = 0;  // a call to the disk that fails with EIO first (0: none)
        uint32_t rename = 0;     // the container rename the power goes after (0: none)
        RenameLeft left = RenameLeft::Old;  // and what that rename leaves
    };
    void start_runner(Op op) {
        restore("snapshot");
        int to[2], from[2];
        ASSERT_EQ(pipe(to), 0);
        ASSERT_EQ(pipe(from), 0);
        runner_ = fork();
        if (runner_ == 0) {
            close(to[1]);
            close(from[0]);
            runner(op, to[0], from[1]);
        }
        close(to[0]);
        close(from[1]);
        to_runner_ = to[1];
        from_runner_ = from[0];
    }
    void stop_runner() {
        if (runner_ <= 0) return;
        close(to_runner_);
        close(from_runner_);
        waitpid(runner_, nullptr, 0);
        runner_ = 0;
    }
    [[noreturn]] void runner(Op op, int in, int out) {
        StoreModule::set_key_file_writer(DataMan::create_key_file);
        bool started = DataMan::start_server() == 0;
        // A key conversion is a login of its own.
        if (started && op != Op::KeyConversion)
            started = sign_in("anna") == 0 && DataMan::set_cur_dir_id("") == 0 &&
                      DataMan::open_cur_dir() == 0;
        if (started) take_snapshot("started");
        Run run;
        while (read(in, &run, sizeof run) == static_cast<ssize_t>(sizeof run)) {
            int result[2] = {-1, 0};  // exit code, child
            if (started) {
                restore("started");
                pid_t pid = fork();
                if (pid == 0) child(op, run);
                int status = 0;
                waitpid(pid, &status, 0);
                result[0] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                result[1] = static_cast<int>(pid);
            }
            if (write(out, result, sizeof result) != static_cast<ssize_t>(sizeof result)) break;
        }
        _exit(0);
    }
    [[noreturn]] void child(Op op, const Run& r) {
        std::u16string file;
        if (prepare(op, &file) != 0) _exit(4);
        if (op == Op::NewSettings && file_delete_durable(wat("Settings.dat").c_str()) != 0)
            _exit(5);
        file_power_cut_at(r.step, r.mode, r.seed, W(root_).c_str(), wat("aside").c_str());
        file_fail_at(r.fail_call, EIO, W(root_).c_str());
        // The renames of store files and change records, in the containers.
        const std::u16string containers[] = {W(container(0)), W(container(1)), W(container(2))};
        const char16_t* folders[] = {containers[0].c_str(), containers[1].c_str(),
                                     containers[2].c_str()};
        file_power_cut_at_rename(r.rename, r.left, folders, 3);
        note("begin");
        if (run(op, file) == 0) note("done");
        note("steps " + std::to_string(file_durable_steps()));
        note("calls " + std::to_string(file_failable_calls()));
        note("renames " + std::to_string(file_power_cut_renames()));
        file_power_cut_now();
    }

    // One run of the change on the drive as the runner's start left it; the child's exit code.
    int cut(uint32_t step, PowerCut mode, uint32_t seed, uint32_t fail_call = 0,
            uint32_t rename = 0, RenameLeft left = RenameLeft::Old) {
        Run run{step, mode, seed, fail_call, rename, left};
        int result[2] = {-1, 0};
        if (write(to_runner_, &run, sizeof run) != static_cast<ssize_t>(sizeof run) ||
            read(from_runner_, result, sizeof result) != static_cast<ssize_t>(sizeof result))
            return -1;
        child_ = static_cast<pid_t>(result[1]);
        return result[0];
    }

    // --- After the restart ---

    // Where the change stands: 0 as it was, 1 done, -1 neither.
    int state(Op op) {
        Catalog now = stored_catalog();
        auto entry = [&](const char* title) {
            auto it = now.find(ids_[title]);
            return it == now.end() ? Stored{} : it->second;
        };
        auto as_before = [&](const char* title) {
            const Stored& was = before_[ids_[title]];
            Stored is = entry(title);
            return is.type == was.type && is.path == was.path && is.info == was.info;
        };
        auto pack_file = [&](const char* title) { return stored_file(ids_[title] + ".pck"); };
        switch (op) {
            case Op::NewPack: {
                if (now.size() == before_.size()) return 0;
                for (const auto& [id, e] : now)
                    if (before_.count(id) == 0)
                        return now.size() == before_.size() + 1 && title_of(e.info) == "new pack" &&
                                       sha_hex(stored_file(id + ".pck")) == noted("sha")
                                   ? 1
                                   : -1;
                return -1;
            }
            case Op::WriteBack: {
                const std::string pack = pack_file("pack to write back");
                std::string sha = sha_hex(pack);
                if (!as_before("pack to write back") && entry("pack to write back").type != "pack")
                    return -1;
                // The catalog describes the member the store's file holds, old or new: a
                // description that lags behind the file (or runs ahead of it) shows the user
                // sizes and times of a member that is not there.
                const std::string described = header_description(pack);
                if (described.empty() || plain_of(entry("pack to write back").info) != described) {
                    ADD_FAILURE() << "the catalog's description of the written-back pack differs "
                                     "from the one in the pack file";
                    return -1;
                }
                return sha == noted("sha") ? 1 : sha == base_sha("pack to write back") ? 0 : -1;
            }
            case Op::RenamePack:
            case Op::RenameFolder: {
                const char* title = op == Op::RenamePack ? "pack to rename" : "folder to rename";
                if (as_before(title)) return 0;
                return title_of(entry(title).info) ==
                               (op == Op::RenamePack ? "renamed pack" : "renamed folder")
                           ? 1
                           : -1;
            }
            case Op::MovePack:
            case Op::MoveFolder: {
                const char* title = op == Op::MovePack ? "pack to move" : "folder to move";
                if (as_before(title)) return 0;
                return entry(title).path == "/" + ids_["target folder"] ? 1 : -1;
            }
            case Op::DeletePack:
            case Op::DeleteFolder: {
                const char* title = op == Op::DeletePack ? "pack to delete" : "folder to delete";
                if (as_before(title)) return 0;
                return now.count(ids_[title]) == 0 ? 1 : -1;
            }
            case Op::NewFolder: {
                if (now.size() == before_.size()) return 0;
                for (const auto& [id, e] : now)
                    if (before_.count(id) == 0)
                        return e.type == "folder" && title_of(e.info) == "new folder" ? 1 : -1;
                return -1;
            }
            case Op::CatalogSave: {
                std::string name = stored_store_name();
                return name == "store renamed" ? 1 : name == store_name_ ? 0 : -1;
            }
            case Op::Password: {
                // The password that opens the account also opens its key file.
                int result = -1;
                EXPECT_EQ(DataMan::start_server(), 0);
                if (DataMan::login(u"anna", u"anna-new", u"stickVaulto") == 0)
                    result = DataMan::has_vaulto_key() ? 1 : -1;
                else if (DataMan::login(u"anna", u"anna-pw", u"stickVaulto") == 0)
                    result = DataMan::has_vaulto_key() ? 0 : -1;
                DataMan::logout();
                DataMan::stop_server();
                return result;
            }
            case Op::KeyConversion: {
                bool old_file = stored_file("deskVaulto-00.Conf") != "<missing>";
                const std::string key_file = stored_file("bela-00.vtk");
                if (old_file && key_file == "<missing>") return 0;
                if (old_file || key_file == "<missing>") return -1;
                // The converted key is the vault's and opens with bela's password: his next
                // login holds it. (A key file already proven so is not logged in with again.)
                const std::string sha = sha_hex(key_file);
                if (usable_key_files_.count(sha) != 0) return 1;
                int result = -1;
                EXPECT_EQ(DataMan::start_server(), 0);
                if (DataMan::login(u"bela", u"bela-pw", u"stickVaulto") == 0)
                    result = held_key() == kVaultKey ? 1 : -1;
                DataMan::logout();
                DataMan::stop_server();
                if (result == 1) usable_key_files_.insert(sha);
                return result;
            }
            case Op::Settings:
            case Op::NewSettings: {
                // As the cut left the file: the start rewrites it.
                if (settings_after_cut_ == "<missing>") return op == Op::NewSettings ? 0 : -1;
                write_text(at("settings-after-cut"), settings_after_cut_);
                settings_set_file_path(wat("settings-after-cut").c_str());
                char16_t value[16] = {};
                int read = settings_read_string("PowerCutProbe", value, 16);
                settings_set_file_path(wat("Settings.dat").c_str());
                if (read != 0) return -1;
                return N(value) == "new" ? 1 : N(value) == "old" && op == Op::Settings ? 0 : -1;
            }
        }
        return -1;
    }
    std::string base_sha(const char* title) {
        return sha_hex(
            read_text(at("snapshot/0/") +
                      fs::relative(place(0, ids_[title] + ".pck"), container(0)).string()));
    }

    void expect_recovered(Op op) {
        settings_after_cut_ =
            fs::exists(at("Settings.dat")) ? read_text(at("Settings.dat")) : "<missing>";
        ASSERT_EQ(DataMan::start_server(), 0) << last_error;
        DataMan::stop_server();

        // Every container holds the same files with the same bytes; a difference is named.
        std::map<std::string, std::string> first = container_files(0, is_log_file);
        for (int i = 1; i < 3; ++i) {
            std::map<std::string, std::string> other = container_files(i, is_log_file);
            std::set<std::string> differ;
            for (const auto& [name, bytes] : first)
                if (other.count(name) == 0 || other[name] != bytes) differ.insert(name);
            for (const auto& [name, bytes] : other)
                if (first.count(name) == 0) differ.insert(name);
            for (const std::string& name : differ)
                ADD_FAILURE() << "container " << i << " differs from container 0 in " << name;
        }
        // No copy, change record or half-made replacement anywhere on the drive, and the
        // containers' files and folders are the owner's alone.
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            std::string path = item.path().string();
            if (path.rfind(at("snapshot"), 0) == 0 || path.rfind(at("aside"), 0) == 0) continue;
            std::string name = item.path().filename().string();
            EXPECT_EQ(name.find("-$"), std::string::npos) << path;
            EXPECT_EQ(name.find(".store-change"), std::string::npos) << path;
            EXPECT_EQ(name.find(".~new"), std::string::npos) << path;
            EXPECT_NE(name.rfind(std::to_string(child_) + "_", 0), 0u) << path;
        }
        expect_owner_only(3);
        // The catalog lists exactly the pack files the store holds.
        Catalog catalog = stored_catalog();
        const std::set<std::string> files = pack_ids_in(first);
        std::set<std::string> listed;
        for (const auto& [id, entry] : catalog)
            if (entry.type == "pack") listed.insert(id);
        EXPECT_EQ(files, listed);

        // What was done stays done; what was under way is as it was or done.
        bool done = false;
        {
            std::ifstream journal(at("journal"));
            std::string line;
            while (std::getline(journal, line)) done = done || line == "done";
        }
        int now = state(op);
        if (done)
            EXPECT_EQ(now, 1) << "a change the client was told was done is lost";
        else
            EXPECT_NE(now, -1) << "a change under way is half done";
    }

    // When a cut left a change for the next start to finish, that start is cut at every one of
    // its steps too (its unsynced changes lost), and each cut start is followed by another start
    // and the same checks. The drive is then put back as the change's cut left it.
    void cut_the_start_everywhere(Op op) {
        if (!fs::exists(container(0) + "/" + N(kChangeRecordName)) ||
            !fs::exists(at("Settings.dat")))
            return;
        cut_each_start_step(op);
    }
    // The start's repair of a container that lost its copy of a pack, cut at every step.
    void cut_a_repair_everywhere(Op op) {
        restore("snapshot");
        for (const auto& item : fs::recursive_directory_iterator(container(2)))
            if (item.path().extension() == ".pck") {
                fs::remove(item.path());
                break;
            }
        cut_each_start_step(op);
    }
    // Cuts a start at every one of its steps on the drive as it is now, each followed by another
    // start and the checks; the drive is then put back as it was.
    void cut_each_start_step(Op op) {
        const std::string journal = fs::exists(at("journal")) ? read_text(at("journal")) : "";
        take_snapshot("snapshot-cut");
        // A start only copies packs, never makes one: every pack file it leaves under its own
        // name holds what some pack file held before it (a copy it put in place whose data never
        // reached the disk is caught here, before a further start repairs it once more).
        const std::set<std::string> packs_before = packs_on_drive();
        // Every other step in the slow sanitizer builds, a different half for each change.
        const uint32_t stride = kSanitizedBuild ? 2 : 1;
        for (uint32_t step = kSanitizedBuild ? 1 + static_cast<uint32_t>(op) % 2 : 1;;
             step += stride) {
            restore("snapshot-cut");
            write_text(at("journal"), journal);
            pid_t pid = fork();
            if (pid == 0) {
                file_power_cut_at(step, PowerCut::DropAll, 0, W(root_).c_str(),
                                  wat("aside").c_str());
                // Ended before the step: the power goes once the start is done, whatever it
                // answered, and takes what it did not sync.
                (void)DataMan::start_server();
                note("start ended");
                file_power_cut_now();
            }
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != kPowerCutExitCode) break;
            child_ = pid;
            const bool ended = noted("start") == "ended";
            SCOPED_TRACE(testing::Message() << "the next start cut at its step " << step
                                            << (ended ? " (once it was done)" : ""));
            expect_whole_packs(packs_before, "before the start");
            if (HasFailure()) break;
            expect_recovered(op);
            if (HasFailure() || ended) break;
        }
        restore("snapshot-cut");
        write_text(at("journal"), journal);
    }

    // The SHA-1 of every pack file the containers hold ("-$" copies too).
    std::set<std::string> packs_on_drive() {
        std::set<std::string> packs;
        for (int i = 0; i < 3; ++i)
            for (const auto& [name, bytes] : container_files(i, is_log_file))
                if (name.find(".pck") != std::string::npos) packs.insert(sha_hex(bytes));
        return packs;
    }
    // Every pack file under its own name holds one of the packs whose SHA-1 is given (which
    // were there when).
    void expect_whole_packs(const std::set<std::string>& packs, const char* when) {
        for (int i = 0; i < 3; ++i)
            for (const auto& [name, bytes] : container_files(i, is_log_file))
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pck") == 0 &&
                    packs.count(sha_hex(bytes)) == 0)
                    ADD_FAILURE() << "container " << i << " holds " << name
                                  << " with bytes of no pack there " << when << " (" << bytes.size()
                                  << " bytes)";
    }

    // Cuts the power at every step of the change and once it is done: every unsynced change
    // lost, then two seeded choices of what is lost.
    void cut_everywhere(Op op) {
        start_runner(op);
        ASSERT_EQ(cut(0, PowerCut::DropAll, 0), kPowerCutExitCode);
        const uint32_t steps = static_cast<uint32_t>(std::stoul("0" + noted("steps")));
        const uint32_t calls = static_cast<uint32_t>(std::stoul("0" + noted("calls")));
        expect_recovered(op);
        if (HasFailure()) return;
        struct Mode {
            PowerCut mode;
            uint32_t seed;
        };
        for (Mode m : {Mode{PowerCut::DropAll, 0}, Mode{PowerCut::DropSome, 1},
                       Mode{PowerCut::DropSome, 2}}) {
            // Step 0: no step of its own, the power goes once the change is done.
            for (uint32_t step = m.mode == PowerCut::DropAll ? 1 : 0; step <= steps; ++step) {
                SCOPED_TRACE(testing::Message()
                             << "cut at step " << step << " of " << steps << ", seed " << m.seed);
                ASSERT_EQ(cut(step, m.mode, m.seed), kPowerCutExitCode);
                // The sanitizer builds cut the start after the full-loss cuts only.
                if (!kSanitizedBuild || m.mode == PowerCut::DropAll) cut_the_start_everywhere(op);
                if (HasFailure()) return;
                expect_recovered(op);
                if (HasFailure()) return;
            }
        }
        // A sync that fails keeps nothing: with each call to the disk failed in turn (its syncs
        // among them) and the power cut once the change is over, what was answered done is
        // still there. One row is enough: the calls are those of every change.
        if (op == Op::NewPack) {
            const std::set<std::string> before = packs_on_drive();
            for (uint32_t call = 1; call <= calls; ++call) {
                SCOPED_TRACE(testing::Message() << "call " << call << " of " << calls
                                                << " failed, cut once the change was over");
                ASSERT_EQ(cut(0, PowerCut::DropAll, 0, call), kPowerCutExitCode);
                // Checked before a start could repair it.
                std::set<std::string> packs = before;
                packs.insert(noted("sha"));
                expect_whole_packs(packs, "before the change or made by it");
                expect_recovered(op);
                if (HasFailure()) return;
            }
        }
        // A repair is no change of its own: one row cuts it.
        if (op == Op::NewPack) {
            SCOPED_TRACE("a start that repairs a lost copy");
            cut_a_repair_everywhere(op);
        }
    }

    Catalog before_;
    std::map<std::string, std::string> ids_;  // title -> id
    std::string store_name_;
    std::string settings_after_cut_;
    std::set<std::string> usable_key_files_;  // SHA-1 of key files a login took the key from
    pid_t child_ = 0;
    pid_t runner_ = 0;
    int to_runner_ = -1, from_runner_ = -1;
};

TEST_P(PowerCutTest, EveryStepOfTheChange) {
    cut_everywhere(GetParam());
}

// On FAT and exFAT a rename is not atomic: the power cut right after any rename in a container
// may leave its old name, its new name, both (two directory entries on one file) or neither (the
// data in lost clusters). Each outcome at each container rename of the change, each followed by a
// start and by a second start: after each, the containers agree, the catalog and the packs agree,
// and the change is as it was or done, and after the second as the first left it.
using NonAtomicRenameTest = PowerCutTest;

TEST_P(NonAtomicRenameTest, EveryRenameLeftHalfMade) {
    const Op op = GetParam();
    start_runner(op);
    ASSERT_EQ(cut(0, PowerCut::DropAll, 0), kPowerCutExitCode);
    const uint32_t renames = static_cast<uint32_t>(std::stoul("0" + noted("renames")));
    ASSERT_GT(renames, 0u);
    const char* const names[] = {"old name", "new name", "both names", "neither name"};
    // Every state is tried, and those that failed are named together at the end.
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    std::string failed;
    for (uint32_t rename = 1; rename <= renames; ++rename) {
        for (RenameLeft left :
             {RenameLeft::Old, RenameLeft::New, RenameLeft::Both, RenameLeft::Neither}) {
            const std::string what = "rename " + std::to_string(rename) + " of " +
                                     std::to_string(renames) + " left " +
                                     names[static_cast<int>(left)];
            SCOPED_TRACE(what);
            const int failures = result.total_part_count();
            ASSERT_EQ(cut(0, PowerCut::DropAll, 0, 0, rename, left), kPowerCutExitCode);
            expect_recovered(op);
            const int first = state(op);
            // A second start finds nothing left to mend.
            expect_recovered(op);
            EXPECT_EQ(state(op), first) << "the second start changed what the first left";
            if (result.total_part_count() != failures) failed += "\n  " + what;
        }
    }
    EXPECT_EQ(failed, "") << "states left inconsistent:";
}

const char* const kChangeNames[] = {"NewPack",      "WriteBack",   "RenamePack",   "MovePack",
                                    "DeletePack",   "NewFolder",   "RenameFolder", "MoveFolder",
                                    "DeleteFolder", "CatalogSave", "Password",     "KeyConversion",
                                    "Settings",     "NewSettings"};

void PrintTo(Op op, std::ostream* out) {
    *out << kChangeNames[static_cast<int>(op)];
}

std::string change_name(const testing::TestParamInfo<Op>& info) {
    return kChangeNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Changes, PowerCutTest,
                         testing::Values(Op::NewPack, Op::WriteBack, Op::RenamePack, Op::MovePack,
                                         Op::DeletePack, Op::NewFolder, Op::RenameFolder,
                                         Op::MoveFolder, Op::DeleteFolder, Op::CatalogSave,
                                         Op::Password, Op::KeyConversion, Op::Settings,
                                         Op::NewSettings),
                         change_name);

INSTANTIATE_TEST_SUITE_P(Changes, NonAtomicRenameTest,
                         testing::Values(Op::NewPack, Op::WriteBack, Op::CatalogSave), change_name);

}  // namespace
