// Store and container commands end to end: real requests of the operator (and of others, who
// are refused) on a store made by the installer. (These server tests live with the client's
// because the installer that makes their store is the client's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a freshly installed and started server. oper_ is logged in through "operator" and
// anna_ through "stickVaulto". Every login must return 0 before a test runs.
class StoreAdminTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        install_and_start();
        ASSERT_EQ(login("operator", "oper", "oper-pw", &oper_), 0u);
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    }

    // A text of the store catalog the last answer carries.
    std::string store_value(const std::string& path) {
        xml doc;
        if (!attachment("store_catalog", &doc)) return "<none>";
        // The buffer is zeroed, so a field that fills nothing still reads as an empty, terminated
        // string.
        char text[1100] = {};
        if (doc.get_text(0, ("store_catalog/" + path).c_str(), text, sizeof(text)) != 0)
            return "<missing>";
        return text;
    }
    // The stores and containers of the store catalog now, without their statistics.
    std::string store_catalog_now() {
        // Sends get_store_catalog as the operator and flattens each store's id and name, and each
        // container's path, name and primary flag, into one line per store. Statistics are left
        // out, so before-and-after snapshots differ only when stores or containers changed.
        EXPECT_EQ(send_as(&oper_, "get_store_catalog"), 0u);
        xml doc;
        if (!attachment("store_catalog", &doc)) return "<none>";
        std::string shape;
        // first positions the document at the first store; a nonzero result means there is no
        // store, and the shape stays empty.
        if (doc.first(0, "store_catalog/store") != 0) return shape;
        do {
            auto text = [&](const std::string& path) {
                char value[1100] = {};
                // A missing field reads as "".
                (void)doc.get_text(0, ("store_catalog/store/" + path).c_str(), value,
                                   sizeof(value));
                return std::string(value);
            };
            shape += "store " + text("store_id") + " " + text("name") + ":";
            uint32_t n = 0;
            // The container count of the current store bounds the indexed reads below.
            EXPECT_EQ(0, doc.count(0, "store_catalog/store/container", &n));
            for (uint32_t i = 0; i < n; ++i) {
                std::string c = "container[" + std::to_string(i) + "]/";
                shape +=
                    " " + text(c + "path") + " " + text(c + "name") + " " + text(c + "primary");
            }
            shape += "\n";
        } while (doc.next(0, "store_catalog/store") == 0);
        return shape;
    }
    std::u16string store_document(const std::string& size, const std::vector<std::string>& paths,
                                  const std::string& extra = "") {
        std::string text =
            "<store><store_size>" + size + "</store_size><name>Archive</name>" + extra;
        for (const std::string& p : paths)
            text += "<container type=\"directory\"><path>" + p + "</path></container>";
        return temp_document(text + "</store>");
    }
    // Writes arbitrary text to a temporary file, for attachments that are not valid documents.
    std::u16string temp_file_with_text(const std::string& text) {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        write_text(N(file), text);
        return file;
    }
    std::u16string container_document(const std::string& path, const std::string& extra = "") {
        return temp_document("<container><path>" + path + "</path><name>Spare</name>" + extra +
                             "</container>");
    }
    // The store files of a container folder (relative paths), Settings.dat left out.
    static std::vector<std::string> files_in(const std::string& folder) {
        std::vector<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file() && item.path().filename() != "Settings.dat")
                files.push_back(fs::relative(item.path(), folder).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    ClientSession oper_, anna_;
};

