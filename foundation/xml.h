// The program's XML document: the common data carrier of every subsystem (requests and
// responses, catalogs, databases, settings, configuration, dialog state).
//
// A document is a tree of nodes kept in the document's own MemBuf. Nobody outside holds node
// pointers: every access names a cursor of the document (a cursor_id from 0 to 31, 0 being the
// document cursor rooted at the document element) and a path relative to that cursor's root.
//
// Paths: '/'-separated local names beginning with the name of the cursor's root (a path without
// '/' designates the root whatever it says). Attributes are addressed like child elements. A
// component may carry one predicate:
//   [n]            the n-th sibling of that name, counted from 0 ([] is [0]);
//   [child=value]  the sibling whose child (a relative path) has exactly that text;
//   [=value]       the sibling whose own text is exactly that value.
// A cursor remembers the sibling chosen at each level of its last positioning, and later paths
// through the same names reach those siblings again. Predicates move that memory and the move
// stays, even when the operation that applied them fails afterwards; [child=value] keeps the
// remembered sibling when it matches, else takes the first match in document order.
// "[n]" costs about the same wherever n lies: a jump that would walk far along a list is looked
// up in a table of the list's positions that the document keeps (for the last list so used) and
// drops at every change of its structure. Building and reading that table is a write to the
// document: it happens only while a cursor's path is resolved, on the thread that owns the
// document, never in the read-only walks other threads may run while the owner waits
// (to_block's second part, ListWalk::run).
// A path holds at most 384 characters and 15 components; longer ones are refused with
// ERR_BAD_PARAMETER. A predicate value runs to the first ']' and so cannot hold one: values
// from outside go through find() or find2(), which compare without parsing.
//
// Every operation returns 0 for success and 1 for failure with last_error set:
// ERR_BAD_PARAMETER for an invalid cursor id, a bad argument or a failed predicate, ERR_BAD_DATA
// for a missing or unsuitable node. A failed operation changes nothing but the cursor moves of
// its predicates, unless its contract says otherwise.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/mem_buf.h"
#include "foundation/time_helpers.h"

// Kinds of node (the flags of xml::node).
enum XmlNodeFlags : uint8_t {
    XML_ELEMENT = 0x00,    // a plain element: a container; a value it carries is never written
    XML_ATTRIBUTE = 0x02,  // an attribute: a value, no children
    XML_TEXT = 0x04,       // a text element: a value and no element children (attributes allowed)
};

// Orders of xml::sort. Numeric wins over case-sensitive; with neither, ASCII letters compare
// without regard to case.
enum XmlSortFlags : uint32_t {
    XML_SORT_ASCENDING = 0x00,
    XML_SORT_DESCENDING = 0x02,
    XML_SORT_CASE_SENSITIVE = 0x04,
    XML_SORT_NUMERIC = 0x08,
};

// Forms of a saved document file (only the two low bits count): 0 the pretty text, 1 inside the
// compress wrapper (stored method), 2 encrypted, 3 compress wrapper then encrypted.
enum XmlSaveMode : uint32_t {
    XML_SAVE_PLAIN = 0,
    XML_SAVE_COMPRESSED = 1,
    XML_SAVE_ENCRYPTED = 2,
    XML_SAVE_COMPRESSED_ENCRYPTED = 3,
};

// Serialization forms of to_string / to_buffer.
enum XmlTextMode : int {
    XML_COMPACT = 0,  // no declaration, no white space; a text element is "<a/>" + its value
    XML_PRETTY = 1,   // declaration line, two blanks per level, CR LF after every line
};

class xml {
public:
    using cursor_id = uint16_t;

