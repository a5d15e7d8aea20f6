// Reading and changing documents: typed getters and setters, list operations, deep copy, the
// changed-field markers of modify requests and the namespace helpers.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/xml.h"

namespace {

// The text that every marker attribute's name carries. set_text_marked joins it below the marked
// element as an attribute, and is_marker looks for it anywhere within a name.
const char kMarker[] = "__different__";

// The parent part and the last component of a plain path; a trailing '/' is ignored. False when
// the path has no '/' or its last component is empty.
struct LastComponent {
    // The length of the part before the last '/', so "/a/b" gives 2, which is "/a".
    size_t parent_length;
    // Points into the caller's path rather than a copy, so it is only valid while that path is.
    const char* name;
    size_t name_length;
};
// Example: "/a/b/" is cut to "/a/b" and its last '/' is at offset 2, so parent_length is 2 and
// name is "b" with name_length 1. "/" keeps its only '/' because the trailing cut needs a length
// over 1, which leaves an empty name and returns false. "abc" has no '/' and also returns false.
bool split_last(const char* path, LastComponent* out) {
    size_t length = strlen(path);
    if (length > 1 && path[length - 1] == '/') --length;
    const char* slash = nullptr;
    // Scans backward from the cut end, so the '/' it finds is the last one before it.
    for (size_t i = length; i > 0; --i) {
        if (path[i - 1] == '/') {
            slash = path + i - 1;
            break;
        }
    }
    if (slash == nullptr) return false;
    out->parent_length = static_cast<size_t>(slash - path);
    out->name = slash + 1;
    out->name_length = static_cast<size_t>(path + length - out->name);
    return out->name_length != 0;
}

// path, '/' and tail into buffer (of size bytes); false when it does not fit. A trailing '/' of
// path is dropped first.
bool join_path(char* buffer, size_t size, const char* path, const char* separator,
               const char* tail) {
    size_t a = strlen(path);
    if (a > 1 && path[a - 1] == '/') --a;
    size_t b = strlen(separator), c = strlen(tail);
    // The +1 is for the terminating NUL, which the third memcpy copies along with tail. Example:
    // "/a/", "/" and "x" give a = 2, b = 1 and c = 1, need 5 bytes and write "/a/x".
    if (a + b + c + 1 > size) return false;
    memcpy(buffer, path, a);
    memcpy(buffer + a, separator, b);
    memcpy(buffer + a + b, tail, c + 1);
    return true;
}

// atoi without its undefined overflow: leading white space, an optional sign, digits; the value
// saturates at the ends of the int32 range.
int32_t read_int(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    // Only one sign is taken, so "--5" stops at the second '-' and reads as 0.
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    int64_t value = 0;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + (*s++ - '0');
        // The magnitude is capped at 2^31 after each digit, so the int64 cannot overflow however
        // many digits follow. After the sign is applied, -2^31 stays as INT32_MIN and +2^31
        // becomes INT32_MAX. Example: "-99999999999" gives INT32_MIN, "3000000000" gives
        // INT32_MAX, "12abc" gives 12 and "abc" gives 0.
        if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// ASCII only. Every byte outside 'A' to 'Z', including the bytes of multibyte UTF-8 characters,
// compares as it is.
int ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

int compare_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int x = ascii_lower(static_cast<unsigned char>(*a));
        int y = ascii_lower(static_cast<unsigned char>(*b));
        // Stops at the first difference or at the shared NUL. The sign orders the strings as
        // strcmp does, ignoring ASCII case, so "Yes" and "yES" compare equal.
        if (x != y || x == 0) return x - y;
    }
}

// Accepts "y", "yes" and "true" in any ASCII case. Everything else, including "1" and the empty
// string, reads as false.
bool reads_true(const char* text) {
    return compare_nocase(text, "y") == 0 || compare_nocase(text, "yes") == 0 ||
           compare_nocase(text, "true") == 0;
}

// The name only needs to contain kMarker, but the value must be exactly "yes", case included.
// is_marked accepts any value that reads_true accepts.
bool is_marker(const xml::node* n) {
    return (n->flags & XML_ATTRIBUTE) && strstr(n->name, kMarker) != nullptr &&
           n->value != nullptr && strcmp(n->value, "yes") == 0;
}

}  // namespace

// --- Shared helpers ---------------------------------------------------------------------------

int xml::find_node(cursor_id id, const char* path, node** out) {
    *out = nullptr;
    // A path that names no position or value is resolved where it stands: finding changes
    // nothing in the document, so it needs no copy. A path that resolves has no more components
    // than allowed; one that does not is checked in full below, for the error it earns.
    if (id < kCursorCount && path != nullptr && path != kRefusedPath) {
        // strnlen is bounded at kMaxPathLength + 1, so an overlong path is recognised without
        // scanning all of it.
        const size_t length = strnlen(path, kMaxPathLength + 1);
        if (length <= kMaxPathLength && memchr(path, '[', length) == nullptr) {
            *out = resolve(cursors_[id], path, length, nullptr);
            // A miss on the fast path is not reported. The same path is checked again through
            // prepare, so any error comes from the full check.
            if (*out != nullptr) return 0;
        }
    }
    // prepare may return a pointer into this buffer, so the buffer must outlive the resolve below.
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    // No error code is set here when prepare fails; only 1 is returned.
    if (plain == nullptr) return 1;
    *out = resolve(cursors_[id], plain);
    if (*out == nullptr) return fail(ERR_BAD_DATA);
    return 0;
}

int xml::store_value(node* n, const char* value, bool in_place) {
    // Example: an old "yes" takes 4 bytes, so "no" (3 bytes) is written over it in place. An old
    // "no" cannot hold "yes", so "yes" goes through a new copy.
    ++changes_;  // also for a failure: the caller may have changed the node's flags already
    size_t length = strlen(value);
    if (in_place && n->value != nullptr) {
        // Small values are overwritten where they stand: blocks under 8 bytes could not be
        // reused once released.
        size_t old = strlen(n->value) + 1;
        if (old < 8 && length + 1 <= old) {
            memmove(n->value, value, length + 1);
            return 0;
        }
    }
    char* copy = copy_value(value, length);  // before the release: value may be the old one
    // If the copy fails, the node keeps its old value untouched.
    if (copy == nullptr) return 1;
    // The size handed to release is the stored string's length plus its NUL.
    if (n->value != nullptr) arena_.release(n->value, static_cast<uint32_t>(strlen(n->value) + 1));
    n->value = copy;
    return 0;
}

