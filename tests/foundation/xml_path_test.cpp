// Paths, predicates and cursor memory of xml documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

// A list member as the jump test below builds it: a key k, a sort key s and two h.
std::string member(const std::string& label, int sort_key) {
    return "<i><k>" + label + "</k><s>" + std::to_string(sort_key) + "</s><h>" + label +
           ".0</h><h>" + label + ".1</h></i>";
}

// A list of count members under r, with other elements between them.
void fill_list(xml& doc, const char* prefix, int count) {
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    for (int m = 0; m < count; ++m) {
        if (m % 7 == 3) {
            ASSERT_EQ(doc.parse_into(0, "r", "<o><k>other</k></o>"), 0);
        }
        ASSERT_EQ(doc.parse_into(0, "r", member(prefix + std::to_string(m), m).c_str()), 0);
    }
}

// "r/i[n]" in any order, far back and far forward, reaches the member a walk from the list's
// first member reaches, and leaves the cursor as that walk would (on the last member when the
// list ends first, deeper memory dropped), after every kind of change of the list: the
// positions the document keeps for a list must never outlive a change of its structure.
TEST(XmlPath, IndexPredicatesReachWhatAWalkReachesAfterEveryChange) {
    xml doc;
    fill_list(doc, "m", 300);
    xml::cursor_id kept = xml::kNoCursor;  // opened before the changes, used after each
    ASSERT_EQ(doc.open_cursor(&kept, 0, "r"), 0);
    std::mt19937 random(20261214);
    int labels = 0;
    auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
    auto count = [&] {
        uint32_t n = 0;
        EXPECT_EQ(doc.count(0, "r/i", &n), 0);
        return n;
    };
    // Fills the member the cursor remembers; like append() and insert_before(), it links what it
    // makes by hand.
    auto fill_remembered = [&] {
        std::string label = "n" + std::to_string(labels++);
        ASSERT_EQ(doc.set_text(0, "r/i/k", label.c_str()), 0);
        ASSERT_EQ(doc.set_int(0, "r/i/s", 0), 0);
        ASSERT_EQ(doc.set_text(0, "r/i/h", (label + ".0").c_str()), 0);
        ASSERT_EQ(doc.append(0, "r/i/h"), 0);
        ASSERT_EQ(doc.set_text(0, "r/i/h", (label + ".1").c_str()), 0);
    };
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"nothing", [] {}},
        {"appends",
         [&] {
             for (int a = 0; a < 40; ++a) {
                 ASSERT_EQ(doc.append(0, "r/i"), 0);
                 fill_remembered();
             }
         }},
        {"inserts",
         [&] {
             for (int a = 0; a < 20; ++a) {
                 ASSERT_EQ(doc.insert_before(0, xml::format_path(&doc, "r/i[%u]", 1 + pick(300))),
                           0);
                 fill_remembered();
             }
         }},
        {"removals",
         [&] {
             for (int a = 0; a < 20; ++a)
                 ASSERT_EQ(doc.remove(0, xml::format_path(&doc, "r/i[%u]", 1 + pick(count() - 1))),
                           0);
         }},
        {"sort",
         [&] {
             // The first member stays first: only the ones after it change places.
             const uint32_t n = count();
             for (uint32_t m = 0; m < n; ++m)
                 ASSERT_EQ(doc.set_int(0, xml::format_path(&doc, "r/i[%u]/s", m),
                                       m == 0 ? -1 : static_cast<int32_t>(pick(1000))),
                           0);
             ASSERT_EQ(doc.sort(0, "r/i", "s", XML_SORT_NUMERIC), 0);
         }},
        {"copy in",
         [&] {
             xml source;
             fill_list(source, "c", 260);
             ASSERT_EQ(doc.copy_from(0, "r", &source, 0, "r"), 0);
         }},
        {"reloads",
         [&] {
             // Texts of a megabyte and more are parsed into slabs, where nodes are not made one
             // by one: only the clearing tells the document that its structure is new. Two texts
             // that differ from the 100th member on are read one after the other.
             char* serialized = nullptr;
             ASSERT_EQ(doc.to_string(0, nullptr, &serialized, XML_COMPACT), 0);
             std::string first = serialized;
             free(serialized);
             ASSERT_EQ(first.compare(first.size() - 4, 4, "</r>"), 0);
             first.insert(first.size() - 4, "<o/>" + std::string(1 << 20, 'x'));
             std::string second = first;
             size_t at = 0;
             for (int m = 0; m < 100; ++m) at = second.find("<i>", at + 1);
             const size_t end = second.find("</i>", at);
             ASSERT_NE(end, std::string::npos);
             second.replace(at, end + 4 - at, member("replaced", 0));
             ASSERT_EQ(doc.parse(nullptr, first.c_str()), 0);
             EXPECT_EQ(text(doc, 0, "r/i[250]/k").find('#'), std::string::npos);
             ASSERT_EQ(doc.parse(nullptr, second.c_str()), 0);
             ASSERT_EQ(doc.open_cursor(&kept, 0, "r"), 0);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        // The oracle: the keys from the first member to the last, one next() at a time.
        std::vector<std::string> keys;
        xml::cursor_id walk = xml::kNoCursor;
        ASSERT_EQ(doc.open_cursor(&walk, 0, "r"), 0);
        if (doc.first(walk, "r/i") == 0) {
            do keys.push_back(text(doc, walk, "r/i/k"));
            while (doc.next(walk, "r/i") == 0);
        }
        doc.close_cursor(walk);
        ASSERT_GT(keys.size(), 200u);
        std::vector<uint32_t> order(keys.size() + 20);
        for (uint32_t n = 0; n < order.size(); ++n) order[n] = n;
        for (xml::cursor_id id : {xml::cursor_id{0}, kept}) {
            std::shuffle(order.begin(), order.end(), random);
            for (uint32_t n : order) {
                SCOPED_TRACE(n);
                const char* path = xml::format_path(&doc, "r/i[%u]/k", n);
                uint32_t index = 0;
                if (n >= keys.size()) {
                    EXPECT_EQ(text(doc, id, path), err(ERR_BAD_PARAMETER));
                    EXPECT_EQ(text(doc, id, "r/i/k"), keys.back());
                    ASSERT_EQ(doc.index_of(id, "r/i", &index), 0);
                    EXPECT_EQ(index, keys.size() - 1);
                    continue;
                }
                EXPECT_EQ(text(doc, id, path), keys[n]);
                ASSERT_EQ(doc.index_of(id, "r/i", &index), 0);
                EXPECT_EQ(index, n);
                // The h the cursor remembered last belonged to another member: the jump forgot it.
                EXPECT_EQ(text(doc, id, "r/i/h"), keys[n] + ".0");
                if (n + 1 < keys.size()) {
                    ASSERT_EQ(doc.next(id, "r/i"), 0);
                    EXPECT_EQ(text(doc, id, "r/i/k"), keys[n + 1]);
                }
                // Back one step, and an h remembered for the next jump to forget.
                EXPECT_EQ(text(doc, id, xml::format_path(&doc, "r/i[%u]/h[1]", n)), keys[n] + ".1");
            }
        }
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
