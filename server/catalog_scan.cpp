/*
 * Lists the pack ids of a vault catalog, and optionally each pack's encrypted_pack_info and
 * content_sum, by scanning its text the way xml's parser would read it, without building a
 * document. CatalogTextScan::element reads one element and, for one with children, calls children.
 * That calls element again for each child and hands each finished child with its parent to the
 * virtual child_read. IdScan overrides child_read to gather each pack's fields and to append the
 * id once the pack closes. catalog_scan_pack_ids fills scratch vectors and copies them into the
 * caller's only when the whole scan succeeds. catalog_walk_pack_ids builds the same lists from a
 * parsed document.
 */
#include "server/catalog_scan.h"

#include <cstring>

#include "foundation/xml.h"

bool scan_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool scan_is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only the first ':' splits the name. For "ns:pack" the prefix is 2 bytes and the local name is
// "pack". ":pack" fails because the colon is at start, and "ns:" fails because its local name is
// empty.
bool scan_valid_name(const char* start, const char* stop, const char** local) {
    const char* colon = static_cast<const char*>(memchr(start, ':', stop - start));
    *local = colon == nullptr ? start : colon + 1;
    const size_t local_size = static_cast<size_t>(stop - *local);
    const size_t prefix_size = colon == nullptr ? 0 : static_cast<size_t>(colon - start);
    return local_size != 0 && local_size <= xml::kMaxNameLength &&
           prefix_size <= xml::kMaxNameLength && colon != start;
}

bool xml_text_root_is(const char* text, const char* local_name) {
    if (text == nullptr || local_name == nullptr) return false;
    const char* p = text;
    while (p[0] != 0 && !(p[0] == '<' && scan_is_letter(p[1]))) ++p;
    if (p[0] == 0) return false;
    const char* start = ++p;
    while (*p != 0 && *p != ' ' && *p != '/' && *p != '>') ++p;
    const char* local = nullptr;
    return scan_valid_name(start, p, &local) &&
           static_cast<size_t>(p - local) == strlen(local_name) &&
           memcmp(local, local_name, static_cast<size_t>(p - local)) == 0;
}

bool ScannedElement::named(const char* local_name) const {
    return name_length == strlen(local_name) && memcmp(name, local_name, name_length) == 0;
}

// Three shapes are told apart: a self-closing tag, a tag whose text runs straight to a closing
// tag, and a tag with children. Anything else returns false, with pos left partway.
bool CatalogTextScan::element(ScannedElement* e, uint32_t depth) {
    if (pos >= end_ || *pos != '<') return false;
    if (end_ - pos >= 4 && memcmp(pos, "<!--", 4) == 0) return false;
    if (depth > xml::kMaxParseDepth) return false;
    ++pos;
    const char* start = pos;
    while (pos < end_ && *pos != ' ' && *pos != '/' && *pos != '>') ++pos;
    const char* local = nullptr;
    if (!scan_valid_name(start, pos, &local)) return false;
    e->name = local;
    e->name_length = static_cast<size_t>(pos - local);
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
        // The text after a self-closing tag, up to the next '<' or end_, is kept as its value, and
        // pos stops at that '<'.
        const char* lt = find_char(pos, '<');
        const char* stop = lt == nullptr ? end_ : lt;
        e->value = pos;
        e->value_length = static_cast<size_t>(stop - pos);
        pos = stop;
        return true;
    }
    if (*pos != '>') return false;
    ++pos;
    const char* lt = find_char(pos, '<');
    // For "<pack_id>abc</pack_id>" the value is "abc" (3 bytes). The closing tag's name is not
    // compared; pos moves just past its '>'.
    if (lt != nullptr && lt + 1 < end_ && lt[1] == '/') {
        e->value = pos;
        e->value_length = static_cast<size_t>(lt - pos);
        const char* gt = find_char(lt, '>');
        if (gt == nullptr) return false;
        pos = gt + 1;
        return true;
    }
    // Text before the first child is passed over, and pos is left on the child's '<' for children
    // to read.
    pos = lt == nullptr ? end_ : lt;
    return children(e, depth);
}