    static constexpr cursor_id kNoCursor = 0xFFFF;  // written into out ids on failure
    static constexpr uint32_t kCursorCount = 32;
    static constexpr uint32_t kMemoryDepth = 16;     // remembered levels, the root's included
    static constexpr uint32_t kMaxPathLength = 384;  // characters of a path
    static constexpr uint32_t kMaxPathComponents = 15;
    static constexpr uint32_t kMaxParseDepth = 256;   // element nesting the parser accepts
    static constexpr uint32_t kMaxNameLength = 2048;  // characters of a name or prefix
    // The base of the namespace URI given to a prefixed element without one of its own.
    static constexpr const char* kNamespaceBase = "http://stickvaulto.invalid/ns/";
    // The first line of every pretty text.
    static constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

    // One element or attribute, a packed record in the document's arena. Attributes and child
    // elements share one child list.
    struct __attribute__((packed)) node {
        uint8_t flags;       // XmlNodeFlags
        const char* name;    // local name, interned in the arena
        const char* prefix;  // namespace prefix, interned; null or empty when none
        node* next;          // next sibling
        node* child;         // first child
        char* value;         // UTF-8 text of a text element or attribute; null when none
    };

    // One remembered level: the element and its index among its same-named siblings.
    struct chain_entry {
        node* element;
        uint32_t index;
    };

    struct cursor {
        node* root;  // null: the cursor is free
        uint8_t depth;
        chain_entry memory[kMemoryDepth];  // entry 0 is the root itself
    };

    // An empty document. A block hint of 0 or at least 2,048 is applied to the arena by create().
    explicit xml(uint32_t block_hint = 0);
    // The same; the name only says which module document this is and is not kept.
    xml(const char* document_name, uint32_t block_hint);
    ~xml();
    xml(const xml&) = delete;
    xml& operator=(const xml&) = delete;

    // --- Document and cursors ---------------------------------------------------------------

    // Drops the whole tree and frees all cursors, cursor 0 included.
    void clear();
    // The document holds secrets (a key file, a decrypted document): from now on, for the
    // document's life, every text it drops and its whole tree are wiped before the memory is
    // freed. Loading an encrypted file sets it.
    void set_sensitive();
    bool is_sensitive() const { return arena_.wipes_on_free(); }
    // Clears and makes a new document element named root_name (required). With a prefix the
    // element carries it and an attribute xmlns:prefix of namespace_uri (default: kNamespaceBase
    // followed by the root name). Cursor 0 is rooted there; *out (when given) receives 0.
    [[nodiscard]] int create(cursor_id* out, const char* root_name, const char* prefix = nullptr,
                             const char* namespace_uri = nullptr);
    // True when the id is valid and the cursor is rooted.
    bool is_open(cursor_id id) const;
    // A number every change of the document moves on: a value, a name, a link, a parse, a clear.
    // While it stands still, a text made of the document is still its text.
    uint64_t change_stamp() const { return changes_; }
    // The local name of the cursor's root, cut to size - 1 characters.
    [[nodiscard]] int root_name(cursor_id id, char* buffer, size_t size) const;

    // Takes the next free cursor after the last one handed out (round robin, wrapping at 32) and
    // roots it at the element the path designates through source; its memory starts empty.
    // ERR_BAD_DATA when the path designates nothing or no cursor is free; *out is kNoCursor on
    // failure.
    [[nodiscard]] int open_cursor(cursor_id* out, cursor_id source, const char* path);
    // Frees the cursor; cursor 0 and invalid ids are ignored. Always 0.
    int close_cursor(cursor_id id);
    // A free cursor (never the source) with the source's root and memory.
    [[nodiscard]] int duplicate_cursor(cursor_id* out, cursor_id source);
    // Positions the cursor on the first element named like the last component under the element
    // the rest of the path designates. ERR_BAD_DATA without '/', parent or such a child.
    [[nodiscard]] int first(cursor_id id, const char* path);
    // Moves the remembered element the path designates to its next same-named sibling. The path
    // takes no predicates. ERR_BAD_DATA when the element is not remembered or is the last one.
    [[nodiscard]] int next(cursor_id id, const char* path);

