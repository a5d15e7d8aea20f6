// The text forms of a document: the parser, escaping, and the compact and pretty serializers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/work_behind.h"
#include "foundation/xml.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Entity {
    const char* text;
    size_t length;
    char character;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''},
};

// The entity at p (which holds '&'), or null when the bytes up to end spell none of the five.
const Entity* entity_at(const char* p, const char* end) {
    for (const Entity& e : kEntities)
        if (static_cast<size_t>(end - p) >= e.length && memcmp(p, e.text, e.length) == 0) return &e;
    return nullptr;
}

// The characters escaped_form replaces.
constexpr const char kEscapedCharacters[] = "&<>\"'";

const char* escaped_form(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        default:
            return nullptr;
    }
}

size_t escaped_length(const char* text, size_t length) {
    size_t total = 0;
    for (size_t i = 0; i < length; ++i) {
        const char* form = escaped_form(text[i]);
        total += form == nullptr ? 1 : strlen(form);
    }
    return total;
}

// Writes the unescaped form of [from, to) to out (when given); returns its length.
size_t unescape_into(const char* from, const char* to, char* out) {
    size_t length = 0;
    for (const char* p = from; p < to;) {
        const Entity* e = *p == '&' ? entity_at(p, to) : nullptr;
        if (out != nullptr) out[length] = e != nullptr ? e->character : *p;
        ++length;
        p += e != nullptr ? e->length : 1;
    }
    return length;
}

constexpr const char kBlanks[] =
    "                                                                                "
    "                                                                                "
    "                                                                                "
    "               ";  // 255 blanks: the deepest indentation written
static_assert(sizeof(kBlanks) == 256);

}  // namespace