void xml::append_child(node* parent, node* n) {
    // restructured() runs before the node is linked, for each child added through this helper.
    restructured();
    if (parent->child == nullptr) {
        parent->child = n;
        return;
    }
    // Walks to the last sibling, so appending takes time linear in the number of children and
    // keeps document order.
    node* tail = parent->child;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = n;
}

void xml::remove_node(node* parent, node* n, uint32_t index) {
    // The order matters. repair_after_removal sees n while it is still linked at index, then n is
    // unlinked from parent, and only then is its subtree freed, so nothing reads n after
    // free_subtree.
    repair_after_removal(parent, n, index);
    unlink_child(parent, n);
    free_subtree(n);
}

// --- Getters ----------------------------------------------------------------------------------

int xml::get_text(cursor_id id, const char* path, char* buffer, size_t size) {
    // The buffer is emptied before any check, so a caller with a usable buffer sees an empty
    // string on every failure.
    if (buffer != nullptr && size >= 1) buffer[0] = 0;
    if (id >= kCursorCount || buffer == nullptr || size < 1) return fail(ERR_BAD_PARAMETER);
    node* n;
    if (find_node(id, path, &n) != 0) return 1;
    // Attributes are refused, as are elements that have children but lack the text flag. A
    // childless element without the flag passes and goes to copy_cut with whatever value it holds.
    if ((n->flags & XML_ATTRIBUTE) || (!(n->flags & XML_TEXT) && n->child != nullptr))
        return fail(ERR_BAD_DATA);
    // copy_cut writes at most size bytes, so a longer value comes back shortened.
    copy_cut(buffer, size, n->value);
    return 0;
}

int xml::get_wtext(cursor_id id, const char* path, char16_t* buffer, size_t size) {
    if (buffer != nullptr && size >= 1) buffer[0] = 0;
    if (id >= kCursorCount || buffer == nullptr || size < 1) return fail(ERR_BAD_PARAMETER);
    node* n;
    if (find_node(id, path, &n) != 0) return 1;
    // Stricter than get_text: the node must carry XML_TEXT, so a childless plain element fails
    // here even though get_text accepts it.
    if (!(n->flags & XML_TEXT) || (n->flags & XML_ATTRIBUTE)) return fail(ERR_BAD_DATA);
    // A node without a value leaves the buffer emptied above and still succeeds.
    if (n->value != nullptr) utf8_to_utf16(n->value, strlen(n->value), buffer, size);
    return 0;
}

int xml::get_text_copy(cursor_id id, const char* path, char** out) {
    if (out != nullptr) *out = nullptr;
    if (id >= kCursorCount || out == nullptr) return fail(ERR_BAD_PARAMETER);
    node* n;
    if (find_node(id, path, &n) != 0) return 1;
    if ((n->flags & XML_ATTRIBUTE) || (!(n->flags & XML_TEXT) && n->child != nullptr))
        return fail(ERR_BAD_DATA);
    // A node without a value succeeds with *out still null, so callers must treat null as empty
    // text.
    if (n->value == nullptr) return 0;
    size_t length = strlen(n->value);
    *out = static_cast<char*>(malloc(length + 1));
    if (*out == nullptr) return fail(ERR_MEMORY);
    memcpy(*out, n->value, length + 1);
    return 0;
}

int xml::get_text_ptr(cursor_id id, const char* path, const char** out) {
    if (out != nullptr) *out = nullptr;
    if (id >= kCursorCount || out == nullptr) return fail(ERR_BAD_PARAMETER);
    node* n;
    if (find_node(id, path, &n) != 0) return 1;
    if (!(n->flags & XML_TEXT) || (n->flags & XML_ATTRIBUTE)) return fail(ERR_BAD_DATA);
    *out = n->value;
    return 0;
}

int xml::get_int(cursor_id id, const char* path, int32_t* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = 0;
    // Text longer than the buffer is cut by get_text before read_int parses it.
    char text[128];
    if (get_text(id, path, text, sizeof(text)) != 0) return 1;
    *out = read_int(text);
    return 0;
}

int xml::get_bool(cursor_id id, const char* path, bool* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = false;
    // 16 bytes hold the longest accepted word, "true". A longer text is cut first and then
    // compared.
    char text[16];
    if (get_text(id, path, text, sizeof(text)) != 0) return 1;
    *out = reads_true(text);
    return 0;
}

int xml::get_time(cursor_id id, const char* path, FILETIME* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = 0;
    char text[32];
    if (get_text(id, path, text, sizeof(text)) != 0) return 1;
    // Returns 1 with *out still 0, and without calling fail.
    if (text[0] == 0) return 1;  // not set: no error code of its own
    time_parse(text, out);
    return 0;
}

int xml::get_attribute(cursor_id id, const char* path, char* buffer, size_t size) {
    if (buffer != nullptr && size >= 1) buffer[0] = 0;
    if (id >= kCursorCount || buffer == nullptr || size < 1) return fail(ERR_BAD_PARAMETER);
    node* n;
    if (find_node(id, path, &n) != 0) return 1;
    // Only attribute nodes are read. Text nodes and elements fail with ERR_BAD_DATA.
    if (!(n->flags & XML_ATTRIBUTE)) return fail(ERR_BAD_DATA);
    copy_cut(buffer, size, n->value);
    return 0;
}

int xml::get_bool_attribute(cursor_id id, const char* path, bool* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = false;
    char text[16];
    if (get_attribute(id, path, text, sizeof(text)) != 0) return 1;
    *out = reads_true(text);
    return 0;
}

// --- Setters ----------------------------------------------------------------------------------

int xml::set_text(cursor_id id, const char* path, const char* value) {
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    // set_attribute calls the same lookup with true here, and that argument is the only difference
    // between the two lookups.
    node* n = resolve_or_create(cursors_[id], plain, false);
    if (n == nullptr || (n->flags & XML_ATTRIBUTE)) return fail(ERR_BAD_DATA);
    // A text element writes no element children: refuse rather than lose them.
    for (const node* c = n->child; c != nullptr; c = c->next)
        if (!(c->flags & XML_ATTRIBUTE)) return fail(ERR_BAD_DATA);
    // All other flag bits are replaced, so an element found or created here becomes a text node.
    // This happens before store_value, which is why store_value counts a change even when it
    // fails.
    n->flags = XML_TEXT;
    // A null value is stored as "", and in_place lets a short new value be written into the old
    // block when it fits.
    return store_value(n, value == nullptr ? "" : value, true);
}

