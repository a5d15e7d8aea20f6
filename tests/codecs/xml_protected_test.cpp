/*
 * Tests saving and loading XML documents in modes 0 to 3. Mode 1 adds a compress wrapper around
 * the plain text, modes 2 and 3 keep the plain text out of the file, and a mode 3 file decrypts to
 * such a wrapper. The tests also cover building encrypted images in memory, including one written
 * while helpers take its checksums, and keeping a plain-text copy in step with the document. The
 * rest cover marking decrypted documents as sensitive, importing a saved document into another and
 * failing cleanly on bad input. Before each test the fixture parses kDocument into source_, and
 * most tests check that the private temporary folder is left empty.
 */
#include "codecs/xml_protected.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/last_error.h"
#include "foundation/work_behind.h"
#include "helpers/scratch_folder.h"

namespace {

// The document has an escaped ampersand, non-ASCII text and two pack elements, so a round trip
// must keep escapes, UTF-8 text and the order of siblings.
constexpr char kDocument[] =
    "<vault_catalog><vaulto_id>v1</vaulto_id><secret_marker>Ünnepi &amp; titok</secret_marker>"
    "<packs><pack id=\"a\"><title>első</title></pack><pack "
    "id=\"b\"><title>b</title></pack></packs></vault_catalog>";

// A failed serialization gives a marker string, so the comparison fails visibly instead of reading
// a null pointer.
std::string compact(xml& doc) {
    char* text = nullptr;
    if (doc.to_string(0, nullptr, &text, XML_COMPACT) != 0) return "<failed>";
    std::string out = text;
    free(text);
    return out;
}

class XmlProtected : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ASSERT_EQ(source_.parse(nullptr, kDocument), 0);
    }
    // Nothing of ours may stay in the private temporary folder.
    void expect_temp_empty() {
        EXPECT_TRUE(std::filesystem::is_empty(temp_)) << "left in " << temp_;
    }
    xml source_;
};

TEST_F(XmlProtected, EveryModeRoundTripsAndHidesThePlainTextWhenEncrypted) {
    struct Case {
        uint32_t mode;
        const char* key;
        bool readable;  // the plain text stands in the file
    };
    // The cases pair each of modes 0 to 3 with the default key, modes 2 and 3 with an explicit
    // key, and mode 4 + 3 with another key. readable says whether the element name must appear in
    // the written bytes.
    const Case cases[] = {
        {0, nullptr, true},      {1, nullptr, true},      {2, nullptr, false}, {3, nullptr, false},
        {2, "vault key", false}, {3, "vault key", false}, {4 + 3, "x", false},
    };
    for (const Case& c : cases) {
        const std::u16string file = wat("doc.xml");
        ASSERT_EQ(source_.save(0, file.c_str(), c.mode, c.key), 0) << c.mode;
        const std::string bytes = read_text(at("doc.xml"));
        EXPECT_EQ(bytes.find("secret_marker") != std::string::npos, c.readable) << c.mode;

        xml back;
        // id starts at 7 so the test can see a successful load set it to 0.
        xml::cursor_id id = 7;
        ASSERT_EQ(back.load_from_encrypted_file(&id, file.c_str(), "vault_catalog", c.key), 0)
            << c.mode;
        EXPECT_EQ(id, 0);
        EXPECT_EQ(compact(back), compact(source_)) << c.mode;
        expect_temp_empty();
    }
}

TEST_F(XmlProtected, SavingAndLoadingNeedNoTemporaryFileAndDecryptedDocumentsAreMarked) {
    // A file in the temporary folder's place: any temporary file would fail to be made, so the
    // plain text of a document can only have passed through memory.
    std::filesystem::rename(temp_, temp_ + ".away");
    write_text(temp_, "not a folder");
    for (uint32_t mode : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(mode);
        const std::string name = "doc" + std::to_string(mode) + ".xml";
        const std::u16string file = wat(name);
        // An older file already at the target must be replaced, not appended to and not blocking
        // the save.
        write_text(at(name), "an older file in the way");
        ASSERT_EQ(source_.save(0, file.c_str(), mode, "vault key"), 0) << last_error;
        // Only modes 2 and 3 keep the element name out of the file.
        EXPECT_EQ(read_text(at(name)).find("secret_marker") == std::string::npos, mode >= 2);

        xml back;
        ASSERT_EQ(
            back.load_from_encrypted_file(nullptr, file.c_str(), "vault_catalog", "vault key"), 0)
            << last_error;
        EXPECT_EQ(compact(back), compact(source_));
        // Only documents that came through decryption, modes 2 and 3, are marked sensitive.
        EXPECT_EQ(back.is_sensitive(), mode >= 2);
        // An imported copy of a decrypted document is as protected as its source.
        xml target;
        ASSERT_EQ(target.parse(nullptr, "<holder><x/></holder>"), 0);
        ASSERT_EQ(target.import_file(0, "holder", file.c_str(), "vault_catalog", "vault key"), 0);
        EXPECT_EQ(target.is_sensitive(), mode >= 2);
    }
    // Nothing but the targets stays beside them either.
    std::set<std::string> files;
    // No backup, partial or temporary file may remain beside the four targets.
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        if (entry.is_regular_file()) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"doc0.xml", "doc1.xml", "doc2.xml", "doc3.xml"}));
    // This undoes the swap so the fixture's own temporary folder is back in place for teardown.
    std::filesystem::remove(temp_);
    std::filesystem::rename(temp_ + ".away", temp_);
    expect_temp_empty();
}

