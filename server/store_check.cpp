// The consistency check: every container of a store holds a good copy of every file the store
// should hold (store_admin.cpp administers stores and containers).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "server/catalog_scan.h"
#include "server/container_handler.h"
#include "server/store_handler.h"
#include "server/store_internal.h"
#include "server/store_support.h"
#include "server/store_versions.h"

using namespace store_internal;

namespace {

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace

namespace store_internal {

// The one order of every list the store walks: ASCII letters without regard to case first, then
// code units, so two names are equal only when they are the same name.
int compare_names(std::u16string_view a, std::u16string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// The layout place of a store name relative to its container: "c/cc/ccc/name". Its folders are
// the name's first one, two and three characters, so places sort as their names do in the one
// order (compare_names): each folder is a prefix of the name.
// The place is written into *place.
void relative_place(std::u16string_view name, std::u16string* place) {
    size_t at = 0, lengths[3];
    for (int i = 0; i < 3; ++i) {
        at += (at < name.size() && name[at] >= 0xD800 && name[at] <= 0xDBFF) ? 2 : 1;
        lengths[i] = std::min(at, name.size());
    }
    place->clear();
    place->reserve(lengths[0] + lengths[1] + lengths[2] + name.size() + 3);
    for (size_t length : lengths) place->append(name.substr(0, length)).push_back(u'/');
    place->append(name);
}

std::u16string relative_place(std::u16string_view name) {
    std::u16string place;
    relative_place(name, &place);
    return place;
}

}  // namespace store_internal

namespace {

// The vault of this build; its catalog must be in the store.
constexpr char kOwnVault[] = "stickVaulto";

// --- Names and listings -------------------------------------------------------------------------

// The first four characters of a name, folded, as a number that orders names as compare_names
// does wherever they differ there (a shorter name's missing characters count as 0, below any).
uint64_t sort_key(std::u16string_view name) {
    uint64_t key = 0;
    for (size_t i = 0; i < 4; ++i) key = key << 16 | (i < name.size() ? fold(name[i]) : 0u);
    return key;
}

bool ends_with_nocase(std::u16string_view s, const char16_t* tail) {
    size_t n = wstring_length(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (fold(s[s.size() - n + i]) != fold(tail[i])) return false;
    return true;
}

// Names kept in one text, each NUL-terminated where it lies, in the order they were added: the
// hundred thousand pack names of a large vault then cost two blocks instead of an allocation
// each. A name is read as a view, which stays good until the next add.
class NameTable {
public:
    // Room for that many more names of that many units in all.
    void reserve_more(size_t names, size_t units) {
        ends_.reserve(ends_.size() + names);
        text_.reserve(text_.size() + units + names);
    }
    void add(std::u16string_view name) {
        text_.insert(text_.end(), name.begin(), name.end());
        text_.push_back(u'\0');
        ends_.push_back(text_.size());
    }
    size_t size() const { return ends_.size(); }
    std::u16string_view operator[](size_t i) const {
        const size_t from = i == 0 ? 0 : ends_[i - 1];
        return std::u16string_view(text_.data() + from, ends_[i] - from - 1);
    }
    // Every name as a view, in order (good while nothing is added).
    std::vector<std::u16string_view> views() const {
        std::vector<std::u16string_view> out;
        out.reserve(size());
        for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
        return out;
    }

private:
    std::vector<char16_t> text_;
    std::vector<size_t> ends_;  // where each name's text ends, past its NUL
};

// Calls visit with every store the check covers (every store for no or an empty store_id), in
// catalog order; visit returns false to stop.
template <typename Visit>
void each_checked_store(const char* store_id, Visit visit) {
    const uint32_t stores = store_count();
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        if (!open_store_at(s, store)) continue;
        char id[3];
        read_store_id(store.id, id);
        if (store_id != nullptr && store_id[0] != 0 && strcmp(store_id, id) != 0) continue;
        if (!visit(store.id)) return;
    }
}

// Listings of containers made on a thread of their own while the check reads the catalogs: the
// two do not depend on each other, and each spends much of its time waiting for the system. Every
// container is listed in the one walk, so that a store's containers are listed side by side. A
// listing is only as good as long as nothing is written into its container: whoever may write
// there before the listings are taken drops them first, and the containers are then listed again
// when their turn comes. Of each file the check uses its name and its size (the container's
// figures), never its times or its read-only bit, so these listings look up the size alone.
class Prelistings {
public:
    Prelistings() = default;
    ~Prelistings() { drop(); }
    Prelistings(const Prelistings&) = delete;
    Prelistings& operator=(const Prelistings&) = delete;