bool CatalogTextScan::children(ScannedElement* e, uint32_t depth) {
    for (;;) {
        if (pos >= end_) return false;
        // A "</" at pos ends the parent, and its closing tag is skipped through its '>' below.
        if (pos + 1 < end_ && pos[1] == '/') break;
        ScannedElement child;
        // Each child is one level deeper. child_read receives the parent's depth, so a pack under
        // the document element reports its fields at depth 2.
        if (!element(&child, depth + 1)) return false;
        e->has_children = true;
        if (!child_read(*e, child, depth)) return false;
        // The text between siblings is passed over. A missing '<' means the parent never closes,
        // so the scan fails.
        const char* lt = find_char(pos, '<');
        if (lt == nullptr) return false;
        pos = lt;
    }
    const char* gt = find_char(pos, '>');
    if (gt == nullptr) return false;
    pos = gt + 1;
    return true;
}

// A name runs to '=' or whitespace, and its value may use either quote, closed by the same
// character.
bool CatalogTextScan::attributes() {
    while (pos < end_ && *pos != '/' && *pos != '>') {
        const char* start = pos;
        while (pos < end_ && *pos != '=' && !scan_is_space(*pos)) ++pos;
        const char* local = nullptr;
        if (!scan_valid_name(start, pos, &local)) return false;
        // Unless any attribute is welcome, namespace declarations only: any other attribute
        // could stand where a path looks.
        const size_t size = static_cast<size_t>(pos - start);
        // Without any_attributes_, "xmlns" and "xmlns:v" pass. "xmlnsx" fails because byte 5 is
        // not ':'.
        if (!any_attributes_ &&
            (size < 5 || memcmp(start, "xmlns", 5) != 0 || (size > 5 && start[5] != ':')))
            return false;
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

void CatalogTextScan::skip_space() {
    while (pos < end_ && scan_is_space(*pos)) ++pos;
}

const char* CatalogTextScan::find_char(const char* from, char c) const {
    // Searches only [from, end_), and returns null when c is not there.
    return static_cast<const char*>(memchr(from, c, static_cast<size_t>(end_ - from)));
}

namespace {

// The longest id get_text reads whole into the check's 20-byte buffer.
constexpr size_t kIdMax = 19;

// One field of an entry (pack_type or pack_id) as the first element of that name gave it.
struct Field {
    bool seen = false;
    bool readable = false;  // a text element or one without children
    const char* value = "";
    size_t length = 0;
};

// The scan of the pack ids: the fields of each entry (a pack below the document element) as its
// children are read, the entry's id once it is read whole.
class IdScan : public CatalogTextScan {
public:
    IdScan(const char* begin, const char* end, std::vector<std::string>* ids,
           std::vector<std::string_view>* infos, std::vector<std::string_view>* sums)
        : CatalogTextScan(begin, end), ids_(ids), infos_(infos), sums_(sums) {}

private:
    bool child_read(const ScannedElement& parent, const ScannedElement& child,
                    uint32_t depth) override {
        // Fields count only when they are direct children of a pack that itself sits directly
        // under the document element. Deeper elements reach here too and are ignored.
        if (depth == 2 && parent.named("pack")) {
            take_field(child, "pack_type", &type_);
            take_field(child, "pack_id", &id_);
            if (infos_ != nullptr) take_field(child, "encrypted_pack_info", &info_);
            if (sums_ != nullptr) take_field(child, "content_sum", &sum_);
            return true;
        }
        if (depth != 1) return true;
        const bool taken = !child.named("pack") || take_entry();
        // The fields are reset after every child of the document element, so each pack starts with
        // none seen.
        type_ = id_ = info_ = sum_ = Field();
        return taken;
    }

    static void take_field(const ScannedElement& child, const char* name, Field* field) {
        // The first element of a name wins and later duplicates are ignored, as get_text reads the
        // first.
        if (field->seen || !child.named(name)) return;
        field->seen = true;
        field->readable = !child.has_children;
        field->value = child.value;
        field->length = child.value_length;
    }

    // A pack entry's id goes to the list when its type reads "pack"; false for an id the scan
    // cannot read as get_text would.
    bool take_entry() {
        // An entry of another type, or one whose type element has children, is skipped without
        // failing the scan.
        if (!type_.seen || !type_.readable || type_.length != 4 ||
            memcmp(type_.value, "pack", 4) != 0)
            return true;
        if (!id_.seen || !id_.readable) return true;
        // For example, a 20-byte id fails the whole scan, leaving the text to the parser. An empty
        // id is skipped, just as the walk skips id[0] == 0.
        if (id_.length > kIdMax || memchr(id_.value, '&', id_.length) != nullptr) return false;
        if (id_.length == 0) return true;
        // infos and sums are appended only for listed ids, so index i of every list belongs to the
        // same entry. A missing field gives "" through Field's defaults.
        if (infos_ != nullptr) {
            if (info_.seen &&
                (!info_.readable || memchr(info_.value, '&', info_.length) != nullptr))
                return false;
            infos_->emplace_back(info_.value, info_.length);
        }
        if (sums_ != nullptr) {
            if (sum_.seen && (!sum_.readable || memchr(sum_.value, '&', sum_.length) != nullptr))
                return false;
            sums_->emplace_back(sum_.value, sum_.length);
        }
        ids_->emplace_back(id_.value, id_.length);
        return true;
    }

    std::vector<std::string>* ids_;
    std::vector<std::string_view>* infos_;
    std::vector<std::string_view>* sums_;
    Field type_, id_, info_, sum_;  // of the entry being read
};

}  // namespace

bool catalog_scan_pack_ids(const char* text, size_t length, std::vector<std::string>* ids,
                           std::vector<std::string_view>* infos,
                           std::vector<std::string_view>* sums) {
    if (text == nullptr || ids == nullptr) return false;
    // strnlen stops the scan at the first NUL within length, as the parser stops there.
    const char* stop = text + strnlen(text, length);
    const char* p = text;
    // Whatever stands before the document element is passed over, as the parser does.
    while (p + 1 < stop && !(p[0] == '<' && scan_is_letter(p[1]))) ++p;
    // At least '<' and a letter must remain, or there is no document element.
    if (p + 1 >= stop) return false;
    std::vector<std::string> found;
    std::vector<std::string_view> found_infos, found_sums;
    IdScan scan(p, stop, &found, infos == nullptr ? nullptr : &found_infos,
                sums == nullptr ? nullptr : &found_sums);
    ScannedElement root;
    // The root's name is checked only after the whole scan, so a text with another root is scanned
    // through and then refused.
    if (!scan.element(&root, 1) || !root.named("vaulto_catalog")) return false;
    // The caller's lists change only here, after success.
    for (std::string& id : found) ids->push_back(std::move(id));
    if (infos != nullptr) infos->insert(infos->end(), found_infos.begin(), found_infos.end());
    if (sums != nullptr) sums->insert(sums->end(), found_sums.begin(), found_sums.end());
    return true;
}

void catalog_walk_pack_ids(xml* catalog, std::vector<std::string>* ids,
                           std::vector<std::string_view>* infos,
                           std::vector<std::string_view>* sums) {
    // One pass down the list: the cursor steps from each pack to the next.
    if (catalog->first(0, "vaulto_catalog/pack") != 0) return;
    do {
        char type[24], id[24];
        if (catalog->get_text(0, "vaulto_catalog/pack/pack_type", type, sizeof type) != 0 ||
            strcmp(type, "pack") != 0 ||
            catalog->get_text(0, "vaulto_catalog/pack/pack_id", id, 20) != 0 || id[0] == 0)
            continue;
        ids->emplace_back(id);
        if (sums != nullptr) {
            const char* sum = nullptr;
            // A content_sum that cannot be read gives "", keeping sums aligned with ids.
            sums->emplace_back(catalog->get_text_ptr(0, "vaulto_catalog/pack/content_sum", &sum) ==
                                           0 &&
                                       sum != nullptr
                                   ? sum
                                   : "");
        }
        if (infos == nullptr) continue;
        const char* info = nullptr;
        infos->emplace_back(
            catalog->get_text_ptr(0, "vaulto_catalog/pack/encrypted_pack_info", &info) == 0 &&
                    info != nullptr
                ? info
                : "");
    } while (catalog->next(0, "vaulto_catalog/pack") == 0);
}