// A growing heap text the serializer writes into.
class xml::Sink {
public:
    Sink() = default;
    // Streams the text to an open file in blocks of a fixed size instead of collecting it: a
    // large document then needs no large block of fresh memory.
    explicit Sink(FileHandle file) : file_(file) {}
    // Collects the text in a block the caller keeps (null: none yet) of capacity bytes, of which
    // the first used may hold an earlier text: it grows like any other and take() hands it back.
    Sink(char* block, size_t capacity, size_t used)
        : data_(block), capacity_(capacity), reached_(used), kept_(block != nullptr) {}
    // The text may be a protected document in the clear: every block it filled is wiped. Only
    // the bytes written are: wiping the rest of a large block would first make the system
    // supply pages that never held anything. A streaming block is wiped once, here, as far as
    // any of its fillings reached.
    ~Sink() { free_wiped(data_, written()); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void put(const char* s, size_t n) {
        if (failed_ || n == 0) return;
        if (n > capacity_ - size_ - 1 || data_ == nullptr) {
            if (file_ != kInvalidFile) {
                if (!flush()) return;
                if (n >= kStreamBlock) {
                    if (file_write(file_, s, n) != 0) fail_with(ERR_WRITE);
                    return;
                }
            }
            if (!grow(n)) return;
        }
        memcpy(data_ + size_, s, n);
        size_ += n;
    }
    // Writes what the block holds to the file; false when that fails. Nothing without a file.
    bool flush() {
        if (failed_) return false;
        if (file_ == kInvalidFile || size_ == 0) return true;
        if (file_write(file_, data_, size_) != 0) {
            fail_with(ERR_WRITE);
            return false;
        }
        reached_ = std::max(reached_, size_);
        size_ = 0;
        return true;
    }
    void put(const char* s) { put(s, strlen(s)); }
    // blanks spaces, then open, the node's tag name ("prefix:name" or "name") and close. Both
    // texts are short literals.
    void put_tag(uint32_t blanks, const char* open, const node* e, const char* close) {
        const bool prefixed = e->prefix != nullptr && *e->prefix != 0;
        const size_t open_size = strlen(open), close_size = strlen(close);
        const size_t prefix_size = prefixed ? strlen(e->prefix) : 0;
        const size_t name_size = strlen(e->name);
        const size_t total =
            blanks + open_size + prefix_size + (prefixed ? 1 : 0) + name_size + close_size;
        char* p = room(total);
        if (p == nullptr) {
            // Only a name far longer than any the document takes in gets here, or a failed sink.
            put(kBlanks, blanks);
            put(open, open_size);
            if (prefixed) {
                put(e->prefix, prefix_size);
                put(":", 1);
            }
            put(e->name, name_size);
            put(close, close_size);
            return;
        }
        memset(p, ' ', blanks);
        p += blanks;
        memcpy(p, open, open_size);
        p += open_size;
        if (prefixed) {
            memcpy(p, e->prefix, prefix_size);
            p += prefix_size;
            *p++ = ':';
        }
        memcpy(p, e->name, name_size);
        p += name_size;
        memcpy(p, close, close_size);
        size_ += total;
    }
    void put_escaped(const char* s) {
        if (s == nullptr) return;
        // Runs without a character to escape go in whole; the library's span search looks at
        // many bytes per step.
        for (;;) {
            const size_t run = strcspn(s, kEscapedCharacters);
            put(s, run);
            if (s[run] == 0) return;
            put(escaped_form(s[run]));
            s += run + 1;
        }
    }
    bool failed() const { return failed_; }
    // Why the text is incomplete: ERR_MEMORY, or ERR_WRITE for a streaming sink.
    uint32_t error() const { return error_; }
    size_t size() const { return size_; }
    const char* data() const { return data_ == nullptr ? "" : data_; }
    // Hands the terminated text to the caller (free()); null when memory ran out.
    char* release() {
        if (failed_) return nullptr;
        if (data_ == nullptr && !grow(0)) return nullptr;
        data_[size_] = 0;
        char* text = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return text;
    }

    // Terminates the text and hands the block back to its keeper with its capacity, whatever
    // became of the text; the sink then holds none. False when the text is incomplete.
    bool take(char** block, size_t* capacity) {
        const bool complete = !failed_ && (data_ != nullptr || grow(0));
        if (complete) data_[size_] = 0;
        *block = data_;
        *capacity = capacity_;
        data_ = nullptr;
        size_ = capacity_ = reached_ = 0;
        return complete;
    }

private:
    // Where n more bytes can be written at once, or null (the caller then writes them piece by
    // piece, or the sink has failed). Pieces longer than kPiece are never placed so.
    char* room(size_t n) {
        if (failed_ || n > kPiece) return nullptr;
        if (data_ == nullptr || n > capacity_ - size_ - 1) {
            if (file_ != kInvalidFile && !flush()) return nullptr;
            if (!grow(n)) return nullptr;
        }
        return data_ + size_;
    }

    bool grow(size_t n) {
        // A streaming sink keeps one block, emptied by flush() before it would overflow.
        if (file_ != kInvalidFile && data_ != nullptr) return true;
        size_t wanted = file_ != kInvalidFile ? kStreamBlock : size_ + n + 1;
        size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        if (kept_ && capacity_ != 0) {
            // A kept block held the last text, and this one is about as long: an eighth more
            // than that block and than what is wanted now keeps the next texts' growth, where a
            // doubling would keep as much again of memory that stays unused.
            const size_t more = std::max(capacity_ + capacity_ / 8, wanted + wanted / 8);
            if (more < wanted || more > SIZE_MAX / 2) {
                failed_ = true;
                return false;
            }
            capacity = more;
        }
        while (capacity < wanted) {
            if (capacity > SIZE_MAX / 2) {
                failed_ = true;
                return false;
            }
            capacity *= 2;
        }
        capacity = heap_huge_length(capacity);
        char* bigger = static_cast<char*>(heap_alloc_huge(capacity));
        if (bigger == nullptr) {
            failed_ = true;
            return false;
        }
        if (size_ != 0) memcpy(bigger, data_, size_);
        free_wiped(data_, written());
        data_ = bigger;
        capacity_ = capacity;
        return true;
    }

    // The bytes of the block that may hold text: the text and its terminator, and for a
    // streaming block as much as its fullest filling.
    size_t written() const {
        return data_ == nullptr ? 0 : std::min(std::max(size_ + 1, reached_), capacity_);
    }

    static constexpr size_t kStreamBlock = 1024 * 1024;
    static constexpr size_t kPiece = 16 * 1024;

    void fail_with(uint32_t error) {
        failed_ = true;
        error_ = error;
    }

    FileHandle file_ = kInvalidFile;
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t reached_ = 0;  // the most a streaming block held before it was written out
    bool kept_ = false;   // collects in a block the caller keeps from text to text
    bool failed_ = false;
    uint32_t error_ = ERR_MEMORY;
};

// A single forward pass over [pos, end); names are interned and values copied once.
class xml::Parser {
public:
    Parser(xml& doc, const char* begin, const char* end)
        : pos(begin),
          doc_(doc),
          end_(end),
          slabs_(end - begin >= kSlabText),
          ready_ahead_(end - begin >= static_cast<ptrdiff_t>(kHugeBlockFrom)) {
        // Large texts parse into few chunks, from a few MB on large enough to sit on huge pages
        // (heap_alloc_huge): a fault for every page of a catalog's nodes costs about as much as
        // parsing them. The document keeps the size for what it takes on later.
        const size_t length = static_cast<size_t>(end - begin);
        size_t block = length / 4;
        if (length >= kHugeBlockFrom) block = std::max(block, kHugeBlockFrom);
        doc_.arena_.set_block_size(block > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(block));
    }
    // The unused end of the last slab goes back to the arena.
    ~Parser() {
        if (slab_left_ != 0) doc_.arena_.release(slab_, static_cast<uint32_t>(slab_left_));
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Parses the element at pos; *out receives it, or null when pos held a comment.
    int element(node** out, uint32_t depth) {
        *out = nullptr;
        if (pos >= end_ || *pos != '<') return fail(ERR_SYNTAX);
        if (end_ - pos >= 4 && memcmp(pos, "<!--", 4) == 0) {
            const char* close = find(pos + 4, "-->");
            if (close == nullptr) return fail(ERR_SYNTAX);
            pos = close + 3;
            return 0;
        }
        if (depth > kMaxParseDepth) return fail(ERR_SYNTAX);
        ++pos;
        const char* start = pos;
        while (pos < end_ && *pos != ' ' && *pos != '/' && *pos != '>') ++pos;
        node* e = named_node(XML_ELEMENT, start, pos);
        if (e == nullptr) return 1;
        skip_space();
        node* last_attribute = nullptr;
        if (pos < end_ && *pos != '/' && *pos != '>' && attributes(e, &last_attribute) != 0)
            return 1;
        if (pos >= end_) return fail(ERR_SYNTAX);
        if (*pos == '/') {
            // An empty-element tag: a text element whose value follows it up to the next '<'.
            ++pos;
            skip_space();
            if (pos >= end_ || *pos != '>') return fail(ERR_SYNTAX);
            ++pos;
            const char* lt = find_char(pos, '<');
            const char* stop = lt == nullptr ? end_ : lt;
            e->flags = XML_TEXT;
            e->value = value(pos, stop);
            if (e->value == nullptr) return 1;
            pos = stop;
        } else if (*pos == '>') {
            ++pos;
            const char* lt = find_char(pos, '<');
            if (lt != nullptr && lt + 1 < end_ && lt[1] == '/') {
                if (lt > pos) {
                    e->flags = XML_TEXT;
                    e->value = value(pos, lt);
                    if (e->value == nullptr) return 1;
                }
                const char* gt = find_char(lt, '>');
                if (gt == nullptr) return fail(ERR_SYNTAX);
                pos = gt + 1;
            } else {
                pos = lt == nullptr ? end_ : lt;
                if (children(e, last_attribute, depth) != 0) return 1;
            }
        } else {
            return fail(ERR_SYNTAX);
        }
        *out = e;
        return 0;
    }

    const char* pos;

private:
    int attributes(node* e, node** last) {
        while (pos < end_ && *pos != '/' && *pos != '>') {
            const char* start = pos;
            while (pos < end_ && *pos != '=' && !is_space(*pos)) ++pos;
            node* a = named_node(XML_ATTRIBUTE, start, pos);
            if (a == nullptr) return 1;
            skip_space();
            if (pos >= end_ || *pos != '=') return fail(ERR_SYNTAX);
            ++pos;
            skip_space();
            if (pos >= end_ || (*pos != '"' && *pos != '\'')) return fail(ERR_SYNTAX);
            const char* close = find_char(pos + 1, *pos);
            if (close == nullptr) return fail(ERR_SYNTAX);
            a->value = value(pos + 1, close);
            if (a->value == nullptr) return 1;
            if (*last == nullptr)
                e->child = a;
            else
                (*last)->next = a;
            *last = a;
            pos = close + 1;
            skip_space();
        }
        return 0;
    }

    int children(node* e, node* tail, uint32_t depth) {
        for (;;) {
            if (pos >= end_) return fail(ERR_SYNTAX);
            if (pos + 1 < end_ && pos[1] == '/') break;
            node* child = nullptr;
            if (element(&child, depth + 1) != 0) return 1;
            if (child != nullptr) {
                if (tail == nullptr)
                    e->child = child;
                else
                    tail->next = child;
                tail = child;
            }
            const char* lt = find_char(pos, '<');
            if (lt == nullptr) return fail(ERR_SYNTAX);
            pos = lt;
        }
        const char* gt = find_char(pos, '>');
        if (gt == nullptr) return fail(ERR_SYNTAX);
        pos = gt + 1;
        return 0;
    }

    // A node named by [start, stop): the first ':' splits off the prefix. Empty and overlong
    // names or prefixes are malformed.
    node* named_node(uint8_t flags, const char* start, const char* stop) {
        // A document repeats a few names many times: a name met before takes the interned
        // pointers it got then, without the search of the arena's name table.
        const size_t size = static_cast<size_t>(stop - start);
        NameSlot* slot = nullptr;
        if (size != 0) {
            slot = &names_[(size * 31 + static_cast<unsigned char>(start[0]) * 7 +
                            static_cast<unsigned char>(start[size / 2]) * 3 +
                            static_cast<unsigned char>(start[size - 1])) %
                           kNameSlots];
            if (slot->size == size && memcmp(slot->raw, start, size) == 0)
                return new_node(flags, slot->name, slot->prefix);
        }
        const char* colon = static_cast<const char*>(memchr(start, ':', stop - start));
        const char* local = colon == nullptr ? start : colon + 1;
        size_t local_size = static_cast<size_t>(stop - local);
        size_t prefix_size = colon == nullptr ? 0 : static_cast<size_t>(colon - start);
        if (local_size == 0 || local_size > kMaxNameLength || prefix_size > kMaxNameLength ||
            colon == start) {
            fail(ERR_SYNTAX);
            return nullptr;
        }
        const char* name = doc_.arena_.intern(local, static_cast<uint32_t>(local_size));
        const char* prefix = prefix_size == 0
                                 ? nullptr
                                 : doc_.arena_.intern(start, static_cast<uint32_t>(prefix_size));
        if (name == nullptr || (prefix_size != 0 && prefix == nullptr)) {
            fail(ERR_MEMORY);
            return nullptr;
        }
        if (slot != nullptr) *slot = NameSlot{start, size, name, prefix};
        return new_node(flags, name, prefix);
    }

    // The unescaped arena copy of [from, to).
    char* value(const char* from, const char* to) {
        const size_t size = static_cast<size_t>(to - from);
        if (memchr(from, '&', size) == nullptr) {
            char* copy = piece(size + 1);
            if (copy == nullptr) return doc_.copy_value(from, size);
            memcpy(copy, from, size);
            copy[size] = 0;
            return copy;
        }
        const size_t length = unescape_into(from, to, nullptr);
        char* copy = piece(length + 1);
        if (copy == nullptr) copy = doc_.copy_value(nullptr, length);
        if (copy != nullptr) {
            unescape_into(from, to, copy);
            copy[length] = 0;
        }
        return copy;
    }

    // A node of the document, as xml::new_node makes it.
    node* new_node(uint8_t flags, const char* name, const char* prefix) {
        char* block = piece(sizeof(node));
        if (block == nullptr) return doc_.new_node(flags, name, prefix);
        return new (block) node{flags, name, prefix, nullptr, nullptr, nullptr};
    }

    // A large text's nodes and short values are cut from slabs of the arena, without a call into
    // the arena for each; null means the arena's own block (for a small text, a long value, or
    // when the arena has no slab to give). Every piece stays a block the arena can take back
    // with its own length.
    char* piece(size_t n) {
        if (!slabs_ || n > kSlabPiece) return nullptr;
        if (n > slab_left_) {
            // The rest of a slab, shorter than one piece, is left unused.
            char* slab = static_cast<char*>(doc_.arena_.alloc(nullptr, kSlab));
            if (slab == nullptr) return nullptr;
            slab_ = slab;
            slab_left_ = kSlab;
            if (ready_ahead_) {
                char* at = nullptr;
                char* end = nullptr;
                doc_.arena_.room(&at, &end);
                // What is still to come takes about as many bytes as the text still to read:
                // pages past that would be readied for nothing.
                ahead_.reached(at, end, static_cast<size_t>(end_ - pos));
            }
        }
        char* p = slab_;
        slab_ += n;
        slab_left_ -= n;
        return p;
    }

    void skip_space() {
        while (pos < end_ && is_space(*pos)) ++pos;
    }
    const char* find_char(const char* from, char c) const {
        return static_cast<const char*>(memchr(from, c, end_ - from));
    }
    const char* find(const char* from, const char* what) const {
        size_t n = strlen(what);
        for (const char* p = from; end_ - p >= static_cast<ptrdiff_t>(n); ++p) {
            p = static_cast<const char*>(memchr(p, what[0], end_ - p));
            if (p == nullptr || end_ - p < static_cast<ptrdiff_t>(n)) return nullptr;
            if (memcmp(p, what, n) == 0) return p;
        }
        return nullptr;
    }

    // A name of the text (its raw bytes, prefix included) and what it was interned as.
    struct NameSlot {
        const char* raw = nullptr;
        size_t size = 0;  // 0: free
        const char* name = nullptr;
        const char* prefix = nullptr;
    };
    static constexpr size_t kNameSlots = 61;

    // Texts from kSlabText bytes on use slabs of kSlab bytes for pieces of up to kSlabPiece.
    static constexpr ptrdiff_t kSlabText = 1024 * 1024;
    static constexpr uint32_t kSlab = 256 * 1024;
    static constexpr size_t kSlabPiece = 1024;

    xml& doc_;
    const char* end_;
    NameSlot names_[kNameSlots];
    const bool slabs_;
    char* slab_ = nullptr;
    size_t slab_left_ = 0;
    // A text whose nodes go into huge-page chunks has the pages ahead of them readied on helpers.
    const bool ready_ahead_;
    PagesAhead ahead_;
};

// --- Escaping ---------------------------------------------------------------------------------

void xml::grow_escape_buffer(size_t total) {
    char* bigger = static_cast<char*>(malloc(total));
    if (bigger == nullptr) fatal_error("xml", "Not enough memory");
    // The old buffer may hold a secret's text; it goes the way the document's texts go.
    if (is_sensitive())
        free_wiped(escape_buffer_, escape_capacity_);
    else
        free(escape_buffer_);
    escape_buffer_ = bigger;
    escape_capacity_ = total;
}

const char* xml::escape(const char* text, ptrdiff_t length) {
    if (text == nullptr) return "";
    size_t n = length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length));
    size_t total = escaped_length(text, n) + 1;
    if (total > escape_capacity_) {
        grow_escape_buffer(total);
    }
    char* out = escape_buffer_;
    for (size_t i = 0; i < n; ++i) {
        const char* form = escaped_form(text[i]);
        if (form == nullptr) {
            *out++ = text[i];
        } else {
            size_t size = strlen(form);
            memcpy(out, form, size);
            out += size;
        }
    }
    *out = 0;
    return escape_buffer_;
}

