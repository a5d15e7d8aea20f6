#include "client/catalog_layout.h"

#include <cstring>

#include "foundation/xml.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A name as the parser takes it: the first ':' splits off a prefix; neither may be empty (a
// prefix may be absent) or overlong. *local receives the local name's start.
bool valid_name(const char* start, const char* stop, const char** local) {
    const char* colon = static_cast<const char*>(memchr(start, ':', stop - start));
    *local = colon == nullptr ? start : colon + 1;
    const size_t local_size = static_cast<size_t>(stop - *local);
    const size_t prefix_size = colon == nullptr ? 0 : static_cast<size_t>(colon - start);
    return local_size != 0 && local_size <= xml::kMaxNameLength &&
           prefix_size <= xml::kMaxNameLength && colon != start;
}

bool local_name_is(const char* local, const char* stop, const char* name) {
    const size_t length = strlen(name);
    return static_cast<size_t>(stop - local) == length && memcmp(local, name, length) == 0;
}

// The scan follows xml's parser step by step (foundation/xml_text.cpp), keeping only where the
// elements begin and end.
class Scan {
public:
    Scan(const char* begin, const char* end) : pos(begin), end_(end) {}

    // The element at pos; *local and *local_end receive its local name.
    bool element(uint32_t depth, const char** local, const char** local_end) {
        if (pos >= end_ || *pos != '<') return false;
        if (end_ - pos >= 4 && memcmp(pos, "<!--", 4) == 0) return false;
        if (depth > xml::kMaxParseDepth) return false;
        ++pos;
        const char* start = pos;
        while (pos < end_ && *pos != ' ' && *pos != '/' && *pos != '>') ++pos;
        if (!valid_name(start, pos, local)) return false;
        *local_end = pos;
        skip_space();
        if (pos < end_ && *pos != '/' && *pos != '>') {
            // Only the document element may carry attributes (its namespace).
            if (depth != 1 || !attributes()) return false;
        }
        if (pos >= end_) return false;
        if (*pos == '/') {
            ++pos;
            skip_space();
            if (pos >= end_ || *pos != '>') return false;
            ++pos;
            const char* lt = find_char(pos, '<');
            pos = lt == nullptr ? end_ : lt;
            return true;
        }
        if (*pos != '>') return false;
        ++pos;
        const char* lt = find_char(pos, '<');
        if (lt != nullptr && lt + 1 < end_ && lt[1] == '/') {
            const char* gt = find_char(lt, '>');
            if (gt == nullptr) return false;
            pos = gt + 1;
            return true;
        }
        pos = lt == nullptr ? end_ : lt;
        return children(depth);
    }

    const char* pos;

private:
    bool attributes() {
        while (pos < end_ && *pos != '/' && *pos != '>') {
            const char* start = pos;
            while (pos < end_ && *pos != '=' && !is_space(*pos)) ++pos;
            const char* local = nullptr;
            if (!valid_name(start, pos, &local)) return false;
            skip_space();
            if (pos >= end_ || *pos != '=') return false;
            ++pos;
            skip_space();
            if (pos >= end_ || (*pos != '"' && *pos != '\'')) return false;
            const char* close = find_char(pos + 1, *pos);
            if (close == nullptr) return false;
            pos = close + 1;
            skip_space();
        }
        return true;
    }

    bool children(uint32_t depth) {
        for (;;) {
            if (pos >= end_) return false;
            if (pos + 1 < end_ && pos[1] == '/') break;
            const char* local = nullptr;
            const char* local_end = nullptr;
            if (!element(depth + 1, &local, &local_end)) return false;
            const char* lt = find_char(pos, '<');
            if (lt == nullptr) return false;
            pos = lt;
        }
        const char* gt = find_char(pos, '>');
        if (gt == nullptr) return false;
        pos = gt + 1;
        return true;
    }

    void skip_space() {
        while (pos < end_ && is_space(*pos)) ++pos;
    }
    const char* find_char(const char* from, char c) const {
        return static_cast<const char*>(memchr(from, c, static_cast<size_t>(end_ - from)));
    }

    const char* end_;
};

}  // namespace