int xml::set_wtext(cursor_id id, const char* path, const char16_t* value) {
    // The heap rather than the scratch ring: a long text would not fit there.
    size_t length = wstring_length(value);
    // Each UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair of two units
    // becomes four, plus one byte for the NUL. Example: 4 units need at most 13 bytes.
    size_t size = length * 3 + 1;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) return fail(ERR_MEMORY);
    text[0] = 0;
    // With a null value the text stays "" from text[0], so set_text stores an empty string.
    if (value != nullptr) utf16_to_utf8(value, length, text, size);
    int result = set_text(id, path, text);
    free(text);
    return result;
}

int xml::set_int(cursor_id id, const char* path, int32_t value) {
    char text[16];
    // 16 bytes fit the longest int32, "-2147483648", which is 11 characters plus the NUL.
    snprintf(text, sizeof(text), "%d", value);
    return set_text(id, path, text);
}

int xml::set_uint(cursor_id id, const char* path, uint32_t value) {
    char text[16];
    // The largest uint32, "4294967295", is 10 characters, well within 16 bytes.
    snprintf(text, sizeof(text), "%u", value);
    return set_text(id, path, text);
}

int xml::add_int(cursor_id id, const char* path, int32_t delta) {
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    // The path is prepared once, and both the read and the write then use plain.
    if (plain == nullptr) return 1;
    int32_t value = 0;
    {
        // KeepLastError spans only the read, so a failed read leaves no error behind. A text that
        // is not a number also gives 0, through read_int.
        KeepLastError keep;  // a missing or unreadable number counts as 0
        if (get_int(id, plain, &value) != 0) value = 0;
    }
    // Wraps like the 32-bit sum it stands for, without the signed overflow.
    return set_int(
        id, plain,
        static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta)));
}

// Writes "yes" or "no", which reads_true reads back as true and false.
int xml::set_bool(cursor_id id, const char* path, bool value) {
    return set_text(id, path, value ? "yes" : "no");
}

int xml::set_time(cursor_id id, const char* path, const FILETIME* value) {
    if (value == nullptr) return fail(ERR_BAD_PARAMETER);
    char text[32];
    // The 32-byte buffer has the same size as the one get_time reads into, so formatted text is
    // read back whole.
    time_format(*value, text, sizeof(text), nullptr);
    return set_text(id, path, text);
}

int xml::set_attribute(cursor_id id, const char* path, const char* value) {
    // Unlike set_text, a null value is refused rather than stored as "".
    if (value == nullptr) return fail(ERR_BAD_PARAMETER);
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    node* n = resolve_or_create(cursors_[id], plain, true);
    // A text node is never turned into an attribute.
    if (n == nullptr || (n->flags & XML_TEXT)) return fail(ERR_BAD_DATA);
    // An attribute has no children: an element that has some is not turned into one.
    if (!(n->flags & XML_ATTRIBUTE) && n->child != nullptr) return fail(ERR_BAD_DATA);
    // Parsed element names may hold what an attribute name cannot.
    if (!(n->flags & XML_ATTRIBUTE) && !writable_name(n->name, strlen(n->name)))
        return fail(ERR_BAD_DATA);
    // All flag bits are replaced and the prefix is dropped, so a converted element becomes a plain
    // attribute with no namespace prefix.
    n->flags = XML_ATTRIBUTE;
    n->prefix = nullptr;
    // in_place is false here, so an attribute value always gets a new copy.
    return store_value(n, value, false);
}

int xml::set_bool_attribute(cursor_id id, const char* path, bool value) {
    return set_attribute(id, path, value ? "yes" : "no");
}

// --- Lists ------------------------------------------------------------------------------------

int xml::list_spot(cursor_id id, const char* path, char* buffer, Chain* chain, ListSpot* out) {
    *out = ListSpot();
    // plain may point into buffer, and the ListSpot keeps plain and name pointing into it, so the
    // caller's buffer must stay alive as long as out is used.
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    LastComponent last;
    if (!split_last(plain, &last)) return fail(ERR_BAD_DATA);
    // Only parent_length characters are resolved, which reaches the parent alone. The last
    // component need not exist, so counting and appending also work on an empty list. chain may be
    // null.
    node* parent = resolve(cursors_[id], plain, last.parent_length, chain);
    if (parent == nullptr) return fail(ERR_BAD_DATA);
    *out = {plain, parent, last.name, last.name_length};
    return 0;
}

int xml::count(cursor_id id, const char* path, uint32_t* out) {
    if (out != nullptr) *out = 0;
    if (id >= kCursorCount || out == nullptr) return fail(ERR_BAD_PARAMETER);
    char buffer[kPathBuffer];
    ListSpot at;
    // Example: for "/a/item" where /a has the children item, x and item, the total is 2. Every
    // child whose name matches is counted.
    if (list_spot(id, path, buffer, nullptr, &at) != 0) return 1;
    uint32_t total = 0;
    for (const node* c = at.parent->child; c != nullptr; c = c->next)
        total += name_is(c->name, at.name, at.name_length);
    *out = total;
    return 0;
}

int xml::find_in(cursor_id id, const char* path, const char* child1, const char* value1,
                 const char* child2, const char* value2) {
    char buffer[kPathBuffer];
    ListSpot at;
    if (list_spot(id, path, buffer, nullptr, &at) != 0) return 1;
    const char* plain = at.plain;
    cursor& c = cursors_[id];
    char probe1[2 * kPathBuffer], probe2[2 * kPathBuffer];
    // With no child1, probe1 is the list path itself, so each member's own value is compared.
    bool own1 = child1 == nullptr || *child1 == 0;
    if (!join_path(probe1, sizeof(probe1), plain, own1 ? "" : "/", own1 ? "" : child1))
        return fail(ERR_BAD_PARAMETER);
    if (child2 != nullptr && !join_path(probe2, sizeof(probe2), plain, "/", child2))
        return fail(ERR_BAD_PARAMETER);
    // matches needs a non-null value; find and find2 check this before calling.
    auto matches = [&](const char* probe, const char* value) {
        const node* n = resolve(c, probe);
        return n != nullptr && n->value != nullptr && strcmp(n->value, value) == 0;
    };
    // first_in and next_in move cursor c from member to member, and each probe is resolved after
    // such a move, so it reads the member the cursor now stands on. A match leaves the cursor on
    // that member. An empty list or no match gives ERR_NO_DATA.
    if (first_in(c, plain, strlen(plain)) != 0) return fail(ERR_NO_DATA);
    for (;;) {
        if (matches(probe1, value1) && (child2 == nullptr || matches(probe2, value2))) return 0;
        if (next_in(c, plain, strlen(plain)) != 0) return fail(ERR_NO_DATA);
    }
}