const char* xml::unescape(const char* text, ptrdiff_t length) {
    if (text == nullptr) return "";
    size_t n = length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length));
    size_t total = unescape_into(text, text + n, nullptr) + 1;
    if (total > escape_capacity_) {
        grow_escape_buffer(total);
    }
    size_t written = unescape_into(text, text + n, escape_buffer_);
    escape_buffer_[written] = 0;
    return escape_buffer_;
}

// --- Parsing ----------------------------------------------------------------------------------

int xml::parse(cursor_id* out, const char* text, const char** end) {
    return parse_buffer(out, text, text == nullptr ? 0 : strlen(text), end);
}

int xml::parse_buffer(cursor_id* out, const char* data, size_t length, const char** end) {
    clear();
    if (out != nullptr) *out = kNoCursor;
    if (end != nullptr) *end = data;
    if (data == nullptr) return fail(ERR_BAD_PARAMETER);
    const char* stop = data + strnlen(data, length);
    // Whatever stands before the document element (a byte-order mark, the declaration,
    // comments) is passed over.
    const char* p = data;
    while (p + 1 < stop && !(p[0] == '<' && is_letter(p[1]))) ++p;
    if (p + 1 >= stop) return fail(ERR_SYNTAX);
    Parser parser(*this, p, stop);
    node* root = nullptr;
    if (parser.element(&root, 1) != 0) return 1;
    cursors_[0].root = root;
    cursors_[0].depth = 0;
    if (out != nullptr) *out = 0;
    if (end != nullptr) *end = parser.pos;
    return 0;
}

