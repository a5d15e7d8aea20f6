// Document lifetime, cursors, the path language and the node bookkeeping shared by the text
// forms (xml_text.cpp) and the editing operations (xml_edit.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/last_error.h"
#include "foundation/xml.h"

// Returned by vformat_path for a path it refuses; prepare and next compare the pointer itself, not
// its text, and fail with ERR_BAD_PARAMETER, so a refused path handed on is caught there.
const char* const xml::kRefusedPath = "[refused path";

xml::xml(uint32_t block_hint) : arena_(8192) {
    // A hint from 1 to 2047 becomes 0; 0 and hints of 2048 or more are kept, and create hands a
    // nonzero one to the arena as its block size.
    block_hint_ = (block_hint == 0 || block_hint >= 2048) ? block_hint : 0;
    memset(cursors_, 0, sizeof(cursors_));
}

xml::xml(const char* /*document_name*/, uint32_t block_hint) : xml(block_hint) {}

xml::~xml() {
    // Only a document with a root, that is after a successful create, is cleared; clear zeroes the
    // escape buffer of a sensitive document and resets the arena.
    if (cursors_[0].root != nullptr) clear();
    free(list_table_.members);
    if (is_sensitive())
        free_wiped(escape_buffer_, escape_capacity_);
    else
        free(escape_buffer_);
}

void xml::set_sensitive() {
    arena_.set_wipe_on_free();
}

void xml::clear() {
    if (is_sensitive()) secure_zero(escape_buffer_, escape_capacity_);
    // Resetting the arena takes back every node and value at once, so every cursor, cursor 0
    // included, and the list table, which point at nodes, are dropped with it.
    arena_.reset();
    memset(cursors_, 0, sizeof(cursors_));
    free(list_table_.members);
    list_table_ = ListTable();
    restructured();
}

int xml::create(cursor_id* out, const char* root_name, const char* prefix,
                const char* namespace_uri) {
    // The old document goes first, so a create that fails leaves an empty one whose cursor 0 has
    // no root.
    clear();
    if (out != nullptr) *out = kNoCursor;
    // The document element must be found again when the text is parsed: a letter comes first.
    if (root_name == nullptr || !writable_name(root_name, strlen(root_name)) ||
        !((*root_name >= 'a' && *root_name <= 'z') || (*root_name >= 'A' && *root_name <= 'Z')))
        return fail(ERR_BAD_PARAMETER);
    if (prefix != nullptr && *prefix != 0 && !writable_name(prefix, strlen(prefix)))
        return fail(ERR_BAD_PARAMETER);
    if (block_hint_ != 0) arena_.set_block_size(block_hint_);
    bool prefixed = prefix != nullptr && *prefix != 0;
    const char* name = arena_.intern(root_name, static_cast<uint32_t>(strnlen(root_name, 2048)));
    const char* interned_prefix =
        prefixed ? arena_.intern(prefix, static_cast<uint32_t>(strnlen(prefix, 2048))) : nullptr;
    if (name == nullptr || (prefixed && interned_prefix == nullptr)) return fail(ERR_MEMORY);
    node* root = new_node(XML_ELEMENT, name, interned_prefix);
    if (root == nullptr) return 1;
    // A prefixed root gets its namespace declaration as its first child: an attribute node named
    // by the prefix, with the prefix xmlns. Without a namespace_uri the URI is kNamespaceBase
    // followed by the root's name, so root "vault" with prefix "v" declares v as kNamespaceBase
    // plus "vault".
    if (prefixed) {
        node* declaration = new_node(XML_ATTRIBUTE, interned_prefix, arena_.intern("xmlns", 5));
        if (declaration == nullptr) return 1;
        const char* uri = namespace_uri;
        char* joined = nullptr;
        if (uri == nullptr) {
            size_t base = strlen(kNamespaceBase), length = strlen(name);
            joined = static_cast<char*>(malloc(base + length + 1));
            if (joined == nullptr) return fail(ERR_MEMORY);
            memcpy(joined, kNamespaceBase, base);
            memcpy(joined + base, name, length + 1);
            uri = joined;
        }
        declaration->value = copy_value(uri, strlen(uri));
        free(joined);
        if (declaration->value == nullptr) return 1;
        root->child = declaration;
    }
    // Cursor 0 is rooted at the document element; close_cursor never closes it and only clear
    // takes its root away.
    cursors_[0].root = root;
    cursors_[0].depth = 0;
    if (out != nullptr) *out = 0;
    return 0;
}

