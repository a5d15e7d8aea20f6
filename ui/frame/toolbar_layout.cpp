/*
 * Keeps toolbar layouts as a list of buttons for each bar and moves them between three forms: a
 * flat table of command ids, an XML document with root "Customize", and the stored settings value
 * of that name. load_or_default tries the stored value and falls back to the table; save writes
 * the whole layout anew. The editing methods change one bar in memory, check their indices, and
 * return false when they change nothing. from_table, from_document and add_toolbar keep the number
 * of bars at or below kMaxToolbars.
 */
#include "ui/frame/toolbar_layout.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "client/program_settings.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"

// Each bar is a run of ids ended by 0. This table holds two bars: one ends at the 0 after 20214,
// the other at the 0 after 57664, and the final 0 ends the table.
const int32_t DefaultToolbarLayout[] = {20201, 20202, 20203, 20204, -1,    20205, 20206, 20215, -1,
                                        20210, 20216, 20211, -1,    20208, 20209, -1,    20214, 0,
                                        27011, -1,    57667, 57666, 27019, 57664, 0,     0};

namespace {
constexpr const char* kRoot = "Customize";
constexpr const char* kValueName = "Customize";
}  // namespace

ToolbarLayout ToolbarLayout::from_table(const int32_t* table) {
    ToolbarLayout layout;
    if (table == nullptr) return layout;
    Toolbar current;
    bool open = false;
    // The only stop is a 0, so a table must end with two zeros, or stop because kMaxToolbars bars
    // have been read.
    for (const int32_t* p = table;; ++p) {
        if (*p == 0) {
            if (!open) break;  // two 0 in a row (or a leading 0) end the table
            layout.toolbars.push_back(std::move(current));
            current.clear();
            open = false;
            // Bars after the cap are never read, even if the table holds more.
            if (layout.toolbars.size() == kMaxToolbars) break;
            continue;
        }
        open = true;
        current.push_back({*p, false});
    }
    return layout;
}

int ToolbarLayout::from_document(xml& doc) {
    char root[32];
    if (doc.root_name(0, root, sizeof root) != 0 || std::string_view(root) != kRoot) {
        last_error = ERR_BAD_DATA;
        return 1;
    }
    struct Entry {
        int32_t index;
        size_t order;
        ToolbarButton button;
    };
    std::vector<Toolbar> read;
    // Missing lists and fields read as none, 0 and false: the defaults a bar is built with.
    uint32_t bars = 0;
    (void)doc.count(0, "Customize/toolbar", &bars);
    // Bars in the document beyond kMaxToolbars are ignored.
    for (uint32_t t = 0; t < bars && read.size() < kMaxToolbars; ++t) {
        uint32_t commands = 0;
        (void)doc.count(0, xml::format_path(&doc, "Customize/toolbar[%u]/command", t), &commands);
        std::vector<Entry> entries;
        for (uint32_t c = 0; c < commands; ++c) {
            Entry e{0, c, {}};
            const char* base = xml::format_path(&doc, "Customize/toolbar[%u]/command[%u]", t, c);
            char path[xml::kMaxPathLength + 1];
            snprintf(path, sizeof path, "%s/cmd_id", base);
            int32_t id = kSeparatorId;
            if (doc.get_int(0, path, &id) != 0) id = kSeparatorId;
            snprintf(path, sizeof path, "%s/cmd_index", base);
            (void)doc.get_int(0, path, &e.index);
            snprintf(path, sizeof path, "%s/has_text", base);
            bool text = false;
            (void)doc.get_bool(0, path, &text);
            e.button = {id == 0 ? kSeparatorId : id, text};
            entries.push_back(e);
        }
        // Numeric order of cmd_index; equal numbers keep their document order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.index < b.index; });
        Toolbar bar;
        for (const Entry& e : entries) bar.push_back(e.button);
        read.push_back(std::move(bar));
    }
    // The bars are replaced only after the whole document is read; a wrong root returns earlier
    // and leaves the layout as it was.
    toolbars = std::move(read);
    return 0;
}

