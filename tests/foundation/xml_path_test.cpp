// Paths, predicates and cursor memory of xml documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/last_error.h"
#include "foundation/xml.h"

namespace {

// The text at the path, or "#<code>" when reading fails.
std::string text(xml& doc, xml::cursor_id id, const char* path) {
    char buffer[256];
    if (doc.get_text(id, path, buffer, sizeof(buffer)) != 0)
        return "#" + std::to_string(last_error);
    return buffer;
}

std::string attribute(xml& doc, xml::cursor_id id, const char* path) {
    char buffer[256];
    if (doc.get_attribute(id, path, buffer, sizeof(buffer)) != 0)
        return "#" + std::to_string(last_error);
    return buffer;
}

std::string err(uint32_t code) {
    return "#" + std::to_string(code);
}

// 'a' holding two 'b', each with one text element 'c' (1 and 2).
void make_ab(xml& doc) {
    ASSERT_EQ(doc.parse(nullptr, "<a><b><c>1</c></b><b><c>2</c></b></a>"), 0);
}

constexpr const char kUsers[] =
    "<r><u id=\"1\"><n>ann</n><g><k>x</k></g></u>"
    "<u id=\"2\"><n>bob</n><g><k>y</k></g></u>"
    "<u id=\"3\"><n>a/b</n></u><v>7</v></r>";

TEST(XmlPath, RememberedSiblingsAndIndexPredicates) {
    xml doc;
    make_ab(doc);
    ASSERT_EQ(doc.first(0, "a/b"), 0);
    ASSERT_EQ(doc.next(0, "a/b"), 0);
    EXPECT_EQ(text(doc, 0, "a/b/c"), "2");
    EXPECT_EQ(text(doc, 0, "a/b[0]/c"), "1");
    EXPECT_EQ(text(doc, 0, "a/b/c"), "1");  // the predicate's move stays
    EXPECT_EQ(text(doc, 0, "a/b[1]/c"), "2");
    uint32_t index = 0;
    ASSERT_EQ(doc.index_of(0, "a/b", &index), 0);
    EXPECT_EQ(index, 1u);

    // Past the end: the predicate fails and the cursor stays on the last b it reached.
    EXPECT_EQ(text(doc, 0, "a/b[5]/c"), err(ERR_BAD_PARAMETER));
    EXPECT_EQ(text(doc, 0, "a/b/c"), "2");
    // The end of the list is the usual end of a loop.
    EXPECT_EQ(doc.next(0, "a/b"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    // next takes no predicates.
    EXPECT_EQ(doc.next(0, "a/b[0]"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
}

TEST(XmlPath, ValuePredicatesKeepAMatchingRememberedSibling) {
    xml doc;
    make_ab(doc);
    ASSERT_EQ(doc.go_to(0, "a/b", 1), 0);
    ASSERT_EQ(doc.first(0, "a/b"), 0);
    ASSERT_EQ(doc.next(0, "a/b"), 0);
    EXPECT_EQ(text(doc, 0, "a/b[c=2]/c"), "2");

    // A fresh cursor walks from the first b to the second.
    xml::cursor_id id;
    ASSERT_EQ(doc.open_cursor(&id, 0, "a"), 0);
    EXPECT_EQ(text(doc, id, "a/b/c"), "1");
    EXPECT_EQ(text(doc, id, "a/b[c=2]/c"), "2");
    EXPECT_EQ(text(doc, id, "a/b/c"), "2");
    // With both matching, the remembered one wins over the first in document order.
    ASSERT_EQ(doc.parse(nullptr, "<a><b><c>1</c><d>x</d></b><b><c>2</c><d>x</d></b></a>"), 0);
    ASSERT_EQ(doc.go_to(0, "a/b", 1), 0);
    EXPECT_EQ(text(doc, 0, "a/b[d=x]/c"), "2");
}

TEST(XmlPath, PathsAndPredicatesOnAFreshCursor) {
    struct Case {
        const char* path;
        const char* expected;  // text, or "#code"
        bool attribute;
    };
    const std::string bad_param = err(ERR_BAD_PARAMETER), bad_data = err(ERR_BAD_DATA);
    const Case cases[] = {
        {"r/u/n", "ann", false},
        {"r/u[1]/n", "bob", false},
        {"r/u[]/n", "ann", false},
        {"r/u[2]/id", "3", true},
        {"r/u[id=3]/n", "a/b", false},
        {"r/u[n=bob]/id", "2", true},
        {"r/u[g/k=y]/n", "bob", false},
        {"r/u[n=a/b]/id", "3", true},
        {"r/v[=7]", "7", false},
        {"r/u[1]/n[0]", "bob", false},
        {"r/v/", "7", false},
        {"x", "#",
         false},  // no '/': the root, whatever the name (reading it fails: it has children)
        {"x/v", bad_data.c_str(), false},
        {"r//v", bad_data.c_str(), false},
        {"r/zz", bad_data.c_str(), false},
        {"r/u[id=9]/n", bad_param.c_str(), false},
        {"r/u[x]/n", bad_param.c_str(), false},
        {"r/u[1/n", bad_param.c_str(), false},
        {"r/u[7]/n", bad_param.c_str(), false},
        {"r[0]/v", "7", false},
        {"r[1]/v", bad_param.c_str(), false},
    };
    for (const Case& c : cases) {
        xml doc;
        ASSERT_EQ(doc.parse(nullptr, kUsers), 0);
        std::string got = c.attribute ? attribute(doc, 0, c.path) : text(doc, 0, c.path);
        if (std::string(c.expected) == "#")
            EXPECT_EQ(got, err(ERR_BAD_DATA)) << c.path;
        else
            EXPECT_EQ(got, c.expected) << c.path;
    }
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, kUsers), 0);
    char name[8];
    ASSERT_EQ(doc.root_name(0, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "r");
}

TEST(XmlPath, PredicateMovesStayWhenTheOperationFails) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, kUsers), 0);
    EXPECT_EQ(text(doc, 0, "r/u[1]/missing"), err(ERR_BAD_DATA));
    EXPECT_EQ(text(doc, 0, "r/u/n"), "bob");
    // A failed value predicate leaves the cursor on the last sibling it tried.
    EXPECT_EQ(text(doc, 0, "r/u[n=zed]/n"), err(ERR_BAD_PARAMETER));
    EXPECT_EQ(text(doc, 0, "r/u/n"), "a/b");
    // Paths that leave the remembered names fall back to first matches.
    EXPECT_EQ(text(doc, 0, "r/v"), "7");
    EXPECT_EQ(text(doc, 0, "r/u/n"), "a/b");
}

TEST(XmlPath, IndexPredicateStartsFromTheRememberedIndex) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(doc.append(0, "r/i"), 0);
        ASSERT_EQ(doc.set_int(0, "r/i", i), 0);
    }
    for (uint32_t n : {4u, 2u, 3u, 0u, 4u}) {
        const char* path = xml::format_path(&doc, "r/i[%u]", n);
        int32_t value = -1;
        ASSERT_EQ(doc.get_int(0, path, &value), 0);
        EXPECT_EQ(value, static_cast<int32_t>(n));
        uint32_t index = 0;
        ASSERT_EQ(doc.index_of(0, "r/i", &index), 0);
        EXPECT_EQ(index, n);
    }
}

