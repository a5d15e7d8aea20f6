#include "server/catalog_scan.h"

#include <cstring>

#include "foundation/xml.h"

namespace {

// The longest id get_text reads whole into the check's 20-byte buffer.
constexpr size_t kIdMax = 19;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One field of an entry (pack_type or pack_id) as the first element of that name gave it.
struct Field {
    bool seen = false;
    bool readable = false;  // a text element or one without children
    const char* value = "";
    size_t length = 0;
};

// What the scan learned of one element.
struct Element {
    const char* name = nullptr;  // local name
    size_t name_length = 0;
    bool has_children = false;
    const char* value = "";
    size_t value_length = 0;
    Field type, id, info;  // for an entry (a pack below the document element)
};

// A name as the parser takes it: the first ':' splits off a prefix; neither may be empty (a
// prefix may be absent) or overlong.
bool valid_name(const char* start, const char* stop, const char** local) {
    const char* colon = static_cast<const char*>(memchr(start, ':', stop - start));
    *local = colon == nullptr ? start : colon + 1;
    const size_t local_size = static_cast<size_t>(stop - *local);
    const size_t prefix_size = colon == nullptr ? 0 : static_cast<size_t>(colon - start);
    return local_size != 0 && local_size <= xml::kMaxNameLength &&
           prefix_size <= xml::kMaxNameLength && colon != start;
}

bool named(const Element& e, const char* name) {
    return e.name_length == strlen(name) && memcmp(e.name, name, e.name_length) == 0;
}

// The scan mirrors xml's parser step by step (foundation/xml_text.cpp), keeping only names and
// the values of the fields it needs.
class Scan {
public:
    Scan(const char* begin, const char* end, std::vector<std::string>* ids,
         std::vector<std::string>* infos)
        : pos_(begin), end_(end), ids_(ids), infos_(infos) {}

    bool element(Element* e, uint32_t depth) {
        if (pos_ >= end_ || *pos_ != '<') return false;
        if (end_ - pos_ >= 4 && memcmp(pos_, "<!--", 4) == 0) return false;
        if (depth > xml::kMaxParseDepth) return false;
        ++pos_;
        const char* start = pos_;
        while (pos_ < end_ && *pos_ != ' ' && *pos_ != '/' && *pos_ != '>') ++pos_;
        const char* local = nullptr;
        if (!valid_name(start, pos_, &local)) return false;
        e->name = local;
        e->name_length = static_cast<size_t>(pos_ - local);
        skip_space();
        if (pos_ < end_ && *pos_ != '/' && *pos_ != '>') {
            // Only the document element may carry attributes (its namespace).
            if (depth != 1 || !attributes()) return false;
        }
        if (pos_ >= end_) return false;
        if (*pos_ == '/') {
            ++pos_;
            skip_space();
            if (pos_ >= end_ || *pos_ != '>') return false;
            ++pos_;
            const char* lt = find_char(pos_, '<');
            const char* stop = lt == nullptr ? end_ : lt;
            set_value(e, pos_, stop);
            pos_ = stop;
            return true;
        }
        if (*pos_ != '>') return false;
        ++pos_;
        const char* lt = find_char(pos_, '<');
        if (lt != nullptr && lt + 1 < end_ && lt[1] == '/') {
            set_value(e, pos_, lt);
            const char* gt = find_char(lt, '>');
            if (gt == nullptr) return false;
            pos_ = gt + 1;
            return true;
        }
        pos_ = lt == nullptr ? end_ : lt;
        return children(e, depth);
    }

private:
    static void set_value(Element* e, const char* from, const char* to) {
        e->value = from;
        e->value_length = static_cast<size_t>(to - from);
    }