int xml::parse_into(cursor_id id, const char* path, const char* text) {
    if (text == nullptr) return fail(ERR_BAD_PARAMETER);
    char buffer[kPathBuffer];
    const char* plain = prepare(id, path, buffer);
    if (plain == nullptr) return 1;
    node* target = resolve_or_create(cursors_[id], plain, false);
    if (target == nullptr || (target->flags & (XML_TEXT | XML_ATTRIBUTE)) != 0)
        return fail(ERR_BAD_DATA);
    const char* stop = text + strlen(text);
    const char* p = text;
    while (p + 1 < stop && !(p[0] == '<' && is_letter(p[1]))) ++p;
    if (p + 1 >= stop) return fail(ERR_SYNTAX);
    Parser parser(*this, p, stop);
    node* element = nullptr;
    if (parser.element(&element, 1) != 0) return 1;
    append_child(target, element);
    return 0;
}

// --- Serializing ------------------------------------------------------------------------------

bool xml::serialize_start(const node* n, bool pretty, uint32_t indent, Sink& sink) {
    // Every tag goes in as one piece: the indentation, its opening characters, the name and, when
    // no attribute stands between, its closing characters.
    const uint32_t blanks = pretty ? std::min(indent, 255u) : 0;
    const bool text = (n->flags & XML_TEXT) != 0;
    const char* close =
        pretty ? (text || n->child == nullptr ? ">" : ">\r\n") : (text ? "/>" : ">");
    bool has_attributes = false;
    for (const node* a = n->child; a != nullptr && !has_attributes; a = a->next)
        has_attributes = (a->flags & XML_ATTRIBUTE) != 0;
    if (!has_attributes) {
        sink.put_tag(blanks, "<", n, close);
    } else {
        sink.put_tag(blanks, "<", n, "");
        for (const node* a = n->child; a != nullptr; a = a->next) {
            if (!(a->flags & XML_ATTRIBUTE)) continue;
            sink.put_tag(0, " ", a, "=\"");
            sink.put_escaped(a->value);
            sink.put("\"", 1);
        }
        sink.put(close);
    }
    if (text) {
        sink.put_escaped(n->value);
        if (pretty) sink.put_tag(0, "</", n, ">\r\n");
        return false;
    }
    if (pretty && n->child == nullptr) {
        sink.put_tag(0, "</", n, ">\r\n");
        return false;
    }
    return true;
}

