// Where the entries of a vault catalog's text stand, found without building a document: the
// client keeps where the entries of the copy it merged last stand, with that copy's block digests,
// and when the next copy differs only in a few entries, it parses and merges only those (see
// DataMan's catalog merge).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/mem_buf.h"
#include "server/catalog_scan.h"  // xml_text_root_is

// One child element of the document element: its bytes are [start, end).
struct CatalogSpan {
    size_t start = 0;
    size_t end = 0;
    bool pack = false;  // its local name is "pack"
};

struct CatalogLayout {
    size_t content = 0;              // the first byte after the document element's start tag
    size_t close = 0;                // the '<' of the document element's end tag
    HugeList<CatalogSpan> packs;     // the pack children, in document order
};

// Scans text[0, length) as xml's parser reads it (up to the first NUL): the document element must
// be a vaulto_catalog with at least one child element. Fills *out and returns true; false for a
// text the scan does not follow exactly as the parser would (a syntax error, another document
// element, a comment or an attribute below the document element, a child element that does not
// begin with a letter), which the caller then leaves to the parser whole.
bool catalog_layout_scan(const char* text, size_t length, CatalogLayout* out);

// Scans the children of the document element from `from`, a position in its content where the
// parser looks for the next child (just after its start tag or after a child), to `stop`, which
// must be where the parser then finds the next child or the end tag, skipping only text on the
// way. Appends every child element's span to *children. False (children partly appended) when
// the children do not end exactly at stop, or for what catalog_layout_scan refuses.
bool catalog_layout_scan_children(const char* text, size_t length, size_t from, size_t stop,
                                  std::vector<CatalogSpan>* children);