TEST_F(XmlProtected, CompressedModeHoldsTheStoredPlainText) {
    ASSERT_EQ(source_.save(0, wat("plain.xml").c_str(), 0, nullptr), 0);
    ASSERT_EQ(source_.save(0, wat("wrapped.xml").c_str(), 1, nullptr), 0);
    const std::string plain = read_text(at("plain.xml"));
    const std::string wrapped = read_text(at("wrapped.xml"));
    const size_t end = wrapped.find("</compress>");
    ASSERT_NE(end, std::string::npos);
    // 11 is the length of "</compress>", so the header runs through the closing tag.
    const std::string header = wrapped.substr(0, end + 11);
    EXPECT_EQ(header.find("<compress><method/>n<name/>"), 0u) << header;
    // The wrapper names the document inside after the target: no temporary file stood for it.
    EXPECT_NE(header.find("<name/>wrapped.xml<size/>"), std::string::npos) << header;
    // Everything after the wrapper is exactly the bytes of the plain mode-0 file.
    EXPECT_EQ(wrapped.substr(end + 11), plain);
    EXPECT_EQ(plain.find(xml::kDeclaration), 0u);
}

// The store writes an image while it is made: encrypted on one helper while the compress
// wrapper's checksum is taken on another, each stretch copied out as it is published, and the
// bytes from the header's checksum to patch_end() put in at the end. What was copied is the image,
// and a file every reader takes: both checksums hold.
TEST_F(XmlProtected, AnImageWrittenWhileItsChecksumsAreTakenIsWholeOnceItsPatchIsIn) {
    // The plain text is serialized once and reused for both modes.
    XmlPlainText text;
    ASSERT_EQ(xml_plain_text(&source_, 0, &text), 0);
    CryptImage image;
    for (uint32_t mode : {2u, 3u}) {
        SCOPED_TRACE(mode);
        XmlImageJob job;
        // The job is prepared to write into image. The range from checksum_offset to patch_end
        // holds header bytes that are only final after finish_header.
        ASSERT_EQ(job.prepare_sum_behind(text, mode, u"kept-00.vto", "vault key", &image), 0);
        const size_t from = job.checksum_offset(), to = job.patch_end();
        // The checksum text must fit inside the patched range, and that range must lie within the
        // file.
        ASSERT_LE(from + kSha1TextLength, to);
        ASSERT_LE(to, job.file_size());
        std::atomic<size_t> ready{0};
        // A filler byte marks every position the copier has not yet filled.
        std::string copied(job.file_size(), '\xEE');
        {
            WorkBehind sum, work;
            sum.start([&] { job.take_sum(); });
            work.start([&] { job.fill(&ready); });
            // ready is read with acquire ordering, so every byte below the published count is
            // visible here. When the count has not moved, the loop blocks in wait until it changes
            // instead of spinning.
            for (size_t done = 0; done < copied.size();) {
                const size_t seen = ready.load(std::memory_order_acquire);
                if (seen == done) {
                    ready.wait(seen, std::memory_order_acquire);
                    continue;
                }
                ASSERT_LE(seen, copied.size());
                // Only the newly published stretch from done to seen is copied, as a writer
                // streaming the image would do.
                std::memcpy(copied.data() + done, image.data + done, seen - done);
                done = seen;
            }
            work.wait();
        }
        // The checksum region copied during the fill may still have been incomplete. Copying
        // from..to again after finish_header makes the copy equal the finished image.
        job.finish_header();
        std::memcpy(copied.data() + from, image.data + from, to - from);
        ASSERT_EQ(image.size, copied.size());
        EXPECT_EQ(copied, std::string(reinterpret_cast<char*>(image.data), image.size));
        write_text(at("image.dat"), copied);
        xml back;
        ASSERT_EQ(back.load_from_encrypted_file(nullptr, wat("image.dat").c_str(), "vault_catalog",
                                                "vault key"),
                  0)
            << last_error;
        EXPECT_EQ(compact(back), compact(source_));
    }
}