size_t xml::serialize_children(const node* first, size_t limit, bool pretty, uint32_t indent,
                               Sink& sink, ChildSpans* spans) {
    size_t written = 0;
    for (const node* c = first; c != nullptr && written < limit; c = c->next) {
        if (c->flags & XML_ATTRIBUTE) continue;
        const bool noted = spans != nullptr && spans->name == c->name;
        if (noted) spans->starts.push_back(sink.size());
        serialize(c, pretty, pretty ? indent + 2 : 0, sink);
        if (noted) spans->ends.push_back(sink.size());
        ++written;
    }
    return written;
}

void xml::serialize_end(const node* n, bool pretty, uint32_t indent, Sink& sink) {
    sink.put_tag(pretty ? std::min(indent, 255u) : 0, "</", n, pretty ? ">\r\n" : ">");
}

void xml::serialize(const node* n, bool pretty, uint32_t indent, Sink& sink) {
    if (!serialize_start(n, pretty, indent, sink)) return;
    (void)serialize_children(n->child, SIZE_MAX, pretty, indent, sink);
    serialize_end(n, pretty, indent, sink);
}

int xml::serialize_at(cursor_id id, const char* path, int mode, Sink& sink, TextBlock* second,
                      ChildSpans* spans) {
    if (id >= kCursorCount) return fail(ERR_BAD_PARAMETER);
    node* n = nullptr;
    if (path == nullptr) {
        n = cursors_[id].root;
    } else {
        char buffer[kPathBuffer];
        const char* plain = prepare(id, path, buffer);
        if (plain == nullptr) return 1;
        n = resolve(cursors_[id], plain);
    }
    if (n == nullptr) return fail(ERR_BAD_DATA);
    const bool pretty = mode == XML_PRETTY;
    if (pretty) sink.put(kDeclaration);
    // The element children the last text had, counted once when there was none: the split is
    // planned from it, and any count gives the same text.
    if (second != nullptr && second->children == 0 && (n->flags & XML_TEXT) == 0)
        for (const node* c = n->child; c != nullptr; c = c->next)
            second->children += (c->flags & XML_ATTRIBUTE) == 0;
    // An element without children is one serialize_start writes whole: one thread, whatever
    // the last text had.
    if (second == nullptr || (n->flags & XML_TEXT) != 0 || n->child == nullptr ||
        second->children == 0 || second->children < second->min_children) {
        if (second != nullptr) second->children = 0;
        if (serialize_start(n, pretty, 0, sink)) {
            (void)serialize_children(n->child, SIZE_MAX, pretty, 0, sink, spans);
            serialize_end(n, pretty, 0, sink);
        }
        if (sink.failed()) return fail(sink.error());
        return 0;
    }
    // This thread writes the first children, a helper the rest into the second block: it walks
    // past the first ones itself, so that this thread need not. The caller also appends what the
    // helper wrote: it takes a little less than half. The helper's sink keeps its failure to
    // itself. Destroyed first, the helper is joined on every way out.
    const size_t first = second->children * 7 / 16;
    Sink rest(second->data, second->capacity, second->reached);
    size_t rest_written = 0;
    // The helper notes its spans apart, counted from the start of its part.
    ChildSpans rest_spans;
    if (spans != nullptr) rest_spans.name = spans->name;
    ChildSpans* const helper_spans = spans != nullptr ? &rest_spans : nullptr;
    WorkBehind helper;
    helper.start([n, first, pretty, &rest, &rest_written, helper_spans] {
        const node* c = n->child;
        for (size_t passed = 0; c != nullptr && passed < first; c = c->next)
            passed += (c->flags & XML_ATTRIBUTE) == 0;
        rest_written = serialize_children(c, SIZE_MAX, pretty, 0, rest, helper_spans);
    });
    (void)serialize_start(n, pretty, 0, sink);  // an element with children: never the whole
    const size_t written = serialize_children(n->child, first, pretty, 0, sink, spans);
    helper.wait();
    second->children = written + rest_written;
    if (spans != nullptr) {
        const size_t at = sink.size();
        for (size_t k = 0; k < rest_spans.starts.size(); ++k) {
            spans->starts.push_back(at + rest_spans.starts[k]);
            spans->ends.push_back(at + rest_spans.ends[k]);
        }
    }
    sink.put(rest.data(), rest.size());
    serialize_end(n, pretty, 0, sink);
    // What the second block may hold from now on: this text and, in the same block, any longer
    // one before it.
    const char* before = second->data;
    const size_t rest_size = rest.size();
    const bool rest_complete = rest.take(&second->data, &second->capacity);
    const size_t reached = second->data == before ? second->reached : 0;
    second->reached =
        second->data == nullptr ? 0 : std::min(std::max(reached, rest_size + 1), second->capacity);
    if (!rest_complete) return fail(rest.error());
    if (sink.failed()) return fail(sink.error());
    return 0;
}

