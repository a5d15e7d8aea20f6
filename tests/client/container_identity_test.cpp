// A container is known by its mark, not by its path. A store of three containers on the real
// server: the program's drive pulled while the program runs (its folder renamed away and an empty
// folder left at its path, as a lazily unmounted stick leaves its mount point), a mirror whose
// drive is not there at the start (an empty writable folder at its path), and a damaged mark.
// Nothing is ever written into a folder that is not the store's container, every change refused
// says which drive is gone, and every change answered done is still there afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

class ContainerIdentityTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        // The settings file lies beside the store, in the program's container folder, as it
        // does for the program itself.
        ASSERT_EQ(settings_set_file_path(W(container_ + "/Settings.dat").c_str()), 0);
        add_containers(2);
    }
    void TearDown() override {
        settings_unpin_folder();
        InstalledServer::TearDown();
    }

    void start() {
        install_and_start();
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    }
    void restart() {
        server_stop();
        ASSERT_EQ(server_start(), 0);
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    }

    // The drive of container i goes away and leaves an empty folder at its path; back puts it
    // back.
    void pull(int i) {
        fs::rename(container(i), container(i) + ".away");
        fs::create_directory(container(i));
    }
    void back(int i) {
        fs::remove(container(i));  // the empty folder that stood in its place
        fs::rename(container(i) + ".away", container(i));
    }
    std::string mark(int i) const { return container(i) + "/.store-container"; }

    std::u16string text_file(const std::string& bytes) {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        write_text(N(file), bytes);
        return file;
    }
    std::u16string description(const std::string& title) {
        char* text = nullptr;
        EXPECT_EQ(Crypt::encrypt_string(("<pack_info><title/>" + title + "</pack_info>").c_str(),
                                        &text, kVaultKey),
                  0);
        std::u16string file = text_file(text != nullptr ? text : "");
        free(text);
        return file;
    }

public:
    // The changes of the table, each as the client sends it.
    uint32_t new_folder() {
        return send_as(&anna_, "new_directory", {{"path", "/"}},
                       {{"pack_info", description("a folder")}});
    }
    uint32_t new_pack() {
        return send_as(
            &anna_, "new_pack", {{"path", "/"}},
            {{"pack", vault_pack_file("a new pack")}, {"pack_info", description("new")}});
    }
    // What Exit does with a kept edit of a pack's member: the pack written back whole.
    uint32_t write_back(const std::string& pack_id) {
        return send_as(&anna_, "replace_pack", {{"pack_id", pack_id.c_str()}},
                       {{"pack", vault_pack_file("the pack as edited")},
                        {"pack_info", description("edited")}});
    }

protected:
    // The vault's entries (id -> size text) as its catalog lists them.
    std::map<std::string, std::string> entries() {
        std::map<std::string, std::string> out;
        EXPECT_EQ(send_as(&anna_, "get_vaulto_catalog"), 0u);
        xml doc;
        EXPECT_TRUE(attachment("vaulto_catalog", &doc));
        if (doc.first(0, "vaulto_catalog/pack") == 0) {
            do {
                char id[32] = {}, size[32] = {};
                EXPECT_EQ(0, doc.get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof(id)));
                (void)doc.get_text(0, "vaulto_catalog/pack/size", size, sizeof(size));
                out[id] = size;
            } while (doc.next(0, "vaulto_catalog/pack") == 0);
        }
        return out;
    }
    std::string first_pack_id() {
        for (const auto& [id, size] : entries())
            if (!size.empty()) return id;
        return "";
    }
    // Every file below a folder with its bytes (none for a folder that is not there).
    static std::map<std::string, std::string> files_below(const std::string& folder) {
        return fs::exists(folder) ? tree(folder) : std::map<std::string, std::string>();
    }
    // The questions the start asked, as texts.
    static std::vector<std::u16string> questions() {
        std::vector<std::u16string> texts;
        for (const HookQuestion& q : hook_questions()) texts.push_back(q.text);
        return texts;
    }
    static std::u16string text_of(uint32_t id, const std::string& folder) {
        return text_format(id, W(folder).c_str(), nullptr);
    }

    ClientSession anna_;
};