int xml::find(cursor_id id, const char* path, const char* child, const char* value) {
    if (value == nullptr || *value == 0) return fail(ERR_BAD_PARAMETER);
    return find_in(id, path, child, value, nullptr, nullptr);
}

int xml::find2(cursor_id id, const char* path, const char* child1, const char* value1,
               const char* child2, const char* value2) {
    // find2 needs both children named and both values non-empty. With a null child1, find_in would
    // instead compare the members themselves.
    if (child1 == nullptr || child2 == nullptr || value1 == nullptr || *value1 == 0 ||
        value2 == nullptr || *value2 == 0)
        return fail(ERR_BAD_PARAMETER);
    return find_in(id, path, child1, value1, child2, value2);
}

int xml::prepare_list_walk(cursor_id id, const char* path, const char* const* children,
                           uint32_t count, ListWalk* out) {
    // The chain is needed only while the walk is filled and is dropped on return. scan_list keeps
    // its chain so it can remember the member where the walk stopped.
    Chain chain;
    return prepare_list(id, path, children, count, out, &chain);
}

int xml::prepare_list(cursor_id id, const char* path, const char* const* children, uint32_t count,
                      ListWalk* out, Chain* chain) {
    if (out == nullptr || count > kMaxScanChildren || (count != 0 && children == nullptr))
        return fail(ERR_BAD_PARAMETER);
    // Cleared first, so run refuses a walk left behind by a failed call.
    out->parent_ = nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        // A name, or two joined by one '/': neither part empty, no predicate.
        const char* name = children[k];
        const char* slash = name != nullptr ? strchr(name, '/') : nullptr;
        // Examples: "id" and "owner/name" pass, while "", "/id", "owner/", "a/b/c" and "id[1]"
        // fail.
        if (name == nullptr || *name == 0 || strpbrk(name, "[]") != nullptr ||
            (slash != nullptr && (slash == name || slash[1] == 0 || strchr(slash + 1, '/'))))
            return fail(ERR_BAD_PARAMETER);
    }
    char buffer[kPathBuffer];
    ListSpot at;
    if (list_spot(id, path, buffer, chain, &at) != 0) return 1;
    // Members one level below this chain could not be kept in a cursor's memory, so scan_list
    // could not remember one of them.
    if (chain->length >= kMemoryDepth) return fail(ERR_BAD_DATA);
    static_assert(sizeof out->name_ >= kPathBuffer);
    // The name is copied into the walk because buffer belongs to this frame and is gone when run
    // is called.
    memcpy(out->name_, at.name, at.name_length);
    out->name_[at.name_length] = 0;
    out->name_length_ = at.name_length;
    for (uint32_t k = 0; k < count; ++k) out->children_[k] = children[k];
    out->count_ = count;
    // parent_ is set last, so a walk that is not fully filled keeps a null parent_ and run refuses
    // it.
    out->parent_ = at.parent;
    return 0;
}

bool xml::ListWalk::run(ListVisitor visit, void* context, node** stopped, uint32_t* index) const {
    if (parent_ == nullptr || visit == nullptr) return false;
    // Each wanted name's first part, matched against the members' children, and the part after
    // its '/' (null for a plain name), looked for among the children of the child so found.
    size_t head[kMaxScanChildren];
    const char* tail[kMaxScanChildren];
    size_t tail_length[kMaxScanChildren];
    // Example: {"id", "owner/name"} gives head lengths 2 and 5, tail null and "name", and
    // tail_length 0 and 4.
    for (uint32_t k = 0; k < count_; ++k) {
        const char* slash = strchr(children_[k], '/');
        head[k] =
            slash != nullptr ? static_cast<size_t>(slash - children_[k]) : strlen(children_[k]);
        tail[k] = slash != nullptr ? slash + 1 : nullptr;
        tail_length[k] = slash != nullptr ? strlen(slash + 1) : 0;
    }
    // The wanted names a node's name begins (one bit each). The names of a document are
    // interned, so a list's members repeat a few pointers: each pointer is compared by its text
    // once per pass.
    struct Seen {
        const char* name;
        uint32_t wanted;
    };
    // At most 32 name pointers are cached. A name met after that is matched by text again at each
    // meeting, which costs time but gives the same bits.
    constexpr uint32_t kSeenSize = 32;
    Seen seen[kSeenSize];
    uint32_t seen_count = 0;
    auto which = [&](const char* name) {
        for (uint32_t i = 0; i < seen_count; ++i)
            if (seen[i].name == name) return seen[i].wanted;
        uint32_t wanted = 0;
        for (uint32_t k = 0; k < count_; ++k)
            if (name_is(name, children_[k], head[k])) wanted |= 1u << k;
        if (seen_count < kSeenSize) seen[seen_count++] = {name, wanted};
        return wanted;
    };
    auto is_text = [](const node* n) {
        return n != nullptr && (n->flags & XML_TEXT) && !(n->flags & XML_ATTRIBUTE);
    };
    const char* member_name = nullptr;  // the interned name of the members, once met
    // at counts only members, so the reported index is a position among members, not among all
    // children.
    uint32_t at = 0;
    const char* texts[kMaxScanChildren];
    for (node* m = parent_->child; m != nullptr; m = m->next) {
        // Once the members' name pointer is known, siblings with the same pointer skip name_is.
        // Children with other names are compared by text, and those that do not match are neither
        // visited nor counted.
        if (m->name != member_name) {
            if (!name_is(m->name, name_, name_length_)) continue;
            member_name = m->name;
        }
        // missing lets the scan of a member's children stop as soon as every wanted name has its
        // first child.
        uint32_t missing = count_;
        bool found[kMaxScanChildren] = {};
        // texts is reset for each member, so a wanted name that the member lacks is passed to the
        // visitor as null.
        for (uint32_t k = 0; k < count_; ++k) texts[k] = nullptr;
        for (const node* s = m->child; s != nullptr && missing != 0; s = s->next) {
            // The first child of a name is the one a path reaches; later ones are not looked at.
            for (uint32_t wanted = which(s->name); wanted != 0; wanted &= wanted - 1) {
                // Example: wanted 0b101 first handles k = 0, then wanted &= wanted - 1 leaves
                // 0b100 and k = 2 is handled.
                const uint32_t k = static_cast<uint32_t>(std::countr_zero(wanted));
                if (found[k]) continue;
                found[k] = true;
                --missing;
                const node* t = s;
                // For "owner/name", the first child named "owner" is taken, then its first child
                // named "name". If there is none, texts stays null even though found is set.
                if (tail[k] != nullptr) {
                    t = s->child;
                    while (t != nullptr && !name_is(t->name, tail[k], tail_length[k])) t = t->next;
                }
                // Only text elements give a value. Attributes and element nodes leave null.
                if (is_text(t)) texts[k] = t->value;
            }
        }
        // A visitor that returns true stops the walk, and the member and its index among members
        // are reported.
        if (visit(texts, context)) {
            if (stopped != nullptr) *stopped = m;
            if (index != nullptr) *index = at;
            return true;
        }
        ++at;
    }
    return false;
}