    // Starts listing every container of the stores to be checked (every store for none).
    void start(const char* store_id) {
        drop();
        auto listing = std::make_unique<PlaceListing>();
        each_checked_store(store_id, [&](xml::cursor_id store) {
            MirrorSet set;
            if (open_mirror_set(store, set) != 0) return true;
            for (uint32_t i = 0; i < set.count; ++i) {
                KeepLastError keep;
                One one;
                if (ContainerHandler::get_container_folder(&g_catalog, set.ids[i], one.folder) !=
                        0 ||
                    listing->add(one.folder, &one.index) != 0)
                    continue;  // listed the usual way, which tells why it fails
                lists_.push_back(one);
            }
            return true;
        });
        if (lists_.empty()) return;
        // The walk runs apart from the process's state: each listing keeps its own error.
        listing_ = std::move(listing);
        thread_ = std::thread([this] { listing_->run(); });
    }

    // Forgets every listing, once the walk has ended.
    void drop() {
        if (thread_.joinable()) thread_.join();
        lists_.clear();
        listing_.reset();
    }

    // Lists the container's folder into *out as list_places wants it, from the listing made for
    // it when there is one. The listing's result.
    int list(xml::cursor_id container, PlaceList* out) {
        char16_t folder[kPathCapacity];
        if (ContainerHandler::get_container_folder(&g_catalog, container, folder) != 0) return 1;
        if (thread_.joinable()) thread_.join();
        for (One& one : lists_) {
            if (one.taken || std::u16string_view(one.folder) != folder) continue;
            one.taken = true;
            return listing_->result(one.index, out);
        }
        return list_now(folder, out);
    }