TEST_F(StoreAdminTest, OnlyTheOperatorAdministersStores) {
    const std::string before = store_catalog_now();
    struct Case {
        const char* command;
        std::function<uint32_t(ClientSession*)> send;
    };
    // Never created if every request is refused; checked at the end.
    std::string spare = at("spare");
    // Each case is a well-formed request that the operator could send. Only the sender's rights
    // can make it fail.
    const std::vector<Case> cases = {
        {"new_store",
         [&](ClientSession* s) {
             return send_as(s, "new_store", {}, {{"store", store_document("5", {spare})}});
         }},
        {"delete_store",
         [&](ClientSession* s) {
             return send_as(s, "delete_store", {{"store_id", "00"}});
         }},
        {"modify_store",
         [&](ClientSession* s) {
             return send_as(s, "modify_store", {{"store_id", "00"}, {"store_name", "Mine"}});
         }},
        {"new_container",
         [&](ClientSession* s) {
             return send_as(s, "new_container", {{"store_id", "00"}},
                            {{"container", container_document(spare)}});
         }},
        {"delete_container",
         [&](ClientSession* s) {
             return send_as(s, "delete_container", {{"store_id", "00"}, {"container_id", "0"}});
         }},
        {"modify_container",
         [&](ClientSession* s) {
             return send_as(
                 s, "modify_container",
                 {{"store_id", "00"}, {"container_id", "0"}, {"container_name", "Mine"}});
         }},
        {"set_as_primary_container",
         [&](ClientSession* s) {
             return send_as(s, "set_as_primary_container",
                            {{"store_id", "00"}, {"container_id", "0"}});
         }},
        {"check_store_consistency",
         [&](ClientSession* s) { return send_as(s, "check_store_consistency"); }},
    };
    ClientSession helga;
    // helga logs in through "support", a second kind of user without store rights besides anna_.
    ASSERT_EQ(login("support", "helga", "helga-pw", &helga), 0u);
    for (const Case& c : cases) {
        for (ClientSession* who : {&anna_, &helga}) {
            SCOPED_TRACE(std::string(c.command) + " by " + who->user_id);
            EXPECT_EQ(c.send(who), ERR_NO_RIGHT);
            // A refused request returns no store catalog.
            EXPECT_EQ(attachment_types().find("store_catalog"), std::string::npos);
        }
    }
    // Refusal happened before any folder was made, and the catalog is unchanged.
    EXPECT_FALSE(fs::exists(spare));
    EXPECT_EQ(store_catalog_now(), before);
}

TEST_F(StoreAdminTest, NewContainerFoldersKeepClearOfWhatTheProgramUses) {
    fs::create_directories(at("full"));
    write_text(at("full/file.txt"), "taken");
    fs::create_directories(at("empty"));
    // A link whose target is the existing container, so that a path through it leads inside the
    // container.
    fs::create_directory_symlink(container_, at("link"));
    struct Case {
        std::string path;
        uint32_t code;
    } cases[] = {
        {"relative/folder", ERR_CREATE}, {at("new/../other"), ERR_CREATE},
        {at("new/./other"), ERR_CREATE}, {at("new//other"), ERR_CREATE},
        {at("new") + "/", ERR_CREATE},   {container_, ERR_CREATE},
        {container_ + "/x", ERR_CREATE}, {at("app"), ERR_CREATE},  // holds the container
        {at("link/inside"), ERR_CREATE},  // into the container through a link
        {home_ + "/store", ERR_CREATE},  {program_temp_ + "/store", ERR_CREATE},
        {at("full"), ERR_CREATE},        {"", ERR_INCOMPLETE_MESSAGE},
    };
    const std::string before = store_catalog_now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(send_as(&oper_, "new_container", {{"store_id", "00"}},
                          {{"container", container_document(c.path)}}),
                  c.code);
        // new_store checks each container path the same way as new_container.
        EXPECT_EQ(send_as(&oper_, "new_store", {}, {{"store", store_document("5", {c.path})}}),
                  c.code);
    }
    // Two containers of one new store may not overlap either.
    EXPECT_EQ(send_as(&oper_, "new_store", {},
                      {{"store", store_document("5", {at("s1"), at("s1/inner")})}}),
              ERR_CREATE);
    // No refused request left a store or a folder behind.
    EXPECT_EQ(store_catalog_now(), before);
    EXPECT_FALSE(fs::exists(at("s1")));

    // An empty folder is taken, and the new container is filled from the primary.
    ASSERT_EQ(send_as(&oper_, "new_container", {{"store_id", "00"}},
                      {{"container", container_document(at("empty"), "<primary>yes</primary>")}}),
              0u);
    EXPECT_EQ(store_value("store/container[1]/path"), at("empty"));
    EXPECT_EQ(store_value("store/container[1]/name"), "Spare");
    // The new container is not primary; container 0 stays primary.
    EXPECT_EQ(store_value("store/container[1]/primary"), "<missing>");
    EXPECT_EQ(store_value("store/container[0]/primary"), "yes");
    // The new, empty folder now holds the same store files as the primary container.
    EXPECT_EQ(files_in(at("empty")), files_in(container_));
}