int xml::scan_list(cursor_id id, const char* path, const char* const* children, uint32_t count,
                   ListVisitor visit, void* context) {
    if (visit == nullptr) return fail(ERR_BAD_PARAMETER);
    ListWalk walk;
    Chain chain;
    if (prepare_list(id, path, children, count, &walk, &chain) != 0) return 1;
    node* member = nullptr;
    uint32_t index = 0;
    // ERR_NO_DATA also covers a list with no members, since the visitor is then never called.
    if (!walk.run(visit, context, &member, &index)) return fail(ERR_NO_DATA);
    // The cursor is moved onto the member where the walk stopped, at its index among members,
    // through the chain kept from prepare_list.
    remember(cursors_[id], chain, member, index);
    return 0;
}

int xml::go_to(cursor_id id, const char* path, uint32_t n) {
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    cursor& c = cursors_[id];
    size_t length = strlen(plain);
    // n is zero-based: 0 stops at the first member, and 2 takes two next_in steps after first_in.
    // A missing member returns 1 with no code set here.
    if (first_in(c, plain, length) != 0) return 1;
    for (uint32_t k = 0; k < n; ++k)
        if (next_in(c, plain, length) != 0) return 1;
    return 0;
}

int xml::index_of(cursor_id id, const char* path, uint32_t* out) {
    if (out != nullptr) *out = 0;
    if (id >= kCursorCount || out == nullptr) return fail(ERR_BAD_PARAMETER);
    node* n;
    if (find_node(id, path, &n) != 0) return 1;
    const cursor& c = cursors_[id];
    // Only positions held in the cursor's memory have an index. An element that resolves but is
    // not remembered fails with ERR_BAD_DATA.
    for (uint32_t level = 0; level < c.depth; ++level) {
        if (c.memory[level].element == n) {
            *out = c.memory[level].index;
            return 0;
        }
    }
    return fail(ERR_BAD_DATA);
}

int xml::append(cursor_id id, const char* path) {
    char buffer[kPathBuffer];
    Chain chain;
    ListSpot at;
    if (list_spot(id, path, buffer, &chain, &at) != 0) return 1;
    node* parent = at.parent;
    if ((parent->flags & XML_ATTRIBUTE) || chain.length >= kMemoryDepth) return fail(ERR_BAD_DATA);
    cursor& c = cursors_[id];
    node* after = nullptr;
    for (node* s = parent->child; s != nullptr; s = s->next) {
        // The first non-attribute child with the list's name starts the run. Each later sibling
        // that same_name matches to the current after moves after along, so after ends on the last
        // such sibling. Example: item, x, item leaves after on the second item.
        if (after == nullptr
                ? (!(s->flags & XML_ATTRIBUTE) && name_is(s->name, at.name, at.name_length))
                : same_name(s->name, after->name))
            after = s;
    }
    node* added;
    if (after != nullptr) {
        // Copies only after's flags, name and prefix. The new member has no value and no children.
        added = new_node(after->flags, after->name, after->prefix);
        if (added == nullptr) return 1;
        added->next = after->next;
        after->next = added;
    } else {
        // The name from the path is checked and interned only when the list has no member yet.
        if (!writable_name(at.name, at.name_length)) return fail(ERR_BAD_DATA);
        const char* name = arena_.intern(at.name, static_cast<uint32_t>(at.name_length));
        if (name == nullptr) return fail(ERR_MEMORY);
        // The first member takes the parent's flags and prefix.
        added = new_node(parent->flags, name, parent->prefix);
        if (added == nullptr) return 1;
        append_child(parent, added);
    }
    // The cursor is moved onto the new member at its position among its siblings.
    remember(c, chain, added, sibling_index(parent, added));
    return 0;
}

int xml::insert_before(cursor_id id, const char* path) {
    char buffer[kPathBuffer];
    Chain chain;
    ListSpot at;
    if (list_spot(id, path, buffer, &chain, &at) != 0) return 1;
    node* parent = at.parent;
    if ((parent->flags & XML_ATTRIBUTE) || chain.length >= kMemoryDepth) return fail(ERR_BAD_DATA);
    const char* plain = at.plain;
    cursor& c = cursors_[id];
    Chain full;
    // The whole path is resolved this time, to find the element the new member goes in front of.
    node* e = resolve(c, plain, strlen(plain), &full);
    if (e != nullptr) {
        node* added = new_node(e->flags, e->name, e->prefix);
        if (added == nullptr) return 1;
        added->next = e;
        // The new node is linked directly in front of e, either as the parent's first child or
        // after e's predecessor.
        if (parent->child == e) {
            parent->child = added;
        } else {
            node* before = parent->child;
            while (before->next != e) before = before->next;
            before->next = added;
        }
        // The new node takes e's index, and e moves one place on.
        uint32_t index = full.entry[full.length - 1].index;
        // Every remembered sibling from e on now stands one place further.
        for (cursor& other : cursors_) {
            if (other.root == nullptr) continue;
            for (uint32_t level = 1; level < other.depth; ++level) {
                chain_entry& entry = other.memory[level];
                if (other.memory[level - 1].element == parent &&
                    same_name(entry.element->name, e->name) && entry.index >= index)
                    ++entry.index;
            }
        }
        // This cursor's memory is replaced by the full chain, with its last entry on the new node,
        // so the cursor stands on it. Any deeper levels are dropped through depth.
        for (uint32_t i = 0; i < full.length; ++i) c.memory[i] = full.entry[i];
        c.memory[full.length - 1] = {added, index};
        c.depth = static_cast<uint8_t>(full.length);
        return 0;
    }
    // When the position does not exist, the member is appended at the end and remembered at index
    // 0.
    if (!writable_name(at.name, at.name_length)) return fail(ERR_BAD_DATA);
    const char* name = arena_.intern(at.name, static_cast<uint32_t>(at.name_length));
    if (name == nullptr) return fail(ERR_MEMORY);
    node* added = new_node(parent->flags, name, parent->prefix);
    if (added == nullptr) return 1;
    append_child(parent, added);
    remember(c, chain, added, 0);
    return 0;
}

