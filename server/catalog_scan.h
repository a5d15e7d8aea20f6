// The pack ids of a vault catalog's text, read in one pass without building a document: the
// store's consistency check needs only them, and a large catalog parsed into a document costs
// many times more than a scan over its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- A scan that follows xml's parser -----------------------------------------------------------

// What a scan learned of one element: its local name, whether it had child elements, and the
// text the parser would keep as its value (for an element without children).
struct ScannedElement {
    const char* name = nullptr;
    size_t name_length = 0;
    bool has_children = false;
    const char* value = "";
    size_t value_length = 0;

    bool named(const char* local_name) const;
};

// Follows xml's parser (foundation/xml_text.cpp) step by step over [pos, end), keeping only names,
// values and where elements end: a catalog's text is read without building a document. Anything
// the parser would read otherwise than the scan can tell (a comment, a syntax error, attributes
// below the document element, a document nested too deep) makes it fail, and the caller leaves
// the text to the parser.
class CatalogTextScan {
public:
    // any_attributes: the document element may carry any attribute, not only namespaces.
    CatalogTextScan(const char* begin, const char* end, bool any_attributes = false)
        : pos(begin), end_(end), any_attributes_(any_attributes) {}
    virtual ~CatalogTextScan() = default;

    // The element whose '<' is at pos, at depth (1 for the document element); pos then stands
    // where the parser looks next (after the element and any text that follows it).
    bool element(ScannedElement* e, uint32_t depth);
    // The attributes of a start tag from pos, up to its '/' or '>'.
    bool attributes();
    void skip_space();
    const char* find_char(const char* from, char c) const;

    const char* pos;

protected:
    // Each child element, once read whole, with its parent (at depth). False stops the scan.
    virtual bool child_read(const ScannedElement& parent, const ScannedElement& child,
                            uint32_t depth) {
        (void)parent, (void)child, (void)depth;
        return true;
    }

private:
    bool children(ScannedElement* e, uint32_t depth);

    const char* end_;
    bool any_attributes_;
};

// The parser's whitespace and the first character of an element's name after '<'.
bool scan_is_space(char c);
bool scan_is_letter(char c);
// A name as the parser takes it: the first ':' splits off a prefix; neither may be empty (a
// prefix may be absent) or overlong. *local receives the local name's start.
bool scan_valid_name(const char* start, const char* stop, const char** local);

// True when the first element of the text (up to its first NUL), as xml's parser finds it, has
// that local name and a name the parser accepts.
bool xml_text_root_is(const char* text, const char* local_name);

// --- The pack ids of a vault catalog ------------------------------------------------------------

// Appends to ids, in document order, the pack_id of every vaulto_catalog/pack whose pack_type is
// "pack": what parsing the text (xml::parse_buffer, up to the first NUL) and reading the first
// pack_type and pack_id of each such entry with xml::get_text would give. The document element
// must be a vaulto_catalog. False (ids as they were) for a text the scan does not follow as the
// parser would: a syntax error, another document element, a comment or attributes below the
// document element, a pack_type or pack_id with children, or an id holding an entity or over 19
// bytes. The caller then loads the text as a document, which decides what such a text means.
// With infos, also appends each listed id's encrypted_pack_info text ("" for an entry without
// one), as get_text_ptr would read it; a description holding an entity or children is left to
// the document as well. With sums, the same for each listed id's content_sum. Both point into
// the text, which no copy is made of: a catalog holds a description for each of its packs.
bool catalog_scan_pack_ids(const char* text, size_t length, std::vector<std::string>* ids,
                           std::vector<std::string_view>* infos = nullptr,
                           std::vector<std::string_view>* sums = nullptr);

class xml;
// The same from a parsed vault catalog (the document's root is its vaulto_catalog): the ids of
// its entries of pack_type "pack" with a pack_id, in order, and with infos each one's
// encrypted_pack_info ("" for none), with sums each one's content_sum, pointing into the
// document while it stays as it is. What the scan gives whenever it answers.
void catalog_walk_pack_ids(xml* catalog, std::vector<std::string>* ids,
                           std::vector<std::string_view>* infos = nullptr,
                           std::vector<std::string_view>* sums = nullptr);
