// Parsing and the compact and pretty text forms of xml documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"
#include "helpers/scratch_folder.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

// The serialized element (the cursor's root for a null path), or "#<code>".
std::string form(xml& doc, int mode, xml::cursor_id id = 0, const char* path = nullptr) {
    char* out = nullptr;
    if (doc.to_string(id, path, &out, mode) != 0) return "#" + std::to_string(last_error);
    std::string result(out);
    free(out);
    return result;
}

std::string text(xml& doc, const char* path) {
    char buffer[256];
    if (doc.get_text(0, path, buffer, sizeof(buffer)) != 0) return "#" + std::to_string(last_error);
    return buffer;
}

// r holding a text element a of 'x<y' and an empty plain element b.
void make_rab(xml& doc) {
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    ASSERT_EQ(doc.set_text(0, "r/a", "x<y"), 0);
    ASSERT_EQ(doc.append(0, "r/b"), 0);
}

TEST(XmlText, CompactAndPrettyFormsByteForByte) {
    xml doc;
    make_rab(doc);
    EXPECT_EQ(form(doc, XML_COMPACT), "<r><a/>x&lt;y<b></b></r>");
    EXPECT_EQ(form(doc, XML_PRETTY), kDecl + "<r>\r\n  <a>x&lt;y</a>\r\n  <b></b>\r\n</r>\r\n");
    ASSERT_EQ(doc.set_attribute(0, "r/id", "1"), 0);
    EXPECT_EQ(form(doc, XML_COMPACT), "<r id=\"1\"><a/>x&lt;y<b></b></r>");
    EXPECT_EQ(form(doc, XML_COMPACT, 0, "r/a"), "<a/>x&lt;y");
    EXPECT_EQ(form(doc, XML_PRETTY, 0, "r/b"), kDecl + "<b></b>\r\n");
    EXPECT_EQ(form(doc, XML_COMPACT, 0, "r/zz"), "#" + std::to_string(ERR_BAD_DATA));
    EXPECT_EQ(form(doc, XML_COMPACT, 32), "#" + std::to_string(ERR_BAD_PARAMETER));

    // An element with only an attribute, and escaping in attribute values and prefixes.
    xml only;
    ASSERT_EQ(only.create(nullptr, "a"), 0);
    ASSERT_EQ(only.set_attribute(0, "a/k", "\"'&<>"), 0);
    EXPECT_EQ(form(only, XML_PRETTY), kDecl + "<a k=\"&quot;&apos;&amp;&lt;&gt;\">\r\n</a>\r\n");
    xml ns;
    ASSERT_EQ(ns.create(nullptr, "doc", "p", "urn:x"), 0);
    ASSERT_EQ(ns.set_text(0, "doc/v", "1"), 0);
    EXPECT_EQ(form(ns, XML_COMPACT), "<p:doc xmlns:p=\"urn:x\"><p:v/>1</p:doc>");
    ASSERT_EQ(ns.create(nullptr, "doc", "p"), 0);
    EXPECT_EQ(form(ns, XML_COMPACT),
              std::string("<p:doc xmlns:p=\"") + xml::kNamespaceBase + "doc\"></p:doc>");
}