bool xml::is_open(cursor_id id) const {
    return id < kCursorCount && cursors_[id].root != nullptr;
}

int xml::root_name(cursor_id id, char* buffer, size_t size) const {
    if (id >= kCursorCount || buffer == nullptr || size == 0) return fail(ERR_BAD_PARAMETER);
    buffer[0] = 0;
    const node* root = cursors_[id].root;
    if (root == nullptr) return fail(ERR_BAD_DATA);
    copy_cut(buffer, size, root->name);
    return 0;
}

// --- Node bookkeeping ---------------------------------------------------------------------------

xml::node* xml::new_node(uint8_t flags, const char* name, const char* prefix) {
    // Sets every field of the node it takes from the arena, so nothing depends on what the arena
    // hands back; the node is linked nowhere, the caller places it.
    node* n = static_cast<node*>(arena_.alloc(nullptr, sizeof(node)));
    if (n == nullptr) {
        fail(ERR_MEMORY);
        return nullptr;
    }
    restructured();
    n->flags = flags;
    n->name = name;
    n->prefix = prefix;
    n->next = nullptr;
    n->child = nullptr;
    n->value = nullptr;
    return n;
}

char* xml::copy_value(const char* text, size_t length) {
    // The arena takes uint32_t sizes, and length + 1 must fit in one.
    if (length >= UINT32_MAX) {
        fail(ERR_MEMORY);
        return nullptr;
    }
    char* copy = static_cast<char*>(arena_.alloc(nullptr, static_cast<uint32_t>(length + 1)));
    if (copy == nullptr) {
        fail(ERR_MEMORY);
        return nullptr;
    }
    if (length != 0 && text != nullptr) memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void xml::free_subtree(node* n) {
    // Walks the subtree without recursion: each node's children are spliced in front of its
    // later siblings before the node itself is handed back.
    restructured();
    // Cutting the node from its later siblings keeps the walk inside its subtree, so the caller
    // unlinks it first. Example: n with children a (child x) and b: the list becomes n, a, b; n
    // goes; at a, x is spliced in to give a, x, b.
    n->next = nullptr;
    while (n != nullptr) {
        if (n->child != nullptr) {
            node* last = n->child;
            while (last->next != nullptr) last = last->next;
            last->next = n->next;
            n->next = n->child;
            n->child = nullptr;
        }
        node* following = n->next;
        if (n->value != nullptr) {
            // The size given back is strlen + 1, the size copy_value took for a value that holds
            // no zero byte before its end.
            arena_.release(n->value, static_cast<uint32_t>(strlen(n->value) + 1));
        }
        arena_.release(n, sizeof(node));
        n = following;
    }
}

void xml::unlink_child(node* parent, node* child) {
    restructured();
    if (parent->child == child) {
        parent->child = child->next;
    } else {
        node* before = parent->child;
        while (before != nullptr && before->next != child) before = before->next;
        if (before != nullptr) before->next = child->next;
    }
    child->next = nullptr;
}

bool xml::is_inside(const node* subtree, const node* n) const {
    if (subtree == n) return true;
    for (const node* c = subtree->child; c != nullptr; c = c->next)
        if (is_inside(c, n)) return true;
    return false;
}

// Refuses names that are empty, longer than kMaxNameLength, start with "!--", or hold a zero byte,
// a blank, a markup character, ':' or '/'; a '/' would split a path component.
bool xml::writable_name(const char* s, size_t size) {
    if (size == 0 || size > kMaxNameLength) return false;
    if (size >= 3 && memcmp(s, "!--", 3) == 0) return false;  // would read as a comment
    for (size_t i = 0; i < size; ++i)
        if (s[i] == 0 || strchr(" \t\n\v\f\r<>=\"'&:/", s[i]) != nullptr) return false;
    return true;
}

// The zero-based place of n among the children of parent that share its name, the number a [n]
// predicate uses. Example: children a, b, a, a: the last a has index 2.
uint32_t xml::sibling_index(const node* parent, const node* n) {
    uint32_t index = 0;
    for (const node* s = parent->child; s != nullptr && s != n; s = s->next)
        if (same_name(s->name, n->name)) ++index;
    return index;
}

// Keeps cursors right as removed, the index-th child of its name under parent, leaves;
// removed->next must still be set, so this runs before unlink_child clears it. A chain entry for
// removed moves to the next sibling of that name, which takes its index, and the chain ends there;
// with none, the chain is cut to end before parent's entry.
void xml::repair_after_removal(node* parent, node* removed, uint32_t index) {
    node* successor = removed->next;
    while (successor != nullptr && !same_name(successor->name, removed->name))
        successor = successor->next;
    // Cursors rooted inside the removed subtree lose their root; cursor 0 never is.
    for (uint32_t id = 1; id < kCursorCount; ++id) {
        cursor& c = cursors_[id];
        if (c.root != nullptr && is_inside(removed, c.root)) {
            c.root = nullptr;
            c.depth = 0;
        }
    }
    for (cursor& c : cursors_) {
        if (c.root == nullptr) continue;
        for (uint32_t level = 1; level < c.depth; ++level) {
            chain_entry& e = c.memory[level];
            if (c.memory[level - 1].element != parent) continue;
            if (e.element == removed) {
                if (successor != nullptr) {
                    e.element = successor;
                    e.index = index;
                    c.depth = static_cast<uint8_t>(level + 1);
                } else {
                    c.depth = static_cast<uint8_t>(level - 1);
                }
                break;
            }
            // A later sibling of the same name now stands one place earlier.
            if (same_name(e.element->name, removed->name) && e.index > index) --e.index;
        }
    }
}

// For a parent whose children are all going: cursors rooted strictly inside it, cursor 0 excepted,
// are closed, and every chain that passes through parent is cut to end at it.
void xml::forget_children_of(node* parent) {
    for (uint32_t id = 0; id < kCursorCount; ++id) {
        cursor& c = cursors_[id];
        if (c.root == nullptr) continue;
        if (id != 0 && c.root != parent && is_inside(parent, c.root)) {
            c.root = nullptr;
            c.depth = 0;
            continue;
        }
        for (uint32_t level = 1; level < c.depth; ++level) {
            if (c.memory[level - 1].element == parent) {
                c.depth = static_cast<uint8_t>(level);
                break;
            }
        }
    }
}

// After name children of parent change places, each remembered child of that name gets its index
// counted anew by sibling_index.
void xml::reindex_children(node* parent, const char* name) {
    for (cursor& c : cursors_) {
        if (c.root == nullptr) continue;
        for (uint32_t level = 1; level < c.depth; ++level) {
            chain_entry& e = c.memory[level];
            if (c.memory[level - 1].element == parent && same_name(e.element->name, name))
                e.index = sibling_index(parent, e.element);
        }
    }
}

// --- Paths ------------------------------------------------------------------------------------

xml::node* xml::resolve(const cursor& c, const char* path, Chain* chain) const {
    if (path == nullptr) return nullptr;
    return resolve(c, path, strlen(path), chain);
}

// Walks "rootname/child/..." from the cursor's root; a path without '/' is the root itself,
// whatever its text. While the path follows the cursor's memory, remembered elements, which next
// may have moved to later siblings, are taken with their index; from the first component that
// differs, each takes the first child of that name, index 0. A trailing '/' ends the walk.
xml::node* xml::resolve(const cursor& c, const char* path, size_t length, Chain* chain) const {
    if (c.root == nullptr || path == nullptr) return nullptr;
    const char* end = path + length;
    const char* slash = static_cast<const char*>(memchr(path, '/', length));
    node* current = c.root;
    if (chain != nullptr) {
        chain->entry[0] = {current, 0};
        chain->length = 1;
    }
    if (slash == nullptr) return current;
    if (!name_is(current->name, path, static_cast<size_t>(slash - path))) return nullptr;
    bool from_memory = c.depth > 0 && c.memory[0].element == c.root;
    uint32_t level = 0;
    const char* component = slash + 1;
    while (component < end) {
        const char* stop = static_cast<const char*>(memchr(component, '/', end - component));
        if (stop == nullptr) stop = end;
        size_t size = static_cast<size_t>(stop - component);
        if (size == 0) return nullptr;  // an empty component matches nothing
        // Level 0 is the root, so at most kMaxPathComponents - 1 components may follow it.
        if (++level >= kMaxPathComponents) return nullptr;
        node* found = nullptr;
        uint32_t index = 0;
        if (from_memory && level < c.depth &&
            name_is(c.memory[level].element->name, component, size)) {
            found = c.memory[level].element;
            index = c.memory[level].index;
        } else {
            from_memory = false;
            for (node* s = current->child; s != nullptr; s = s->next) {
                if (name_is(s->name, component, size)) {
                    found = s;
                    break;
                }
            }
            if (found == nullptr) return nullptr;
        }
        current = found;
        if (chain != nullptr) chain->entry[chain->length++] = {current, index};
        component = stop + 1;
    }
    return current;
}

// Walks like resolve, appending each missing element after its parent's last child with the
// parent's prefix; elements made before a later refusal stay. It never steps below an attribute,
// and below a text node only for the last component when attribute_last is set.
xml::node* xml::resolve_or_create(const cursor& c, const char* path, bool attribute_last) {
    if (c.root == nullptr || path == nullptr) return nullptr;
    size_t length = strlen(path);
    const char* end = path + length;
    const char* slash = static_cast<const char*>(memchr(path, '/', length));
    node* current = c.root;
    if (slash == nullptr) return current;
    if (!name_is(current->name, path, static_cast<size_t>(slash - path))) return nullptr;
    bool from_memory = c.depth > 0 && c.memory[0].element == c.root;
    uint32_t level = 0;
    const char* component = slash + 1;
    while (component < end) {
        const char* stop = static_cast<const char*>(memchr(component, '/', end - component));
        if (stop == nullptr) stop = end;
        size_t size = static_cast<size_t>(stop - component);
        if (size == 0) return nullptr;
        if (++level >= kMaxPathComponents) return nullptr;
        bool last = stop >= end - 1;  // nothing but a trailing '/' follows
        if (current->flags & XML_ATTRIBUTE) return nullptr;
        if ((current->flags & XML_TEXT) && !(attribute_last && last)) return nullptr;
        node* found = nullptr;
        if (from_memory && level < c.depth &&
            name_is(c.memory[level].element->name, component, size)) {
            found = c.memory[level].element;
        } else {
            from_memory = false;
            node* tail = nullptr;
            for (node* s = current->child; s != nullptr; s = s->next) {
                if (name_is(s->name, component, size)) {
                    found = s;
                    break;
                }
                tail = s;
            }
            if (found == nullptr) {
                if (!writable_name(component, size)) return nullptr;
                const char* name = arena_.intern(component, static_cast<uint32_t>(size));
                if (name == nullptr) return nullptr;
                found = new_node(XML_ELEMENT, name, current->prefix);
                if (found == nullptr) return nullptr;
                if (tail == nullptr)
                    current->child = found;
                else
                    tail->next = found;
            }
        }
        current = found;
        component = stop + 1;
    }
    return current;
}

// Checks the cursor id and path, copies the path into buffer and applies its predicates, which
// move the cursor's memory even when a later check fails, and returns the plain path for resolve
// to follow through that memory.
const char* xml::prepare(cursor_id id, const char* path, char* buffer) {
    if (id >= kCursorCount || path == nullptr || path == kRefusedPath) {
        fail(ERR_BAD_PARAMETER);
        return nullptr;
    }
    const size_t length = strnlen(path, kMaxPathLength + 1);
    if (length > kMaxPathLength) {
        fail(ERR_BAD_PARAMETER);
        return nullptr;
    }
    // Most paths name no position or value: they are only copied (a path may point into the
    // document, which the call may change).
    const char* plain = buffer;
    if (memchr(path, '[', length) == nullptr)
        memcpy(buffer, path, length + 1);
    else
        plain = apply_predicates(cursors_[id], path, buffer);
    if (plain == nullptr) {
        fail(ERR_BAD_PARAMETER);
        return nullptr;
    }
    if (component_count(plain) > kMaxPathComponents) {
        fail(ERR_BAD_PARAMETER);
        return nullptr;
    }
    return plain;
}

// Removes one bracket after another, each time the first '[', moving the cursor's memory so the
// path left resolves to the chosen member. [n] picks the zero-based n-th child of its name, []
// counting as [0]; [child=value] or [=value] a member whose child, or itself, has that value.
// Example: "r/item[2]/name" moves level 1 to the third item and leaves "r/item/name".
const char* xml::apply_predicates(cursor& c, const char* path, char* buffer) {
    size_t length = strnlen(path, kMaxPathLength + 1);
    if (length > kMaxPathLength) return nullptr;
    memcpy(buffer, path, length + 1);
    for (;;) {
        char* open = strchr(buffer, '[');
        if (open == nullptr) return buffer;
        char* close = strchr(open + 1, ']');
        if (close == nullptr) return nullptr;
        size_t prefix = static_cast<size_t>(open - buffer);
        const char* content = open + 1;
        size_t content_size = static_cast<size_t>(close - content);
        bool digits = true;
        for (size_t i = 0; i < content_size; ++i) digits = digits && is_digit(content[i]);
        if (digits) {
            uint64_t n = 0;
            for (size_t i = 0; i < content_size; ++i) {
                n = n * 10 + static_cast<uint32_t>(content[i] - '0');
                if (n > UINT32_MAX) n = UINT32_MAX;
            }
            node* e = resolve(c, buffer, prefix, nullptr);
            if (e == nullptr) return nullptr;
            uint32_t level = 0;
            for (uint32_t i = 1; i < c.depth && level == 0; ++i)
                if (c.memory[i].element == e) level = i;
            if (e == c.root) {
                // The root has no siblings within the cursor's reach: [0] is the root itself.
                if (n != 0) return nullptr;
            } else if (level != 0 && c.memory[level].index <= n) {
                // Forward from the remembered member: through a table still standing when the
                // way is long, else step by step.
                int jumped =
                    n - c.memory[level].index < kFarWalk ? -1 : jump_in_list(c, level, n, false);
                // 1 means n lies beyond the list's end; -1 means no usable table, so the steps are
                // walked.
                if (jumped > 0) return nullptr;
                if (jumped < 0)
                    for (uint64_t k = c.memory[level].index; k < n; ++k)
                        if (next_in(c, buffer, prefix) != 0) return nullptr;
            } else {
                // From the list's first member: a far member through the table, built by one
                // walk when there is none for this list, so that jumping back costs no more
                // than jumping forward.
                if (first_in(c, buffer, prefix) != 0) return nullptr;
                // first_in has left the first member at level depth - 1 with index 0.
                int jumped = n < kFarWalk ? -1 : jump_in_list(c, c.depth - 1u, n, true);
                if (jumped > 0) return nullptr;
                if (jumped < 0)
                    for (uint64_t k = 0; k < n; ++k)
                        if (next_in(c, buffer, prefix) != 0) return nullptr;
            }
        } else {
            // A value predicate: the text before '=' is a child path below the member, empty for
            // the member itself; the value is compared with strcmp, so it must match whole and
            // exactly.
            const char* equals = static_cast<const char*>(memchr(content, '=', content_size));
            if (equals == nullptr) return nullptr;
            size_t child_size = static_cast<size_t>(equals - content);
            char value[kPathBuffer];
            size_t value_size = static_cast<size_t>(close - equals - 1);
            memcpy(value, equals + 1, value_size);
            value[value_size] = 0;
            // The probe: the prefix, or the prefix and the child path.
            char probe[2 * kPathBuffer];
            memcpy(probe, buffer, prefix);
            size_t probe_size = prefix;
            if (child_size != 0) {
                probe[probe_size++] = '/';
                memcpy(probe + probe_size, content, child_size);
                probe_size += child_size;
            }
            probe[probe_size] = 0;
            auto matches = [&]() {
                const node* n = resolve(c, probe, probe_size, nullptr);
                return n != nullptr && n->value != nullptr && strcmp(n->value, value) == 0;
            };
            // The member the memory names now is kept when it matches; otherwise the search starts
            // again at the first member and steps until one matches, failing at the list's end.
            if (!matches()) {
                if (first_in(c, buffer, prefix) != 0) return nullptr;
                while (!matches())
                    if (next_in(c, buffer, prefix) != 0) return nullptr;
            }
        }
        // The predicate and its brackets go, so the next round finds the next '['.
        memmove(open, close + 1, strlen(close + 1) + 1);
    }
}

// One table per document lists parent's children of one name in order, so a far member is reached
// by index. It is reused while its stamp equals structure_ and its parent and name match;
// otherwise build walks the children anew.
const xml::ListTable* xml::list_table(const node* parent, const char* name, bool build) {
    ListTable& t = list_table_;
    // The stamp comes first: a table from before a change may name freed nodes.
    if (t.stamp == structure_ && t.parent == parent && same_name(t.name, name)) return &t;
    if (!build) return nullptr;
    t.stamp = 0;
    t.count = 0;
    for (node* s = parent->child; s != nullptr; s = s->next) {
        if (!same_name(s->name, name)) continue;
        // Room grows from 1024 entries by doubling; a capacity beyond UINT32_MAX / 2 is not
        // doubled, so the doubled count cannot overflow.
        if (t.count == t.capacity) {
            if (t.capacity > UINT32_MAX / 2) return nullptr;
            uint32_t capacity = t.capacity < 1024 ? 1024 : t.capacity * 2;
            void* grown = realloc(t.members, sizeof(node*) * capacity);
            if (grown == nullptr) return nullptr;  // the old block stays, the table unused
            t.members = static_cast<node**>(grown);
            t.capacity = capacity;
        }
        t.members[t.count++] = s;
    }
    if (t.count == 0) return nullptr;
    // What doubling took beyond an eighth to spare for the next build goes back.
    const uint32_t kept = t.count + t.count / 8;
    if (t.capacity > kept && t.capacity > 1024) {
        void* shrunk = realloc(t.members, sizeof(node*) * kept);
        if (shrunk != nullptr) {
            t.members = static_cast<node**>(shrunk);
            t.capacity = kept;
        }
    }
    t.parent = parent;
    // The name comes from the first member, so the table keeps the document's pointer rather than
    // the caller's.
    t.name = t.members[0]->name;
    t.stamp = structure_;
    return &t;
}

// Moves the member remembered at level to the n-th of its list and cuts the chain after it; -1
// without a usable table, for the caller to walk. For n past the end it leaves the cursor on the
// last member, as the steps would, and fails: ten members, index 3, n 50 end on member 9.
int xml::jump_in_list(cursor& c, uint32_t level, uint64_t n, bool build) {
    if (level == 0 || level >= c.depth) return -1;
    const chain_entry at = c.memory[level];
    const ListTable* t = list_table(c.memory[level - 1].element, at.element->name, build);
    // The remembered member must stand where its index says, or the table's n-th member would
    // not be the one n - index steps reach.
    if (t == nullptr || at.index >= t->count || t->members[at.index] != at.element) return -1;
    if (n == at.index) return 0;
    if (n < t->count) {
        c.memory[level] = {t->members[n], static_cast<uint32_t>(n)};
    } else {
        // The steps stop on the last member, or do not start when the cursor stands there.
        if (at.index + 1 == t->count) return fail(ERR_BAD_DATA);
        c.memory[level] = {t->members[t->count - 1], t->count - 1};
        c.depth = static_cast<uint8_t>(level + 1);
        return fail(ERR_BAD_DATA);
    }
    c.depth = static_cast<uint8_t>(level + 1);
    return 0;
}

// Moves the cursor to the first child named by the path's last component under the element the
// rest names, remembering the chain with index 0. A one-component path fails, the root having no
// siblings here; a memory already holding kMemoryDepth entries has no room for the member.
int xml::first_in(cursor& c, const char* path, size_t length) {
    if (length > 1 && path[length - 1] == '/') --length;  // a trailing '/' is ignored
    const char* slash = nullptr;
    for (size_t i = length; i > 0; --i) {
        if (path[i - 1] == '/') {
            slash = path + i - 1;
            break;
        }
    }
    if (slash == nullptr) return fail(ERR_BAD_DATA);
    Chain chain;
    node* parent = resolve(c, path, static_cast<size_t>(slash - path), &chain);
    if (parent == nullptr) return fail(ERR_BAD_DATA);
    const char* name = slash + 1;
    size_t size = static_cast<size_t>(path + length - name);
    node* found = nullptr;
    if (size != 0) {
        for (node* s = parent->child; s != nullptr; s = s->next) {
            if (name_is(s->name, name, size)) {
                found = s;
                break;
            }
        }
    }
    if (found == nullptr || chain.length >= kMemoryDepth) return fail(ERR_BAD_DATA);
    remember(c, chain, found, 0);
    return 0;
}

// Moves the remembered element the path names to its next sibling of that name, one index on, and
// cuts the chain after it; the path must end at an element the memory holds, and brackets fail.
// Example: after first(c, "r/item"), next(c, "r/item") stands on the second item, index 1.
int xml::next_in(cursor& c, const char* path, size_t length) {
    if (memchr(path, '[', length) != nullptr) return fail(ERR_BAD_DATA);
    node* e = resolve(c, path, length, nullptr);
    if (e == nullptr) return fail(ERR_BAD_DATA);
    // Entry 0 is the cursor's root, which never moves.
    for (uint32_t level = 1; level < c.depth; ++level) {
        if (c.memory[level].element != e) continue;
        node* s = e->next;
        while (s != nullptr && !same_name(s->name, e->name)) s = s->next;
        if (s == nullptr) return fail(ERR_BAD_DATA);
        c.memory[level] = {s, c.memory[level].index + 1};
        c.depth = static_cast<uint8_t>(level + 1);
        return 0;
    }
    return fail(ERR_BAD_DATA);
}

// --- Cursors ------------------------------------------------------------------------------------

int xml::take_free_cursor(cursor_id* out) {
    // Takes ids in turn from the one after the id taken last, skipping cursor 0 and open cursors,
    // so a closed id comes back only after the others; ERR_BAD_DATA when every one is open.
    for (uint32_t step = 1; step <= kCursorCount; ++step) {
        cursor_id id = static_cast<cursor_id>((last_cursor_ + step) % kCursorCount);
        if (id == 0 || cursors_[id].root != nullptr) continue;
        last_cursor_ = id;
        *out = id;
        return 0;
    }
    return fail(ERR_BAD_DATA);
}

// The new cursor is rooted at the element the path names from source, with no memory; its own
// paths begin with that element's name. Predicates in the path move source's memory.
int xml::open_cursor(cursor_id* out, cursor_id source, const char* path) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = kNoCursor;
    char buffer[kPathBuffer];
    const char* plain = prepare(source, path, buffer);
    if (plain == nullptr) return 1;
    node* n = resolve(cursors_[source], plain);
    if (n == nullptr) return fail(ERR_BAD_DATA);
    cursor_id id;
    if (take_free_cursor(&id) != 0) return 1;
    cursors_[id].root = n;
    cursors_[id].depth = 0;
    *out = id;
    return 0;
}

