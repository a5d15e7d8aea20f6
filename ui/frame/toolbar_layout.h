// The layout of the main window's tool bars, kept in the settings value "Customize":
//     Customize/toolbar*/command*/{cmd_id, cmd_index, has_text}
// Up to four tool bars; cmd_id -1 is a separator; buttons stand in ascending cmd_index, and
// has_text "yes" shows the command's label beside its image. The editing operations of the
// customise dialog work here, on plain data: a loaded layout is put into cmd_index order and
// numbered 0, 1, 2 ... again, so gaps or repeated numbers in a stored value cannot make a
// button unreachable. Commands are told apart by id only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class xml;

// The built-in layout: a command id adds a button, -1 a separator, 0 starts the next tool bar,
// two 0 in a row end the table.
extern const int32_t DefaultToolbarLayout[];

inline constexpr int32_t kSeparatorId = -1;

struct ToolbarButton {
    int32_t cmd_id = kSeparatorId;
    bool has_text = false;
    bool operator==(const ToolbarButton&) const = default;
};

class ToolbarLayout {
public:
    static constexpr size_t kMaxToolbars = 4;
    using Toolbar = std::vector<ToolbarButton>;

    std::vector<Toolbar> toolbars;

    bool operator==(const ToolbarLayout&) const = default;

    // The layout a table gives (at most four tool bars; every button without text).
    static ToolbarLayout from_table(const int32_t* table);
    // Reads a "Customize" document: buttons in cmd_index order, renumbered. A document without
    // the root "Customize" gives 1 (last_error ERR_BAD_DATA) and leaves the layout as it was.
    int from_document(xml& document);
    // Writes the document anew with the root "Customize".
    int to_document(xml& document) const;
    // The settings value "Customize"; 1 when it is missing or unreadable (layout unchanged).
    int load();
    int save() const;
    // The stored layout, or the default table's when none can be read.
    static ToolbarLayout load_or_default(const int32_t* table = DefaultToolbarLayout);

    // --- Editing (t: the tool bar, r: the button's row); false when the step is not possible --

    // Appends the command (or a separator) as the last button of tool bar t, without text.
    bool add(size_t t, int32_t cmd_id);
    bool remove(size_t t, size_t r);
    bool move_up(size_t t, size_t r);
    bool move_down(size_t t, size_t r);
    bool set_has_text(size_t t, size_t r, bool has_text);
    // A new empty tool bar at the end (not beyond four).
    bool add_toolbar();
    // Deletes tool bar t; the first one cannot be deleted.
    bool remove_toolbar(size_t t);

    // The commands offered for tool bar t: the candidates in their order, without those already
    // on t, then the separator (always offered).
    std::vector<int32_t> available(size_t t, const std::vector<int32_t>& candidates) const;
};