    // The folder listed on the caller's thread.
    static int list_now(const char16_t* folder, PlaceList* out) {
        PlaceListing listing;
        size_t index = 0;
        if (listing.add(folder, &index) != 0) return 1;
        listing.run();
        return listing.result(index, out);
    }

private:
    struct One {
        char16_t folder[kPathCapacity] = {};
        size_t index = 0;
        bool taken = false;
    };
    std::vector<One> lists_;
    std::unique_ptr<PlaceListing> listing_;
    std::thread thread_;
};

// The container's files named by their place inside it, in the one order; false when the
// container cannot be listed. files and bytes, when given, receive the count and size of every
// file listed, the skipped ones included. A listing made ahead for the container is taken from
// prelistings when given.
bool list_places(xml::cursor_id container, Listing& out, bool skip_logs, uint64_t* files = nullptr,
                 uint64_t* bytes = nullptr, Prelistings* prelistings = nullptr) {
    out.files.clear();
    out.places.parts.clear();
    if (files != nullptr) *files = 0;
    if (bytes != nullptr) *bytes = 0;
    char16_t folder[kPathCapacity], raw[kPathCapacity];
    if (g_catalog.get_wtext(container, "container/path", raw, kPathCapacity) != 0 ||
        path_join(folder, raw)[0] == 0)
        return false;
    if (prelistings != nullptr) {
        if (prelistings->list(container, &out.places) != 0) return false;
    } else {
        // As list_container_files lists it: a container of another kind has no folder.
        char16_t own[kPathCapacity];
        if (ContainerHandler::get_container_folder(&g_catalog, container, own) != 0 ||
            Prelistings::list_now(own, &out.places) != 0)
            return false;
    }
    // The places are taken where the listing made them, and a listing already in the one order
    // (as a container's usually is) is left as it is.
    out.files.reserve(out.places.count());
    for (const PlaceList::Part& part : out.places.parts) {
        for (const PlaceList::File& f : part.files) {
            const std::u16string_view place(part.text.data() + f.at, f.length);
            const std::u16string_view name = place.substr(f.name_at);
            // The store's bookkeeping at the root is none of its files.
            if (f.name_at == 0 && DirContainerHandler::is_bookkeeping(name)) continue;
            if (files != nullptr) ++*files;
            if (bytes != nullptr) *bytes += f.size;
            if (skip_logs && (ends_with_nocase(name, u".log") ||
                              ends_with_nocase(name, u".trace") || ends_with_nocase(name, u".sta")))
                continue;
            out.files.push_back({place, f.name_at, f.size});
        }
    }
    const auto in_order = [](const Listed& a, const Listed& b) {
        return compare_names(a.place, b.place) < 0;
    };
    if (!std::is_sorted(out.files.begin(), out.files.end(), in_order))
        std::sort(out.files.begin(), out.files.end(), in_order);
    return true;
}

}  // namespace

namespace store_internal {

bool list_container_places(xml::cursor_id container, Listing& out, bool skip_logs) {
    return list_places(container, out, skip_logs);
}

}  // namespace store_internal

namespace {

// --- Expected files -----------------------------------------------------------------------------

void add_expected(NameTable& names, const char* utf8, const char* suffix) {
    if (utf8 == nullptr || utf8[0] == 0) return;
    // Converted in place of a buffer of its own; a name longer than any valid one is none.
    const size_t length = strlen(utf8), suffix_length = strlen(suffix);
    const size_t units = utf8_to_utf16(utf8, length, nullptr, 0);
    const size_t suffix_units = utf8_to_utf16(suffix, suffix_length, nullptr, 0);
    if (units + suffix_units > kStoreNameMax) return;
    char16_t name[kStoreNameMax + 1];
    utf8_to_utf16(utf8, length, name, units + 1);
    utf8_to_utf16(suffix, suffix_length, name + units, suffix_units + 1);
    if (store_file_name_is_valid(name)) names.add(std::u16string_view(name, units + suffix_units));
}

// Every text at path in the list the path names (e.g. every user's user_id).
void each_text(xml& doc, const char* list, const char* field, size_t limit,
               void (*take)(void*, const char*), void* context) {
    std::string path = std::string(list) + "/" + field;
    std::vector<char> text(limit + 1);
    if (doc.first(0, list) != 0) return;
    do {
        if (doc.get_text(0, path.c_str(), text.data(), text.size()) == 0)
            take(context, text.data());
    } while (doc.next(0, list) == 0);
}

void fail_with_message(uint32_t code) {
    hook_message_box(text_get(27379), MessageButtons::Ok, MessageIcon::Error);
    last_error = code;
}

// A file the start cannot do without, of which no container holds a copy that can be used: the
// message names it as damaged (the containers are there).
void fail_with_damage(const char16_t* name) {
    hook_message_box(text_format(27386, name, nullptr), MessageButtons::Ok, MessageIcon::Error);
    last_error = ERR_BAD_DATA;
}

// What each vault catalog says of a pack's file (its content's checksum, its description): the
// copy the catalog vouches for. Only a mirrored store needs them, and only for the copies that
// differ: the catalogs' texts are kept while the check runs and each entry's fields are read
// where they lie, instead of being copied for every pack of the vault at every start.
class Descriptions {
public:
    // Keeps a catalog's text, which fields given to set point into.
    void keep(std::unique_ptr<StoreHandler::StoreText> text) { texts_.push_back(std::move(text)); }
    // A copy of a field of a text that is not kept.
    std::string_view own(std::string_view field) { return owned_.emplace_back(field); }
    // What the catalog says of the expected name at index n.
    void set(size_t n, std::string_view content_sum, std::string_view description) {
        if (fields_.size() <= n) fields_.resize(n + 1);
        fields_[n] = {content_sum, description};
    }
    bool has(size_t n) const {
        return n < fields_.size() && (!fields_[n].sum.empty() || !fields_[n].info.empty());
    }
    // Follows the expected names into a new order: from[i] is the index name i had before.
    void reorder(const std::vector<size_t>& from) {
        std::vector<Fields> moved(from.size());
        for (size_t i = 0; i < from.size(); ++i)
            if (from[i] < fields_.size()) moved[i] = fields_[from[i]];
        fields_.swap(moved);
    }
    // The vouch for the expected name at index n into *out; false when its catalog names none.
    bool vouch(size_t n, StoreHandler::PackVouch* out) const {
        if (!has(n)) return false;
        out->content_sum.assign(fields_[n].sum);
        out->description.assign(fields_[n].info);
        return true;
    }

private:
    struct Fields {
        std::string_view sum, info;
    };
    std::vector<std::unique_ptr<StoreHandler::StoreText>> texts_;
    std::deque<std::string> owned_;
    std::vector<Fields> fields_;
};

// True when a store to be checked (every store for none) writes to more than one container: only
// there can copies of a pack differ, and only then does the catalog decide between them.
bool some_store_mirrored(const char* store_id) {
    bool mirrored = false;
    each_checked_store(store_id, [&](xml::cursor_id store) {
        MirrorSet set;
        // A set that cannot be had is no reason to leave the descriptions out.
        mirrored = open_mirror_set(store, set) != 0 || set.count > 1;
        return !mirrored;
    });
    return mirrored;
}

// The catalog file's name and the pack files of the ids listed in it, with what the catalog says
// of them (when descriptions is given; infos and sums then hold one per id, "" for none, and
// point into a text the descriptions keep, unless own is set: then they are copied).
void add_listed_packs(const std::vector<std::string>& ids,
                      const std::vector<std::string_view>& infos,
                      const std::vector<std::string_view>& sums, const std::u16string& name,
                      NameTable& names, Descriptions* descriptions, bool own = false) {
    size_t units = name.size();
    for (const std::string& id : ids) units += id.size() + 4;
    names.reserve_more(ids.size() + 1, units);
    names.add(name);
    for (size_t k = 0; k < ids.size(); ++k) {
        const size_t before = names.size();
        add_expected(names, ids[k].c_str(), ".pck");
        if (descriptions == nullptr || names.size() == before ||
            (infos[k].empty() && sums[k].empty()))
            continue;
        if (own)
            descriptions->set(before, descriptions->own(sums[k]), descriptions->own(infos[k]));
        else
            descriptions->set(before, sums[k], infos[k]);
    }
}

// The same when the text reads as a vault catalog by scanning alone; false (names unchanged)
// otherwise. The descriptions, when given, keep the text.
bool add_scanned_packs(std::unique_ptr<StoreHandler::StoreText> text, const std::u16string& name,
                       NameTable& names, Descriptions* descriptions) {
    std::vector<std::string> ids;
    std::vector<std::string_view> infos, sums;
    const bool wanted = descriptions != nullptr;
    if (!catalog_scan_pack_ids(text->text, text->length, &ids, wanted ? &infos : nullptr,
                               wanted ? &sums : nullptr))
        return false;
    add_listed_packs(ids, infos, sums, name, names, descriptions);
    if (wanted) descriptions->keep(std::move(text));
    return true;
}

// True when every container holds a copy of the same checksum (copies_agree) that verifies where
// it lies: choose_copy, verifying every copy, would then repair and note nothing. The copy of
// container `known` (-1: none) was verified in this check already and is not read again.
bool sound_everywhere(const std::vector<xml::cursor_id>& ids, int known, std::u16string_view name) {
    // The name is NUL-terminated where it lies.
    KeepLastError keep;
    if (!copies_agree(ids.data(), ids.size(), name.data())) return false;
    for (size_t k = 0; k < ids.size(); ++k) {
        char16_t path[kPathCapacity];
        if (static_cast<int>(k) != known && (ContainerHandler::get_container_file_path(
                                                 &g_catalog, ids[k], name.data(), path) != 0 ||
                                             store_verify_file(path) != 0))
            return false;
    }
    return true;
}

// The names the store should hold: the fixed files, every user's key file, and the catalog of
// every vault with the pack files it lists (and their descriptions, which only a mirrored store
// can need).
// verified receives the catalogs read where they lie (StoreHandler::read_store_text) of which
// every copy agreed and verified. The copies beside the primary's are verified here, while the
// containers are being listed, rather than once the check has waited for the listings.
int expected_names(NameTable& names, Descriptions& descriptions,
                   std::vector<std::u16string>& verified, const char* store_id,
                   Prelistings& prelistings) {
    TempPath temp;
    if (!temp.make()) return 1;
    Descriptions* wanted = some_store_mirrored(store_id) ? &descriptions : nullptr;
    std::vector<std::string> vaults{kOwnVault};
    {
        xml db(8192);
        if (StoreHandler::get_store_file(temp.path, u"authent-database-00.adb") != 0 &&
            (last_error == ERR_FILE_CORRUPT || last_error == ERR_CANCELLED)) {
            // The user, asked about an older copy, chose not to go on: nothing more to say.
            if (last_error == ERR_CANCELLED) return 1;
            fail_with_damage(u"authent-database-00.adb");
            return 1;
        }
        if (store_load_document(&db, temp.path, "authent_database") != 0) {
            fail_with_message(ERR_BAD_DATA);
            return 1;
        }
        struct Ctx {
            NameTable* names;
            std::vector<std::string>* vaults;
        } ctx{&names, &vaults};
        each_text(
            db, "authent_database/users/user", "user_id", 16,
            [](void* c, const char* id) {
                add_expected(*static_cast<Ctx*>(c)->names, id, "-00.vtk");
            },
            &ctx);
        each_text(
            db, "authent_database/vaultos/vaulto", "vaulto_id", 16,
            [](void* c, const char* id) {
                auto& v = *static_cast<Ctx*>(c)->vaults;
                // The system vaults have no catalog.
                if (strcmp(id, "operator") == 0 || strcmp(id, "support") == 0 ||
                    strcmp(id, "manager") == 0)
                    return;
                if (std::find(v.begin(), v.end(), id) == v.end()) v.emplace_back(id);
            },
            &ctx);
    }
    // From here on the catalogs are read where they lie, which writes nothing: the containers
    // are listed meanwhile.
    prelistings.start(store_id);
    for (const std::string& vault : vaults) {
        std::u16string name = string_to_wide(vault.c_str());
        name += u"-00.vto";
        if (!store_file_name_is_valid(name.c_str())) continue;
        {
            // The clean case reads the catalog once where it lies; its copies are then known to
            // be sound and the same (see verified below).
            auto text = std::make_unique<StoreHandler::StoreText>();
            if (StoreHandler::read_store_text(name.c_str(), text.get()) &&
                add_scanned_packs(std::move(text), name, names, wanted)) {
                char id[3];
                Cursor store;
                MirrorSet set;
                if (store_id_of(name.c_str(), id) && open_store(id, store) &&
                    open_mirror_set(store.id, set) == 0 &&
                    sound_everywhere(std::vector<xml::cursor_id>(set.ids, set.ids + set.count),
                                     set.primary, name))
                    verified.push_back(name);
                continue;
            }
        }
        // The usual way may repair copies: what was listed ahead may no longer hold.
        prelistings.drop();
        if (StoreHandler::get_store_file(temp.path, name.c_str()) != 0) {
            if (last_error == ERR_CANCELLED) return 1;
            // A vault gets its catalog at its first login; this program's vault has one, and
            // one that no container holds a good copy of is a damaged store.
            if (vault == kOwnVault && last_error == ERR_FILE_CORRUPT) {
                fail_with_damage(name.c_str());
                return 1;
            }
            if (vault == kOwnVault) return fail(ERR_OPERATION_FAILED);
            continue;
        }
        // The ids are read off the text; only a text the scan does not follow is loaded as a
        // document, which also tells what is wrong with it.
        {
            KeepLastError keep;
            auto text = std::make_unique<StoreHandler::StoreText>();
            uint8_t* plain = nullptr;
            size_t length = 0;
            if (store_document_text(temp.path, &plain, &length) == 0) {
                // Given back with the record (free_wiped).
                text->from_heap = true;
                text->buffer = plain;
                text->capacity = length;
                text->text = reinterpret_cast<const char*>(plain);
                text->length = length;
                if (add_scanned_packs(std::move(text), name, names, wanted)) continue;
            }
        }
        xml catalog(8192);
        if (store_load_document(&catalog, temp.path, "vaulto_catalog") != 0) {
            fail_with_message(ERR_BAD_DATA);
            return 1;
        }
        std::vector<std::string> ids;
        std::vector<std::string_view> infos, sums;
        catalog_walk_pack_ids(&catalog, &ids, wanted != nullptr ? &infos : nullptr,
                              wanted != nullptr ? &sums : nullptr);
        // The document goes with this loop: its fields are copied.
        add_listed_packs(ids, infos, sums, name, names, wanted, true);
    }
    for (const char16_t* fixed :
         {u"authent-database-00.adb", u"userstate-table-00.dat", u"store-catalog-00.dat"})
        names.add(fixed);
    return 0;
}

// --- The share of pack copies verified whole -----------------------------------------------------

// The share of this check: the packs of the checked stores whose copies lie in more than one
// container, in the order of names (places sorted), and the one its turn begins with: the pack
// after the one the last check ended with, wrapping round.
struct ShareTurn {
    // The mirror set of each store with more than one container to verify, by store id.
    std::map<std::string, std::unique_ptr<MirrorSet>> sets;
    std::vector<size_t> packs;  // indexes into the names
    size_t start = 0;           // the index into packs of the first pack of the turn