int xml::close_cursor(cursor_id id) {
    // Cursor 0 and ids out of range are passed over; the result is always 0.
    if (id != 0 && id < kCursorCount) {
        cursors_[id].root = nullptr;
        cursors_[id].depth = 0;
    }
    return 0;
}

int xml::duplicate_cursor(cursor_id* out, cursor_id source) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = kNoCursor;
    if (source >= kCursorCount) return fail(ERR_BAD_PARAMETER);
    if (cursors_[source].root == nullptr) return fail(ERR_BAD_DATA);
    cursor_id id;
    if (take_free_cursor(&id) != 0) return 1;
    // Root and memory are copied, so the copy stands where source stands and then moves alone.
    cursors_[id] = cursors_[source];
    *out = id;
    return 0;
}

int xml::first(cursor_id id, const char* path) {
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    return first_in(cursors_[id], plain, strlen(plain));
}

int xml::next(cursor_id id, const char* path) {
    // Unlike first, the path is not prepared: predicates are not applied, and next_in refuses a
    // path holding them.
    if (id >= kCursorCount || path == nullptr || path == kRefusedPath)
        return fail(ERR_BAD_PARAMETER);
    size_t length = strnlen(path, kMaxPathLength + 1);
    if (length > kMaxPathLength || component_count(path) > kMaxPathComponents)
        return fail(ERR_BAD_PARAMETER);
    return next_in(cursors_[id], path, length);
}