int xml::to_string(cursor_id id, const char* path, char** out, int mode) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = nullptr;
    Sink sink;
    if (serialize_at(id, path, mode, sink) != 0) return 1;
    *out = sink.release();
    if (*out == nullptr) return fail(ERR_MEMORY);
    return 0;
}

int xml::to_file(cursor_id id, FileHandle file, int mode) {
    if (file == kInvalidFile) return fail(ERR_BAD_PARAMETER);
    Sink sink(file);
    if (serialize_at(id, nullptr, mode, sink) != 0) return 1;
    if (!sink.flush()) return fail(sink.error());
    return 0;
}

int xml::to_block(cursor_id id, int mode, char** block, size_t* capacity, size_t* length,
                  TextBlock* second, ChildSpans* spans) {
    if (spans != nullptr) spans->clear();
    if (block == nullptr || capacity == nullptr || length == nullptr ||
        (*block != nullptr && *capacity == 0))
        return fail(ERR_BAD_PARAMETER);
    *length = 0;
    if (*block == nullptr) *capacity = 0;
    // Whatever an earlier text left anywhere in the block is wiped should it be replaced.
    Sink sink(*block, *capacity, *capacity);
    const int result = serialize_at(id, nullptr, mode, sink, second, spans);
    const size_t size = sink.size();
    const bool complete = sink.take(block, capacity);
    if (result != 0 || !complete) {
        if (spans != nullptr) spans->clear();
        return result != 0 ? 1 : fail(ERR_MEMORY);
    }
    *length = size;
    return 0;
}