int xml::remove(cursor_id id, const char* path) {
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    cursor& c = cursors_[id];
    Chain chain;
    node* e = resolve(c, plain, strlen(plain), &chain);
    // An element that does not exist counts as removed, and 0 is returned.
    if (e == nullptr) return 0;
    // The root has no parent to unlink it from.
    if (e == c.root) return fail(ERR_BAD_DATA);
    // The chain's last two entries are the parent and e itself with its index.
    remove_node(chain.entry[chain.length - 2].element, e, chain.entry[chain.length - 1].index);
    return 0;
}

int xml::remove_and_next(cursor_id id, const char* path) {
    // The path is checked here rather than through prepare. A predicate is refused with
    // ERR_BAD_DATA.
    if (id >= kCursorCount || path == nullptr || path == kRefusedPath)
        return fail(ERR_BAD_PARAMETER);
    size_t length = strnlen(path, kMaxPathLength + 1);
    if (length > kMaxPathLength || component_count(path) > kMaxPathComponents)
        return fail(ERR_BAD_PARAMETER);
    if (memchr(path, '[', length) != nullptr) return fail(ERR_BAD_DATA);
    cursor& c = cursors_[id];
    Chain chain;
    node* e = resolve(c, path, length, &chain);
    if (e == nullptr) return fail(ERR_BAD_DATA);
    uint32_t level = chain.length - 1;
    // The cursor must already remember e at this level. Level 0 would be the root, which cannot be
    // removed.
    if (level == 0 || level >= c.depth || c.memory[level].element != e) return fail(ERR_BAD_DATA);
    bool has_next = false;
    // The next same-named sibling is looked for before removal because remove_node frees e.
    for (const node* s = e->next; s != nullptr && !has_next; s = s->next)
        has_next = same_name(s->name, e->name);
    // The repair moves this cursor's entry onto the next sibling, at the removed one's index.
    remove_node(chain.entry[level - 1].element, e, c.memory[level].index);
    // The removal has happened either way. ERR_BAD_DATA here only reports that no member followed.
    return has_next ? 0 : fail(ERR_BAD_DATA);
}

int xml::sort(cursor_id id, const char* path, const char* key_path, uint32_t flags) {
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    // Not list_spot: a list that is not there is sorted already, and that is no failure.
    LastComponent last;
    if (!split_last(plain, &last)) return 0;
    node* parent = resolve(cursors_[id], plain, last.parent_length, nullptr);
    if (parent == nullptr) return 0;
    uint32_t total = 0;
    for (const node* c = parent->child; c != nullptr; c = c->next)
        total += name_is(c->name, last.name, last.name_length);
    // With fewer than two members nothing moves and reindexing is skipped.
    if (total < 2) return 0;

    struct Item {
        const char* key;
        node* element;
    };
    Item* items = static_cast<Item*>(malloc(sizeof(Item) * total));
    // A failed allocation ends the program rather than returning an error.
    if (items == nullptr) fatal_error("xml", "Not enough memory");
    node* others = nullptr;
    node* others_tail = nullptr;
    node* anchor = nullptr;  // the last other child before the last list member
    uint32_t n = 0;
    for (node* c = parent->child; c != nullptr;) {
        node* following = c->next;
        // next is cleared as each child is taken, so both rebuilt chains end where they should.
        c->next = nullptr;
        if (name_is(c->name, last.name, last.name_length)) {
            const node* k = c;
            // Each key step takes the first child of that name, and empty components from leading
            // or doubled '/' are skipped. If any step finds nothing, the key is null. Example:
            // "owner/id" reads the value of the member's first owner's first id.
            if (key_path != nullptr && *key_path != 0) {
                for (const char* p = key_path; k != nullptr && *p != 0;) {
                    if (*p == '/') {
                        ++p;
                        continue;
                    }
                    const char* stop = strchr(p, '/');
                    size_t size = stop == nullptr ? strlen(p) : static_cast<size_t>(stop - p);
                    const node* found = nullptr;
                    for (const node* s = k->child; s != nullptr && found == nullptr; s = s->next)
                        if (name_is(s->name, p, size)) found = s;
                    k = found;
                    p += size;
                }
            }
            // Only the value pointer is kept, and the key is not copied.
            items[n++] = {k == nullptr ? nullptr : k->value, c};
            // anchor is reset at every member to the last other child seen so far, so after the
            // loop it is the last non-member before the last member.
            anchor = others_tail;
        } else {
            if (others_tail == nullptr)
                others = c;
            else
                others_tail->next = c;
            others_tail = c;
        }
        c = following;
    }
    // The members were unlinked above and are linked again in their new order below.
    restructured();
    bool descending = (flags & XML_SORT_DESCENDING) != 0;
    auto compare = [flags](const char* a, const char* b) {
        // Null keys compare greater than any other: an ascending sort puts them last and a
        // descending sort puts them first.
        if (a == nullptr || b == nullptr) return (a == nullptr) - (b == nullptr);
        if (flags & XML_SORT_NUMERIC) {
            // Numeric keys go through read_int, so "abc" compares as 0 and "10" sorts after "9".
            int32_t x = read_int(a), y = read_int(b);
            return (x > y) - (x < y);
        }
        if (flags & XML_SORT_CASE_SENSITIVE) return strcmp(a, b);
        return compare_nocase(a, b);
    };
    // stable_sort keeps document order among equal keys.
    std::stable_sort(items, items + n, [&](const Item& x, const Item& y) {
        int order = compare(x.key, y.key);
        return descending ? order > 0 : order < 0;
    });
    for (uint32_t i = 0; i + 1 < n; ++i) items[i].element->next = items[i + 1].element;
    // Example: x, m1, y, m2, z leaves the others x, y, z with anchor y, and the result is x, y,
    // the sorted members, z. Without an anchor the members come first and the others follow.
    if (anchor == nullptr) {
        items[n - 1].element->next = others;
        parent->child = items[0].element;
    } else {
        items[n - 1].element->next = anchor->next;
        anchor->next = items[0].element;
        parent->child = others;
    }
    // The name is read before free because items holds the only list of the element pointers.
    const char* name = items[0].element->name;
    free(items);
    reindex_children(parent, name);
    return 0;
}