TEST_F(XmlProtected, ImagesInMemoryAreTheFilesSaveWrites) {
    XmlPlainText text;
    ASSERT_EQ(xml_plain_text(&source_, 0, &text), 0);
    ASSERT_EQ(source_.save(0, wat("plain.xml").c_str(), 0, nullptr), 0);
    // The in-memory plain text must equal, byte for byte, what a mode-0 save writes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data), text.length),
              read_text(at("plain.xml")));
    CryptImage image;
    for (uint32_t mode : {2u, 3u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(xml_protected_image(text, mode, u"kept-00.vto", "vault key", &image), 0);
        ASSERT_EQ(xml_protected_image_save(image, wat("image.dat").c_str()), 0);
        const std::string bytes = read_text(at("image.dat"));
        EXPECT_EQ(bytes.find("secret_marker"), std::string::npos);
        // The crypt header carries no time: the same text and key give the file save writes.
        ASSERT_EQ(source_.save(0, wat("saved.dat").c_str(), mode, "vault key"), 0);
        // Only mode 2 is compared byte for byte. In mode 3 the wrapper names the image
        // kept-00.vto, while save names it after its target, saved.dat.
        if (mode == 2) {
            EXPECT_EQ(bytes, read_text(at("saved.dat")));
        }
        xml back;
        ASSERT_EQ(back.load_from_encrypted_file(nullptr, wat("image.dat").c_str(), "vault_catalog",
                                                "vault key"),
                  0)
            << last_error;
        EXPECT_EQ(compact(back), compact(source_));
        // The wrapper inside records the name given.
        uint8_t* inner = nullptr;
        size_t length = 0;
        // Decrypting the mode 3 image shows the compress wrapper with the given name, followed by
        // the unchanged plain text.
        if (mode == 3) {
            ASSERT_EQ(
                Crypt::decrypt_to_memory(wat("image.dat").c_str(), "vault key", &inner, &length),
                0);
            const std::string wrapped(reinterpret_cast<char*>(inner), length);
            free_wiped(inner, length);
            EXPECT_NE(wrapped.find("<name/>kept-00.vto<size/>"), std::string::npos);
            EXPECT_EQ(wrapped.substr(wrapped.find("</compress>") + 11),
                      std::string(reinterpret_cast<char*>(text.data), text.length));
        }
    }
    // The plain forms are no image.
    EXPECT_EQ(xml_protected_image(text, 1, nullptr, nullptr, &image), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    expect_temp_empty();
}

TEST_F(XmlProtected, KeptTextFollowsTheDocumentAsItGrowsAndShrinks) {
    // One XmlKeptText is reused while the title grows and then shrinks to empty, so it must follow
    // both larger and smaller texts.
    XmlKeptText kept;
    for (const char* title : {"b", "a much longer title that makes the text grow", "c", ""}) {
        SCOPED_TRACE(title);
        ASSERT_EQ(source_.set_text(0, "vault_catalog/packs/pack[1]/title", title), 0);
        XmlPlainText fresh;
        ASSERT_EQ(xml_plain_text(&source_, 0, &fresh), 0);
        ASSERT_EQ(xml_plain_text_kept(&source_, 0, &kept), 0) << last_error;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(kept.text.data), kept.text.length),
                  std::string(reinterpret_cast<char*>(fresh.data), fresh.length));
        // The kept text keeps a terminating zero just past its length.
        EXPECT_EQ(kept.text.data[kept.text.length], 0);
    }
    expect_temp_empty();
}