    const MirrorSet& set_of(std::u16string_view name) const {
        char id[3];
        store_id_of(name.data(), id);
        return *sets.at(id);
    }
};

void plan_share(const std::vector<std::u16string_view>& names,
                const std::vector<std::u16string_view>& places, const char* store_id,
                ShareTurn& turn) {
    KeepLastError keep;
    each_checked_store(store_id, [&](xml::cursor_id store) {
        auto set = std::make_unique<MirrorSet>();
        char id[3];
        read_store_id(store, id);
        if (open_mirror_set(store, *set) == 0 && set->count > 1 && set->primary >= 0)
            turn.sets[id] = std::move(set);
        return true;
    });
    if (turn.sets.empty()) return;
    for (size_t n = 0; n < names.size(); ++n) {
        char id[3];
        if (ends_with_nocase(names[n], u".pck") && store_id_of(names[n].data(), id) &&
            turn.sets.count(id) != 0)
            turn.packs.push_back(n);
    }
    if (turn.packs.empty()) return;
    const std::u16string noted = versions_checked();
    if (!noted.empty()) {
        const std::u16string last = relative_place(noted);
        const auto after = std::upper_bound(
            turn.packs.begin(), turn.packs.end(), last,
            [&](const std::u16string& l, size_t n) { return compare_names(l, places[n]) < 0; });
        turn.start =
            after == turn.packs.end() ? 0 : static_cast<size_t>(after - turn.packs.begin());
    }
}

// Asks for the first bytes of every copy of the store's packs that the share may read (each
// costs at least StoreHandler::kCheckedCopyCost), so that its drives read them while the check
// compares the store's listings: most packs are small, and each copy read in turn would wait
// for its drive. The listings have looked up every file, so the asking itself waits for none.
void prefetch_share(const std::vector<std::u16string_view>& names, const ShareTurn& turn,
                    xml::cursor_id store) {
    KeepLastError keep;
    char id[3];
    read_store_id(store, id);
    if (turn.sets.count(id) == 0) return;
    const std::u16string marker = u"-" + std::u16string(string_to_wide(id)) + u".";
    const MirrorSet& set = *turn.sets.at(id);
    uint64_t copies = StoreHandler::kCheckedBytesPerStart / StoreHandler::kCheckedCopyCost;
    for (size_t i = 0; i < turn.packs.size() && copies > 0; ++i) {
        const std::u16string_view name = names[turn.packs[(turn.start + i) % turn.packs.size()]];
        if (wstring_find_nocase(name.data(), marker.c_str()) == nullptr) continue;
        for (uint32_t k = 0; k < set.count && copies > 0; ++k) {
            char16_t path[kPathCapacity];
            if (static_cast<int>(k) == set.primary ||
                ContainerHandler::get_container_file_path(&g_catalog, set.ids[k], name.data(),
                                                          path) != 0)
                continue;
            file_prefetch(path, StoreHandler::kCheckedCopyCost);
            --copies;
        }
    }
}

// --- One store ---------------------------------------------------------------------------------

struct Side {
    xml::cursor_id id;
    std::vector<Listed> files;
    PlaceList places;  // where the files' places lie
    size_t at = 0;
    bool has = false;  // holds the current expected file
};

// Deletes the "-$" copies of writes that a crash cut short before their change was decided
// (the changes that were decided are completed before the check): the file itself holds what
// the store stands by. The container's statistics, just counted, are booked for each copy
// deleted; a copy listed elsewhere than its own place is none the store made and is left alone.
void drop_leftover_copies(xml::cursor_id container, std::vector<Listed>& files) {
    KeepLastError keep;
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const Listed& f) {
                                   uint64_t size = 0;
                                   if (!ends_with_nocase(f.name_view(), u"-$") ||
                                       ContainerHandler::get_container_file_size(
                                           &g_catalog, container, f.name(), &size) != 0 ||
                                       ContainerHandler::delete_container_file(
                                           &g_catalog, container, f.name()) != 0)
                                       return false;
                                   book_container(container, -1, -static_cast<int64_t>(size));
                                   return true;
                               }),
                files.end());
}