// The program's drive is pulled while the program runs; each change that follows is refused,
// names the drive, and writes nothing into the folder left behind, into the settings file there
// or into the mirrors. Once the drive is back, every change answered done is there.
TEST_F(ContainerIdentityTest, APulledProgramDriveRefusesEveryChangeAndWritesNothing) {
    using Self = ContainerIdentityTest;
    const std::pair<const char*, uint32_t (*)(Self*, const std::string&)> cases[] = {
        {"new folder", [](Self* t, const std::string&) { return t->new_folder(); }},
        {"new pack", [](Self* t, const std::string&) { return t->new_pack(); }},
        {"write-back", [](Self* t, const std::string& id) { return t->write_back(id); }},
    };
    start();
    ASSERT_EQ(new_pack(), 0u);
    ASSERT_EQ(new_folder(), 0u);
    for (const auto& [change, send] : cases) {
        SCOPED_TRACE(change);
        const std::map<std::string, std::string> done = entries();
        const std::string pack_id = first_pack_id();
        ASSERT_FALSE(pack_id.empty());
        std::map<std::string, std::string> mirrors[2] = {files_below(container(1)),
                                                         files_below(container(2))};
        hooks_reset();
        pull(0);
        EXPECT_EQ(send(this, pack_id), static_cast<uint32_t>(ERR_CONTAINER_GONE));
        EXPECT_TRUE(questions().empty());
        EXPECT_EQ(answer("Envelope/Body/return/gone_folder"), container(0));
        // The settings the program writes beside the store do not go there either.
        EXPECT_EQ(settings_write_string("Probe", u"written"), 1);
        EXPECT_EQ(last_error, static_cast<uint32_t>(ERR_CONTAINER_GONE));
        EXPECT_TRUE(files_below(container(0)).empty());
        EXPECT_EQ(files_below(container(1)), mirrors[0]);
        EXPECT_EQ(files_below(container(2)), mirrors[1]);
        back(0);
        restart();
        EXPECT_TRUE(questions().empty());
        EXPECT_EQ(entries(), done);
        // The store goes on once its drive is back.
        EXPECT_EQ(new_folder(), 0u);
    }
    // The cause the client shows below "Operation failed" names the drive.
    EXPECT_NE(text_of(27951, container(0)).find(W(container(0))), std::u16string::npos);
}

// A mirror's drive is not there at the start and an empty writable folder stands at its path (a
// mount point): the start asks about it as about a missing container and never fills it,
// whatever the answer; the drive put back is the store's mirror again.
TEST_F(ContainerIdentityTest, AMirrorAtAnEmptyMountPointIsMissingAndNeverFilled) {
    struct Case {
        const char* answer;
        std::vector<MessageAnswer> answers;
        bool starts;
    };
    const Case cases[] = {
        {"abort", {MessageAnswer::Abort}, false},
        {"retry, then abort", {MessageAnswer::Retry, MessageAnswer::Abort}, false},
        {"ignore", {MessageAnswer::Ignore, MessageAnswer::Yes}, true},
    };
    start();
    ASSERT_EQ(new_pack(), 0u);
    const std::map<std::string, std::string> done = entries();
    server_stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        if (!fs::exists(container(2) + ".away")) pull(2);
        const std::map<std::string, std::string> drive = files_below(container(2) + ".away");
        hooks_reset();
        for (MessageAnswer a : c.answers) hook_script_answers({a});
        EXPECT_EQ(server_start() == 0, c.starts);
        const std::vector<std::u16string> asked = questions();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0], text_of(27377, container(2)));
        EXPECT_TRUE(files_below(container(2)).empty());
        // The drive's own copies, older now, are never touched while it is away.
        EXPECT_EQ(files_below(container(2) + ".away"), drive);
        if (!c.starts) continue;
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
        EXPECT_EQ(entries(), done);
        EXPECT_EQ(new_folder(), 0u);
        EXPECT_TRUE(files_below(container(2)).empty());
        server_stop();
    }
}

// A damaged mark counts as missing, the question says so, and the folder is neither repaired nor
// written; with the drive's mark sound again the store starts as before.
TEST_F(ContainerIdentityTest, ADamagedMarkIsAskedAboutAsMissingAndTheFolderIsLeftAlone) {
    start();
    ASSERT_EQ(new_pack(), 0u);
    const std::map<std::string, std::string> done = entries();
    server_stop();
    const std::string sound = read_text(mark(1));
    std::string damaged = sound;
    damaged[damaged.size() / 2] ^= 1;
    write_text(mark(1), damaged);
    const std::map<std::string, std::string> held = files_below(container(1));
    hooks_reset();
    hook_script_answers({MessageAnswer::Retry, MessageAnswer::Abort});
    EXPECT_NE(server_start(), 0);
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[0], text_of(27953, container(1)));
    EXPECT_EQ(files_below(container(1)), held);

    write_text(mark(1), sound);
    hooks_reset();
    ASSERT_EQ(server_start(), 0);
    EXPECT_TRUE(questions().empty());
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    EXPECT_EQ(entries(), done);
}