    bool children(Element* e, uint32_t depth) {
        const bool entry = depth == 2 && named(*e, "pack");
        for (;;) {
            if (pos_ >= end_) return false;
            if (pos_ + 1 < end_ && pos_[1] == '/') break;
            Element child;
            if (!element(&child, depth + 1)) return false;
            e->has_children = true;
            if (entry) {
                take_field(child, "pack_type", &e->type);
                take_field(child, "pack_id", &e->id);
                if (infos_ != nullptr) take_field(child, "encrypted_pack_info", &e->info);
            } else if (depth == 1 && named(child, "pack") && !take_entry(child)) {
                return false;
            }
            const char* lt = find_char(pos_, '<');
            if (lt == nullptr) return false;
            pos_ = lt;
        }
        const char* gt = find_char(pos_, '>');
        if (gt == nullptr) return false;
        pos_ = gt + 1;
        return true;
    }

    static void take_field(const Element& child, const char* name, Field* field) {
        if (field->seen || !named(child, name)) return;
        field->seen = true;
        field->readable = !child.has_children;
        field->value = child.value;
        field->length = child.value_length;
    }

    // A pack entry's id goes to the list when its type reads "pack"; false for an id the scan
    // cannot read as get_text would.
    bool take_entry(const Element& entry) {
        const Field& type = entry.type;
        const Field& id = entry.id;
        if (!type.seen || !type.readable || type.length != 4 || memcmp(type.value, "pack", 4) != 0)
            return true;
        if (!id.seen || !id.readable) return true;
        if (id.length > kIdMax || memchr(id.value, '&', id.length) != nullptr) return false;
        if (id.length == 0) return true;
        if (infos_ != nullptr) {
            const Field& info = entry.info;
            if (info.seen && (!info.readable || memchr(info.value, '&', info.length) != nullptr))
                return false;
            infos_->emplace_back(info.value, info.length);
        }
        ids_->emplace_back(id.value, id.length);
        return true;
    }

    bool attributes() {
        while (pos_ < end_ && *pos_ != '/' && *pos_ != '>') {
            const char* start = pos_;
            while (pos_ < end_ && *pos_ != '=' && !is_space(*pos_)) ++pos_;
            // Namespace declarations only: any other attribute could stand where a path looks.
            const char* local = nullptr;
            const size_t size = static_cast<size_t>(pos_ - start);
            if (!valid_name(start, pos_, &local) || size < 5 || memcmp(start, "xmlns", 5) != 0 ||
                (size > 5 && start[5] != ':'))
                return false;
            skip_space();
            if (pos_ >= end_ || *pos_ != '=') return false;
            ++pos_;
            skip_space();
            if (pos_ >= end_ || (*pos_ != '"' && *pos_ != '\'')) return false;
            const char* close = find_char(pos_ + 1, *pos_);
            if (close == nullptr) return false;
            pos_ = close + 1;
            skip_space();
        }
        return true;
    }

    void skip_space() {
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
    }
    const char* find_char(const char* from, char c) const {
        return static_cast<const char*>(memchr(from, c, static_cast<size_t>(end_ - from)));
    }

    const char* pos_;
    const char* end_;
    std::vector<std::string>* ids_;
    std::vector<std::string>* infos_;
};

}  // namespace

bool catalog_scan_pack_ids(const char* text, size_t length, std::vector<std::string>* ids,
                           std::vector<std::string>* infos) {
    if (text == nullptr || ids == nullptr) return false;
    const char* stop = text + strnlen(text, length);
    const char* p = text;
    // Whatever stands before the document element is passed over, as the parser does.
    while (p + 1 < stop && !(p[0] == '<' && is_letter(p[1]))) ++p;
    if (p + 1 >= stop) return false;
    std::vector<std::string> found, found_infos;
    Scan scan(p, stop, &found, infos == nullptr ? nullptr : &found_infos);
    Element root;
    if (!scan.element(&root, 1) || !named(root, "vaulto_catalog")) return false;
    for (std::string& id : found) ids->push_back(std::move(id));
    if (infos != nullptr)
        for (std::string& info : found_infos) infos->push_back(std::move(info));
    return true;
}