int xml::copy_children(const node* source, node* target) {
    node* tail = nullptr;
    for (const node* s = source->child; s != nullptr; s = s->next) {
        // Names are interned in this document's arena, so the copy does not rely on the source's
        // names. A null prefix becomes an interned "".
        const char* name = arena_.intern(s->name, static_cast<uint32_t>(strlen(s->name)));
        const char* prefix =
            arena_.intern(s->prefix == nullptr ? "" : s->prefix,
                          static_cast<uint32_t>(s->prefix == nullptr ? 0 : strlen(s->prefix)));
        if (name == nullptr || prefix == nullptr) return fail(ERR_MEMORY);
        node* copy = new_node(s->flags, name, prefix);
        if (copy == nullptr) return 1;
        const char* value = s->value == nullptr ? "" : s->value;
        // A null source value becomes "" in the copy.
        copy->value = copy_value(value, strlen(value));
        if (copy->value == nullptr) return 1;
        // A later failure leaves the children copied so far linked under target.
        if (tail == nullptr)
            target->child = copy;
        else
            tail->next = copy;
        tail = copy;
        // The recursion goes as deep as the source subtree.
        if (s->child != nullptr && copy_children(s, copy) != 0) return 1;
    }
    return 0;
}

int xml::copy_from(cursor_id id, const char* path, xml* source, cursor_id source_cursor,
                   const char* source_path) {
    if (source == nullptr || id >= kCursorCount || source_cursor >= kCursorCount)
        return fail(ERR_BAD_PARAMETER);
    if (source == this) {
        // Copying within one document (onto the element itself, an ancestor or a descendant)
        // goes through a snapshot, so the copy never reads what it is replacing.
        xml snapshot;
        // The snapshot is a separate document.
        if (snapshot.create(nullptr, "snapshot") != 0) return 1;
        char buffer[kPathBuffer];
        const char* plain = prepare(source_cursor, source_path, buffer);
        if (plain == nullptr) return 1;
        // A source that does not exist copies nothing and still succeeds.
        if (resolve(cursors_[source_cursor], plain) == nullptr) return 0;
        // The source element is copied onto the snapshot's root element. Both calls here have a
        // source other than their own document, so each takes the path below.
        if (snapshot.copy_from(0, "snapshot", this, source_cursor, plain) != 0) return 1;
        return copy_from(id, path, &snapshot, 0, "snapshot");
    }
    char source_buffer[kPathBuffer];
    const char* source_plain = source->prepare(source_cursor, source_path, source_buffer);
    if (source_plain == nullptr) return 1;
    const node* from = source->resolve(source->cursors_[source_cursor], source_plain);
    if (from == nullptr) return 0;
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    // The target element is created if it does not exist yet.
    node* target = resolve_or_create(cursors_[id], plain, false);
    if (target == nullptr) return fail(ERR_BAD_DATA);
    // The prefix is interned before anything changes, so a memory failure leaves the target as it
    // was.
    const char* prefix =
        arena_.intern(from->prefix == nullptr ? "" : from->prefix,
                      static_cast<uint32_t>(from->prefix == nullptr ? 0 : strlen(from->prefix)));
    if (prefix == nullptr) return fail(ERR_MEMORY);
    // The old children stay in the arena until the document is cleared; no cursor may keep
    // walking them.
    forget_children_of(target);
    restructured();
    target->child = nullptr;
    target->flags = from->flags;
    target->prefix = prefix;
    // in_place is false here, so the target's value is always replaced by a new copy.
    if (store_value(target, from->value == nullptr ? "" : from->value, false) != 0) return 1;
    return copy_children(from, target);
}

// --- Markers ----------------------------------------------------------------------------------

int xml::set_text_marked(cursor_id id, xml* reference, cursor_id reference_cursor, const char* path,
                         const char* value) {
    if (reference == nullptr) return fail(ERR_BAD_PARAMETER);
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    char plain_copy[kPathBuffer];
    memcpy(plain_copy, plain, strlen(plain) + 1);
    char* old = nullptr;
    bool readable = false;
    {
        KeepLastError keep;
        // The reference is read with the caller's own path through its own cursor, not with plain,
        // which was prepared against this document's cursor.
        readable = reference->get_text_copy(reference_cursor, path, &old) == 0;
    }
    const char* now = value == nullptr ? "" : value;
    // Examples: a reference "a" with a new "b" is changed. A missing reference with a new "" is
    // unchanged. A missing reference with a new "x" is changed.
    bool changed = readable ? strcmp(old == nullptr ? "" : old, now) != 0 : *now != 0;
    // The reference's old value may be a secret of a sensitive document.
    free_wiped(old);
    char marker[2 * kPathBuffer];
    if (!join_path(marker, sizeof(marker), plain_copy, "/", kMarker))
        return fail(ERR_BAD_PARAMETER);
    // An unchanged value removes the marker, and remove succeeds when no marker exists.
    if (!changed) return remove(id, marker);
    // The text is written before the marker, so a failed write adds no marker.
    if (set_text(id, plain_copy, now) != 0) return 1;
    return set_attribute(id, marker, "yes");
}

int xml::set_wtext_marked(cursor_id id, xml* reference, cursor_id reference_cursor,
                          const char* path, const char16_t* value) {
    size_t length = wstring_length(value);
    size_t size = length * 3 + 1;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) return fail(ERR_MEMORY);
    text[0] = 0;
    if (value != nullptr) utf16_to_utf8(value, length, text, size);
    int result = set_text_marked(id, reference, reference_cursor, path, text);
    // The converted text may hold the same secret, so it is wiped before it is released.
    free_wiped(text, size);
    return result;
}