TEST(XmlText, ParsingGivesTheDocumentOfTheRules) {
    struct Case {
        const char* input;
        const char* compact;  // null: the parse fails with ERR_SYNTAX
    };
    const Case cases[] = {
        {"<a/>  <b>", "<a/>  "},
        {"<a>\r\n  <b>1</b>\r\n</a>", "<a><b/>1</a>"},
        {"<a>&amp;&foo;&lt;</a>", "<a/>&amp;&amp;foo;&lt;"},
        {"<a><b></c></a>", "<a><b></b></a>"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- c --><a x='1'/>v", "<a x=\"1\"/>v"},
        {"<a  b = \"1\"\tc='&quot;2'  ><d / >x<!-- skip --><e>y</e> junk </a>",
         "<a b=\"1\" c=\"&quot;2\"><d/>x<e/>y</a>"},
        {"<p:a xmlns:p=\"u\"><p:b/>1</p:a>", "<p:a xmlns:p=\"u\"><p:b/>1</p:a>"},
        {"<a>v</a>tail<b/>", "<a/>v"},
        {"<a><b>\n</b><c></c></a>", "<a><b/>\n<c></c></a>"},
        {"junk <1 <a></a>", "<a></a>"},
        {"<a b=1/>", nullptr},
        {"<a>text", nullptr},
        {"<a><!-- never closed", nullptr},
        {"", nullptr},
        {"no element", nullptr},
        {"<a b='1' c>", nullptr},
        {"<a b='1>", nullptr},
        {"<a>x</a", nullptr},
        {"<a", nullptr},
        {"<a/ x>", nullptr},
        {"<a><b>", nullptr},
        {"<r>< />v</r>", nullptr},  // names cannot be empty
        {"<r><p:>v</p:></r>", nullptr},
        {"<r x:='1'/>", nullptr},
        {"<r><:a>v</:a></r>", nullptr},
        {"<r><p::a>v</p::a></r>", "<r><p::a/>v</r>"},
    };
    for (const Case& c : cases) {
        xml doc;
        int result = doc.parse(nullptr, c.input);
        if (c.compact == nullptr) {
            EXPECT_EQ(result, 1) << c.input;
            EXPECT_EQ(last_error, ERR_SYNTAX) << c.input;
            EXPECT_FALSE(doc.is_open(0)) << c.input;
        } else {
            ASSERT_EQ(result, 0) << c.input;
            EXPECT_EQ(form(doc, XML_COMPACT), c.compact) << c.input;
        }
    }
    xml doc;
    EXPECT_EQ(doc.parse(nullptr, nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

TEST(XmlText, NamesAndNestingAreBounded) {
    auto nested = [](uint32_t depth) {
        std::string s;
        for (uint32_t i = 0; i < depth; ++i) s += "<e>";
        s += "<v/>1";
        for (uint32_t i = 0; i < depth; ++i) s += "</e>";
        return s;
    };
    xml doc;
    EXPECT_EQ(doc.parse(nullptr, nested(xml::kMaxParseDepth - 1).c_str()), 0);
    EXPECT_EQ(doc.parse(nullptr, nested(xml::kMaxParseDepth).c_str()), 1);
    EXPECT_EQ(last_error, ERR_SYNTAX);
    // Deep documents still have a pretty form that reads back.
    ASSERT_EQ(doc.parse(nullptr, nested(200).c_str()), 0);
    std::string pretty = form(doc, XML_PRETTY);
    xml again;
    ASSERT_EQ(again.parse(nullptr, pretty.c_str()), 0);
    EXPECT_EQ(form(again, XML_COMPACT), nested(200));

    std::string name(xml::kMaxNameLength, 'n');
    EXPECT_EQ(doc.parse(nullptr, ("<" + name + "/>").c_str()), 0);
    EXPECT_EQ(doc.parse(nullptr, ("<" + name + "x/>").c_str()), 1);
    EXPECT_EQ(last_error, ERR_SYNTAX);
    EXPECT_EQ(doc.parse(nullptr, ("<a " + name + "x='1'/>").c_str()), 1);
    EXPECT_EQ(last_error, ERR_SYNTAX);
}

TEST(XmlText, EndOffsetIsWhereTheDocumentElementStops) {
    struct Case {
        const char* input;
        size_t length;
        size_t end;
    };
    static const char kBinary[] = "<crypt><n/>1<k/>v</crypt>\x01\x00<a>\xff";
    const Case cases[] = {
        {"<a/>xyz", 7, 7},
        {"<a/>xyz<b>", 10, 7},
        {"<a><b/>1</a>tail", 16, 12},
        {"<a>v</a>rest", 12, 8},
        {"  <a></a>", 9, 9},
        {"<a x='1'/>", 10, 10},
        {kBinary, sizeof(kBinary) - 1, 25},
        {"<a/>v<b/>", 4, 4},  // the length ends the text before the rest
    };
    for (const Case& c : cases) {
        xml doc;
        const char* end = nullptr;
        xml::cursor_id id = 7;
        ASSERT_EQ(doc.parse_buffer(&id, c.input, c.length, &end), 0) << c.input;
        EXPECT_EQ(id, 0);
        EXPECT_EQ(static_cast<size_t>(end - c.input), c.end) << c.input;
    }
    xml doc;
    const char* end = nullptr;
    ASSERT_EQ(doc.parse(nullptr, "<a><b>1</b></a>\r\n", &end), 0);
    EXPECT_STREQ(end, "\r\n");
}

TEST(XmlText, RoundTripsKeepWhatTheFormsCarry) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    ASSERT_EQ(doc.set_text(0, "r/empty", ""), 0);
    ASSERT_EQ(doc.set_text(0, "r/spaced", "  two\r\nlines \t"), 0);
    ASSERT_EQ(doc.set_text(0, "r/list/item", "<&>\"'"), 0);
    ASSERT_EQ(doc.set_attribute(0, "r/list/item/id", "a&b"), 0);
    ASSERT_EQ(doc.append(0, "r/list/item"), 0);
    ASSERT_EQ(doc.set_text(0, "r/list/item", "\xC3\xA9t\xC3\xA9"), 0);
    ASSERT_EQ(doc.set_attribute(0, "r/flag", "yes"), 0);
    std::string compact = form(doc, XML_COMPACT);

    // The compact form keeps every flag, the empty text element included.
    xml back;
    ASSERT_EQ(back.parse(nullptr, compact.c_str()), 0);
    EXPECT_EQ(form(back, XML_COMPACT), compact);
    const char* value = nullptr;
    ASSERT_EQ(back.get_text_ptr(0, "r/empty", &value), 0);
    EXPECT_STREQ(value, "");

    // The pretty form keeps values, white space included, but an empty text element comes
    // back as a plain element without value.
    std::string pretty = form(doc, XML_PRETTY);
    ASSERT_EQ(pretty.compare(0, kDecl.size(), kDecl), 0);
    xml from_pretty;
    ASSERT_EQ(from_pretty.parse(nullptr, pretty.c_str()), 0);
    EXPECT_EQ(text(from_pretty, "r/spaced"), "  two\r\nlines \t");
    EXPECT_EQ(text(from_pretty, "r/list/item[1]"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(text(from_pretty, "r/empty"), "");
    EXPECT_EQ(from_pretty.get_text_ptr(0, "r/empty", &value), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(form(from_pretty, XML_PRETTY), pretty);
}

// Many names, more than a document usually has, met again and again in mixed order, as element
// and attribute names, with and without prefixes: each reads back as it was written.
TEST(XmlText, ManyRepeatedNamesReadBackAsWritten) {
    std::string compact = "<r>";
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i) {
            const int k = (i * 7 + round * 13) % 300;  // a different order each round
            const std::string name = (k % 5 == 0 ? "p" + std::to_string(k % 3) + ":" : "") + "n" +
                                     std::to_string(k) + (k % 2 == 0 ? "_x" : "");
            const std::string attribute = "n" + std::to_string((k + 1) % 300);
            compact += "<" + name + " " + attribute + "=\"" + std::to_string(k) + "\"><" +
                       attribute + "/>" + std::to_string(round) + "</" + name + ">";
        }
    }
    compact += "</r>";
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, compact.c_str()), 0);
    EXPECT_EQ(form(doc, XML_COMPACT), compact);
    xml from_pretty;
    ASSERT_EQ(from_pretty.parse(nullptr, form(doc, XML_PRETTY).c_str()), 0);
    EXPECT_EQ(form(from_pretty, XML_COMPACT), compact);
}

// A text large enough for its nodes to go into huge-page chunks, whose pages are readied on
// helpers as the parse goes, parses into the document it was written from, whole and into a
// place.
TEST(XmlText, ALargeTextParsesAsItWasWritten) {
    // Written in the compact form the serializer gives: a text element is "<name/>value".
    std::string compact = "<vaulto_catalog>";
    const std::string filler(700, 'f');
    for (int i = 0; compact.size() < kHugeBlockFrom + kHugePageSize; ++i) {
        // Long values go to the arena itself, short ones to the parser's slabs.
        compact += "<pack><pack_id/>" + std::to_string(i) + "<note/>" +
                   (i % 3 == 0 ? filler + std::to_string(i) : "n&amp;&lt;") + "</pack>";
    }
    compact += "</vaulto_catalog>";
    xml whole;
    ASSERT_EQ(whole.parse(nullptr, compact.c_str()), 0);
    EXPECT_EQ(form(whole, XML_COMPACT) == compact, true);
    xml into;
    ASSERT_EQ(into.parse(nullptr, "<r><list></list></r>"), 0);
    ASSERT_EQ(into.parse_into(0, "r/list", compact.c_str()), 0);
    EXPECT_EQ(form(into, XML_COMPACT, 0, "r/list/vaulto_catalog") == compact, true);
}

TEST(XmlText, ToBufferNeedsRoomForTheTerminator) {
    xml doc;
    make_rab(doc);
    const std::string expected = "<r><a/>x&lt;y<b></b></r>";
    std::string buffer(expected.size() + 1, '?');
    EXPECT_EQ(doc.to_buffer(0, nullptr, buffer.data(), expected.size(), XML_COMPACT), 1);
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
    EXPECT_EQ(buffer, std::string(expected.size() + 1, '?'));
    ASSERT_EQ(doc.to_buffer(0, nullptr, buffer.data(), buffer.size(), XML_COMPACT), 0);
    EXPECT_EQ(std::string(buffer.c_str()), expected);
}

TEST(XmlText, ParseIntoAppendsOneElement) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, "<r><list><i>1</i></list><t>x</t></r>"), 0);
    ASSERT_EQ(doc.first(0, "r/list/i"), 0);
    ASSERT_EQ(doc.parse_into(0, "r/list", "<?xml?>\r\n<i>2</i><i>3</i>"), 0);
    ASSERT_EQ(doc.parse_into(0, "r/new/place", "<j a='1'/>v"), 0);
    EXPECT_EQ(form(doc, XML_COMPACT),
              "<r><list><i/>1<i/>2</list><t/>x<new><place><j a=\"1\"/>v</place></new></r>");
    uint32_t index = 9;
    ASSERT_EQ(doc.index_of(0, "r/list/i", &index), 0);  // the cursor did not move
    EXPECT_EQ(index, 0u);

    EXPECT_EQ(doc.parse_into(0, "r/t", "<i/>"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(doc.parse_into(0, "r/list", "<i><j></i>"), 1);
    EXPECT_EQ(last_error, ERR_SYNTAX);
    EXPECT_EQ(doc.parse_into(0, "r/list", "text only"), 1);
    EXPECT_EQ(last_error, ERR_SYNTAX);
    EXPECT_EQ(doc.parse_into(0, "r/list", nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(form(doc, XML_COMPACT, 0, "r/list"), "<list><i/>1<i/>2</list>");
}

TEST(XmlText, EscapeAndUnescape) {
    struct Case {
        const char* plain;
        const char* escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"\"'&", "&quot;&apos;&amp;"},
        {"&amp;", "&amp;amp;"},
    };
    xml doc;
    for (const Case& c : cases) {
        EXPECT_STREQ(doc.escape(c.plain), c.escaped);
        EXPECT_STREQ(doc.unescape(c.escaped), c.plain);
    }
    EXPECT_STREQ(doc.escape(nullptr), "");
    EXPECT_STREQ(doc.escape("<<<<", 2), "&lt;&lt;");
    EXPECT_STREQ(doc.unescape("&AMP;&amp&lt;&#65;&"), "&AMP;&amp<&#65;&");
    std::string big(10000, '&');
    EXPECT_EQ(strlen(doc.escape(big.c_str())), 50000u);
}

using XmlFile = ScratchFolder;

TEST_F(XmlFile, SaveAndLoadThePlainForms) {
    xml doc;
    make_rab(doc);
    ASSERT_EQ(doc.save_plain(0, wat("pretty.xml").c_str(), 1), 0);
    EXPECT_EQ(read_text(at("pretty.xml")),
              kDecl + "<r>\r\n  <a>x&lt;y</a>\r\n  <b></b>\r\n</r>\r\n");
    ASSERT_EQ(doc.save_plain(0, wat("sub/compact.xml").c_str(), 0), 0);
    EXPECT_EQ(read_text(at("sub/compact.xml")), "<r><a/>x&lt;y<b></b></r>");
    xml::cursor_id b;
    ASSERT_EQ(doc.open_cursor(&b, 0, "r/b"), 0);
    ASSERT_EQ(doc.save_plain(b, wat("pretty.xml").c_str(), 1), 0);  // replaces the file
    EXPECT_EQ(read_text(at("pretty.xml")), kDecl + "<b></b>\r\n");

    xml back;
    xml::cursor_id id = 9;
    ASSERT_EQ(back.load(&id, wat("sub/compact.xml").c_str()), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(form(back, XML_COMPACT), "<r><a/>x&lt;y<b></b></r>");

    // The document element of a loaded file takes children even when it was written as text.
    write_text(at("text.xml"), "\xEF\xBB\xBF<r/>value");
    ASSERT_EQ(back.load(nullptr, wat("text.xml").c_str()), 0);
    ASSERT_EQ(back.set_text(0, "r/x", "1"), 0);
    EXPECT_EQ(form(back, XML_COMPACT), "<r><x/>1</r>");

    // Failures leave the document cleared and an existing file in place.
    write_text(at("bad.xml"), "<r><open></r>");
    EXPECT_EQ(back.load(&id, wat("bad.xml").c_str()), 1);
    EXPECT_EQ(last_error, ERR_SYNTAX);
    EXPECT_EQ(id, xml::kNoCursor);
    EXPECT_FALSE(back.is_open(0));
    ASSERT_EQ(back.load(nullptr, wat("text.xml").c_str()), 0);
    EXPECT_EQ(back.load(nullptr, wat("missing.xml").c_str()), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    EXPECT_FALSE(back.is_open(0));
    EXPECT_EQ(doc.save_plain(0, wat("pretty.xml/inside").c_str(), 1), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    EXPECT_EQ(read_text(at("pretty.xml")), kDecl + "<b></b>\r\n");
    EXPECT_EQ(back.save_plain(0, wat("empty.xml").c_str(), 1), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(doc.save_plain(0, nullptr, 1), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

// A document streamed to a file in blocks is the very text to_string collects, also where values
// cross the block boundaries or are longer than a block, and a file that refuses writes is
// reported rather than taken as saved.
TEST(XmlText, StreamedTextEqualsTheCollectedText) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "list"), 0);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(doc.append(0, "list/item"), 0);
        ASSERT_EQ(doc.set_text(0, "list/item/name", ("n<&>" + std::to_string(i)).c_str()), 0);
    }
    ASSERT_EQ(doc.append(0, "list/item"), 0);
    ASSERT_EQ(doc.set_text(0, "list/item/name", std::string(200000, 'v').c_str()), 0);
    // Several blocks' worth: values that run over the end of a block, one longer than a block
    // with characters to escape at both ends, and small ones after them.
    for (size_t size : {size_t{700000}, size_t{900000}, size_t{1600000}}) {
        ASSERT_EQ(doc.append(0, "list/item"), 0);
        const std::string value = "<" + std::string(size, 'w') + "&";
        ASSERT_EQ(doc.set_text(0, "list/item/name", value.c_str()), 0);
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(doc.append(0, "list/item"), 0);
        ASSERT_EQ(doc.set_attribute(0, "list/item/k", ("'" + std::to_string(i)).c_str()), 0);
    }
    for (int mode : {XML_PRETTY, XML_COMPACT}) {
        char* collected = nullptr;
        ASSERT_EQ(doc.to_string(0, nullptr, &collected, mode), 0);
        const std::string expected = collected;
        free(collected);
        FileHandle file = kInvalidFile;
        ASSERT_EQ(file_create_anonymous(&file), 0);
        ASSERT_EQ(doc.to_file(0, file, mode), 0);
        std::string streamed(expected.size() + 1, '\0');
        uint64_t length = 0;
        ASSERT_EQ(file_length(file, &length), 0);
        ASSERT_EQ(length, expected.size());
        ASSERT_EQ(file_seek(file, 0, 0), 0);
        ASSERT_EQ(file_read(file, streamed.data(), expected.size()), 0);
        streamed.resize(expected.size());
        EXPECT_EQ(streamed, expected);
        file_close(&file);
    }
    FileHandle closed = kInvalidFile;
    ASSERT_EQ(file_create_anonymous(&closed), 0);
    const FileHandle stale = closed;
    file_close(&closed);
    EXPECT_EQ(doc.to_file(0, stale, XML_PRETTY), 1);
    EXPECT_EQ(last_error, ERR_WRITE);
}

}  // namespace

namespace {

// The text to_file writes for the document, read back.
std::string streamed_text(xml& doc, int mode) {
    FileHandle file = kInvalidFile;
    if (file_create_anonymous(&file) != 0) return "#create";
    uint64_t length = 0;
    std::string text;
    if (doc.to_file(0, file, mode) == 0 && file_length(file, &length) == 0 &&
        file_seek(file, 0, 0) == 0) {
        text.resize(length);
        if (file_read(file, text.data(), text.size()) != 0) text = "#read";
    } else {
        text = "#to_file";
    }
    file_close(&file);
    return text;
}

}  // namespace

// A document serialized again and again into one kept block is, each time, the very text
// to_file streams, whether the text shrinks, grows past the block or starts from a block far too
// small; the block is reused while it is large enough.
TEST(XmlText, KeptBlockHoldsTheStreamedTextAtEverySave) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "list"), 0);
    ASSERT_EQ(doc.set_attribute(0, "list/k", "'a&b'"), 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(doc.append(0, "list/item"), 0);
        ASSERT_EQ(doc.set_text(0, "list/item/name", ("n<&>" + std::to_string(i)).c_str()), 0);
    }
    char* block = static_cast<char*>(malloc(16));
    ASSERT_NE(block, nullptr);
    size_t capacity = 16;
    const struct {
        const char* change;  // the new text of the first item's name
        size_t size;         // repeated this many times
    } steps[] = {{"a", 1}, {"x", 3000000}, {"<", 200000}, {"", 0}, {"&y", 1500000}};
    for (const auto& step : steps) {
        std::string value;
        for (size_t i = 0; i < step.size; ++i) value += step.change;
        ASSERT_EQ(doc.set_text(0, "list/item[0]/name", value.c_str()), 0);
        for (int mode : {XML_PRETTY, XML_COMPACT}) {
            SCOPED_TRACE(std::to_string(step.size) + " mode " + std::to_string(mode));
            const std::string expected = streamed_text(doc, mode);
            const char* before = block;
            const size_t before_capacity = capacity;
            size_t length = 0;
            ASSERT_EQ(doc.to_block(0, mode, &block, &capacity, &length), 0) << last_error;
            ASSERT_EQ(length, expected.size());
            EXPECT_EQ(std::string(block, length), expected);
            EXPECT_EQ(block[length], 0);
            EXPECT_GT(capacity, length);
            if (expected.size() < before_capacity) {
                EXPECT_EQ(block, before);
                EXPECT_EQ(capacity, before_capacity);
            }
        }
    }
    free(block);

    // A first save with no block, and a block that claims no room.
    block = nullptr;
    capacity = 99;
    size_t length = 7;
    ASSERT_EQ(doc.to_block(0, XML_COMPACT, &block, &capacity, &length), 0);
    EXPECT_EQ(std::string(block, length), streamed_text(doc, XML_COMPACT));
    char other = 0;
    char* empty = &other;
    size_t none = 0;
    EXPECT_EQ(doc.to_block(0, XML_COMPACT, &empty, &none, &length), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(empty, &other);
    free(block);
}

namespace {

// The text to_block makes with a second block, or "#<code>".
std::string two_thread_text(xml& doc, int mode, xml::TextBlock* second) {
    char* block = nullptr;
    size_t capacity = 0, length = 0;
    std::string text;
    if (doc.to_block(0, mode, &block, &capacity, &length, second) != 0)
        text = "#" + std::to_string(last_error);
    else
        text.assign(block, length);
    free(block);
    return text;
}

}  // namespace

// A large element's children written on two threads give the text of one thread byte for byte,
// on both sides of the threshold, for every shape of child around the split: attributes before,
// among and right before the children the helper starts at, prefixes, characters to escape, empty
// and text elements, nesting, and the split on the first and on the last child.
TEST(XmlText, TwoThreadTextIsTheOneThreadText) {
    struct Shape {
        const char* what;
        int children;
        void (*fill)(xml& doc, int children);
    };
    const Shape shapes[] = {
        {"mixed children with attributes among them", 40,
         [](xml& doc, int n) {
             const char* const kinds[] = {
                 "<item>v&lt;&amp;&gt;&quot;&apos;</item>",
                 "<item/>",
                 "<item "
                 "k=\"&apos;q&apos;&lt;\"><name>a&amp;b</name><deep><er>&gt;</er></deep></item>",
                 "<item></item>",
             };
             for (int i = 0; i < n; ++i) {
                 ASSERT_EQ(doc.parse_into(0, "root", kinds[i % 4]), 0) << i;
                 if (i % 7 == 3) {
                     const std::string name = "root/at" + std::to_string(i);
                     ASSERT_EQ(doc.set_attribute(0, name.c_str(), "&"), 0);
                 }
             }
         }},
        {"one child: the split on the first and last", 1,
         [](xml& doc, int) { ASSERT_EQ(doc.set_text(0, "root/only/x", "1<2"), 0); }},
        {"two children: the split on the first", 2,
         [](xml& doc, int) {
             ASSERT_EQ(doc.set_attribute(0, "root/a", "1"), 0);
             ASSERT_EQ(doc.set_text(0, "root/one", "1"), 0);
             ASSERT_EQ(doc.set_text(0, "root/two", ""), 0);
         }},
        {"an attribute right before the split child", 3,
         [](xml& doc, int) {
             ASSERT_EQ(doc.set_text(0, "root/one", "1"), 0);
             ASSERT_EQ(doc.set_attribute(0, "root/a", "x\"y"), 0);
             ASSERT_EQ(doc.set_text(0, "root/two/t", "2"), 0);
             ASSERT_EQ(doc.set_text(0, "root/three", "3"), 0);
         }},
        {"prefixed children", 12,
         [](xml& doc, int n) {
             for (int i = 0; i < n; ++i) {
                 xml::cursor_id c = xml::kNoCursor;
                 ASSERT_EQ(doc.add_namespaced_child(
                               &c, 0, "root", ("c" + std::to_string(i)).c_str(), "q", "urn:x&y"),
                           0);
                 ASSERT_EQ(doc.set_text(c, ("c" + std::to_string(i) + "/v").c_str(), "'"), 0);
                 doc.close_cursor(c);
             }
         }},
    };
    for (const Shape& shape : shapes) {
        xml doc;
        ASSERT_EQ(doc.create(nullptr, "root", "p", "urn:a<b"), 0);
        ASSERT_EQ(doc.set_attribute(0, "root/attr", "'&'"), 0);
        shape.fill(doc, shape.children);
        for (int mode : {XML_PRETTY, XML_COMPACT}) {
            const std::string expected = form(doc, mode);
            ASSERT_EQ(expected[0] == '#', false) << expected;
            for (int threshold : {shape.children, shape.children + 1}) {
                SCOPED_TRACE(std::string(shape.what) + ", mode " + std::to_string(mode) +
                             ", threshold " + std::to_string(threshold));
                xml::TextBlock second;
                second.min_children = static_cast<size_t>(threshold);
                EXPECT_EQ(two_thread_text(doc, mode, &second), expected);
                // The helper's block is made only when the helper wrote.
                EXPECT_EQ(second.data != nullptr, threshold == shape.children);
            }
        }
    }
}

// At the default threshold a list of thousands of children is written on two threads into the
// same second block save after save, as its text grows and shrinks and as the list shrinks, and
// each text is the one-thread text.
TEST(XmlText, LargeListsAreWrittenOnTwoThreadsIntoAKeptBlock) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "vaulto_catalog"), 0);
    xml::TextBlock second;
    const int children = static_cast<int>(second.min_children) + 100;
    for (int i = 0; i < children; ++i) {
        ASSERT_EQ(doc.append(0, "vaulto_catalog/pack"), 0);
        ASSERT_EQ(
            doc.set_text(0, "vaulto_catalog/pack/pack_id", ("P<" + std::to_string(i)).c_str()), 0);
    }
    const char* kept = nullptr;
    for (const char* last : {"short", "a much longer value & more", "x"}) {
        SCOPED_TRACE(last);
        const std::string at = "vaulto_catalog/pack[" + std::to_string(children - 1) + "]/pack_id";
        ASSERT_EQ(doc.set_text(0, at.c_str(), last), 0);
        EXPECT_EQ(two_thread_text(doc, XML_PRETTY, &second), form(doc, XML_PRETTY));
        ASSERT_NE(second.data, nullptr);
        if (kept != nullptr) {
            EXPECT_EQ(second.data, kept);
        }
        kept = second.data;
    }
    // The split is planned from the last text's children: a list that shrank far below them,
    // and one emptied, still give the one-thread text.
    for (int i = 0; i < children / 2; ++i) ASSERT_EQ(doc.remove(0, "vaulto_catalog/pack[0]"), 0);
    EXPECT_EQ(two_thread_text(doc, XML_PRETTY, &second), form(doc, XML_PRETTY));
    second.min_children = 2;
    ASSERT_EQ(doc.create(nullptr, "vaulto_catalog"), 0);
    for (int mode : {XML_PRETTY, XML_COMPACT})
        EXPECT_EQ(two_thread_text(doc, mode, &second), form(doc, mode));
}

