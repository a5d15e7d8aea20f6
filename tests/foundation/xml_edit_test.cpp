// Typed values, list editing with cursor repair, copies, markers and namespaces of xml documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/last_error.h"
#include "foundation/xml.h"

namespace {

// Errors are written as "#" and the code, so a failed read can be compared as a string with a text
// value.
std::string err(uint32_t code) {
    return "#" + std::to_string(code);
}

// Reads at most 255 bytes; a longer value would be cut, so the tests keep their values short.
std::string text(xml& doc, xml::cursor_id id, const char* path) {
    char buffer[256];
    if (doc.get_text(id, path, buffer, sizeof(buffer)) != 0) return err(last_error);
    return buffer;
}

std::string compact(xml& doc, xml::cursor_id id = 0, const char* path = nullptr) {
    char* out = nullptr;
    // to_string hands out a buffer that the caller releases with free; on failure the error code
    // string takes its place.
    if (doc.to_string(id, path, &out, XML_COMPACT) != 0) return err(last_error);
    std::string result(out);
    free(out);
    return result;
}

// 0xFFFFFFFF stands for "no index remembered", which the removal test expects once a list is
// forgotten.
uint32_t index_of(xml& doc, xml::cursor_id id, const char* path) {
    uint32_t index = 0;
    if (doc.index_of(id, path, &index) != 0) return 0xFFFFFFFF;
    return index;
}

// The texts of the list members, in order.
std::string list(xml& doc, const char* path) {
    std::string all;
    xml::cursor_id id;
    // Walks a copy of cursor 0, so listing does not move the cursor the tests are editing with.
    if (doc.duplicate_cursor(&id, 0) != 0) return err(last_error);
    bool first = true;
    for (int r = doc.first(id, path); r == 0; r = doc.next(id, path)) {
        char buffer[64];
        // A member whose text cannot be read is shown as "?" and the walk goes on.
        if (doc.get_text(id, path, buffer, sizeof(buffer)) != 0) buffer[0] = '?', buffer[1] = 0;
        all += first ? "" : ",";
        all += buffer;
        first = false;
    }
    // The copied cursor is closed so that repeated listings do not leave cursors open.
    doc.close_cursor(id);
    return all;
}

// Setters create missing elements along the path, but each name keeps one kind: an element with
// children, a text element or an attribute. Setting a value of another kind is refused with
// ERR_BAD_DATA.
TEST(XmlEdit, SettersCreateAndRefuseByKind) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    // Creates a and b on the way; from here on a is an element with children.
    ASSERT_EQ(doc.set_text(0, "r/a/b", "x"), 0);
    EXPECT_EQ(text(doc, 0, "r/a"), err(ERR_BAD_DATA));  // a has a child
    EXPECT_EQ(text(doc, 0, "r/a/b"), "x");

