// The store's ledger of the versions it wrote, and the version notes that keep it.
#include "server/store_versions.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "codecs/settings.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "foundation/trace_log.h"
#include "server/container_handler.h"
#include "server/store_internal.h"
#include "server/store_support.h"

namespace store_internal {

namespace {

constexpr char kNoteHead[] = "stickVaulto container version\n";
// The settings value that keeps the ledger (a note's text, naming the program's container).
constexpr char kVersionsSetting[] = "StoreVersions";
// The settings value of the body check's progress, kept beside the ledger for builds before it.
constexpr char kCheckedSetting[] = "CheckedUpTo";

// Texts: the question about an older copy, and the names of the documents it asks about.
constexpr uint32_t kTextOlderCopyQuestion = 27966;
constexpr uint32_t kTextStoreCatalog = 27967;
constexpr uint32_t kTextUsers = 27968;
constexpr uint32_t kTextLoginRecords = 27969;
constexpr uint32_t kTextVaultCatalog = 27970;
constexpr uint32_t kTextKeyFile = 27971;

VersionLedger g_ledger;
std::string g_store_uid;
// What each folder's own note said of its own container: the folder -> its generation there.
std::map<std::u16string, uint64_t> g_own;
OlderCopies g_policy = OlderCopies::Refuse;
std::set<std::u16string> g_asked;  // the documents the user was asked about, this start
bool g_refused = false;

bool is_uid(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string sum_hex(std::string_view body) {
    uint8_t digest[kSha1DigestSize];
    sha1_digest(body.data(), body.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// A decimal number of at most 19 digits, all of the text, as the writer writes it (no leading
// zero).
bool parse_number(std::string_view text, uint64_t* out) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

// A store file name of a note, from its UTF-8 text; false for one that is no valid name.
bool parse_name(std::string_view text, std::u16string* out) {
    if (text.empty() || text.size() > 4 * kStoreNameMax || !utf8_is_valid(text.data(), text.size()))
        return false;
    std::vector<char16_t> wide(text.size() + 1);
    utf8_to_utf16(text.data(), text.size(), wide.data(), wide.size());
    if (!store_file_name_is_valid(wide.data())) return false;
    out->assign(wide.data());
    return true;
}

// Takes a parsed note's ledger when it is the newest of the store's seen so far. The store's
// count of changes goes on from its stamp, so that every note written later outranks it.
void take(const std::string& store_uid, const VersionLedger& ledger) {
    if (g_store_uid.empty()) g_store_uid = store_uid;
    if (store_uid != g_store_uid || ledger.stamp <= g_ledger.stamp) return;
    g_ledger = ledger;
    note_generation(ledger.stamp);
}

// Words the user reads for a document: what it holds, by its name.
std::u16string document_title(const char16_t* store_name) {
    const std::u16string name = store_name;
    const auto ends = [&](std::u16string_view tail) {
        return name.size() > tail.size() &&
               std::u16string_view(name).substr(name.size() - tail.size()) == tail;
    };
    if (name == u"store-catalog-00.dat") return text_get(kTextStoreCatalog);
    if (name == u"authent-database-00.adb") return text_get(kTextUsers);
    if (name == u"userstate-table-00.dat") return text_get(kTextLoginRecords);
    if (ends(u"-00.vto"))
        return text_format(kTextVaultCatalog, name.substr(0, name.size() - 7).c_str(), nullptr);
    if (ends(u"-00.vtk"))
        return text_format(kTextKeyFile, name.substr(0, name.size() - 7).c_str(), nullptr);
    return name;
}

// Writes the note of every container whose folder is in only (every container for null), first
// giving each of those the generation given in the ledger (unless it is 0). The note written into
// the program's container, which the settings file keeps too ("" when none was made).
std::string write_notes(const std::vector<std::u16string>* only, uint64_t generation) {
    xml* catalog = StoreHandler::catalog();
    std::string program_note;
    const auto each_chosen = [&](auto visit) {
        each_container_folder([&](xml::cursor_id c, const char16_t* folder) {
            char uid[40];
            if ((only != nullptr && std::find(only->begin(), only->end(), folder) == only->end()) ||
                catalog->get_text(c, "container/container_uid", uid, sizeof uid) != 0 ||
                !is_uid(uid))
                return;
            visit(c, folder, std::string(uid));
        });
    };
    if (generation != 0)
        each_chosen([&](xml::cursor_id, const char16_t*, const std::string& uid) {
            g_ledger.containers[uid] = generation;
        });
    each_chosen([&](xml::cursor_id c, const char16_t* folder, const std::string& uid) {
        std::string text = version_note_text(g_store_uid, uid, g_ledger);
        // A note not written is only one place less that keeps the ledger.
        (void)ContainerHandler::write_version_note(catalog, c, text);
        if (is_program_folder(folder)) program_note = std::move(text);
    });
    return program_note;
}

}  // namespace

std::string version_note_text(const std::string& store_uid, const std::string& container_uid,
                              const VersionLedger& ledger) {
    std::string text = kNoteHead;
    text += "store " + store_uid + "\n";
    text += "container " + container_uid + "\n";
    char number[24];
    snprintf(number, sizeof number, "%" PRIu64, ledger.stamp);
    text += "stamp ";
    text += number;
    text += '\n';
    for (const auto& [name, generation] : ledger.documents) {
        snprintf(number, sizeof number, "%" PRIu64, generation);
        text += "document ";
        text += number;
        text += ' ';
        text += wstring_to_utf8(name.c_str());
        text += '\n';
    }
    for (const auto& [uid, generation] : ledger.containers) {
        snprintf(number, sizeof number, "%" PRIu64, generation);
        text += "written " + uid + " " + number + "\n";
    }
    if (!ledger.checked.empty()) {
        text += "checked ";
        text += wstring_to_utf8(ledger.checked.c_str());
        text += '\n';
    }
    text += "sum " + sum_hex(text) + "\n";
    return text;
}

bool parse_version_note(std::string_view text, std::string& store_uid, std::string& container_uid,
                        VersionLedger& out) {
    out = VersionLedger();
    const std::string_view head = kNoteHead;
    if (text.size() > kVersionNoteMax || text.substr(0, head.size()) != head) return false;
    size_t at = head.size();
    // The next line without its line feed; false at the end or for a line not ended.
    auto line = [&](std::string_view& out_line) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return false;
        out_line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    auto field = [](std::string_view l, std::string_view key, std::string_view& value) {
        if (l.size() <= key.size() || l.substr(0, key.size()) != key) return false;
        value = l.substr(key.size());
        return true;
    };
    std::string_view l, value;
    if (!line(l) || !field(l, "store ", value) || !is_uid(value)) return false;
    store_uid.assign(value);
    if (!line(l) || !field(l, "container ", value) || !is_uid(value)) return false;
    container_uid.assign(value);
    if (!line(l) || !field(l, "stamp ", value) || !parse_number(value, &out.stamp)) return false;
    // The lines come as the writer writes them: the documents, then the containers, each in
    // order and once, then the body check's pack; so a note reads back into the very text.
    int part = 0;
    for (;;) {
        const size_t line_at = at;
        if (!line(l)) return false;
        if (field(l, "sum ", value)) {
            // The last line: its sum covers everything before it, and nothing follows.
            return at == text.size() && value == sum_hex(text.substr(0, line_at));
        }
        uint64_t generation = 0;
        if (field(l, "document ", value) && part == 0) {
            const size_t space = value.find(' ');
            std::u16string name;
            if (space == std::string_view::npos ||
                !parse_number(value.substr(0, space), &generation) ||
                !parse_name(value.substr(space + 1), &name) ||
                (!out.documents.empty() && out.documents.rbegin()->first >= name))
                return false;
            out.documents.emplace_hint(out.documents.end(), std::move(name), generation);
        } else if (field(l, "written ", value) && part <= 1) {
            part = 1;
            const size_t space = value.find(' ');
            if (space == std::string_view::npos || !is_uid(value.substr(0, space)) ||
                !parse_number(value.substr(space + 1), &generation))
                return false;
            std::string uid(value.substr(0, space));
            if (!out.containers.empty() && out.containers.rbegin()->first >= uid) return false;
            out.containers.emplace_hint(out.containers.end(), std::move(uid), generation);
        } else if (field(l, "checked ", value) && part <= 1) {
            part = 2;
            if (!parse_name(value, &out.checked)) return false;
        } else {
            return false;
        }
    }
}

OlderCopiesPolicy::OlderCopiesPolicy(OlderCopies policy) {
    g_policy = policy;
}

OlderCopiesPolicy::~OlderCopiesPolicy() {
    g_policy = OlderCopies::Refuse;
}

void versions_forget() {
    g_ledger = VersionLedger();
    g_store_uid.clear();
    g_own.clear();
    g_asked.clear();
    g_refused = false;
}

void versions_read_folder(const char16_t* folder, const std::string& store_uid) {
    KeepLastError keep;
    std::string text, note_store, note_container;
    VersionLedger ledger;
    if (folder == nullptr || ContainerHandler::read_version_note(folder, text) != 0 ||
        !parse_version_note(text, note_store, note_container, ledger) ||
        (!store_uid.empty() && note_store != store_uid))
        return;
    const auto own = ledger.containers.find(note_container);
    g_own[folder] = own != ledger.containers.end() ? own->second : 0;
    take(note_store, ledger);
}

void versions_read_settings(const std::string& store_uid) {
    KeepLastError keep;
    std::vector<char16_t> text(kSettingsValueMax + 1);
    std::string note_store, note_container;
    VersionLedger ledger;
    if (store_setting_read(kVersionsSetting, text.data(), text.size(), false) != 0 || text[0] == 0)
        return;
    const std::string narrow = wstring_to_utf8(text.data());
    if (parse_version_note(narrow, note_store, note_container, ledger) &&
        (store_uid.empty() || note_store == store_uid))
        take(note_store, ledger);
}

const std::string& versions_store_uid() {
    return g_store_uid;
}

uint64_t versions_document(const char16_t* store_name) {
    const auto it = g_ledger.documents.find(store_name);
    return it != g_ledger.documents.end() ? it->second : 0;
}

bool versions_older_copy_allowed(const char16_t* store_name, uint64_t generation,
                                 const char16_t* path, bool* write_over) {
    if (write_over != nullptr) *write_over = true;
    if (generation >= versions_document(store_name)) return true;
    if (g_policy == OlderCopies::Serve) {
        // Read before the store's start, which asks: nothing is written over the newer copies
        // that failed until the user has answered.
        if (write_over != nullptr) *write_over = false;
        return true;
    }
    const std::string name = wstring_to_utf8(store_name);
    if (g_policy == OlderCopies::Refuse || g_refused) {
        trace_error("StoreHandler",
                    "Newest copy lost, an older one not served (%s, %" PRIu64 " before %" PRIu64
                    ")",
                    name.c_str(), generation, versions_document(store_name));
        return fail(g_refused ? ERR_CANCELLED : ERR_FILE_CORRUPT), false;
    }
    FILETIME time = 0;
    {
        KeepLastError keep;
        if (path == nullptr || file_get_time(path, &time) != 0) time = 0;
    }
    FILETIME local = time;
    time_to_local(&local);
    const std::u16string when =
        time != 0 ? string_to_wide(time_format(local, "date shorttime")) : u"?";
    const std::u16string title = document_title(store_name);
    trace_error("StoreHandler",
                "Newest copy lost, the user is asked about an older one (%s, %" PRIu64
                " before %" PRIu64 ")",
                name.c_str(), generation, versions_document(store_name));
    g_asked.insert(store_name);
    if (hook_message_box(text_format(kTextOlderCopyQuestion, title.c_str(), when.c_str()),
                         MessageButtons::YesNoDefaultNo,
                         MessageIcon::Warning) != MessageAnswer::Yes) {
        g_refused = true;
        return fail(ERR_CANCELLED), false;
    }
    // The user goes on with this copy: from now on it is the document's current version.
    g_ledger.documents[store_name] = generation;
    return true;
}

bool versions_start_refused() {
    return g_refused;
}

void versions_note_behind() {
    KeepLastError keep;
    each_container([&](xml::cursor_id container) {
        char uid[40];
        char16_t folder[kPathCapacity];
        if (StoreHandler::catalog()->get_text(container, "container/container_uid", uid,
                                              sizeof uid) != 0 ||
            ContainerHandler::get_container_folder(StoreHandler::catalog(), container, folder) != 0)
            return;
        const auto named = g_ledger.containers.find(uid);
        if (named == g_ledger.containers.end()) return;
        auto own = g_own.find(folder);
        if (own == g_own.end()) {
            versions_read_folder(folder, g_store_uid);
            own = g_own.find(folder);
        }
        if (own == g_own.end() || own->second < named->second) {
            trace_info("StoreHandler", "Container missed changes (%s)", wstring_to_utf8(folder));
            remember_behind(container);
        }
    });
}

void versions_committed(const std::vector<ChangeEntry>& entries,
                        const std::vector<std::u16string>& written, uint64_t generation) {
    KeepLastError keep;
    for (const ChangeEntry& e : entries) {
        if (e.op == 'D')
            g_ledger.documents.erase(e.name);
        else if (e.generation != 0)
            g_ledger.documents[e.name] = e.generation;
    }
    g_ledger.stamp = std::max(g_ledger.stamp, generation);
    const std::string store_uid = StoreHandler::store_uid();
    if (store_uid.empty()) return;
    g_store_uid = store_uid;
    write_notes(&written, generation);
}

void versions_write_all(bool settings) {
    KeepLastError keep;
    if (StoreHandler::store_uid()[0] == 0) return;
    g_store_uid = StoreHandler::store_uid();
    const std::string program_note = write_notes(nullptr, 0);
    if (settings && !program_note.empty() && program_note.size() < kSettingsValueMax)
        (void)store_setting_write(kVersionsSetting, string_to_wide(program_note.c_str()), false);
}

std::u16string versions_checked() {
    if (!g_ledger.checked.empty()) return g_ledger.checked;
    KeepLastError keep;
    std::vector<char16_t> noted(kPathCapacity);
    if (store_setting_read(kCheckedSetting, noted.data(), noted.size(), false) == 0 &&
        noted[0] != 0 && store_file_name_is_valid(noted.data()))
        return noted.data();
    return u"";
}

void versions_set_checked(const std::u16string& name) {
    KeepLastError keep;
    g_ledger.checked = name;
    (void)store_setting_write(kCheckedSetting, name.c_str(), false);
}

}  // namespace store_internal