// Every container carries its own mark: the installer's, new_container's (never the source's
// mark copied), each naming the store's identity, which store_uid gives and a restart keeps;
// the marks are no store files in the statistics.
TEST_F(ContainerIdentityTest, EveryContainerCarriesAMarkOfItsOwnNamingTheStore) {
    start();
    const std::string uid = StoreHandler::store_uid();
    server_stop();
    ASSERT_EQ(uid.size(), 32u);
    std::set<std::string> containers;
    for (int i = 0; i < 3; ++i) {
        const std::string text = read_text(mark(i));
        EXPECT_NE(text.find("store " + uid + "\n"), std::string::npos) << text;
        containers.insert(text.substr(text.find("container ")));
    }
    EXPECT_EQ(containers.size(), 3u);

    ASSERT_EQ(StoreHandler::init(), 0);
    EXPECT_EQ(StoreHandler::store_uid(), uid);
    xml doc;
    const std::string folder = at("c3");
    ASSERT_EQ(doc.parse(nullptr, ("<container><path>" + folder + "</path></container>").c_str()),
              0);
    ASSERT_EQ(StoreHandler::new_container("00", &doc), 0);
    const std::string added = read_text(folder + "/.store-container");
    EXPECT_NE(added.find("store " + uid + "\n"), std::string::npos);
    EXPECT_EQ(containers.count(added.substr(added.find("container "))), 0u);
    // The files counted are the store's, its bookkeeping (the mark, the version note, the room kept
    // for a delete) apart.
    char made[24] = {};
    ASSERT_EQ(StoreHandler::catalog()->get_text(0, "store_catalog/store/container[3]/no_of_files",
                                                made, sizeof made),
              0);
    size_t stored = 0;
    for (const auto& [name, bytes] : files_below(folder))
        if (name != ".store-container" && name != ".store-version" && name != ".store-reserve")
            ++stored;
    EXPECT_EQ(std::string(made), std::to_string(stored));
    StoreHandler::end();
}

// A store made before containers were marked gets its identity at its first start: the
// containers that hold its files are marked, an empty folder at a mirror's path is not and is
// asked about; once that drive is back, it is marked too.
TEST_F(ContainerIdentityTest, AStoreOfAnOlderBuildIsMarkedAtItsFirstStart) {
    start();
    ASSERT_EQ(new_pack(), 0u);
    const std::map<std::string, std::string> done = entries();
    server_stop();
    // What an older build left: no identities in the catalog, no marks.
    ASSERT_EQ(StoreHandler::init(), 0);
    xml* catalog = StoreHandler::catalog();
    ASSERT_EQ(catalog->remove(0, "store_catalog/store_uid"), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(catalog->go_to(0, "store_catalog/store/container", i), 0);
        ASSERT_EQ(catalog->remove(0, "store_catalog/store/container/container_uid"), 0);
    }
    ASSERT_EQ(StoreHandler::save_catalog(), 0);
    StoreHandler::end();
    for (int i = 0; i < 3; ++i) fs::remove(mark(i));
    pull(2);

    hooks_reset();
    EXPECT_NE(server_start(), 0);  // asked about the mirror, and the safe answer is Abort
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0], text_of(27377, container(2)));
    EXPECT_TRUE(fs::exists(mark(0)));
    EXPECT_TRUE(fs::exists(mark(1)));
    EXPECT_TRUE(files_below(container(2)).empty());

    back(2);
    hooks_reset();
    ASSERT_EQ(server_start(), 0);
    EXPECT_TRUE(questions().empty());
    const std::string uid = StoreHandler::store_uid();
    EXPECT_EQ(uid.size(), 32u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(read_text(mark(i)).find("store " + uid + "\n"), std::string::npos) << i;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    EXPECT_EQ(entries(), done);
    restart();
    EXPECT_EQ(StoreHandler::store_uid(), uid);
}

}  // namespace
