/*
 * Exports the selected pack in fixed steps: the temporary folder must have room for the pack's
 * stored size before the download, and the target folder room for its files before extraction.
 * Extraction uses the vaulto key, and the first extracted file of a pack whose subtype is neither
 * empty nor "file" is rewritten as plain XML. The key is zeroed before return on every path that
 * has read it.
 */
#include "ui/pack_export.h"

#include <QWidget>

#include <string_view>

#include "client/data_man.h"
#include "client/keys.h"
#include "codecs/pack_file.h"
#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/progress.h"

namespace {

constexpr uint64_t kMiB = 1048576;
// Room kept free beyond what the files themselves take.
constexpr uint64_t kSpareMiB = 8;

// Whether the drive holding folder has room for bytes plus the spare; the message otherwise.
bool has_room(const char16_t* folder, uint64_t bytes) {
    uint64_t free_mib = 0;
    const uint32_t saved = last_error;
    // A free space that cannot be read counts as no room; last_error is restored so the query's
    // own failure does not replace it.
    const bool known = disk_space(folder, nullptr, &free_mib) == 0;
    last_error = saved;
    // Partial MiB are dropped: 20 MiB plus 5 bytes gives 20 + 8 = 28, so at least 29 MiB must be
    // free.
    if (known && bytes / kMiB + kSpareMiB < free_mib) return true;
    hook_message_box(text_format(ERR_NOT_ENOUGH_SPACE, folder, nullptr), MessageButtons::Ok,
                     MessageIcon::Error);
    last_error = ERR_NOT_ENOUGH_SPACE;
    return false;
}

// A password record travels encrypted inside its pack; what the user takes out is plain text.
void write_record_readable(const char16_t* path, const char* key) {
    xml record;
    const uint32_t saved = last_error;
    // A record that does not decrypt is left as extracted; last_error is restored either way.
    if (record.load_from_encrypted_file(nullptr, path, nullptr, key) == 0)
        record.save(0, path, XML_SAVE_PLAIN, nullptr);
    last_error = saved;
}

}  // namespace

int export_selected_pack(QWidget* main_window, const char16_t* folder) {
    uint64_t stored = 0;
    if (DataMan::get_sel_pack_size(&stored) != 0) return 1;
    char16_t temp[kPathCapacity] = {};
    if (temp_get_dir(temp, kPathCapacity) != 0) return 1;
    if (!has_room(temp, stored)) return 1;

    ProgressRunGuard run(main_window, kProgressUnpacking);
    DataMan::set_progress_callback(progress_callback);
    char16_t pack[kPathCapacity];
    if (DataMan::get_pack(pack, kPathCapacity) != 0) return 1;
    TempFileGuard downloaded(pack);
    uint64_t files = 0;
    // Files stays 0 when the size cannot be read, so then only the 8 MiB spare is required of the
    // folder.
    DataMan::get_sel_pack_files_size(&files);
    if (!has_room(folder, files)) return 1;

    char key[DataMan::kVaultoKeySize] = {};
    if (DataMan::get_vaulto_key(key, sizeof key) != 0) return 1;
    char16_t first[kPathCapacity] = {};
    int result;
    {
        PackFile reader;
        result = reader.extract(pack, folder, key, progress_callback, first);
    }
    char16_t subtype[32] = {};
    const uint32_t saved = last_error;
    DataMan::get_sel_pack_subtype(subtype, 32);
    last_error = saved;
    // Rewritten only after a successful extraction that named a first file, for packs with a
    // subtype other than "file".
    if (result == 0 && subtype[0] != 0 && std::u16string_view(subtype) != u"file" && first[0] != 0)
        write_record_readable(first, key);
    // Zeroed only here, after write_record_readable, which still needs the key.
    secure_zero(key, sizeof key);
    return result == 0 ? 0 : 1;
}