// Checks the copies of one expected file that some container of the store holds (sides, each
// with `has` set), and repairs what the check finds wrong. A container whose copy of a document
// was missing or lost against another is marked in behind; pack copies listed alike (present
// everywhere with one size) are compared further only when some container is behind.
void check_copies(const std::vector<Side>& sides, const std::vector<xml::cursor_id>& ids,
                  int primary, size_t n, std::u16string_view name, bool pack, bool any_behind,
                  std::vector<bool>& behind, const Descriptions& descriptions,
                  const std::vector<std::u16string>& verified, const TempPath& copy) {
    // Packs are large. A pack held by a single container has no other copy to differ from or to
    // be repaired from: it is verified when it is read. Copies listed alike where no container
    // is behind are the same (check_store says why); otherwise they are compared by the checksum
    // text of their headers and verified only when those differ. Every copy of the small
    // documents is verified.
    if (pack && sides.size() == 1) return;
    if (pack && !any_behind) {
        bool alike = true;
        for (const Side& s : sides)
            alike = alike && s.has && s.files[s.at].size == sides[0].files[sides[0].at].size;
        if (alike) return;
    }
    // A document every copy of which is the same sound file needs no choice; every copy of a
    // catalog read in this check is known to be. A pack's copies must also be the content its
    // catalog entry names.
    const bool known = std::find(verified.begin(), verified.end(), name) != verified.end();
    StoreHandler::PackVouch vouched;
    const StoreHandler::PackVouch* vouch = descriptions.vouch(n, &vouched) ? &vouched : nullptr;
    std::string agreed;
    const bool sound =
        pack ? copies_agree(ids.data(), ids.size(), name.data(), &agreed) &&
                   (vouch == nullptr || vouch->content_sum.empty() || agreed == vouch->content_sum)
             : known || sound_everywhere(ids, -1, name);
    if (!sound) {
        KeepLastError keep;
        CopyChoice choice;
        if (choose_copy(ids.data(), ids.size(), primary, name.data(), vouch, !pack, copy.path,
                        choice) == 0) {
            for (int k : choice.repair) {
                if (!pack) behind[static_cast<size_t>(k)] = true;
                ContainerWatch watch;
                watch.watch(sides[k].id, name.data());
                ContainerHandler::put_container_file(copy.path, &g_catalog, sides[k].id,
                                                     name.data());
            }
        }
    }
    // A container without a copy of a document missed it.
    if (!pack)
        for (size_t k = 0; k < sides.size(); ++k)
            if (!sides[k].has) behind[k] = true;
}