bool xml::is_marked(cursor_id id, const char* path) {
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return false;
    char marker[2 * kPathBuffer];
    // Two spellings are tried: the marker as an attribute under the element,
    // "/a/pass/__different__", then the marker as a suffix of the name, "/a/pass__different__".
    // The first attribute found decides the result.
    for (const char* separator : {"/", ""}) {
        if (!join_path(marker, sizeof(marker), plain, separator, kMarker)) continue;
        const node* n = resolve(cursors_[id], marker);
        if (n == nullptr || !(n->flags & XML_ATTRIBUTE)) continue;
        char text[16];
        copy_cut(text, sizeof(text), n->value);
        // reads_true also accepts "y" and "true", in any case.
        return reads_true(text);
    }
    return false;
}

bool xml::has_markers(cursor_id id) const {
    if (id >= kCursorCount || cursors_[id].root == nullptr) return false;
    struct Walk {
        // The search starts at the root's children and descends through every child that has
        // children of its own.
        static bool any(const node* element) {
            for (const node* c = element->child; c != nullptr; c = c->next)
                if (is_marker(c) || (c->child != nullptr && any(c))) return true;
            return false;
        }
    };
    return Walk::any(cursors_[id].root);
}

void xml::remove_markers_below(node* element) {
    for (node* c = element->child; c != nullptr;) {
        // following is saved before remove_node frees c, and sibling_index is taken while c is
        // still linked.
        node* following = c->next;
        if (is_marker(c))
            remove_node(element, c, sibling_index(element, c));
        else if (c->child != nullptr)
            remove_markers_below(c);
        c = following;
    }
}

int xml::remove_markers(cursor_id id) {
    if (id >= kCursorCount) return fail(ERR_BAD_PARAMETER);
    if (cursors_[id].root == nullptr) return fail(ERR_BAD_DATA);
    remove_markers_below(cursors_[id].root);
    return 0;
}

// --- Namespaces -------------------------------------------------------------------------------

int xml::add_namespaced_child(cursor_id* out, cursor_id id, const char* path, const char* name,
                              const char* prefix, const char* namespace_uri) {
    if (out != nullptr) *out = kNoCursor;
    if (out == nullptr || name == nullptr || prefix == nullptr ||
        !writable_name(prefix, strlen(prefix)))
        return fail(ERR_BAD_PARAMETER);
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    char child_path[2 * kPathBuffer];
    // The child's path must also stay within the limits that prepare applies to any path.
    if (!join_path(child_path, sizeof(child_path), plain, "/", name) ||
        strlen(child_path) > kMaxPathLength || component_count(child_path) > kMaxPathComponents)
        return fail(ERR_BAD_PARAMETER);
    cursor& c = cursors_[id];
    // A child that already exists is refused rather than reused.
    if (resolve(c, child_path) != nullptr) return fail(ERR_BAD_DATA);
    node* child = resolve_or_create(c, child_path, false);
    if (child == nullptr) return fail(ERR_BAD_DATA);
    const char* interned = arena_.intern(prefix, static_cast<uint32_t>(strlen(prefix)));
    const char* xmlns = arena_.intern("xmlns", 5);
    if (interned == nullptr || xmlns == nullptr) return fail(ERR_MEMORY);
    child->prefix = interned;
    // The declaration is an attribute named by the prefix under the prefix "xmlns", which is
    // written as xmlns:prefix.
    node* declaration = new_node(XML_ATTRIBUTE, interned, xmlns);
    if (declaration == nullptr) return 1;
    if (namespace_uri != nullptr) {
        declaration->value = copy_value(namespace_uri, strlen(namespace_uri));
    } else {
        // Without a given URI, the value is kNamespaceBase followed by the child's name.
        size_t base = strlen(kNamespaceBase), length = strlen(child->name);
        declaration->value = copy_value(nullptr, base + length);
        if (declaration->value != nullptr) {
            memcpy(declaration->value, kNamespaceBase, base);
            memcpy(declaration->value + base, child->name, length);
        }
    }
    if (declaration->value == nullptr) return 1;
    // The declaration is set as the new element's child list.
    child->child = declaration;
    cursor_id opened;
    // A new cursor rooted at the child at depth 0 is returned through out. On any failure *out
    // stays kNoCursor.
    if (take_free_cursor(&opened) != 0) return 1;
    cursors_[opened].root = child;
    cursors_[opened].depth = 0;
    *out = opened;
    return 0;
}

namespace {

// Inside a stripped element: text and plain elements with the prefix lose it, plain elements are
// entered, attributes keep theirs.
void strip_inside(xml::node* element, const char* prefix) {
    for (xml::node* c = element->child; c != nullptr; c = c->next) {
        // Attributes keep their prefix, and nodes with another prefix are left alone.
        if ((c->flags & XML_ATTRIBUTE) || c->prefix == nullptr || strcmp(c->prefix, prefix) != 0)
            continue;
        c->prefix = nullptr;
        // Descends only when the flags are exactly XML_ELEMENT, so text nodes are not entered.
        if (c->flags == XML_ELEMENT) strip_inside(c, prefix);
    }
}

}  // namespace

int xml::strip_prefix(cursor_id id, const char* path) {
    node* e;
    if (find_node(id, path, &e) != 0) return 1;
    const char* prefix = e->prefix;
    // With no prefix, or an empty one, nothing changes and no change is counted.
    if (prefix == nullptr || *prefix == 0) return 0;
    ++changes_;
    for (node* c = e->child; c != nullptr;) {
        node* following = c->next;
        // The declaration xmlns:prefix for the stripped prefix is removed.
        if ((c->flags & XML_ATTRIBUTE) && c->prefix != nullptr && strcmp(c->prefix, "xmlns") == 0 &&
            strcmp(c->name, prefix) == 0) {
            remove_node(e, c, sibling_index(e, c));
        } else if (c->prefix != nullptr && strcmp(c->prefix, prefix) == 0) {
            c->prefix = nullptr;
            if (c->flags == XML_ELEMENT) strip_inside(c, prefix);
        }
        c = following;
    }
    e->prefix = nullptr;
    return 0;
}