const char* xml::format_path(const xml* /*doc*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* path = vformat_path(format, args);
    va_end(args);
    return path;
}

const char* xml::vformat_path(const char* format, va_list args) {
    if (format == nullptr) {
        fail(ERR_BAD_PARAMETER);
        return kRefusedPath;
    }
    char* slice = static_cast<char*>(scratch_alloc(kPathBuffer));
    va_list copy;
    va_copy(copy, args);
    int written = vsnprintf(slice, kPathBuffer, format, copy);
    va_end(copy);
    if (written < 0 || static_cast<size_t>(written) > kMaxPathLength) {
        fail(ERR_BAD_PARAMETER);
        return kRefusedPath;
    }
    // Brackets must all come from the format itself: an argument that brings its own would end a
    // predicate value early or open a predicate, and so choose another element than asked for.
    uint32_t format_open = 0, format_close = 0;
    // Counts the brackets the format writes itself, skipping each conversion up to its letter, so
    // flags, width and "%%" add none. Example: format "r/item[name=%s]/v" has one pair; the
    // argument "a]/x[0" would give two, and the path is refused.
    for (const char* p = format; *p != 0; ++p) {
        if (*p == '%') {
            ++p;
            while (*p != 0 && strchr("diouxXeEfFgGaAcspn%", *p) == nullptr) ++p;
            if (*p == 0) break;
            continue;
        }
        format_open += *p == '[';
        format_close += *p == ']';
    }
    uint32_t open = 0, close = 0;
    for (const char* p = slice; *p != 0; ++p) {
        open += *p == '[';
        close += *p == ']';
    }
    if (open != format_open || close != format_close) {
        fail(ERR_BAD_PARAMETER);
        return kRefusedPath;
    }
    return slice;
}
