// The pack ids of a catalog's text read by the scan, against a parsed document as the oracle.
#include "server/catalog_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/xml.h"

namespace {

// The ids a document parsed from the text lists, and with infos their descriptions ("" for
// none): the walk the consistency check falls back on.
std::vector<std::string> walked(const std::string& text,
                                std::vector<std::string>* infos = nullptr) {
    std::vector<std::string> ids;
    std::vector<std::string_view> views;
    xml doc;
    EXPECT_EQ(doc.load_buffer(nullptr, text.data(), text.size()), 0);
    // The walk fills views only when infos was asked for. assign then copies each view into an
    // owned string, so the result does not depend on doc after it goes out of scope.
    catalog_walk_pack_ids(&doc, &ids, infos != nullptr ? &views : nullptr);
    if (infos != nullptr) infos->assign(views.begin(), views.end());
    return ids;
}

// Builds one pack record with its id and type first and a fixed path and encrypted info, so
// entries differ only in those two fields.
std::string entry(const std::string& id, const std::string& type) {
    return "<pack><pack_id>" + id + "</pack_id><pack_type>" + type +
           "</pack_type><path>/</path><encrypted_pack_info>QUJD</encrypted_pack_info></pack>";
}

TEST(CatalogScan, ReadsTheIdsAParsedDocumentGives) {
    // A catalog as the server keeps it, saved in both text forms.
    std::string built = "<vaulto_catalog><vaulto_id>v</vaulto_id>" + entry("F1", "folder") +
                        entry("P1-00", "pack") + entry("P2-00", "pack") + "</vaulto_catalog>";
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, built.c_str()), 0);
    // The appended record has an id holding <, & and >, which both saved texts must escape. Its
    // type is folder, so like F1 it adds no id, and only the two pack entries are expected.
    ASSERT_EQ(doc.append(0, "vaulto_catalog/pack"), 0);
    ASSERT_EQ(doc.set_text(0, "vaulto_catalog/pack/pack_id", "P3 <&>"), 0);
    ASSERT_EQ(doc.set_text(0, "vaulto_catalog/pack/pack_type", "folder"), 0);
    char* pretty = nullptr;
    char* compact = nullptr;
    ASSERT_EQ(doc.to_string(0, nullptr, &pretty, XML_PRETTY), 0);
    ASSERT_EQ(doc.to_string(0, nullptr, &compact, XML_COMPACT), 0);
    const std::vector<std::string> both = {"P1-00", "P2-00"};
    // In the field case the first pack_type and the first pack_id decide, giving A. An empty id, a
    // missing id, a missing type and the type "pack " with a trailing space each drop their entry.
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> ids;
    } cases[] = {
        {"pretty", pretty, both},
        {"compact", compact, both},
        {"prefixes and a namespace",
         "<t:vaulto_catalog xmlns:t=\"urn:x\"><t:pack><t:pack_type>pack</t:pack_type>"
         "<t:pack_id>P1-00</t:pack_id></t:pack></t:vaulto_catalog>",
         {"P1-00"}},
        {"first field counts, empty and missing ones skip",
         "<vaulto_catalog><pack><pack_type>pack</pack_type><pack_type>folder</pack_type>"
         "<pack_id>A</pack_id><pack_id>B</pack_id></pack><pack><pack_type>pack</pack_type>"
         "<pack_id></pack_id></pack><pack><pack_type>pack</pack_type></pack>"
         "<pack><pack_id>C</pack_id></pack><pack><pack_type>pack </pack_type>"
         "<pack_id>D</pack_id></pack></vaulto_catalog>",
         {"A"}},
        {"a type with children is no pack",
         "<vaulto_catalog><pack><pack_type><x>pack</x></pack_type><pack_id>A</pack_id></pack>"
         "</vaulto_catalog>",
         {}},
        {"only entries right below the document element",
         "<vaulto_catalog><x><pack><pack_type>pack</pack_type><pack_id>A</pack_id></pack></x>"
         "<pack><pack_type>pack</pack_type><pack_id>B</pack_id><pack><pack_type>pack"
         "</pack_type><pack_id>C</pack_id></pack></pack></vaulto_catalog>",
         {"B"}},
        {"text ends at a NUL",
         std::string("<vaulto_catalog>") + entry("A", "pack") + "</vaulto_catalog>\0" +
             entry("B", "pack"),
         {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ids starts with a sentinel to show that the scan appends after what the vector held
        // instead of replacing it. The sentinel is erased before comparing with the walk, which
        // starts from an empty vector.
        std::vector<std::string> ids = {"kept"};
        ASSERT_TRUE(catalog_scan_pack_ids(c.text.data(), c.text.size(), &ids));
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.ids.begin(), c.ids.end());
        EXPECT_EQ(ids, expected);
        ids.erase(ids.begin());
        EXPECT_EQ(ids, walked(c.text));
        // The descriptions come along with the ids they belong to.
        std::vector<std::string> scanned_ids, walked_infos;
        std::vector<std::string_view> infos;
        // The call that also takes infos must give the same ids as the walk, each with the same
        // description in the same order.
        ASSERT_TRUE(catalog_scan_pack_ids(c.text.data(), c.text.size(), &scanned_ids, &infos));
        EXPECT_EQ(scanned_ids, walked(c.text, &walked_infos));
        EXPECT_EQ(std::vector<std::string>(infos.begin(), infos.end()), walked_infos);
    }
    // Both texts came from to_string and are released with free once every case has run.
    free(pretty);
    free(compact);
}

// What the scan does not follow is left to the document: the ids stay as they were.
TEST(CatalogScan, LeavesToTheDocumentWhatItDoesNotFollow) {
    const std::string pack = entry("A", "pack");
    // Each text is one the scan gives up on: no document element or the wrong one, unterminated
    // input, a comment, attributes, entity references in an id or a description, a
    // twenty-character id, an empty prefix or a cut-off tag.
    const std::string cases[] = {
        "",
        "no element",
        "<store_catalog>" + pack + "</store_catalog>",
        "<vaulto_catalog>" + pack,
        "<vaulto_catalog><!-- note -->" + pack + "</vaulto_catalog>",
        "<vaulto_catalog><pack mark=\"1\"><pack_type>pack</pack_type></pack></vaulto_catalog>",
        "<vaulto_catalog pack=\"x\">" + pack + "</vaulto_catalog>",
        "<vaulto_catalog>" + entry("A&amp;B", "pack") + "</vaulto_catalog>",
        "<vaulto_catalog>" + entry("ABCDEFGHIJKLMNOPQRST", "pack") + "</vaulto_catalog>",
        "<vaulto_catalog><:pack></:pack></vaulto_catalog>",
        "<vaulto_catalog><pack><pack_id/",
        "<vaulto_catalog><pack><pack_type>pack</pack_type><pack_id>A</pack_id>"
        "<encrypted_pack_info>Q&amp;</encrypted_pack_info></pack></vaulto_catalog>",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::vector<std::string> ids = {"kept"};
        std::vector<std::string_view> infos;
        // A false return must leave ids untouched and add no descriptions, so the caller can hand
        // the same text to the document walk without undoing partial output.
        EXPECT_FALSE(catalog_scan_pack_ids(text.data(), text.size(), &ids, &infos));
        EXPECT_EQ(ids, std::vector<std::string>{"kept"});
        EXPECT_TRUE(infos.empty());
    }
}

}  // namespace