void check_store(xml::cursor_id store, const std::vector<std::u16string_view>& names,
                 const std::vector<std::u16string_view>& places, const Descriptions& descriptions,
                 const std::vector<std::u16string>& verified, Prelistings& prelistings,
                 const ShareTurn& share) {
    char id[3];
    read_store_id(store, id);
    std::u16string marker = u"-" + std::u16string(string_to_wide(id)) + u".";
    MirrorSet set;
    if (open_mirror_set(store, set) != 0) return;
    std::vector<Side> sides;
    int primary = -1;
    for (uint32_t i = 0; i < set.count; ++i) {
        Side side{set.ids[i], {}, {}};
        // The listing also counts the container's statistics; the copies put back below are
        // booked as they are made.
        uint64_t files = 0, bytes = 0;
        Listing listing;
        bool listed = list_places(set.ids[i], listing, true, &files, &bytes, &prelistings);
        set_container_figures(set.ids[i], files, bytes);
        // A container that cannot be listed is neither a source nor a target this time.
        if (!listed) continue;
        side.files = std::move(listing.files);
        side.places = std::move(listing.places);
        drop_leftover_copies(set.ids[i], side.files);
        if (static_cast<int>(i) == set.primary) primary = static_cast<int>(sides.size());
        sides.push_back(std::move(side));
    }
    TempPath copy;
    if (sides.empty() || !copy.make()) return;
    prefetch_share(names, share, store);
    std::vector<xml::cursor_id> ids;
    for (const Side& s : sides) ids.push_back(s.id);

    // The documents come first: a container that held an older or missing copy of one of them
    // missed changes (it was away, or put back from an older copy of the drive), and only there
    // may a pack's copy be stale although it is listed alike. Elsewhere a pack listed alike in
    // every container (the same size) is taken as the same: the changes write every container
    // before they are done, a read serves only the copy its catalog vouches for, and the share
    // verified whole below finds damage within its cycle. Reading every pack's header in every
    // container at every start would cost a file opened and read per pack and container.
    std::vector<bool> behind(sides.size(), false);
    for (size_t k = 0; k < sides.size(); ++k) behind[k] = container_missed_changes(sides[k].id);
    // The store's names, told apart once: its documents, then its packs, each in the one order.
    std::vector<size_t> passes[2];
    for (size_t n = 0; n < names.size(); ++n)
        if (wstring_find_nocase(names[n].data(), marker.c_str()) != nullptr)
            passes[ends_with_nocase(names[n], u".pck") ? 1 : 0].push_back(n);
    for (int pass = 0; pass < 2; ++pass) {
        const bool pack = pass == 1;
        for (Side& s : sides) s.at = 0;
        const bool any_behind = std::find(behind.begin(), behind.end(), true) != behind.end();
        for (const size_t n : passes[pass]) {
            const std::u16string_view name = names[n];
            const std::u16string_view place = places[n];
            bool held = false;
            for (Side& s : sides) {
                while (s.at < s.files.size() && compare_names(s.files[s.at].place, place) < 0)
                    ++s.at;
                s.has = s.at < s.files.size() && s.files[s.at].place == place;
                held = held || s.has;
            }
            // A file that no container holds is not the check's to make.
            if (!held) continue;
            check_copies(sides, ids, primary, n, name, pack, any_behind, behind, descriptions,
                         verified, copy);
        }
    }
}