TEST(XmlPath, CursorsAreHandedOutRoundRobin) {
    xml doc;
    make_ab(doc);
    xml::cursor_id id = 0;
    for (xml::cursor_id expected = 1; expected < 32; ++expected) {
        ASSERT_EQ(doc.open_cursor(&id, 0, "a/b"), 0);
        EXPECT_EQ(id, expected);
    }
    EXPECT_EQ(doc.open_cursor(&id, 0, "a"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(id, xml::kNoCursor);
    EXPECT_EQ(doc.duplicate_cursor(&id, 0), 1);
    EXPECT_EQ(id, xml::kNoCursor);

    doc.close_cursor(5);
    EXPECT_FALSE(doc.is_open(5));
    ASSERT_EQ(doc.open_cursor(&id, 0, "a"), 0);
    EXPECT_EQ(id, 5);
    doc.close_cursor(3);
    doc.close_cursor(7);
    ASSERT_EQ(doc.open_cursor(&id, 0, "a"), 0);
    EXPECT_EQ(id, 7);  // the search starts after the last one handed out
    ASSERT_EQ(doc.duplicate_cursor(&id, 0), 0);
    EXPECT_EQ(id, 3);

    doc.close_cursor(0);
    doc.close_cursor(40);
    EXPECT_TRUE(doc.is_open(0));
    EXPECT_FALSE(doc.is_open(32));

    // Bad ids and arguments.
    EXPECT_EQ(doc.open_cursor(nullptr, 0, "a"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(doc.first(32, "a/b"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(doc.first(0, "a"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(doc.first(0, "a/zz"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
}

TEST(XmlPath, OpenedAndDuplicatedCursors) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, kUsers), 0);
    xml::cursor_id user;
    ASSERT_EQ(doc.open_cursor(&user, 0, "r/u[id=2]"), 0);
    EXPECT_EQ(text(doc, 0, "r/u/n"), "bob");  // the source cursor moved
    EXPECT_EQ(text(doc, user, "u/n"), "bob");
    EXPECT_EQ(text(doc, user, "u/g/k"), "y");
    EXPECT_EQ(text(doc, user, "r/u/n"), err(ERR_BAD_DATA));  // paths begin at the new root
    // The root of a cursor never moves: it has no siblings within the cursor's reach.
    EXPECT_EQ(doc.first(user, "u"), 1);
    EXPECT_EQ(doc.next(user, "u"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(text(doc, user, "u/n"), "bob");

    ASSERT_EQ(doc.go_to(0, "r/u", 2), 0);
    xml::cursor_id copy;
    ASSERT_EQ(doc.duplicate_cursor(&copy, 0), 0);
    EXPECT_EQ(text(doc, copy, "r/u/n"), "a/b");
    ASSERT_EQ(doc.first(0, "r/u"), 0);
    EXPECT_EQ(text(doc, copy, "r/u/n"), "a/b");  // independent memories
    EXPECT_EQ(text(doc, 0, "r/u/n"), "ann");

    doc.close_cursor(user);
    EXPECT_EQ(doc.duplicate_cursor(&copy, user), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(text(doc, user, "u/n"), err(ERR_BAD_DATA));
    EXPECT_EQ(doc.go_to(0, "r/u", 3), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
}

TEST(XmlPath, LimitsOfLengthAndComponentsAreRefused) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    std::string path = "r";
    for (int i = 1; i < 15; ++i) path += "/e" + std::to_string(i);
    ASSERT_EQ(doc.set_text(0, path.c_str(), "deep"), 0);  // 15 components
    EXPECT_EQ(text(doc, 0, path.c_str()), "deep");
    EXPECT_EQ(text(doc, 0, (path + "/").c_str()), "deep");
    std::string too_deep = path + "/x";
    EXPECT_EQ(doc.set_text(0, too_deep.c_str(), "no"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(doc.next(0, too_deep.c_str()), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);

    std::string long_name(382, 'n');
    std::string fits = "r/" + long_name;  // 384 characters
    ASSERT_EQ(doc.set_text(0, fits.c_str(), "v"), 0);
    EXPECT_EQ(text(doc, 0, fits.c_str()), "v");
    std::string too_long = fits + "x";  // would once have been cut back to `fits`
    EXPECT_EQ(doc.set_text(0, too_long.c_str(), "w"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(text(doc, 0, fits.c_str()), "v");
    EXPECT_EQ(text(doc, 0, too_long.c_str()), err(ERR_BAD_PARAMETER));
}

TEST(XmlPath, FormatPathRefusesWhatWouldRetargetThePath) {
    struct Case {
        const char* value;
        bool refused;
    };
    const Case cases[] = {
        {"bob", false}, {"a/b", false},  {"", false},  {"x]", true},
        {"x[0", true},  {"]/u[0", true}, {"1]", true}, {"=2", false},
    };
    for (const Case& c : cases) {
        last_error = 0;
        const char* path = xml::format_path(nullptr, "r/u[n=%s]/id", c.value);
        if (c.refused) {
            EXPECT_EQ(path, xml::kRefusedPath) << c.value;
            EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
        } else {
            EXPECT_EQ(std::string(path), std::string("r/u[n=") + c.value + "]/id");
        }
    }
    // Brackets and conversions of the format itself are fine.
    EXPECT_STREQ(xml::format_path(nullptr, "a/b[%d]/c[%s=%u]%%", 3, "k", 4u), "a/b[3]/c[k=4]%");

    // A value holding ']' cannot re-target a predicate: the path is refused everywhere ...
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, kUsers), 0);
    ASSERT_EQ(doc.set_text(0, "r/u[2]/n", "bob]/u[0"), 0);
    const char* refused = xml::format_path(&doc, "r/u[n=%s]/id", "bob]/u[0");
    EXPECT_EQ(attribute(doc, 0, refused), err(ERR_BAD_PARAMETER));
    EXPECT_EQ(doc.set_text(0, refused, "x"), 1);
    EXPECT_EQ(doc.next(0, refused), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    char* out = nullptr;
    EXPECT_EQ(doc.to_string(0, refused, &out, XML_COMPACT), 1);
    EXPECT_EQ(out, nullptr);
    // ... and find() looks such a value up without parsing it.
    ASSERT_EQ(doc.find(0, "r/u", "n", "bob]/u[0"), 0);
    EXPECT_EQ(attribute(doc, 0, "r/u/id"), "3");

    // Expansions past the limit are refused rather than cut.
    std::string long_value(500, 'v');
    EXPECT_EQ(xml::format_path(nullptr, "%s", long_value.c_str()), xml::kRefusedPath);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    std::string limit(384, 'v');
    EXPECT_EQ(std::string(xml::format_path(nullptr, "%s", limit.c_str())), limit);
}

}  // namespace