// The spans to_block notes are where each child of the name stands in the text, whether it was
// written on one thread or two and wherever the split falls, and element_text gives those very
// lines: a child's text can be put in place of its lines without making the whole text anew.
TEST(XmlText, SpansNameEachChildsLinesAndElementTextGivesThem) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "vaulto_catalog"), 0);
    ASSERT_EQ(doc.set_attribute(0, "vaulto_catalog/a", "1"), 0);
    ASSERT_EQ(doc.set_text(0, "vaulto_catalog/vaulto_id", "v"), 0);
    const char* const kinds[] = {
        "<pack><pack_id>P&lt;1</pack_id><path>/</path></pack>",
        "<pack/>",
        "<pack k=\"&apos;\"><info>a\r\n  &lt;pack&gt;</info></pack>",
        "<note>between</note>",
        "<pack><deep><er>x</er></deep></pack>",
    };
    constexpr int kChildren = 23;
    for (int i = 0; i < kChildren; ++i)
        ASSERT_EQ(doc.parse_into(0, "vaulto_catalog", kinds[i % 5]), 0) << i;
    uint32_t packs = 0;
    ASSERT_EQ(doc.count(0, "vaulto_catalog/pack", &packs), 0);
    for (size_t threshold : {size_t{1000}, size_t{2}, size_t{kChildren}}) {
        SCOPED_TRACE(threshold);
        xml::TextBlock second;
        second.min_children = threshold;
        xml::ChildSpans spans;
        spans.name = "pack";
        char* block = nullptr;
        size_t capacity = 0, length = 0;
        ASSERT_EQ(doc.to_block(0, XML_PRETTY, &block, &capacity, &length, &second, &spans), 0);
        const std::string text(block, length);
        free(block);
        EXPECT_EQ(text, form(doc, XML_PRETTY));
        ASSERT_EQ(spans.starts.size(), packs);
        ASSERT_EQ(spans.ends.size(), packs);
        for (uint32_t k = 0; k < packs; ++k) {
            SCOPED_TRACE(k);
            xml::cursor_id c = xml::kNoCursor;
            const std::string path = "vaulto_catalog/pack[" + std::to_string(k) + "]";
            ASSERT_EQ(doc.open_cursor(&c, 0, path.c_str()), 0);
            char* lines = nullptr;
            size_t size = 0;
            ASSERT_EQ(doc.element_text(c, 2, &lines, &size), 0u);
            doc.close_cursor(c);
            ASSERT_LE(spans.starts[k], spans.ends[k]);
            ASSERT_LE(spans.ends[k], text.size());
            if (k > 0) {
                EXPECT_LE(spans.ends[k - 1], spans.starts[k]);
            }
            EXPECT_EQ(text.substr(spans.starts[k], spans.ends[k] - spans.starts[k]),
                      std::string(lines, size));
            free(lines);
        }
    }
}