// --- The share's verification --------------------------------------------------------------------

// Verifies the copies of the share's packs that lie in the containers of their mirror sets other
// than the primary, as StoreHandler::kCheckedBytesPerStart says, from the turn's first pack until
// the share is spent or every pack had its turn. A copy that does not verify is replaced by a
// vouched verified copy (choose_copy, every copy verified) and noted.
void verify_share(const std::vector<std::u16string_view>& names, const Descriptions& descriptions,
                  const ShareTurn& turn) {
    KeepLastError keep;
    const std::vector<size_t>& packs = turn.packs;
    if (packs.empty()) return;
    TempPath copy;
    uint64_t spent = 0;
    size_t done = packs.size();  // the index into packs of the last pack verified
    for (size_t i = 0; i < packs.size() && spent < StoreHandler::kCheckedBytesPerStart; ++i) {
        done = (turn.start + i) % packs.size();
        const std::u16string_view name = names[packs[done]];
        const MirrorSet& set = turn.set_of(name);
        std::vector<int> damaged;
        for (uint32_t k = 0; k < set.count; ++k) {
            char16_t path[kPathCapacity];
            uint64_t size = 0;
            if (static_cast<int>(k) == set.primary ||
                ContainerHandler::get_container_file_size(&g_catalog, set.ids[k], name.data(),
                                                          &size) != 0 ||
                ContainerHandler::get_container_file_path(&g_catalog, set.ids[k], name.data(),
                                                          path) != 0)
                continue;
            spent += std::max(size, StoreHandler::kCheckedCopyCost);
            if (store_verify_file(path) != 0) damaged.push_back(static_cast<int>(k));
        }
        if (damaged.empty() || (copy.path[0] == 0 && !copy.make())) continue;
        StoreHandler::PackVouch vouched;
        const bool vouches = descriptions.vouch(packs[done], &vouched);
        CopyChoice choice;
        if (choose_copy(set.ids, set.count, set.primary, name.data(), vouches ? &vouched : nullptr,
                        true, copy.path, choice) != 0)
            continue;
        // choose_copy has noted the damaged copies it replaces.
        for (int k : choice.repair) {
            ContainerWatch watch;
            watch.watch(set.ids[k], name.data());
            ContainerHandler::put_container_file(copy.path, &g_catalog, set.ids[k], name.data());
        }
    }
    if (done < packs.size()) versions_set_checked(std::u16string(names[packs[done]]));
}

}  // namespace