int ToolbarLayout::to_document(xml& doc) const {
    // create starts a new document, so whatever doc held before is replaced.
    if (doc.create(nullptr, kRoot) != 0) return 1;
    // append() leaves the cursor on the new element, so the plain paths below reach it.
    for (const Toolbar& bar : toolbars) {
        if (doc.append(0, "Customize/toolbar") != 0) return 1;
        for (size_t r = 0; r < bar.size(); ++r) {
            if (doc.append(0, "Customize/toolbar/command") != 0 ||
                doc.set_int(0, "Customize/toolbar/command/cmd_id", bar[r].cmd_id) != 0 ||
                doc.set_int(0, "Customize/toolbar/command/cmd_index", static_cast<int32_t>(r)) !=
                    0 ||
                doc.set_text(0, "Customize/toolbar/command/has_text",
                             bar[r].has_text ? "yes" : "no") != 0)
                return 1;
        }
    }
    return 0;
}

int ToolbarLayout::load() {
    xml doc;
    // The root is checked by from_document: a value with another root is no layout at all and
    // gives the default, not an empty one.
    if (ProgramSettings::read_document(kValueName, &doc, nullptr) != 0) return 1;
    return from_document(doc);
}

int ToolbarLayout::save() const {
    xml doc;
    if (to_document(doc) != 0) return 1;
    return ProgramSettings::write_document(kValueName, &doc);
}

ToolbarLayout ToolbarLayout::load_or_default(const int32_t* table) {
    ToolbarLayout layout;
    // A stored layout with no bars loads as no bars; only a failed load falls back to the table.
    if (layout.load() != 0) layout = from_table(table);
    return layout;
}

bool ToolbarLayout::add(size_t t, int32_t cmd_id) {
    if (t >= toolbars.size()) return false;
    // A new button goes at the end of the bar, without text.
    toolbars[t].push_back({cmd_id, false});
    return true;
}

bool ToolbarLayout::remove(size_t t, size_t r) {
    if (t >= toolbars.size() || r >= toolbars[t].size()) return false;
    toolbars[t].erase(toolbars[t].begin() + static_cast<ptrdiff_t>(r));
    return true;
}

bool ToolbarLayout::move_up(size_t t, size_t r) {
    if (t >= toolbars.size() || r == 0 || r >= toolbars[t].size()) return false;
    std::swap(toolbars[t][r], toolbars[t][r - 1]);
    return true;
}

bool ToolbarLayout::move_down(size_t t, size_t r) {
    if (t >= toolbars.size() || r + 1 >= toolbars[t].size()) return false;
    std::swap(toolbars[t][r], toolbars[t][r + 1]);
    return true;
}

bool ToolbarLayout::set_has_text(size_t t, size_t r, bool has_text) {
    if (t >= toolbars.size() || r >= toolbars[t].size()) return false;
    // Separators never carry text, so they are refused here.
    if (toolbars[t][r].cmd_id == kSeparatorId) return false;
    toolbars[t][r].has_text = has_text;
    return true;
}

bool ToolbarLayout::add_toolbar() {
    if (toolbars.size() >= kMaxToolbars) return false;
    toolbars.emplace_back();
    return true;
}

bool ToolbarLayout::remove_toolbar(size_t t) {
    // Bar 0 is never removed by this method.
    if (t == 0 || t >= toolbars.size()) return false;
    toolbars.erase(toolbars.begin() + static_cast<ptrdiff_t>(t));
    return true;
}

std::vector<int32_t> ToolbarLayout::available(size_t t,
                                              const std::vector<int32_t>& candidates) const {
    std::vector<int32_t> out;
    for (int32_t id : candidates) {
        // A separator among the candidates is skipped here, because exactly one is appended at the
        // end.
        if (id == kSeparatorId) continue;
        // When t is out of range, no bar is checked and every candidate is offered; duplicate
        // candidates are kept as given.
        const bool present = t < toolbars.size() &&
                             std::any_of(toolbars[t].begin(), toolbars[t].end(),
                                         [id](const ToolbarButton& b) { return b.cmd_id == id; });
        if (!present) out.push_back(id);
    }
    out.push_back(kSeparatorId);
    return out;
}
