#include "client/catalog_layout.h"

#include <cstring>

#include "foundation/xml.h"
#include "server/catalog_scan.h"

namespace {

bool local_name_is(const char* local, const char* stop, const char* name) {
    const size_t length = strlen(name);
    return static_cast<size_t>(stop - local) == length && memcmp(local, name, length) == 0;
}

}  // namespace

bool catalog_layout_scan_children(const char* text, size_t length, size_t from, size_t stop,
                                  std::vector<CatalogSpan>* children) {
    if (text == nullptr || children == nullptr || from > stop || stop >= length) return false;
    const char* const end = text + length;
    CatalogTextScan scan(text + from, end, true);
    for (;;) {
        const char* lt = scan.find_char(scan.pos, '<');
        if (lt == nullptr || lt > text + stop) return false;
        if (lt == text + stop) return true;
        // The document element's end tag before stop, or a child the scan does not follow.
        if (lt + 1 >= end || lt[1] == '/' || !scan_is_letter(lt[1])) return false;
        scan.pos = lt;
        ScannedElement child;
        // The document element's children stand at depth 2.
        if (!scan.element(&child, 2) || scan.pos > text + stop) return false;
        CatalogSpan span;
        span.start = static_cast<size_t>(lt - text);
        span.end = static_cast<size_t>(scan.pos - text);
        span.pack = child.named("pack");
        children->push_back(span);
    }
}

bool catalog_layout_scan(const char* text, size_t length, CatalogLayout* out) {
    if (text == nullptr || out == nullptr) return false;
    out->packs.clear();
    const char* const end = text + length;
    const char* p = text;
    while (p + 1 < end && !(p[0] == '<' && scan_is_letter(p[1]))) ++p;
    if (p + 1 >= end) return false;
    CatalogTextScan scan(p, end, true);
    // The document element's start tag, as the parser's element() reads it up to its content.
    ++scan.pos;
    const char* start = scan.pos;
    while (scan.pos < end && *scan.pos != ' ' && *scan.pos != '/' && *scan.pos != '>') ++scan.pos;
    const char* local = nullptr;
    if (!scan_valid_name(start, scan.pos, &local) ||
        !local_name_is(local, scan.pos, "vaulto_catalog"))
        return false;
    scan.skip_space();
    if (!scan.attributes()) return false;
    // A document element without children (an empty-element tag or one holding only text) is
    // left to the parser.
    if (scan.pos >= end || *scan.pos != '>') return false;
    ++scan.pos;
    const size_t content = static_cast<size_t>(scan.pos - text);
    const char* lt = scan.find_char(scan.pos, '<');
    if (lt == nullptr || lt + 1 >= end || lt[1] == '/') return false;
    // Every child up to the end tag: the first '<' that begins no child must be "</".
    const char* cursor = lt;
    for (;;) {
        if (cursor + 1 < end && cursor[1] == '/') break;
        if (cursor + 1 >= end || !scan_is_letter(cursor[1])) return false;
        scan.pos = cursor;
        ScannedElement child;
        if (!scan.element(&child, 2)) return false;
        if (child.named("pack"))
            out->packs.push_back(
                {static_cast<size_t>(cursor - text), static_cast<size_t>(scan.pos - text), true});
        cursor = scan.find_char(scan.pos, '<');
        if (cursor == nullptr) return false;
    }
    // The parser takes the end tag's '>' as the end of the document element.
    if (memchr(cursor, '>', static_cast<size_t>(end - cursor)) == nullptr) return false;
    out->content = content;
    out->close = static_cast<size_t>(cursor - text);
    return true;
}