TEST_F(StoreAdminTest, StoresAndContainersAreAddedChangedAndRemoved) {
    const std::string second = at("second"), third = at("third");
    struct Case {
        const char* what;
        std::function<uint32_t()> send;
        uint32_t code;
    };
    // Each refusal has its own error code, and none may change the catalog.
    const std::vector<Case> refusals = {
        {"new_store without a document", [&] { return send_as(&oper_, "new_store"); },
         ERR_ATTACHMENT_MISSING},
        {"new_store with a damaged document",
         [&] {
             return send_as(&oper_, "new_store", {}, {{"store", temp_file_with_text("<store><")}});
         },
         ERR_ATTACHMENT_CORRUPTED},
        {"new_store of another document",
         [&] {
             return send_as(&oper_, "new_store", {}, {{"store", container_document(second)}});
         },
         ERR_INCOMPLETE_MESSAGE},
        {"new_store without containers",
         [&] {
             return send_as(&oper_, "new_store", {}, {{"store", store_document("10", {})}});
         },
         ERR_INCOMPLETE_MESSAGE},
        {"new_store of 4 MiB",
         [&] {
             // A size of 4 is refused, while the 5 used elsewhere in this file is taken.
             return send_as(&oper_, "new_store", {}, {{"store", store_document("4", {second})}});
         },
         ERR_INCOMPLETE_MESSAGE},
        {"new_container without a document",
         [&] {
             return send_as(&oper_, "new_container", {{"store_id", "00"}});
         },
         ERR_ATTACHMENT_MISSING},
        {"new_container of an unknown store",
         [&] {
             return send_as(&oper_, "new_container", {{"store_id", "05"}},
                            {{"container", container_document(second)}});
         },
         ERR_UNDEFINED_STORE_ID},
        {"new_container of a store id too long",
         [&] {
             // "000" is one character too long for an id and counts as undefined, not as store 00.
             return send_as(&oper_, "new_container", {{"store_id", "000"}},
                            {{"container", container_document(second)}});
         },
         ERR_UNDEFINED_STORE_ID},
        {"delete_store without an id", [&] { return send_as(&oper_, "delete_store"); },
         ERR_INCOMPLETE_MESSAGE},
        {"delete_store of the store holding everything",
         [&] {
             return send_as(&oper_, "delete_store", {{"store_id", "00"}});
         },
         ERR_DELETE},
        {"delete_container without a container id",
         [&] {
             return send_as(&oper_, "delete_container", {{"store_id", "00"}});
         },
         ERR_INCOMPLETE_MESSAGE},
        {"delete_container of the only container",
         [&] {
             return send_as(&oper_, "delete_container",
                            {{"store_id", "00"}, {"container_id", "0"}});
         },
         ERR_CONTAINER_NOT_DELETABLE},
        {"modify_container of an unknown container",
         [&] {
             return send_as(&oper_, "modify_container",
                            {{"store_id", "00"}, {"container_id", "7"}, {"container_name", "x"}});
         },
         ERR_UNDEFINED_CONTAINER_ID},
        {"set_as_primary_container of an empty id",
         [&] {
             // With no container id this reports an undefined container, whereas delete_container
             // without one reports an incomplete message.
             return send_as(&oper_, "set_as_primary_container", {{"store_id", "00"}});
         },
         ERR_UNDEFINED_CONTAINER_ID},
        {"modify_store of an unknown store",
         [&] {
             return send_as(&oper_, "modify_store", {{"store_id", "zz"}, {"store_name", "x"}});
         },
         ERR_UNDEFINED_STORE_ID},
    };
    const std::string before = store_catalog_now();
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.send(), c.code);
    }
    EXPECT_EQ(store_catalog_now(), before);

    // A store of 5 MiB with two containers gets the first free id; only known fields are taken.
    ASSERT_EQ(send_as(&oper_, "new_store", {},
                      {{"store", store_document("5", {second, third},
                                                "<store_id>00</store_id><secret>x</secret>")}}),
              0u);
    EXPECT_EQ(attachment_types(), "store_catalog");
    EXPECT_EQ(store_value("store[1]/store_id"), "01");
    EXPECT_EQ(store_value("store[1]/name"), "Archive");
    EXPECT_EQ(store_value("store[1]/secret"), "<missing>");
    // The first container listed becomes primary.
    EXPECT_EQ(store_value("store[1]/container[0]/primary"), "yes");
    EXPECT_TRUE(fs::is_directory(second));
    EXPECT_TRUE(fs::is_directory(third));

    ASSERT_EQ(send_as(&oper_, "modify_store", {{"store_id", "01"}, {"store_name", "Old papers"}}),
              0u);
    EXPECT_EQ(store_value("store[1]/name"), "Old papers");
    ASSERT_EQ(send_as(&oper_, "modify_container",
                      {{"store_id", "01"}, {"container_id", "1"}, {"container_name", "Shelf"}}),
              0u);
    EXPECT_EQ(store_value("store[1]/container[1]/name"), "Shelf");
    ASSERT_EQ(
        send_as(&oper_, "set_as_primary_container", {{"store_id", "01"}, {"container_id", "1"}}),
        0u);
    EXPECT_EQ(store_value("store[1]/container[0]/primary"), "<missing>");
    EXPECT_EQ(store_value("store[1]/container[1]/primary"), "yes");

    // Removing the primary makes the other one primary; the last one stays.
    ASSERT_EQ(send_as(&oper_, "delete_container", {{"store_id", "01"}, {"container_id", "1"}}), 0u);
    EXPECT_EQ(store_value("store[1]/container[0]/path"), second);
    EXPECT_EQ(store_value("store[1]/container[0]/primary"), "yes");
    EXPECT_FALSE(fs::exists(third));
    // A store keeps at least one container, so its last one cannot be deleted.
    EXPECT_EQ(send_as(&oper_, "delete_container", {{"store_id", "01"}, {"container_id", "0"}}),
              ERR_CONTAINER_NOT_DELETABLE);

    // An empty store goes with its folders.
    ASSERT_EQ(send_as(&oper_, "delete_store", {{"store_id", "01"}}), 0u);
    EXPECT_EQ(store_value("store[1]/store_id"), "<missing>");
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(StoreAdminTest, TheConsistencyCheckRepairsTheStoreItIsAskedFor) {
    const std::string spare = at("spare");
    // The new container is filled from the primary, so the .vtk files exist in spare to start
    // with.
    ASSERT_EQ(send_as(&oper_, "new_container", {{"store_id", "00"}},
                      {{"container", container_document(spare)}}),
              0u);
    // The users' key files, which a secondary container has lost.
    std::vector<std::string> files;
    for (const std::string& f : files_in(spare))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".vtk") == 0) files.push_back(f);
    // There are three key files.
    ASSERT_EQ(files.size(), 3u);
    // Checking with an explicit store id and with an empty one both restore the deleted key files.
    for (const char* store_id : {"00", ""}) {
        SCOPED_TRACE(store_id);
        for (const std::string& f : files) fs::remove(fs::path(spare) / f);
        ASSERT_EQ(send_as(&oper_, "check_store_consistency", {{"store_id", store_id}}), 0u);
        // A successful check returns no attachment.
        EXPECT_EQ(attachment_types(), "");
        for (const std::string& f : files) EXPECT_TRUE(fs::exists(fs::path(spare) / f)) << f;
    }
    // A store that does not exist has nothing to check.
    for (const std::string& f : files) fs::remove(fs::path(spare) / f);
    // A store id that does not exist still returns 0, but nothing is restored.
    EXPECT_EQ(send_as(&oper_, "check_store_consistency", {{"store_id", "01"}}), 0u);
    for (const std::string& f : files) EXPECT_FALSE(fs::exists(fs::path(spare) / f)) << f;
}

}  // namespace