bool catalog_layout_scan_children(const char* text, size_t length, size_t from, size_t stop,
                                  std::vector<CatalogSpan>* children) {
    if (text == nullptr || children == nullptr || from > stop || stop >= length) return false;
    const char* const end = text + length;
    Scan scan(text + from, end);
    for (;;) {
        const char* lt =
            static_cast<const char*>(memchr(scan.pos, '<', static_cast<size_t>(end - scan.pos)));
        if (lt == nullptr || lt > text + stop) return false;
        if (lt == text + stop) return true;
        // The document element's end tag before stop, or a child the scan does not follow.
        if (lt + 1 >= end || lt[1] == '/' || !is_letter(lt[1])) return false;
        scan.pos = lt;
        const char* local = nullptr;
        const char* local_end = nullptr;
        // The document element's children stand at depth 2.
        if (!scan.element(2, &local, &local_end) || scan.pos > text + stop) return false;
        CatalogSpan span;
        span.start = static_cast<size_t>(lt - text);
        span.end = static_cast<size_t>(scan.pos - text);
        span.pack = local_name_is(local, local_end, "pack");
        children->push_back(span);
    }
}

bool catalog_layout_scan(const char* text, size_t length, CatalogLayout* out) {
    if (text == nullptr || out == nullptr) return false;
    out->packs.clear();
    const char* const end = text + length;
    const char* p = text;
    while (p + 1 < end && !(p[0] == '<' && is_letter(p[1]))) ++p;
    if (p + 1 >= end) return false;
    Scan scan(p, end);
    // The document element's start tag, as the parser's element() reads it up to its content.
    ++scan.pos;
    const char* start = scan.pos;
    while (scan.pos < end && *scan.pos != ' ' && *scan.pos != '/' && *scan.pos != '>') ++scan.pos;
    const char* local = nullptr;
    if (!valid_name(start, scan.pos, &local) || !local_name_is(local, scan.pos, "vaulto_catalog"))
        return false;
    while (scan.pos < end && is_space(*scan.pos)) ++scan.pos;
    while (scan.pos < end && *scan.pos != '/' && *scan.pos != '>') {
        // An attribute of the document element: name, '=', a quoted value.
        const char* name = scan.pos;
        while (scan.pos < end && *scan.pos != '=' && !is_space(*scan.pos)) ++scan.pos;
        const char* attribute_local = nullptr;
        if (!valid_name(name, scan.pos, &attribute_local)) return false;
        while (scan.pos < end && is_space(*scan.pos)) ++scan.pos;
        if (scan.pos >= end || *scan.pos != '=') return false;
        ++scan.pos;
        while (scan.pos < end && is_space(*scan.pos)) ++scan.pos;
        if (scan.pos >= end || (*scan.pos != '"' && *scan.pos != '\'')) return false;
        const char* close = static_cast<const char*>(
            memchr(scan.pos + 1, *scan.pos, static_cast<size_t>(end - scan.pos - 1)));
        if (close == nullptr) return false;
        scan.pos = close + 1;
        while (scan.pos < end && is_space(*scan.pos)) ++scan.pos;
    }
    // A document element without children (an empty-element tag or one holding only text) is
    // left to the parser.
    if (scan.pos >= end || *scan.pos != '>') return false;
    ++scan.pos;
    const size_t content = static_cast<size_t>(scan.pos - text);
    const char* lt =
        static_cast<const char*>(memchr(scan.pos, '<', static_cast<size_t>(end - scan.pos)));
    if (lt == nullptr || lt + 1 >= end || lt[1] == '/') return false;
    // Every child up to the end tag: the first '<' that begins no child must be "</".
    const char* cursor = lt;
    for (;;) {
        if (cursor + 1 < end && cursor[1] == '/') break;
        if (cursor + 1 >= end || !is_letter(cursor[1])) return false;
        Scan child(cursor, end);
        const char* child_local = nullptr;
        const char* child_local_end = nullptr;
        if (!child.element(2, &child_local, &child_local_end)) return false;
        if (local_name_is(child_local, child_local_end, "pack"))
            out->packs.push_back(
                {static_cast<size_t>(cursor - text), static_cast<size_t>(child.pos - text), true});
        cursor =
            static_cast<const char*>(memchr(child.pos, '<', static_cast<size_t>(end - child.pos)));
        if (cursor == nullptr) return false;
    }
    // The parser takes the end tag's '>' as the end of the document element.
    if (memchr(cursor, '>', static_cast<size_t>(end - cursor)) == nullptr) return false;
    out->content = content;
    out->close = static_cast<size_t>(cursor - text);
    return true;
}

bool xml_text_root_is(const char* text, const char* local_name) {
    if (text == nullptr || local_name == nullptr) return false;
    const char* p = text;
    while (p[0] != 0 && !(p[0] == '<' && is_letter(p[1]))) ++p;
    if (p[0] == 0) return false;
    const char* start = ++p;
    while (*p != 0 && *p != ' ' && *p != '/' && *p != '>') ++p;
    const char* local = nullptr;
    return valid_name(start, p, &local) && local_name_is(local, p, local_name);
}
