// A server killed at every durable step of a run of pack commands and a catalog save, on a store
// of three containers, then started again: every container holds the same bytes, the vault
// catalog describes exactly the pack files the store holds, and nothing the server answered as
// done is lost. (This lives with the client's tests because the installer that makes the store
// is the client's.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "helpers/installed_server.h"
#include "helpers/heavy_tables.h"
#include "server/store_support.h"

namespace {

namespace fs = std::filesystem;


// A container's files: path relative to the container folder -> content.
using Listing = std::map<std::string, std::string>;

struct Entry {
    uint64_t size = 0;
    std::string info;
};
using Catalog = std::map<std::string, Entry>;

void read_catalog(xml* doc, Catalog* out) {
    out->clear();
    if (doc->first(0, "vaulto_catalog/pack") != 0) return;
    do {
        char id[32] = {}, type[16] = {}, size[24] = {}, info[256] = {};
        EXPECT_EQ(0, doc->get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof id));
        EXPECT_EQ(0, doc->get_text(0, "vaulto_catalog/pack/pack_type", type, sizeof type));
        EXPECT_EQ(0, doc->get_text(0, "vaulto_catalog/pack/size", size, sizeof size));
        EXPECT_EQ(0,
                  doc->get_text(0, "vaulto_catalog/pack/encrypted_pack_info", info, sizeof info));
        if (strcmp(type, "pack") == 0) (*out)[id] = Entry{strtoull(size, nullptr, 10), info};
    } while (doc->next(0, "vaulto_catalog/pack") == 0);
}

class CrashTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        add_containers(2);
        install_and_start();
        ClientSession anna;
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
        for (std::string* id : {&replaced_, &renamed_, &deleted_}) {
            ASSERT_EQ(send_as(&anna, "new_pack", {{"path", "/"}}, {{"pack", pack("base")}}), 0u);
            *id = new_id();
            ASSERT_FALSE(id->empty());
            known_.insert(*id);
        }
        server_stop();
        before_ = stored_catalog();
        for (const std::string& id : known_) base_sha_[id] = sha_hex(stored_pack(id));
        snapshot_ = at("snapshot");
        fs::create_directories(snapshot_);
        for (int i = 0; i < 3; ++i)
            fs::copy(container(i), snapshot_ + "/" + std::to_string(i),
                     fs::copy_options::recursive);
        fs::copy_file(at("Settings.dat"), snapshot_ + "/Settings.dat");
    }

    void restore() {
        for (int i = 0; i < 3; ++i) {
            fs::remove_all(container(i));
            fs::copy(snapshot_ + "/" + std::to_string(i), container(i),
                     fs::copy_options::recursive);
        }
        fs::copy_file(snapshot_ + "/Settings.dat", at("Settings.dat"),
                      fs::copy_options::overwrite_existing);
        fs::remove(at("journal"));
    }

    // A pack file of the vault (a crypt file it owns) in the temporary folder.
    std::u16string pack(const std::string& content) {
        static int n = 0;
        char16_t plain[kPathCapacity], target[kPathCapacity];
        EXPECT_EQ(temp_file_name(plain, kPathCapacity), 0);
        write_text(N(plain), content + " #" + std::to_string(++n));
        EXPECT_EQ(temp_file_name(target, kPathCapacity), 0);
        EXPECT_EQ(Crypt::encrypt_file(plain, target, kVaultKey, "info", "stickVaulto", nullptr), 0);
        EXPECT_EQ(0, file_delete(plain));
        return target;
    }
    // The one pack of the answered catalog that no earlier step knew.
    std::string new_id() {
        xml doc;
        Catalog answered;
        if (!attachment("vaulto_catalog", &doc)) return "";
        read_catalog(&doc, &answered);
        for (const auto& [id, entry] : answered)
            if (known_.count(id) == 0) return id;
        return "";
    }

    // The vault catalog as the primary container holds it.
    Catalog stored_catalog() {
        xml doc;
        EXPECT_EQ(
            store_load_document(&doc, W(place(0, "stickVaulto-00.vto")).c_str(), "vaulto_catalog"),
            0);
        Catalog catalog;
        read_catalog(&doc, &catalog);
        return catalog;
    }
    std::string stored_pack(const std::string& id) { return stored_file(id + ".pck"); }
    Listing files_of(int i) { return container_files(i, is_log_file); }

    // --- The killed run ---

    void note(const std::string& line) {
        std::ofstream(at("journal"), std::ios::app) << line << "\n";
    }

    // Runs in the child: starts the server, logs in, and from the crash step on sends the
    // commands, noting each before it is sent and once it is answered as done.
    [[noreturn]] void killed_run(uint32_t crash_at) {
        if (server_start() != 0) _exit(3);
        ClientSession anna;
        if (login("stickVaulto", "anna", "anna-pw", &anna) != 0) _exit(4);
        std::u16string fresh = pack("fresh"), replacement = pack("replacement");
        std::string fresh_sha = sha_hex(read_text(N(fresh)));
        std::string replacement_sha = sha_hex(read_text(N(replacement)));
        char16_t info[kPathCapacity];
        if (temp_file_name(info, kPathCapacity) != 0) _exit(5);
        write_text(N(info), "renamed");
        file_crash_at(crash_at);

        note("begin new");
        if (send_as(&anna, "new_pack", {{"path", "/"}}, {{"pack", fresh}}) == 0)
            note("done new " + new_id() + " " + fresh_sha);
        note("begin replace");
        if (send_as(&anna, "replace_pack", {{"pack_id", replaced_.c_str()}},
                    {{"pack", replacement}}) == 0)
            note("done replace " + replaced_ + " " + replacement_sha);
        note("begin rename");
        if (send_as(&anna, "rename_pack", {{"pack_id", renamed_.c_str()}}, {{"pack_info", info}}) ==
            0)
            note("done rename " + renamed_ + " renamed");
        note("begin delete");
        if (send_as(&anna, "delete_pack", {{"pack_id", deleted_.c_str()}}) == 0)
            note("done delete " + deleted_);
        note("begin catalog");
        if (StoreHandler::save_catalog() == 0) note("done catalog");
        note("steps " + std::to_string(file_durable_steps()));
        _exit(0);
    }

    // Forks the killed run; the child's exit code.
    int run_child(uint32_t crash_at) {
        pid_t pid = fork();
        if (pid == 0) killed_run(crash_at);
        int status = 0;
        waitpid(pid, &status, 0);
        child_ = pid;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // --- After the restart ---

    void expect_recovered() {
        ASSERT_EQ(server_start(), 0) << last_error;
        server_stop();

        // Every container holds the same files with the same bytes, and no copy or change
        // record is left.
        Listing first = files_of(0);
        for (int i = 1; i < 3; ++i) EXPECT_TRUE(files_of(i) == first) << "container " << i;
        for (const auto& [rel, bytes] : first) {
            EXPECT_EQ(rel.find("-$"), std::string::npos) << rel;
            EXPECT_EQ(rel.find(".store-change"), std::string::npos) << rel;
        }
        // Files and folders of the containers are the owner's alone.
        expect_owner_only(3);
        // The killed run's temporary files are gone.
        for (const auto& item : fs::directory_iterator(program_temp_))
            EXPECT_NE(item.path().filename().string().rfind(std::to_string(child_) + "_", 0), 0u)
                << item.path();

        // The catalog describes exactly the pack files the store holds.
        Catalog catalog = stored_catalog();
        const std::set<std::string> files = pack_ids_in(first);
        std::set<std::string> listed;
        for (const auto& [id, entry] : catalog) {
            listed.insert(id);
            EXPECT_EQ(entry.size, stored_pack(id).size()) << id;
        }
        EXPECT_EQ(files, listed);

        // Nothing answered as done is lost; what was under way is either done or not.
        std::ifstream journal(at("journal"));
        std::string line, under_way;
        std::set<std::string> done;
        while (std::getline(journal, line)) {
            std::istringstream words(line);
            std::string what, op, id, value;
            words >> what >> op >> id >> value;
            if (what == "begin") under_way = op;
            if (what != "done") continue;
            done.insert(op);
            under_way.clear();
            if (op == "new" || op == "replace") {
                ASSERT_EQ(catalog.count(id), 1u) << op;
                EXPECT_EQ(sha_hex(stored_pack(id)), value) << op;
            } else if (op == "rename") {
                EXPECT_EQ(catalog[id].info, value);
            } else if (op == "delete") {
                EXPECT_EQ(catalog.count(id), 0u);
            }
        }
        auto untouched = [&](const char* op) { return done.count(op) == 0 && under_way != op; };
        if (untouched("new")) {
            for (const auto& [id, entry] : catalog) EXPECT_EQ(known_.count(id), 1u) << id;
        }
        if (untouched("replace")) {
            EXPECT_EQ(sha_hex(stored_pack(replaced_)), base_sha_[replaced_]);
        }
        if (untouched("rename")) {
            EXPECT_EQ(catalog[renamed_].info, before_[renamed_].info);
        }
        if (untouched("delete")) {
            EXPECT_EQ(catalog.count(deleted_), 1u);
            EXPECT_EQ(sha_hex(stored_pack(deleted_)), base_sha_[deleted_]);
        }
    }

    std::string replaced_, renamed_, deleted_;
    std::set<std::string> known_;
    std::map<std::string, std::string> base_sha_;
    Catalog before_;
    std::string snapshot_;
    pid_t child_ = 0;
};

TEST_F(CrashTest, AServerKilledAtAnyStepStartsAgainWithEveryContainerEqualAndNothingLost) {
    // A run that is never killed counts the steps.
    ASSERT_EQ(run_child(0), 0);
    uint32_t steps = 0;
    {
        std::ifstream journal(at("journal"));
        std::string line;
        while (std::getline(journal, line))
            if (line.rfind("steps ", 0) == 0)
                steps = static_cast<uint32_t>(std::stoul(line.substr(6)));
    }
    ASSERT_GT(steps, 20u);
    expect_recovered();

    for (uint32_t at_step = 1; at_step <= steps; ++at_step) {
        SCOPED_TRACE(testing::Message() << "killed at step " << at_step << " of " << steps);
        restore();
        ASSERT_EQ(run_child(at_step), kCrashExitCode);
        expect_recovered();
        if (HasFatalFailure() || HasFailure()) break;
    }
}

}  // namespace