uint32_t xml::element_text(cursor_id id, uint32_t indent, char** out, size_t* length) const {
    if (out == nullptr || length == nullptr) return ERR_BAD_PARAMETER;
    *out = nullptr;
    *length = 0;
    if (id >= kCursorCount || cursors_[id].root == nullptr) return ERR_BAD_PARAMETER;
    Sink sink;
    serialize(cursors_[id].root, true, indent, sink);
    const size_t size = sink.size();
    *out = sink.release();
    if (*out == nullptr) return ERR_MEMORY;
    *length = size;
    return 0;
}

int xml::to_buffer(cursor_id id, const char* path, char* buffer, size_t size, int mode) {
    if (buffer == nullptr) return fail(ERR_BAD_PARAMETER);
    Sink sink;
    if (serialize_at(id, path, mode, sink) != 0) return 1;
    if (sink.size() + 1 > size) return fail(ERR_BUFFER_LENGTH);
    memcpy(buffer, sink.data(), sink.size());
    buffer[sink.size()] = 0;
    return 0;
}

// --- Files ------------------------------------------------------------------------------------

int xml::load(cursor_id* out, const char16_t* file_path) {
    clear();
    if (out != nullptr) *out = kNoCursor;
    char* text = nullptr;
    size_t length = 0;
    if (file_read_all(file_path, &text, &length) != 0) return 1;
    const int result = load_buffer(out, text, length);
    free(text);
    return result;
}

int xml::load_buffer(cursor_id* out, const char* data, size_t length) {
    if (parse_buffer(out, data, length, nullptr) != 0) return 1;
    // A document element is never a text element, so children can always be added below it.
    cursors_[0].root->flags = XML_ELEMENT;
    return 0;
}

int xml::save_plain(cursor_id id, const char16_t* file_path, int pretty) {
    if (id >= kCursorCount || file_path == nullptr) return fail(ERR_BAD_PARAMETER);
    const node* root = cursors_[id].root;
    if (root == nullptr) return fail(ERR_BAD_DATA);
    Sink sink;
    if (pretty == 1) sink.put(kDeclaration);
    serialize(root, pretty == 1, 0, sink);
    if (sink.failed()) return fail(ERR_MEMORY);
    // Written beside the old file and renamed over it: a failed save leaves the old one intact.
    return file_write_all(file_path, sink.data(), sink.size()) == 0 ? 0 : 1;
}