    ASSERT_EQ(doc.set_text(0, "r/t", "keep"), 0);
    EXPECT_EQ(doc.set_text(0, "r/t/u", "x"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    // The last part of a path names an attribute when given to set_attribute; the element's text
    // is not affected.
    ASSERT_EQ(doc.set_attribute(0, "r/t/id", "7"), 0);
    EXPECT_EQ(text(doc, 0, "r/t"), "keep");
    EXPECT_EQ(doc.set_text(0, "r/t/id", "x"), 1);              // an attribute is no text element
    EXPECT_EQ(doc.set_attribute(0, "r/t", "x"), 1);            // a text element is no attribute
    EXPECT_EQ(doc.set_attribute(0, "r/t/id/deeper", "x"), 1);  // nothing below an attribute
    EXPECT_EQ(doc.set_attribute(0, "r/a", "x"), 1);            // an element with children is kept
    EXPECT_EQ(doc.set_text(0, "r/a", "x"), 1);                 // so are its children
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    // A null value is a bad parameter, not a bad path.
    EXPECT_EQ(doc.set_attribute(0, "r/q", nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    // Names the text form could not carry back are not created.
    for (const char* path : {"r/a b", "r/a>", "r/p:n", "r/q=", "r/&x", "r/!--c"}) {
        // Names with blanks, markup characters, a prefix, "=" or "&" could not be written back and
        // parsed again as the same name, so they are refused.
        EXPECT_EQ(doc.set_text(0, path, "x"), 1) << path;
        EXPECT_EQ(last_error, ERR_BAD_DATA) << path;
    }
    // In the compact form a text element is written as an empty tag followed by its value.
    EXPECT_EQ(compact(doc), "<r><a><b/>x</a><t id=\"7\"/>keep</r>");

    char buffer[4];
    // A buffer size of zero is refused before anything is read.
    EXPECT_EQ(doc.get_text(0, "r/t", buffer, 0), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    // "keep" is cut to the three bytes that fit before the terminator.
    ASSERT_EQ(doc.get_text(0, "r/t", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "kee");
    // t is a text element, not an attribute; the failed read still clears the buffer.
    EXPECT_EQ(doc.get_attribute(0, "r/t", buffer, sizeof(buffer)), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_STREQ(buffer, "");
}

TEST(XmlEdit, DocumentElementNames) {
    xml doc;
    // An empty name, a name starting with a digit, one holding a blank and one holding a slash are
    // refused. After each refusal no document is open.
    for (const char* name : {"", "1r", "a b", "r/s"}) {
        EXPECT_EQ(doc.create(nullptr, name), 1) << name;
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER) << name;
        EXPECT_FALSE(doc.is_open(0));
    }
    // The third argument is checked like a name, so "a b" is refused.
    EXPECT_EQ(doc.create(nullptr, "r", "a b"), 1);
    xml::cursor_id id = 9;
    // Letters, digits, "_", "." and "-" are accepted, and the new document's cursor is 0.
    ASSERT_EQ(doc.create(&id, "Root_1.x-y"), 0);
    EXPECT_EQ(id, 0);
}

TEST(XmlEdit, SmallValuesAreOverwrittenInPlace) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    const char *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(doc.set_text(0, "r/v", "abc"), 0);
    ASSERT_EQ(doc.get_text_ptr(0, "r/v", &first), 0);
    // "xy" fits where "abc" was stored, so the value is overwritten in place and the pointer does
    // not change.
    ASSERT_EQ(doc.set_text(0, "r/v", "xy"), 0);
    ASSERT_EQ(doc.get_text_ptr(0, "r/v", &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "xy");
    // A value longer than the old storage is moved to new storage, so pointers taken before are no
    // longer valid.
    ASSERT_EQ(doc.set_text(0, "r/v", "abcdefgh"), 0);
    ASSERT_EQ(doc.get_text_ptr(0, "r/v", &third), 0);
    EXPECT_NE(third, first);
    EXPECT_STREQ(third, "abcdefgh");
    // A value set from its own storage survives the move.
    ASSERT_EQ(doc.set_text(0, "r/v", third), 0);
    EXPECT_EQ(text(doc, 0, "r/v"), "abcdefgh");
}

TEST(XmlEdit, TypedValues) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    struct BoolCase {
        const char* text;
        bool value;
    };
    // Only yes, y and true, in any case and with nothing else around them, read as true; "1", an
    // empty text and "yes " with a blank read as false.
    for (const BoolCase& c : {BoolCase{"YES", true},
                              {"y", true},
                              {"True", true},
                              {"no", false},
                              {"1", false},
                              {"", false},
                              {"yes ", false}}) {
        ASSERT_EQ(doc.set_text(0, "r/b", c.text), 0);
        bool value = !c.value;
        ASSERT_EQ(doc.get_bool(0, "r/b", &value), 0);
        EXPECT_EQ(value, c.value) << c.text;
    }
    // True is written as "yes" and false as "no".
    ASSERT_EQ(doc.set_bool(0, "r/b", true), 0);
    EXPECT_EQ(text(doc, 0, "r/b"), "yes");
    ASSERT_EQ(doc.set_bool_attribute(0, "r/b/on", false), 0);
    EXPECT_EQ(compact(doc, 0, "r/b"), "<b on=\"no\"/>yes");
    bool on = true;
    ASSERT_EQ(doc.get_bool_attribute(0, "r/b/on", &on), 0);
    EXPECT_FALSE(on);

    struct IntCase {
        const char* text;
        int32_t value;
    };
    // Leading blanks and a sign are accepted and reading stops at the first non-digit. Text with
    // no digits gives 0, and values out of range are clamped to INT32_MAX or INT32_MIN.
    for (const IntCase& c : {IntCase{"42", 42},
                             {"  -17x", -17},
                             {"+3", 3},
                             {"abc", 0},
                             {"", 0},
                             {"99999999999", INT32_MAX},
                             {"-99999999999", INT32_MIN}}) {
        ASSERT_EQ(doc.set_text(0, "r/n", c.text), 0);
        int32_t value = 1;
        ASSERT_EQ(doc.get_int(0, "r/n", &value), 0);
        EXPECT_EQ(value, c.value) << c.text;
    }
    int32_t value = 5;
    // A missing element fails and still sets the output to 0.
    EXPECT_EQ(doc.get_int(0, "r/missing", &value), 1);
    EXPECT_EQ(value, 0);
    // add_int starts a missing count at 0: 0 + 5 gives 5, then 5 + -7 gives -2.
    ASSERT_EQ(doc.add_int(0, "r/count", 5), 0);
    EXPECT_EQ(text(doc, 0, "r/count"), "5");
    ASSERT_EQ(doc.add_int(0, "r/count", -7), 0);
    EXPECT_EQ(text(doc, 0, "r/count"), "-2");
    // Unsigned values above INT32_MAX are written in full.
    ASSERT_EQ(doc.set_uint(0, "r/u", 4000000000u), 0);
    EXPECT_EQ(text(doc, 0, "r/u"), "4000000000");

    FILETIME t = 0;
    // time_parse returns its output pointer on success; the time round-trips through the text
    // unchanged.
    ASSERT_EQ(time_parse("2006-11-13T09:05:00Z", &t), &t);
    ASSERT_EQ(doc.set_time(0, "r/when", &t), 0);
    EXPECT_EQ(text(doc, 0, "r/when"), "2006-11-13T09:05:00Z");
    FILETIME back = 1;
    ASSERT_EQ(doc.get_time(0, "r/when", &back), 0);
    EXPECT_EQ(back, t);
    ASSERT_EQ(doc.set_text(0, "r/never", ""), 0);
    last_error = 0;
    // An empty text means the time was never set; the call fails with 0 as the time and sets no
    // error code, while a missing element fails with ERR_BAD_DATA.
    EXPECT_EQ(doc.get_time(0, "r/never", &back), 1);
    EXPECT_EQ(back, 0u);
    EXPECT_EQ(last_error, 0u);  // not set is no error of its own
    EXPECT_EQ(doc.get_time(0, "r/nothing", &back), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(doc.set_time(0, "r/when", nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

// Wide text is stored as UTF-8 and read back as UTF-16. An element written as an empty pair of
// tags has no text value of its own.
TEST(XmlEdit, WideTextAndTheEmptyPairOfTags) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, "<r><plain></plain></r>"), 0);
    // The text needs 6 UTF-16 units: four characters and one surrogate pair.
    ASSERT_EQ(doc.set_wtext(0, "r/w", u"\u00e9t\u00e9 \U0001F600"), 0);
    EXPECT_EQ(text(doc, 0, "r/w"), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    char16_t wide[8];
    // 6 units and the terminator fit in 8.
    ASSERT_EQ(doc.get_wtext(0, "r/w", wide, 8), 0);
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9 \U0001F600");
    // A capacity of 6 leaves room for 5 units. The pair would need units 5 and 6, so the text ends
    // before it rather than with half of it.
    ASSERT_EQ(doc.get_wtext(0, "r/w", wide, 6), 0);  // cut before the surrogate pair
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9 ");

    // A plain element without value reads as "" as text, but is no text element.
    EXPECT_EQ(text(doc, 0, "r/plain"), "");
    char* copy = reinterpret_cast<char*>(1);
    // The copy's pointer starts non-null so the test can show the call sets it to null for an
    // element without a value.
    ASSERT_EQ(doc.get_text_copy(0, "r/plain", &copy), 0);
    EXPECT_EQ(copy, nullptr);
    // get_wtext refuses such an element and clears the buffer.
    EXPECT_EQ(doc.get_wtext(0, "r/plain", wide, 8), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(wide[0], 0);

    // Texts longer than the scratch ring are converted on the heap.
    std::u16string big(70000, u'\u00e9');
    // Each of the 70000 characters takes two bytes in UTF-8, so the stored text is 140000 bytes
    // long.
    ASSERT_EQ(doc.set_wtext(0, "r/big", big.c_str()), 0);
    ASSERT_EQ(doc.get_text_copy(0, "r/big", &copy), 0);
    EXPECT_EQ(strlen(copy), 140000u);
    free(copy);
}

// append and insert_before leave the cursor on the new member, so the paths that follow act on it.
TEST(XmlEdit, AppendAndInsertPositionTheCursor) {
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    ASSERT_EQ(doc.append(0, "r/item"), 0);
    ASSERT_EQ(doc.set_text(0, "r/item/name", "one"), 0);
    ASSERT_EQ(doc.append(0, "r/item"), 0);
    ASSERT_EQ(doc.set_text(0, "r/item/name", "two"), 0);
    // The cursor stays on the second item just appended.
    EXPECT_EQ(index_of(doc, 0, "r/item"), 1u);
    // append does not create missing parents, and the document element cannot be appended to.
    EXPECT_EQ(doc.append(0, "r/missing/item"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(doc.append(0, "r"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);

    // Appending to a list of text elements gives a text element without value.
    ASSERT_EQ(doc.set_text(0, "r/tag", "a"), 0);
    // The new tag has no value, so it reads as "" and is written as an empty tag.
    ASSERT_EQ(doc.append(0, "r/tag"), 0);
    EXPECT_EQ(text(doc, 0, "r/tag"), "");
    EXPECT_EQ(compact(doc), "<r><item><name/>one</item><item><name/>two</item><tag/>a<tag/></r>");

    // The cursor is on the new item at index 1 and the old second item moves to index 2.
    ASSERT_EQ(doc.insert_before(0, "r/item[1]"), 0);
    ASSERT_EQ(doc.set_text(0, "r/item/name", "between"), 0);
    EXPECT_EQ(index_of(doc, 0, "r/item"), 1u);
    // When there is no member to insert before, a new element is added at the end, written as an
    // empty pair of tags.
    ASSERT_EQ(doc.insert_before(0, "r/none"), 0);  // nothing to insert before: at the end
    EXPECT_EQ(index_of(doc, 0, "r/none"), 0u);
    EXPECT_EQ(compact(doc),
              "<r><item><name/>one</item><item><name/>between</item><item><name/>two</item>"
              "<tag/>a<tag/><none></none></r>");
}

// r holding items with texts given by `values`, each keyed by an attribute k of its position.
void make_items(xml& doc, std::vector<const char*> values) {
    // Members whose value is nullptr get no text; sorts read them as an empty text.
    ASSERT_EQ(doc.create(nullptr, "r"), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(doc.append(0, "r/item"), 0);
        if (values[i] != nullptr) {
            ASSERT_EQ(doc.set_text(0, "r/item", values[i]), 0);
        }
    }
}

// Sorting gathers the members into one run placed where the last member stood, and other elements
// keep their order. The cases use three layouts: members spread out, the last member after x, and
// members first.
TEST(XmlEdit, SortOrdersAndPlacesTheRun) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, "<r><x/>1<item/>b<y/>2<item/>a<z/>3<item/>c<w/>4</r>"), 0);
    ASSERT_EQ(doc.sort(0, "r/item", nullptr, XML_SORT_ASCENDING), 0);
    EXPECT_EQ(compact(doc), "<r><x/>1<y/>2<z/>3<item/>a<item/>b<item/>c<w/>4</r>");
    ASSERT_EQ(doc.parse(nullptr, "<r><item/>b<x/>1<item/>a</r>"), 0);
    // An empty key path sorts by the members' own texts, as nullptr does.
    ASSERT_EQ(doc.sort(0, "r/item", "", XML_SORT_DESCENDING), 0);
    EXPECT_EQ(compact(doc), "<r><x/>1<item/>b<item/>a</r>");
    ASSERT_EQ(doc.parse(nullptr, "<r><item/>b<item/>a<x/>1</r>"), 0);
    ASSERT_EQ(doc.sort(0, "r/item", nullptr, XML_SORT_ASCENDING), 0);
    EXPECT_EQ(compact(doc), "<r><item/>a<item/>b<x/>1</r>");

    struct Case {
        std::vector<const char*> values;
        uint32_t flags;
        const char* expected;
    };
    // NUMERIC puts members with no text after the numbers, and DESCENDING reverses that. Without
    // NUMERIC, "10" sorts before "9". Case is ignored unless CASE_SENSITIVE, which orders by
    // bytes. With NUMERIC and CASE_SENSITIVE, the non-number "b" comes before the numbers. The
    // byte order puts the two-byte character after "z".
    const Case cases[] = {
        {{"10", "9", nullptr}, XML_SORT_NUMERIC, "9,10,"},
        {{"10", "9", nullptr}, XML_SORT_NUMERIC | XML_SORT_DESCENDING, ",10,9"},
        {{"10", "9", "-1"}, XML_SORT_ASCENDING, "-1,10,9"},
        {{"b", "B", "a", "C"}, XML_SORT_CASE_SENSITIVE, "B,C,a,b"},
        {{"b", "a", "C"}, XML_SORT_ASCENDING, "a,b,C"},
        {{"b", "a", "C"}, XML_SORT_DESCENDING, "C,b,a"},
        {{"b", "a", "C"}, XML_SORT_CASE_SENSITIVE | XML_SORT_DESCENDING, "b,a,C"},
        {{"2", "10", "b"}, XML_SORT_NUMERIC | XML_SORT_CASE_SENSITIVE, "b,2,10"},
        {{"\xC3\xA9", "z"}, XML_SORT_CASE_SENSITIVE, "z,\xC3\xA9"},
    };
    for (const Case& c : cases) {
        xml items;
        make_items(items, c.values);
        ASSERT_EQ(items.sort(0, "r/item", nullptr, c.flags), 0);
        EXPECT_EQ(list(items, "r/item"), c.expected) << c.flags;
    }

    // A key path reaches into each member; a missing list or a single member is left alone.
    ASSERT_EQ(doc.parse(nullptr,
                        "<r><item><d><n>2</n></d></item><item><d><n>1</n></d></item><item/></r>"),
              0);
    // The key path reaches the n under each item's d; the item without the key stays last.
    ASSERT_EQ(doc.sort(0, "r/item", "d//n", XML_SORT_NUMERIC), 0);
    EXPECT_EQ(compact(doc), "<r><item><d><n/>1</d></item><item><d><n/>2</d></item><item/></r>");
    // A missing list, or a list under a missing parent, is a success with nothing to sort.
    EXPECT_EQ(doc.sort(0, "r/none", nullptr, 0), 0);
    EXPECT_EQ(doc.sort(0, "r/q/none", nullptr, 0), 0);
}

TEST(XmlEdit, RememberedIndexesStayTrueAfterSort) {
    xml doc;
    make_items(doc, {"c", "a", "b"});
    xml::cursor_id other;
    ASSERT_EQ(doc.duplicate_cursor(&other, 0), 0);
    // The second cursor remembers its own member and index, apart from cursor 0.
    ASSERT_EQ(doc.go_to(other, "r/item", 2), 0);  // remembers b at index 2
    ASSERT_EQ(doc.sort(0, "r/item", nullptr, 0), 0);
    EXPECT_EQ(text(doc, other, "r/item"), "b");     // still remembered ...
    // Sorting updates every cursor's remembered index, so b, now second, is at index 1.
    EXPECT_EQ(index_of(doc, other, "r/item"), 1u);  // ... at its new place
    // Predicates on the other cursor count from its remembered list, in the new order.
    EXPECT_EQ(text(doc, other, "r/item[2]"), "c");
    EXPECT_EQ(text(doc, other, "r/item[0]"), "a");
}

TEST(XmlEdit, RememberedIndexesStayTrueAfterInsertBefore) {
    xml doc;
    make_items(doc, {"a", "b", "c"});
    xml::cursor_id other;
    ASSERT_EQ(doc.duplicate_cursor(&other, 0), 0);
    ASSERT_EQ(doc.go_to(other, "r/item", 1), 0);  // b
    ASSERT_EQ(doc.first(0, "r/item"), 0);
    // Inserting before index 0 moves every later member's remembered index up by one.
    ASSERT_EQ(doc.insert_before(0, "r/item"), 0);
    ASSERT_EQ(doc.set_text(0, "r/item", "new"), 0);
    EXPECT_EQ(index_of(doc, 0, "r/item"), 0u);
    EXPECT_EQ(index_of(doc, other, "r/item"), 2u);
    EXPECT_EQ(text(doc, other, "r/item[2]"), "b");
    EXPECT_EQ(text(doc, 0, "r/item[1]"), "a");
    EXPECT_EQ(list(doc, "r/item"), "new,a,b,c");
}

TEST(XmlEdit, RemovalRepairsEveryCursor) {
    xml doc;
    make_items(doc, {"a", "b", "c"});
    xml::cursor_id on_b, on_c, inside_b;
    ASSERT_EQ(doc.duplicate_cursor(&on_b, 0), 0);
    ASSERT_EQ(doc.go_to(on_b, "r/item", 1), 0);
    ASSERT_EQ(doc.duplicate_cursor(&on_c, 0), 0);
    ASSERT_EQ(doc.go_to(on_c, "r/item", 2), 0);
    // This cursor is rooted inside the second item, so removing that item must close it.
    ASSERT_EQ(doc.open_cursor(&inside_b, 0, "r/item[1]"), 0);

    // Removing the remembered second item moves its rememberers to the third, at index 1.
    ASSERT_EQ(doc.remove(0, "r/item"), 0);
    EXPECT_FALSE(doc.is_open(inside_b));
    // Cursor 0, which did the removal, and the cursor on b both move to c, which now has index 1;
    // the cursor already on c has its index lowered.
    for (xml::cursor_id id : {xml::cursor_id(0), on_b, on_c}) {
        EXPECT_EQ(text(doc, id, "r/item"), "c") << id;
        EXPECT_EQ(index_of(doc, id, "r/item"), 1u) << id;
    }
    EXPECT_EQ(list(doc, "r/item"), "a,c");

    // Removing an earlier sibling lowers the index of later rememberers, so [n] stays right.
    ASSERT_EQ(doc.remove(0, "r/item[0]"), 0);
    // c drops from index 1 to index 0.
    EXPECT_EQ(index_of(doc, on_c, "r/item"), 0u);
    EXPECT_EQ(text(doc, on_c, "r/item[0]"), "c");
    EXPECT_EQ(doc.append(0, "r/item"), 0);
    ASSERT_EQ(doc.set_text(0, "r/item", "d"), 0);
    // The index of c was lowered, so [1] on that cursor finds the new d.
    EXPECT_EQ(text(doc, on_c, "r/item[1]"), "d");

    // Removing the last of the list forgets the list and its parent's level too.
    ASSERT_EQ(doc.go_to(on_b, "r/item", 1), 0);
    ASSERT_EQ(doc.remove(0, "r/item[1]"), 0);
    // With the list forgotten, index_of finds no remembered index for the list or its parent, yet
    // a path read still finds the first remaining item.
    EXPECT_EQ(index_of(doc, on_b, "r/item"), 0xFFFFFFFFu);
    EXPECT_EQ(index_of(doc, on_b, "r"), 0xFFFFFFFFu);
    EXPECT_EQ(text(doc, on_b, "r/item"), "c");

    // Nothing designated is a success; the cursor's own root is not removed.
    EXPECT_EQ(doc.remove(0, "r/nothing"), 0);
    // The document element cannot be removed.
    EXPECT_EQ(doc.remove(0, "r"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    xml::cursor_id rooted;
    ASSERT_EQ(doc.open_cursor(&rooted, 0, "r/item"), 0);
    // A cursor cannot remove the element it is rooted in; the item stays.
    EXPECT_EQ(doc.remove(rooted, "item"), 1);
    EXPECT_EQ(compact(doc), "<r><item/>c</r>");
}

TEST(XmlEdit, RemoveAndNextWalksADeletingLoop) {
    xml doc;
    make_items(doc, {"keep", "drop", "drop", "keep", "drop"});
    // remove_and_next deletes the current member and moves on to the one after it; its result ends
    // the loop just as next() would.
    for (int r = doc.first(0, "r/item"); r == 0;) {
        if (text(doc, 0, "r/item") == "drop") {
            r = doc.remove_and_next(0, "r/item");
        } else {
            r = doc.next(0, "r/item");
        }
    }
    EXPECT_EQ(list(doc, "r/item"), "keep,keep");
    EXPECT_EQ(doc.first(0, "r/item"), 0);
    // The path must name the current member plainly; a predicate is refused.
    EXPECT_EQ(doc.remove_and_next(0, "r/item[0]"), 1);  // no predicates
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    xml::cursor_id fresh;
    ASSERT_EQ(doc.open_cursor(&fresh, 0, "r"), 0);
    // A cursor with no remembered member has nothing to remove, and fails.
    EXPECT_EQ(doc.remove_and_next(fresh, "r/item"), 1);  // not remembered: nothing removed
    EXPECT_EQ(list(doc, "r/item"), "keep,keep");
}

// find moves the cursor to the first member whose key equals the value, and find2 needs two keys
// to match. The errors tell a missing member or list (ERR_NO_DATA) from a missing parent
// (ERR_BAD_DATA).
TEST(XmlEdit, FindLocatesByValue) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr,
                        "<list><item id=\"3\"><name>c</name><k>x</k></item>"
                        "<item id=\"7\"><name>s]v</name><k>y</k></item>"
                        "<item id=\"7\"><name>t</name><k>x</k></item></list>"),
              0);
    ASSERT_EQ(doc.find(0, "list/item", "id", "7"), 0);
    // The first item with id 7 is found, and a "]" in a value does not disturb the match.
    EXPECT_EQ(text(doc, 0, "list/item/name"), "s]v");
    ASSERT_EQ(doc.find2(0, "list/item", "id", "7", "k", "x"), 0);
    EXPECT_EQ(text(doc, 0, "list/item/name"), "t");
    EXPECT_EQ(doc.find(0, "list/item", "id", "9"), 1);
    EXPECT_EQ(last_error, ERR_NO_DATA);
    EXPECT_EQ(doc.find(0, "list/none", "id", "9"), 1);
    EXPECT_EQ(last_error, ERR_NO_DATA);
    EXPECT_EQ(doc.find(0, "list/x/item", "id", "9"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    // An empty value is refused, and so is a null second key.
    EXPECT_EQ(doc.find(0, "list/item", "id", ""), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(doc.find2(0, "list/item", "id", "7", nullptr, "x"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    uint32_t n = 0;
    ASSERT_EQ(doc.count(0, "list/item", &n), 0);
    EXPECT_EQ(n, 3u);
    // Counting a path with a predicate counts what it reaches: the one id attribute of the second
    // item.
    ASSERT_EQ(doc.count(0, "list/item[1]/id", &n), 0);
    EXPECT_EQ(n, 1u);
    // A missing parent fails and still sets the count to 0.
    EXPECT_EQ(doc.count(0, "list/nothing/item", &n), 1);
    EXPECT_EQ(n, 0u);

    // Own texts; the list is the one under the remembered parent.
    ASSERT_EQ(doc.parse(nullptr, "<l><g><v>a</v></g><g><v>a</v><v>b]</v></g></l>"), 0);
    // A null key compares members' own texts. The search stays in the list under the remembered g,
    // which is the first g, where "b]" is absent.
    ASSERT_EQ(doc.find(0, "l/g/v", nullptr, "b]"), 1);  // searched under the first g
    ASSERT_EQ(doc.first(0, "l/g"), 0);
    ASSERT_EQ(doc.next(0, "l/g"), 0);
    ASSERT_EQ(doc.find(0, "l/g/v", nullptr, "b]"), 0);
    EXPECT_EQ(index_of(doc, 0, "l/g/v"), 1u);
}

// copy_from replaces the target's attributes and children with a copy of the source member and
// keeps the target's name. Cursors rooted in dropped children are closed, and later changes to the
// source do not reach the copy.
TEST(XmlEdit, CopyFromMakesADeepCopy) {
    xml source;
    ASSERT_EQ(source.parse(nullptr,
                           "<s><u id=\"1\"><p:n xmlns:p=\"x\">ann</p:n></u>"
                           "<u id=\"2\"><n>bob</n><e></e></u></s>"),
              0);
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, "<r><old><gone>1</gone></old></r>"), 0);
    xml::cursor_id into_old;
    ASSERT_EQ(doc.open_cursor(&into_old, 0, "r/old/gone"), 0);
    ASSERT_EQ(doc.first(0, "r/old/gone"), 0);
    // The source is reached by an attribute predicate; the source cursor is left on that member,
    // as the last check of this part shows.
    ASSERT_EQ(doc.copy_from(0, "r/old", &source, 0, "s/u[id=2]"), 0);
    EXPECT_EQ(compact(doc), "<r><old id=\"2\"><n/>bob<e></e></old></r>");
    EXPECT_EQ(text(doc, 0, "r/old/n"), "bob");
    // This cursor was rooted in gone, which the copy dropped.
    EXPECT_FALSE(doc.is_open(into_old));  // rooted in a dropped child
    EXPECT_EQ(index_of(doc, 0, "r/old"), 0u);
    EXPECT_EQ(index_of(doc, 0, "r/old/gone"), 0xFFFFFFFFu);
    EXPECT_EQ(text(source, 0, "s/u/n"), "bob");  // the source cursor moved

    // A missing target path is created. A prefixed child keeps its namespace declaration in the
    // copy.
    ASSERT_EQ(doc.copy_from(0, "r/new/here", &source, 0, "s/u[0]"), 0);
    EXPECT_EQ(compact(doc, 0, "r/new/here"), "<here id=\"1\"><p:n xmlns:p=\"x\"/>ann</here>");
    ASSERT_EQ(source.set_text(0, "s/u[0]/n", "changed"), 0);
    EXPECT_EQ(text(doc, 0, "r/new/here/n"), "ann");  // nothing shared
    // A missing source is not an error, but it creates nothing: r/x does not exist afterwards.
    EXPECT_EQ(doc.copy_from(0, "r/x", &source, 0, "s/none"), 0);
    EXPECT_EQ(compact(doc, 0, "r/x"), err(ERR_BAD_DATA));

    // Within one document: onto a descendant, onto an ancestor, onto itself.
    ASSERT_EQ(doc.parse(nullptr, "<r><a><b><c>1</c></b></a></r>"), 0);
    // Copying an ancestor onto its own descendant copies the tree as it was before the copy, so
    // the copy does not contain itself.
    ASSERT_EQ(doc.copy_from(0, "r/a/b/c", &doc, 0, "r/a"), 0);
    EXPECT_EQ(compact(doc), "<r><a><b><c><b><c/>1</b></c></b></a></r>");
    // Copying a descendant onto its ancestor replaces the ancestor's content with that
    // descendant's content.
    ASSERT_EQ(doc.copy_from(0, "r/a", &doc, 0, "r/a/b/c/b"), 0);
    EXPECT_EQ(compact(doc), "<r><a><c/>1</a></r>");
    // Copying a member onto itself changes nothing.
    ASSERT_EQ(doc.copy_from(0, "r/a", &doc, 0, "r/a"), 0);
    EXPECT_EQ(compact(doc), "<r><a><c/>1</a></r>");
}

// set_text_marked compares the value with the same path in a reference document. A differing value
// is written with a __different__="yes" marker; an equal value only takes away an existing marker.
TEST(XmlEdit, ChangedFieldMarkers) {
    xml reference;
    ASSERT_EQ(reference.parse(nullptr, "<m><u><n>ann</n><id>1</id></u></m>"), 0);
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "m"), 0);
    ASSERT_EQ(doc.set_text_marked(0, &reference, 0, "m/u/n", "ann"), 0);
    // Equal to the reference and not yet present, so nothing is written.
    EXPECT_EQ(compact(doc), "<m></m>");
    ASSERT_EQ(doc.set_text_marked(0, &reference, 0, "m/u/n", "bob"), 0);
    ASSERT_EQ(doc.set_wtext_marked(0, &reference, 0, "m/u/new", u"x"), 0);
    // Absent from the reference and empty, so nothing is written.
    ASSERT_EQ(doc.set_text_marked(0, &reference, 0, "m/u/empty", ""), 0);  // unreadable, empty
    EXPECT_EQ(compact(doc),
              "<m><u><n __different__=\"yes\"/>bob<new __different__=\"yes\"/>x</u></m>");
    EXPECT_TRUE(doc.is_marked(0, "m/u/n"));
    EXPECT_FALSE(doc.is_marked(0, "m/u/id"));
    EXPECT_TRUE(doc.has_markers(0));
    // Back to the reference value: the marker goes.
    ASSERT_EQ(doc.set_text_marked(0, &reference, 0, "m/u/n", "ann"), 0);
    EXPECT_FALSE(doc.is_marked(0, "m/u/n"));
    // A null reference document is refused.
    EXPECT_EQ(doc.set_text_marked(0, nullptr, 0, "m/u/n", "x"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);

    // An attribute field carries its marker as a sibling; values are read leniently.
    ASSERT_EQ(doc.set_attribute(0, "m/u/key", "k"), 0);
    // An attribute's marker is a sibling attribute named after it with __different__ appended.
    ASSERT_EQ(doc.set_attribute(0, "m/u/key__different__", "TRUE"), 0);
    EXPECT_TRUE(doc.is_marked(0, "m/u/key"));
    // is_marked accepts "TRUE", but remove_markers and has_markers act only on an exact "yes", so
    // this marker stays and is not counted.
    ASSERT_EQ(doc.remove_markers(0), 0);
    EXPECT_TRUE(doc.is_marked(0, "m/u/key"));  // only an exact "yes" is removed ...
    EXPECT_FALSE(doc.has_markers(0));          // ... or counted
    ASSERT_EQ(doc.set_attribute(0, "m/u/key__different__", "yes"), 0);
    // Markers on the document element itself are removed as well.
    ASSERT_EQ(doc.set_attribute(0, "m/__different__", "yes"), 0);
    ASSERT_EQ(doc.remove_markers(0), 0);
    EXPECT_FALSE(doc.has_markers(0));
    // The unchanged field was not written back: n keeps its last value.
    EXPECT_EQ(compact(doc), "<m><u key=\"k\"><n/>bob<new/>x</u></m>");
}

TEST(XmlEdit, Namespaces) {
    xml doc;
    // The document element gets prefix s and its namespace declaration.
    ASSERT_EQ(doc.create(nullptr, "Envelope", "s", "urn:env"), 0);
    xml::cursor_id body;
    // With no URI given, the child's namespace is kNamespaceBase followed by its name. A new
    // cursor is opened on the child.
    ASSERT_EQ(doc.add_namespaced_child(&body, 0, "Envelope", "Body", "s", nullptr), 0);
    EXPECT_NE(body, 0);
    ASSERT_EQ(doc.set_text(body, "Body/code", "0"), 0);
    EXPECT_EQ(compact(doc), std::string("<s:Envelope xmlns:s=\"urn:env\"><s:Body xmlns:s=\"") +
                                xml::kNamespaceBase + "Body\"><s:code/>0</s:Body></s:Envelope>");
    xml::cursor_id again = 5;
    // A second child of the same name is refused, and the out cursor is set to kNoCursor.
    EXPECT_EQ(doc.add_namespaced_child(&again, 0, "Envelope", "Body", "s", nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(again, xml::kNoCursor);
    // A null child name is refused.
    EXPECT_EQ(doc.add_namespaced_child(&again, 0, "Envelope", nullptr, "s", nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);

    ASSERT_EQ(doc.parse(nullptr,
                        "<r><p:user xmlns:p=\"urn:u\" p:a=\"1\"><p:name>n</p:name>"
                        "<p:phone q:k=\"2\"><p:id>9</p:id><q:o>x</q:o></p:phone></p:user></r>"),
              0);
    // The prefix of the named element, here p, is removed from it and from the names and
    // attributes under it, with its declaration. Other prefixes such as q stay.
    ASSERT_EQ(doc.strip_prefix(0, "r/user"), 0);
    EXPECT_EQ(compact(doc),
              "<r><user a=\"1\"><name/>n<phone q:k=\"2\"><id/>9<q:o/>x</phone></user></r>");
    // A missing element cannot be stripped.
    EXPECT_EQ(doc.strip_prefix(0, "r/none"), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
}

}  // namespace

namespace {

// What get_text_ptr reads at "<member>/<child>" for every member first() and next() reach, the
// members' texts joined by "|", a missing text as "~": the oracle of scan_list.
std::string texts_by_paths(xml& doc, const char* list_path, const std::vector<const char*>& names) {
    std::string all;
    xml::cursor_id id;
    // A separate cursor walks the list, so the oracle leaves cursor 0 where it is.
    if (doc.duplicate_cursor(&id, 0) != 0) return err(last_error);
    for (int r = doc.first(id, list_path); r == 0; r = doc.next(id, list_path)) {
        for (const char* name : names) {
            const char* value = nullptr;
            std::string path = std::string(list_path) + "/" + name;
            // The value is read at "<list>/<name>" relative to the member; a failed read or a null
            // value counts as missing.
            all +=
                doc.get_text_ptr(id, path.c_str(), &value) == 0 && value != nullptr ? value : "~";
            all += "|";
        }
    }
    doc.close_cursor(id);
    return all;
}

std::string texts_by_scan(xml& doc, const char* list_path, const std::vector<const char*>& names) {
    std::string all;
    // The callback gets one text per name, in the order of the names.
    int r = doc.scan_list(0, list_path, names.data(), static_cast<uint32_t>(names.size()),
                          [&](const char* const* texts) {
                              for (size_t k = 0; k < names.size(); ++k) {
                                  all += texts[k] != nullptr ? texts[k] : "~";
                                  all += "|";
                              }
                              // Returning false never stops the pass, so every member is visited.
                              return false;
                          });
    // A complete pass must end with 1 and ERR_NO_DATA; any other end is reported with its error
    // code.
    if (r == 0 || last_error != ERR_NO_DATA) return "unexpected stop " + err(last_error);
    return all;
}

}  // namespace

// One pass hands out what a path per member would read, whatever the members hold: missing
// children, children repeated (the first counts), attributes and containers under a wanted name,
// empty texts, other elements between the members, members made by the setters and by a copy.
TEST(XmlEdit, ScanListReadsWhatPathsRead) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr,
                        "<l item=\"attr\"><head>h</head>"
                        "<item><id>1</id><path>/a</path></item>"
                        "<other><id>no</id></other>"
                        "<item path=\"/attr\"><id>2</id><path>/b</path></item>"
                        "<item><path>/c</path><id>3</id><id>3b</id></item>"
                        "<item><id/><path></path></item>"
                        "<item><id><x>1</x></id><path k=\"v\">/e</path></item>"
                        "<item/>"
                        "<item><Id>7</Id><path>/f</path></item></l>"),
              0);
    // Appended members get their children through the setters, in the other order from the parsed
    // ones.
    ASSERT_EQ(doc.append(0, "l/item"), 0);
    ASSERT_EQ(doc.set_text(0, "l/item/path", "/g"), 0);
    ASSERT_EQ(doc.set_text(0, "l/item/id", "8"), 0);
    // An empty member is appended; the copy below fills it.
    ASSERT_EQ(doc.append(0, "l/item"), 0);
    xml::cursor_id source = xml::kNoCursor;
    ASSERT_EQ(doc.duplicate_cursor(&source, 0), 0);
    // The parent's attribute "item" is member 0, as for first(): [5] is the one with a container.
    ASSERT_EQ(doc.copy_from(0, "l/item", &doc, source, "l/item[5]"), 0);
    doc.close_cursor(source);

    // The sets cover reordered names, a single name, names no member has, no names, names of
    // attributes and containers, and two-part names.
    const std::vector<std::vector<const char*>> name_sets = {{"id", "path"},
                                                             {"path", "id"},
                                                             {"id"},
                                                             {"none"},
                                                             {},
                                                             {"x", "id", "path", "k"},
                                                             {"id/x", "path/k", "id", "path"},
                                                             {"id/x", "id/y"},
                                                             {"none/x"}};
    // The walk must also match the paths on a list of one member (head) and on a missing list.
    for (const char* list_path : {"l/item", "l/head", "l/none"}) {
        for (const auto& names : name_sets) {
            SCOPED_TRACE(std::string(list_path) + " " + std::to_string(names.size()));
            EXPECT_EQ(texts_by_scan(doc, list_path, names), texts_by_paths(doc, list_path, names));
        }
    }
    // Members in order: the attribute (~,~), 1 and /a, 2 with ~ for the attribute-only path, 3 and
    // /c (the first id counts), "" and ~ for the empty pair of tags, ~ and /e for the container,
    // the empty item, ~ and /f (Id differs in case), the appended 8 and /g, and the copy of [5].
    EXPECT_EQ(texts_by_scan(doc, "l/item", {"id", "path"}),
              "~|~|1|/a|2|~|3|/c||~|~|/e|~|~|~|/f|8|/g|~|/e|");
    // A child's child: only below the first child of the first part's name.
    EXPECT_EQ(texts_by_scan(doc, "l/item", {"id/x"}), "~|~|~|~|~|1|~|~|~|1|");
}

// A stop leaves the cursor where first() and next() would: on the member, with its index, and
// next() goes on from there; a pass that never stops, and every refusal, leave it alone.
TEST(XmlEdit, ScanListStopsOnAMemberOrLeavesTheCursor) {
    xml doc;
    ASSERT_EQ(doc.parse(nullptr,
                        "<l><g><v><n>a</n></v><v><n>b</n></v></g>"
                        "<g><w/><v><n>c</n></v><x/><v><n>d</n></v><v><n>e</n></v></g></l>"),
              0);
    const char* const names[] = {"n"};
    // Builds a callback that stops at the first member whose first text equals the wanted string.
    auto stop_at = [](const char* wanted) {
        return [wanted](const char* const* texts) {
            return texts[0] != nullptr && strcmp(texts[0], wanted) == 0;
        };
    };
    // Stops on b, so the cursor is left on b at index 1, as first() and next() would leave it.
    ASSERT_EQ(doc.scan_list(0, "l/g/v", names, 1, stop_at("b")), 0);
    EXPECT_EQ(text(doc, 0, "l/g/v/n"), "b");
    EXPECT_EQ(index_of(doc, 0, "l/g/v"), 1u);

    // The list under the second g, reached by a predicate; the stop's place stays for next().
    ASSERT_EQ(doc.scan_list(0, "l/g[1]/v", names, 1, stop_at("d")), 0);
    // The stop also remembers the second g as the parent, at index 1.
    EXPECT_EQ(text(doc, 0, "l/g/v/n"), "d");
    EXPECT_EQ(index_of(doc, 0, "l/g/v"), 1u);
    EXPECT_EQ(index_of(doc, 0, "l/g"), 1u);
    // next() continues from the stop, to e at index 2.
    ASSERT_EQ(doc.next(0, "l/g/v"), 0);
    EXPECT_EQ(text(doc, 0, "l/g/v/n"), "e");
    EXPECT_EQ(index_of(doc, 0, "l/g/v"), 2u);
    // Inserts an empty v before e and leaves the cursor on it.
    ASSERT_EQ(doc.insert_before(0, "l/g/v"), 0);  // edits find the stopped-on member as well
    ASSERT_EQ(doc.scan_list(0, "l/g/v", names, 1, stop_at("c")), 0);
    // c, d, the new empty v, then e, all under the g remembered at index 1.
    EXPECT_EQ(texts_by_paths(doc, "l/g/v", {"n"}), "c|d|~|e|");  // under the remembered g

    // Every way without a stop: the cursor still remembers the member found above.
    const char* const bad_names[][1] = {{""}, {"a/b/c"}, {"/a"}, {"a/"}, {"a[0]"}, {nullptr}};
    // An empty name, three parts, a leading or trailing slash, a predicate and a null name are
    // refused before any member is read.
    for (const auto& bad : bad_names) {
        EXPECT_EQ(doc.scan_list(0, "l/g/v", bad, 1, stop_at("c")), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    }
    // One more name than kMaxScanChildren is refused.
    const char* const many[xml::kMaxScanChildren + 1] = {"a", "b", "c", "d", "e",
                                                         "f", "g", "h", "i"};
    EXPECT_EQ(doc.scan_list(0, "l/g/v", many, xml::kMaxScanChildren + 1, stop_at("c")), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    // A pass without a stop fails with ERR_NO_DATA, as does a missing list under a present parent.
    EXPECT_EQ(doc.scan_list(0, "l/g/v", names, 1, stop_at("zz")), 1);
    EXPECT_EQ(last_error, ERR_NO_DATA);
    EXPECT_EQ(doc.scan_list(0, "l/g/none", names, 1, stop_at("c")), 1);
    EXPECT_EQ(last_error, ERR_NO_DATA);
    // A missing parent fails with ERR_BAD_DATA, as does a path naming the document element itself.
    EXPECT_EQ(doc.scan_list(0, "l/none/v", names, 1, stop_at("c")), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(doc.scan_list(0, "l", names, 1, stop_at("c")), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    // A cursor id that is not open is a bad parameter.
    EXPECT_EQ(doc.scan_list(40, "l/g/v", names, 1, stop_at("c")), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(doc.scan_list(0, xml::kRefusedPath, names, 1, stop_at("c")), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    // After every failure the cursor still holds the member found by the last stop: c at index 0,
    // under g at index 1.
    EXPECT_EQ(text(doc, 0, "l/g/v/n"), "c");
    EXPECT_EQ(index_of(doc, 0, "l/g/v"), 0u);
    EXPECT_EQ(index_of(doc, 0, "l/g"), 1u);
}

// A text made of a document stays its text while the change stamp stands: every kind of change
// moves the stamp, a value overwritten in place and a change that ends in a failure included,
// and reading, walking, searching and writing the text leave it where it is.
TEST(XmlEdit, EveryChangeMovesTheStampAndNoReadDoes) {
    // Each step starts from the same freshly parsed document, so no step's change affects
    // another's stamp.
    auto fresh = [](xml& doc) {
        ASSERT_EQ(doc.parse(nullptr,
                            "<r a=\"1\"><l><v>abc</v><w>x</w></l><l><v>b</v></l>"
                            "<q:n xmlns:q=\"urn:q\"><q:m>1</q:m></q:n></r>"),
                  0);
    };
    xml source;
    ASSERT_EQ(source.parse(nullptr, "<s><t>copied</t></s>"), 0);
    // Each step runs one action and states whether the change stamp must move.
    const struct {
        const char* what;
        bool changes;
        int (*run)(xml& doc, xml& source);  // 0, or non-zero for the step that fails
    } steps[] = {
        {"a value overwritten in place", true,
         [](xml& d, xml&) { return d.set_text(0, "r/l/v", "ab"); }},
        {"the same value again", true, [](xml& d, xml&) { return d.set_text(0, "r/l/v", "abc"); }},
        {"a longer value", true,
         [](xml& d, xml&) { return d.set_text(0, "r/l/w", "a longer value than before"); }},
        {"a number", true, [](xml& d, xml&) { return d.set_int(0, "r/l/v", 7); }},
        {"an attribute", true, [](xml& d, xml&) { return d.set_attribute(0, "r/a", "2"); }},
        {"a new element", true, [](xml& d, xml&) { return d.set_text(0, "r/l/z", "new"); }},
        {"a failed setter on an element with children", false,
         [](xml& d, xml&) { return d.set_text(0, "r/l", "x"); }},
        {"an append", true, [](xml& d, xml&) { return d.append(0, "r/l"); }},
        {"an insert", true, [](xml& d, xml&) { return d.insert_before(0, "r/l[1]"); }},
        {"a removal", true, [](xml& d, xml&) { return d.remove(0, "r/l[1]"); }},
        {"a sort", true, [](xml& d, xml&) { return d.sort(0, "r/l", "v", XML_SORT_DESCENDING); }},
        {"a copy", true, [](xml& d, xml& s) { return d.copy_from(0, "r/l/c", &s, 0, "s/t"); }},
        {"a parse into", true, [](xml& d, xml&) { return d.parse_into(0, "r", "<p>1</p>"); }},
        {"a prefix stripped", true, [](xml& d, xml&) { return d.strip_prefix(0, "r/n"); }},
        {"a clear", true,
         [](xml& d, xml&) {
             // clear returns nothing, so the step reports success itself.
             d.clear();
             return 0;
         }},
        {"reads, walks, searches and texts", false,
         [](xml& d, xml&) {
             char value[16];
             uint32_t n = 0;
             xml::cursor_id c = xml::kNoCursor;
             char* text = nullptr;
             size_t length = 0;
             // The reads are combined with bitwise OR, so any one failing marks the step as
             // failed.
             const int failed = d.get_text(0, "r/l/v", value, sizeof value) |
                                d.count(0, "r/l", &n) | d.first(0, "r/l") | d.next(0, "r/l") |
                                d.go_to(0, "r/l", 0) | d.find(0, "r/l", "v", "b") |
                                d.open_cursor(&c, 0, "r/l[1]") | d.to_string(0, nullptr, &text, 1);
             free(text);
             const uint32_t element = d.element_text(c, 2, &text, &length);
             free(text);
             d.close_cursor(c);
             return failed != 0 || element != 0 ? 1 : 0;
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        xml doc;
        fresh(doc);
        // The stamp is taken after parsing, so only the step's own action can move it.
        const uint64_t before = doc.change_stamp();
        // Only the step whose description says "failed" is expected to fail.
        const bool fails = strstr(step.what, "failed") != nullptr;
        EXPECT_EQ(step.run(doc, source) != 0, fails);
        // The failed setter leaves the stamp alone. The "same value again" step moves it even
        // though the text does not change.
        EXPECT_EQ(doc.change_stamp() != before, step.changes);
    }
}