namespace StoreHandler {

int check_consistency(const char* store_id) {
    if (!g_catalog.is_open(0)) return fail(ERR_NO_INIT);
    recover_changes();
    NameTable names;
    Descriptions descriptions;
    std::vector<std::u16string> verified;
    Prelistings prelistings;
    if (expected_names(names, descriptions, verified, store_id, prelistings) != 0) return 1;
    // Places sort as their names do (relative_place), so the names are sorted as they are and
    // each place is made once. A name listed twice is checked once, with what its later entry
    // says of it.
    // A vault's pack names differ early: their first characters, folded, decide nearly every
    // comparison without reading the names.
    struct Keyed {
        uint64_t key;
        size_t index;
    };
    std::vector<Keyed> order(names.size());
    for (size_t i = 0; i < names.size(); ++i) order[i] = {sort_key(names[i]), i};
    std::sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        const int c = compare_names(names[a.index], names[b.index]);
        return c != 0 ? c < 0 : a.index < b.index;
    });
    // The sorted names and their places are views into the tables, which stay as they are.
    std::vector<std::u16string_view> sorted_names;
    std::vector<size_t> from;
    sorted_names.reserve(names.size());
    from.reserve(names.size());
    for (const Keyed& keyed : order) {
        const size_t i = keyed.index;
        if (!sorted_names.empty() && sorted_names.back() == names[i]) {
            if (descriptions.has(i)) from.back() = i;
            continue;
        }
        sorted_names.push_back(names[i]);
        from.push_back(i);
    }
    std::vector<Keyed>().swap(order);
    descriptions.reorder(from);
    NameTable place_table;
    {
        size_t units = 0;
        for (const std::u16string_view name : sorted_names) units += name.size() + 6;
        place_table.reserve_more(sorted_names.size(), units);
        std::u16string place;
        for (const std::u16string_view name : sorted_names) {
            relative_place(name, &place);
            place_table.add(place);
        }
    }
    const std::vector<std::u16string_view> sorted_places = place_table.views();

    KeepLastError keep;
    ShareTurn share;
    plan_share(sorted_names, sorted_places, store_id, share);
    each_checked_store(store_id, [&](xml::cursor_id store) {
        check_store(store, sorted_names, sorted_places, descriptions, verified, prelistings, share);
        return true;
    });
    verify_share(sorted_names, descriptions, share);
    return 0;
}

}  // namespace StoreHandler