TEST_F(XmlProtected, FailedLoadsLeaveTheDocumentCleared) {
    const std::u16string file = wat("doc.dat");
    // The file is saved in mode 3 with the key right.
    ASSERT_EQ(source_.save(0, file.c_str(), 3, "right"), 0);
    struct Case {
        const char16_t* path;
        const char* root;
        const char* key;
        uint32_t code;  // 0: any failure
    };
    const std::u16string missing = wat("missing.dat");
    // The cases are the right key with the wrong root, which must fail with ERR_BAD_DATA, and the
    // wrong key with and without a root. Then come a missing file and a null path, which must fail
    // with ERR_BAD_PARAMETER.
    const Case cases[] = {
        {file.c_str(), "KeyFile", "right", ERR_BAD_DATA},
        {file.c_str(), "vault_catalog", "wrong", 0},
        {file.c_str(), nullptr, "wrong", 0},
        {missing.c_str(), nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, ERR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        xml doc;
        ASSERT_EQ(doc.parse(nullptr, "<old/>"), 0);
        // last_error is cleared so the check below proves the failed load set it.
        last_error = 0;
        xml::cursor_id id = 0;
        EXPECT_EQ(doc.load_from_encrypted_file(&id, c.path, c.root, c.key), 1);
        if (c.code != 0) {
            EXPECT_EQ(last_error, c.code);
        }
        EXPECT_NE(last_error, 0u);
        EXPECT_FALSE(doc.is_open(0));
        // On failure the cursor comes back as kNoCursor, and the earlier <old/> content is gone.
        EXPECT_EQ(id, xml::kNoCursor);
        expect_temp_empty();
    }
}

TEST_F(XmlProtected, DamagedWrappersFail) {
    ASSERT_EQ(source_.save(0, wat("c.dat").c_str(), 3, "k"), 0);
    std::string bytes = read_text(at("c.dat"));
    struct Case {
        const char* name;
        std::string content;
    };
    std::string flipped = bytes;
    // One bit is flipped three bytes from the end of the encrypted body.
    flipped[flipped.size() - 3] ^= 0x40;
    // The cases are a flipped bit, the last 16 bytes cut off and only the crypt header up to
    // "</crypt>" (8 characters) kept. The last is a compress wrapper holding a method and nothing
    // else.
    const Case cases[] = {
        {"flipped", flipped},
        {"cut", bytes.substr(0, bytes.size() - 16)},
        {"header only", bytes.substr(0, bytes.find("</crypt>") + 8)},
        {"bare compress", "<compress><method/>n</compress>"},
    };
    for (const Case& c : cases) {
        write_text(at("bad.dat"), c.content);
        xml doc;
        EXPECT_EQ(doc.load_from_encrypted_file(nullptr, wat("bad.dat").c_str(), nullptr, "k"), 1)
            << c.name;
        EXPECT_FALSE(doc.is_open(0)) << c.name;
        expect_temp_empty();
    }
}

TEST_F(XmlProtected, FailedSaveKeepsTheOldFileAndSaysSo) {
    const std::u16string file = wat("keep.dat");
    ASSERT_EQ(source_.save(0, file.c_str(), 2, "k"), 0);
    const std::string before = read_text(at("keep.dat"));
    // Saving a document with nothing in it fails in every mode, and the earlier file must stay
    // byte for byte as it was.
    xml empty;  // nothing to write
    for (uint32_t mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(empty.save(0, file.c_str(), mode, "k"), 1) << mode;
        EXPECT_EQ(read_text(at("keep.dat")), before) << mode;
        expect_temp_empty();
    }
    write_text(at("file"), "x");
    for (uint32_t mode = 0; mode < 4; ++mode)
        EXPECT_EQ(source_.save(0, wat("file/below.dat").c_str(), mode, "k"), 1) << mode;
    EXPECT_EQ(source_.save(0, nullptr, 2, "k"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    expect_temp_empty();
}

TEST_F(XmlProtected, ImportAppendsACopyOfTheDocumentElement) {
    ASSERT_EQ(source_.save(0, wat("fragment.dat").c_str(), 3, nullptr), 0);
    xml target;
    ASSERT_EQ(target.parse(nullptr, "<root><items><x/></items></root>"), 0);
    // The saved document's root element is appended under root/items beside the existing x.
    ASSERT_EQ(
        target.import_file(0, "root/items", wat("fragment.dat").c_str(), "vault_catalog", nullptr),
        0);
    char title[32];
    ASSERT_EQ(target.get_text(0, "root/items/vault_catalog/packs/pack/title", title, sizeof title),
              0);
    EXPECT_STREQ(title, "első");
    // Importing with the wrong root fails with ERR_BAD_DATA and appends nothing, so only one
    // vault_catalog remains.
    EXPECT_EQ(target.import_file(0, "root/items", wat("fragment.dat").c_str(), "other", nullptr),
              1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    uint32_t n = 0;
    ASSERT_EQ(target.count(0, "root/items/vault_catalog", &n), 0);
    EXPECT_EQ(n, 1u);
    expect_temp_empty();
}

}  // namespace
