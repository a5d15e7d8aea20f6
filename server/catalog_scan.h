// The pack ids of a vault catalog's text, read in one pass without building a document: the
// store's consistency check needs only them, and a large catalog parsed into a document costs
// many times more than a scan over its text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Appends to ids, in document order, the pack_id of every vaulto_catalog/pack whose pack_type is
// "pack": what parsing the text (xml::parse_buffer, up to the first NUL) and reading the first
// pack_type and pack_id of each such entry with xml::get_text would give. The document element
// must be a vaulto_catalog. False (ids as they were) for a text the scan does not follow as the
// parser would: a syntax error, another document element, a comment or attributes below the
// document element, a pack_type or pack_id with children, or an id holding an entity or over 19
// bytes. The caller then loads the text as a document, which decides what such a text means.
// With infos, also appends each listed id's encrypted_pack_info text ("" for an entry without
// one), as get_text_ptr would read it; a description holding an entity or children is left to
// the document as well.
bool catalog_scan_pack_ids(const char* text, size_t length, std::vector<std::string>* ids,
                           std::vector<std::string>* infos = nullptr);