    // Formats a path printf-style into a scratch-ring slice (valid until the ring wraps). An
    // expansion longer than kMaxPathLength, or an argument that brings in a '[' or ']' of its own
    // (and would re-target the path), gives kRefusedPath with ERR_BAD_PARAMETER.
    static const char* format_path(const xml* doc, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static const char* vformat_path(const char* format, va_list args)
        __attribute__((format(printf, 1, 0)));
    // The path format_path hands out when it refuses: every operation fails with it.
    static const char* const kRefusedPath;

    // --- Text forms -------------------------------------------------------------------------

    // Clears, skips to the first '<' followed by a letter and parses one element as the document
    // element. *end (when given) receives the first byte after it: for a text element in the
    // compact form the '<' after its value (or the end of the text), else the byte after the
    // closing '>'. ERR_SYNTAX for malformed text.
    [[nodiscard]] int parse(cursor_id* out, const char* text, const char** end = nullptr);
    // The same over the first length bytes of data (a NUL byte ends the text earlier).
    [[nodiscard]] int parse_buffer(cursor_id* out, const char* data, size_t length,
                                   const char** end = nullptr);
    // Parses the first element of text and appends it as the last child of the element at the
    // path (created when missing; ERR_BAD_DATA when it is a text element or an attribute).
    [[nodiscard]] int parse_into(cursor_id id, const char* path, const char* text);
    // Reads a whole file and parses it; the document element's flags are then cleared.
    [[nodiscard]] int load(cursor_id* out, const char16_t* file_path);
    // The same for a file's content already in memory (length bytes, up to the first NUL).
    [[nodiscard]] int load_buffer(cursor_id* out, const char* data, size_t length);
    // Writes the cursor's root to a new file: pretty == 1 the declaration and the pretty form,
    // anything else the compact form. An existing file is replaced only once the new text is
    // completely written.
    [[nodiscard]] int save_plain(cursor_id id, const char16_t* file_path, int pretty);
    // Serializes the element at the path (the cursor's root for a null path) into a heap string
    // the caller frees with free(). Mode XML_PRETTY adds the declaration line.
    [[nodiscard]] int to_string(cursor_id id, const char* path, char** out, int mode);
    // The cursor's root written to an open file (file_helpers.h FileHandle) from where it
    // stands, in blocks, without collecting the whole text in memory. ERR_WRITE and the like.
    [[nodiscard]] int to_file(cursor_id id, int file, int mode);
    // The cursor's root serialized straight into a heap block the caller keeps from one call to
    // the next (*block null and *capacity 0 at first; free() it, wiped, at the end): a document
    // saved again and again fills the same block. A block too small is replaced by a larger one
    // (the old one wiped whole and freed) and *block and *capacity follow it, also on failure.
    // *length receives the text's length; a NUL follows the text. ERR_MEMORY (*length 0);
    // ERR_BAD_PARAMETER for a block without a capacity.
    //
    // With a second block, an element of at least second->min_children element children (the
    // cursor's root) is written on two threads: the caller writes the first part of its children
    // into the block, a helper thread (WorkBehind) the rest into the second block, which the
    // caller then appends. The text is the same either way. The helper touches nothing but the
    // nodes it reads and the second block; the call returns only once it has ended.
    //
    // With spans, the places of the root's element children of one name are noted as they are
    // written (see ChildSpans).
    struct TextBlock;
    struct ChildSpans;
    [[nodiscard]] int to_block(cursor_id id, int mode, char** block, size_t* capacity,
                               size_t* length, TextBlock* second = nullptr,
                               ChildSpans* spans = nullptr);
    // The pretty form of the cursor's root as it stands indent blanks deep inside a pretty text
    // (no declaration line), in a heap block the caller frees wiped (free_wiped): *length bytes
    // and a NUL. It reads nothing but the cursor's root and the nodes below it and leaves
    // last_error alone, so a helper thread may run it while nothing changes the document. The
    // code it fails with (ERR_MEMORY, ERR_BAD_PARAMETER), 0 for success.
    [[nodiscard]] uint32_t element_text(cursor_id id, uint32_t indent, char** out,
                                        size_t* length) const;
    // The same into the caller's buffer; ERR_BUFFER_LENGTH (buffer untouched) when the text and
    // its terminator do not fit.
    [[nodiscard]] int to_buffer(cursor_id id, const char* path, char* buffer, size_t size,
                                int mode);
    // The text with & < > " ' replaced by entities, in the document's escape buffer (valid until
    // the next escape or unescape). length -1: up to the NUL. Null gives "".
    const char* escape(const char* text, ptrdiff_t length = -1);
    // The five entities replaced by their characters; any other '&' stays.
    const char* unescape(const char* text, ptrdiff_t length = -1);

    // Protected files: saving in an XmlSaveMode (key null: the built-in key), loading a file of
    // any mode with its wrappers peeled off, importing one file's document element below the
    // path. They rest on the codecs and are defined in the codecs library, which links above
    // this one.
    [[nodiscard]] int save(cursor_id id, const char16_t* file_path, uint32_t mode, const char* key);
    [[nodiscard]] int load_from_encrypted_file(cursor_id* out, const char16_t* file_path,
                                               const char* expected_root, const char* key);
    [[nodiscard]] int import_file(cursor_id id, const char* path, const char16_t* file_path,
                                  const char* expected_root, const char* key);

    // --- Getters (the output is cleared first) ----------------------------------------------

    // The value of a text element or of an element without children, cut to size - 1 bytes.
    [[nodiscard]] int get_text(cursor_id id, const char* path, char* buffer, size_t size);
    // The value of a text element as UTF-16, cut at a whole character.
    [[nodiscard]] int get_wtext(cursor_id id, const char* path, char16_t* buffer, size_t size);
    // A heap copy (free()) of what get_text reads; null when there is no value.
    [[nodiscard]] int get_text_copy(cursor_id id, const char* path, char** out);
    // The value's own pointer (may be null) of a text element, valid until the value changes.
    [[nodiscard]] int get_text_ptr(cursor_id id, const char* path, const char** out);
    // The number read as atoi reads it; 0 on failure.
    [[nodiscard]] int get_int(cursor_id id, const char* path, int32_t* out);
    // True for "y", "yes" or "true" in any case; false on failure.
    [[nodiscard]] int get_bool(cursor_id id, const char* path, bool* out);
    // The stored time; a missing or empty text gives 0 and 1 (an empty text sets no code).
    [[nodiscard]] int get_time(cursor_id id, const char* path, FILETIME* out);
    // The value of an attribute (the last component names it).
    [[nodiscard]] int get_attribute(cursor_id id, const char* path, char* buffer, size_t size);
    [[nodiscard]] int get_bool_attribute(cursor_id id, const char* path, bool* out);

    // --- Setters (missing elements are created on the way) ----------------------------------

    // Makes the node a text element holding value (null: ""). ERR_BAD_DATA for an attribute, an
    // element with element children, or a path through an attribute or text element.
    [[nodiscard]] int set_text(cursor_id id, const char* path, const char* value);
    [[nodiscard]] int set_wtext(cursor_id id, const char* path, const char16_t* value);
    [[nodiscard]] int set_int(cursor_id id, const char* path, int32_t value);
    [[nodiscard]] int set_uint(cursor_id id, const char* path, uint32_t value);
    // Adds delta to the stored integer (0 when missing or unreadable).
    [[nodiscard]] int add_int(cursor_id id, const char* path, int32_t delta);
    [[nodiscard]] int set_bool(cursor_id id, const char* path, bool value);
    [[nodiscard]] int set_time(cursor_id id, const char* path, const FILETIME* value);
    // Makes the node an attribute (without prefix) holding value (required); the last component
    // may stand below a text element. ERR_BAD_DATA for a text element or an element with children.
    [[nodiscard]] int set_attribute(cursor_id id, const char* path, const char* value);
    [[nodiscard]] int set_bool_attribute(cursor_id id, const char* path, bool value);

    // --- Lists ------------------------------------------------------------------------------

    // The number of children (attributes included) named like the last component.
    [[nodiscard]] int count(cursor_id id, const char* path, uint32_t* out);
    // Positions the cursor on the first list member whose child (own text for a null child)
    // equals value byte for byte. ERR_NO_DATA when none does.
    [[nodiscard]] int find(cursor_id id, const char* path, const char* child, const char* value);
    [[nodiscard]] int find2(cursor_id id, const char* path, const char* child1, const char* value1,
                            const char* child2, const char* value2);
    // One pass down a list, for the many-member lists that are checked or searched on every
    // change: the members are the elements first() and next() reach through the path, visited in
    // document order, and each is handed to visit as the texts of its children named in
    // children[0 .. count - 1] (count at most kMaxScanChildren; a name, or two joined by one
    // '/' for a child's child, no predicate). texts[k] is what get_text_ptr would read at
    // "<member>/<children[k]>": the value of the first child so named (of the first child named
    // by the first part) when it is a text element, else null (missing, an attribute, an element
    // with children). Nothing is resolved per member, so a pass costs one step per member and
    // per child looked at. visit returns true to stop: the cursor then remembers that
    // member as first() and next() leave it, and the result is 0. visit must not change the
    // document; the texts stay valid until it changes. ERR_NO_DATA when visit never stopped (an
    // empty list included), ERR_BAD_DATA when the list's parent is missing, ERR_BAD_PARAMETER
    // for a bad id, path or name; the cursor is then unchanged.
    using ListVisitor = bool (*)(const char* const* texts, void* context);
    static constexpr uint32_t kMaxScanChildren = 8;
    [[nodiscard]] int scan_list(cursor_id id, const char* path, const char* const* children,
                                uint32_t count, ListVisitor visit, void* context);
    // scan_list's pass in two steps, so that the pass can run on a helper thread (WorkBehind):
    // prepare_list_walk does on the calling thread all that can fail (scan_list's checks and
    // errors, ERR_NO_DATA aside: an empty list is a walk that visits nothing); ListWalk::run then
    // visits the members as scan_list does and returns true when visit stopped. run touches
    // nothing but the nodes it reads: no cursor, no last_error. The document must not change
    // from prepare_list_walk until run has returned.
    class ListWalk;
    [[nodiscard]] int prepare_list_walk(cursor_id id, const char* path, const char* const* children,
                                        uint32_t count, ListWalk* out);
    // The same with any callable taking (const char* const* texts) and returning bool.
    template <typename Visit>
    [[nodiscard]] int scan_list(cursor_id id, const char* path, const char* const* children,
                                uint32_t count, Visit&& visit) {
        using Callable = std::remove_reference_t<Visit>;
        return scan_list(
            id, path, children, count,
            [](const char* const* texts, void* context) {
                return static_cast<bool>((*static_cast<Callable*>(context))(texts));
            },
            const_cast<void*>(static_cast<const void*>(&visit)));
    }
    // first() and then next() n times.
    [[nodiscard]] int go_to(cursor_id id, const char* path, uint32_t n);
    // The remembered index of the element the path designates; ERR_BAD_DATA when not remembered.
    [[nodiscard]] int index_of(cursor_id id, const char* path, uint32_t* out);
    // Adds a new element after the last one named like the last component (at the end when
    // there is none) and positions the cursor on it. The parent must exist.
    [[nodiscard]] int append(cursor_id id, const char* path);
    // Adds a new element before the one the path designates (at the end when there is none) and
    // positions the cursor on it.
    [[nodiscard]] int insert_before(cursor_id id, const char* path);
    // Deletes the element or attribute with its subtree; nothing designated is a success. Every
    // cursor is repaired: cursors rooted inside are freed, cursors remembering it move to its
    // next same-named sibling (or forget the list and its parent), later siblings' indexes drop.
    [[nodiscard]] int remove(cursor_id id, const char* path);
    // Deletes the remembered element the plain path designates and positions the cursor on its
    // next same-named sibling; ERR_BAD_DATA (after the removal) when there is none.
    [[nodiscard]] int remove_and_next(cursor_id id, const char* path);
    // Reorders the list by the key (own text for a null key path) in the order of XmlSortFlags.
    // Remembered elements stay remembered, with their new indexes.
    [[nodiscard]] int sort(cursor_id id, const char* path, const char* key_path, uint32_t flags);
    // Deep copy of the source element onto the element at the path (created when missing). A
    // missing source is a success with nothing done.
    [[nodiscard]] int copy_from(cursor_id id, const char* path, xml* source,
                                cursor_id source_cursor, const char* source_path);

    // --- Changed-field markers and namespaces -----------------------------------------------

    // Sets the field and its "__different__" marker when value differs from the same path in the
    // reference document; otherwise writes nothing and removes an existing marker.
    [[nodiscard]] int set_text_marked(cursor_id id, xml* reference, cursor_id reference_cursor,
                                      const char* path, const char* value);
    [[nodiscard]] int set_wtext_marked(cursor_id id, xml* reference, cursor_id reference_cursor,
                                       const char* path, const char16_t* value);
    // True when "<path>/__different__", else "<path>__different__", reads y, yes or true.
    bool is_marked(cursor_id id, const char* path);
    // True when an attribute below the cursor's root is a marker reading exactly "yes".
    bool has_markers(cursor_id id) const;
    // Deletes every such marker below the cursor's root.
    [[nodiscard]] int remove_markers(cursor_id id);
    // Creates path/name (which must not exist) with its own prefix and an xmlns:prefix attribute
    // and opens a new cursor on it.
    [[nodiscard]] int add_namespaced_child(cursor_id* out, cursor_id id, const char* path,
                                           const char* name, const char* prefix,
                                           const char* namespace_uri);
    // Removes the element's prefix from it and its prefixed descendants and drops its declaration.
    [[nodiscard]] int strip_prefix(cursor_id id, const char* path);

private:
    // A path buffer: the path, its terminator and room to spare.
    static constexpr size_t kPathBuffer = kMaxPathLength + 1;

    struct Chain {
        chain_entry entry[kMemoryDepth + 1];
        uint32_t length = 0;
    };
    class Sink;
    class Parser;

    // Names are interned per document, so equal pointers are the common case of equal names.
    static bool same_name(const char* a, const char* b) { return a == b || strcmp(a, b) == 0; }
    // True when name is exactly the size characters at s.
    static bool name_is(const char* name, const char* s, size_t size) {
        return size != 0 && strncmp(name, s, size) == 0 && name[size] == 0;
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    // Components of a path; a trailing '/' does not open one.
    static uint32_t component_count(const char* path) {
        uint32_t count = 1;
        for (const char* p = path; *p != 0; ++p) count += *p == '/' && p[1] != 0;
        return count;
    }
    // Copies at most size - 1 bytes of source (null: "") and terminates.
    static void copy_cut(char* dest, size_t size, const char* source) {
        size_t length = source == nullptr ? 0 : strnlen(source, size - 1);
        if (length != 0) memcpy(dest, source, length);
        dest[length] = 0;
    }
    // Index of n among the children of parent named like it.
    static uint32_t sibling_index(const node* parent, const node* n);
    // True when a name of size characters at s can be written and read back as an element or
    // attribute name: not empty, not too long, no white space, none of < > = " ' & : / and not
    // the opening of a comment.
    static bool writable_name(const char* s, size_t size);

    // Checks the id and the path and resolves the predicates; the plain path, or null with
    // last_error set.
    const char* prepare(cursor_id id, const char* path, char* buffer);
    // Where the children a path names live: its plain path (in buffer), the element its last
    // step lies in and that step's name.
    struct ListSpot {
        const char* plain = nullptr;
        node* parent = nullptr;
        const char* name = nullptr;
        size_t name_length = 0;
    };
    // 0, or 1 with last_error set (ERR_BAD_DATA when there is no such parent). The chain, when
    // given, receives the way down to the parent.
    int list_spot(cursor_id id, const char* path, char* buffer, Chain* chain, ListSpot* out);
    const char* apply_predicates(cursor& c, const char* path, char* buffer);
    node* resolve(const cursor& c, const char* path, size_t length, Chain* chain) const;
    node* resolve(const cursor& c, const char* path, Chain* chain = nullptr) const;
    node* resolve_or_create(const cursor& c, const char* path, bool attribute_last);
    // Leaves the cursor on a list member: the chain down to the list's parent, then the member
    // with its index among its same-named siblings.
    static void remember(cursor& c, const Chain& chain, node* member, uint32_t index) {
        for (uint32_t i = 0; i < chain.length; ++i) c.memory[i] = chain.entry[i];
        c.memory[chain.length] = {member, index};
        c.depth = static_cast<uint8_t>(chain.length + 1);
    }
    // The checks and the resolving of scan_list and prepare_list_walk; chain receives the way
    // down to the list's parent.
    [[nodiscard]] int prepare_list(cursor_id id, const char* path, const char* const* children,
                                   uint32_t count, ListWalk* out, Chain* chain);
    [[nodiscard]] int first_in(cursor& c, const char* path, size_t length);
    [[nodiscard]] int next_in(cursor& c, const char* path, size_t length);
    [[nodiscard]] int take_free_cursor(cursor_id* out);

    node* new_node(uint8_t flags, const char* name, const char* prefix);
    // An arena copy of length bytes of text (left unfilled for a null text) and a terminator.
    char* copy_value(const char* text, size_t length);
    void free_subtree(node* n);
    void unlink_child(node* parent, node* child);
    void repair_after_removal(node* parent, node* removed, uint32_t index);
    void forget_children_of(node* parent);
    void reindex_children(node* parent, const char* name);
    bool is_inside(const node* subtree, const node* n) const;

    [[nodiscard]] int find_node(cursor_id id, const char* path, node** out);
    [[nodiscard]] int store_value(node* n, const char* value, bool in_place);
    void remove_node(node* parent, node* n, uint32_t index);
    void append_child(node* parent, node* n);
    void remove_markers_below(node* element);
    static void serialize(const node* n, bool pretty, uint32_t indent, Sink& sink);
    // serialize in parts: the start tag (with the attributes), the element children from first
    // on (at most limit of them; the number written is returned) and the end tag.
    // serialize_start returns false when it has written the whole element (a text element, or
    // an empty one in the pretty form).
    static bool serialize_start(const node* n, bool pretty, uint32_t indent, Sink& sink);
    // With spans, the children it names are noted in it.
    static size_t serialize_children(const node* first, size_t limit, bool pretty, uint32_t indent,
                                     Sink& sink, ChildSpans* spans = nullptr);
    static void serialize_end(const node* n, bool pretty, uint32_t indent, Sink& sink);
    [[nodiscard]] int serialize_at(cursor_id id, const char* path, int mode, Sink& sink,
                                   TextBlock* second = nullptr, ChildSpans* spans = nullptr);
    [[nodiscard]] int copy_children(const node* source, node* target);
    [[nodiscard]] int find_in(cursor_id id, const char* path, const char* child1,
                              const char* value1, const char* child2, const char* value2);

    // The positions of the members of one list (parent's children named name), kept so that
    // "list[n]" need not walk the list. Only apply_predicates builds and reads it, on the thread
    // that owns the document: to_block's helper and ListWalk::run only read nodes and never come
    // here, so a document they read is not written behind them.
    struct ListTable {
        const node* parent = nullptr;
        const char* name = nullptr;  // a member's name, interned in the arena
        node** members = nullptr;    // malloc'd; freed by clear() and the destructor
        uint32_t count = 0;
        uint32_t capacity = 0;
        uint64_t stamp = 0;  // structure_ when the table was built; 0: never
    };
    // Steps along a list below which a walk is cheaper than a table that may have to be built.
    static constexpr uint64_t kFarWalk = 32;
    // The table of the list of name below parent: the one kept when it was built for that list
    // since the last change of structure, else (with build) a new one made by one walk. Null
    // when there is none to be had (the caller walks).
    const ListTable* list_table(const node* parent, const char* name, bool build);
    // Moves the cursor's remembered list member at level (0 < level < depth) to the list's n-th
    // member through the table, leaving the memory exactly as next() steps would: 0 there, 1
    // with ERR_BAD_DATA when the list ends first (the cursor then on its last member), -1 when
    // the table cannot answer and the caller must walk.
    int jump_in_list(cursor& c, uint32_t level, uint64_t n, bool build);
    // Every change of a node's child or next link, every freeing of nodes and every clear passes
    // here, so a table whose stamp is not structure_ may hold nodes no longer where it says (or
    // no longer there at all) and is not used. The primitives call it: new_node (a new node is
    // linked by its maker before anything is resolved again), append_child, unlink_child,
    // free_subtree and clear; sort and copy_from, which relink or drop children by hand, call it
    // themselves.
    void restructured() {
        ++structure_;
        ++changes_;
    }
    uint64_t structure_ = 1;
    // change_stamp(): moved on by restructured() and by every change of a value or a prefix.
    uint64_t changes_ = 1;
    ListTable list_table_;

    MemBuf arena_;
    uint32_t block_hint_ = 0;
    cursor_id last_cursor_ = 0;
    cursor cursors_[kCursorCount];
    // Replaces the escape buffer by one of total bytes (its old content is not kept).
    void grow_escape_buffer(size_t total);
    char* escape_buffer_ = nullptr;
    size_t escape_capacity_ = 0;
};

// The second block of xml::to_block, kept by the caller from one call to the next so that a
// document saved again and again fills memory already there. It may hold a document's text in
// the clear: every byte a text reached is wiped when the block is replaced or goes.
struct xml::TextBlock {
    // The fewest element children for which the text is made on two threads: below some
    // thousands the helper's start costs more than it saves.
    size_t min_children = 4096;
    // The element children of the last text written on two threads (0: none yet), which plans
    // the next split without a pass over the children.
    size_t children = 0;
    char* data = nullptr;
    size_t capacity = 0;
    size_t reached = 0;  // the bytes any text written into data reached

    TextBlock() = default;
    ~TextBlock() { free_wiped(data, reached); }
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;
};

// Where the element children of a text's root named name lie in it (xml::to_block): for each, in
// document order, the offset of its first byte and that of the byte after it. A text made anew
// fills it again; the caller keeps it in step with any change it makes to the text itself.
struct xml::ChildSpans {
    std::string name;
    std::vector<size_t> starts, ends;

    void clear() {
        starts.clear();
        ends.clear();
    }
};

// A list prepared for a walk (xml::prepare_list_walk).
class xml::ListWalk {
public:
    // Visits the members in document order until visit returns true; true when it did. The
    // member visit stopped at and its index among its same-named siblings go to *stopped and
    // *index when given. The child names handed to prepare_list_walk are used as they stand:
    // they must outlive the walk.
    bool run(ListVisitor visit, void* context, node** stopped = nullptr,
             uint32_t* index = nullptr) const;
    template <typename Visit>
    bool run(Visit&& visit) const {
        using Callable = std::remove_reference_t<Visit>;
        return run(
            [](const char* const* texts, void* context) {
                return static_cast<bool>((*static_cast<Callable*>(context))(texts));
            },
            const_cast<void*>(static_cast<const void*>(&visit)));
    }

private:
    friend class xml;
    const node* parent_ = nullptr;        // null: no list, nothing to visit
    char name_[kMaxPathLength + 1] = {};  // the members' name, from the path
    size_t name_length_ = 0;
    const char* children_[kMaxScanChildren] = {};
    uint32_t count_ = 0;
};
