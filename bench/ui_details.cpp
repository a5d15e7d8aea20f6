// The pack details dialog, offscreen, on a vault made by the installer with the server running
// in-process:
//  - a pack of many small files in folders: the time from the dialog's set-up to its folder tree
//    and member list filled (goal: under 300 ms for 10,000 files);
//  - with --big [MiB] (default 1024; not run by CI): a pack holding one large file: the time the
//    dialog takes to open it for viewing (fetch, unpack, digests before and after the viewer,
//    close without a change) beside a plain fetch and unpack of the same pack.
//
// bench_ui_details [files] [--big [MiB]]
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "big_vault.h"
#include "ui/packs/file_list_dlg.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr double kGoalMs = 300;

double ms_since(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Builds a pack from a filelist of the given top-level entries and stores it in the vault's
// top folder; it becomes the selected pack.
void store_pack(const std::string& title, const std::vector<std::string>& entries, int compress) {
    xml list;
    if (list.create(nullptr, "filelist") != 0 ||
        list.set_text(0, "filelist/title", title.c_str()) != 0 ||
        list.set_text(0, "filelist/owner", "stickVaulto") != 0 ||
        list.set_int(0, "filelist/compress", compress) != 0)
        big_vault::die("making the file list");
    for (const std::string& entry : entries) {
        if (list.append(0, "filelist/file") != 0 ||
            list.set_text(0, "filelist/file/fullfilename", entry.c_str()) != 0)
            big_vault::die("making the file list");
    }
    char16_t pack[kPathCapacity];
    PackFile builder;
    if (temp_file_name(pack, kPathCapacity) != 0 ||
        builder.build(&list, pack, big_vault::kKey, nullptr) != 0)
        big_vault::die("building the pack");
    if (DataMan::new_pack(pack, u"", nullptr) != 0) big_vault::die("storing the pack");
    (void)file_delete(pack);  // best effort: a scratch file of the bench
    uint32_t count = 0;
    if (DataMan::get_pack_count(&count) != 0) big_vault::die("pack count");
    for (uint32_t i = 0; i < count; ++i) {
        char16_t t[DataMan::kTitleMax + 1] = {};
        if (DataMan::select_pack_by_index(i) == 0 && DataMan::open_sel_pack() == 0 &&
            DataMan::get_sel_pack_title(t, DataMan::kTitleMax + 1) == 0 &&
            wstring_to_utf8(t) == title)
            return;
    }
    big_vault::die("selecting the pack");
}

// The files in folders of per_folder files each below one top-level folder.
void many_files(const std::string& root, uint32_t files, uint32_t per_folder) {
    const std::string name = "m" + std::to_string(per_folder);
    const std::string folder = root + "/src/" + name;
    for (uint32_t i = 0; i < files; ++i) {
        const std::string sub = folder + "/d" + std::to_string(i / per_folder);
        if (i % per_folder == 0) std::filesystem::create_directories(sub);
        std::ofstream(sub + "/f" + std::to_string(i % per_folder)) << "file " << i;
    }
    store_pack(name, {folder}, 2);

    QElapsedTimer t;
    t.start();
    CFileListDlg dialog;
    dialog.SetStartFolder(QString::fromStdString(name + "/d0"));
    dialog.OnInitDialog();
    const double filled = ms_since(t);
    std::printf(
        "details of a pack of %u files in %zu folders: tree and list filled in %.1f ms "
        "(%d rows)"
        "   (goal: under %.0f ms, %s)\n",
        files, dialog.folders().size(), filled, dialog.list()->topLevelItemCount(), kGoalMs,
        filled < kGoalMs ? "ok" : "MISSED");
}

void one_big_file(const std::string& root, uint64_t mib) {
    const std::string file = root + "/src/big.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        uint32_t x = 12345;
        for (uint64_t m = 0; m < mib; ++m) {
            // Cheap pseudo-random bytes, so the compressor has work like on real data.
            for (size_t i = 0; i < block.size(); i += 4) {
                x = x * 1664525u + 1013904223u;
                std::memcpy(&block[i], &x, 4);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    store_pack("Big", {file}, 0);
    std::filesystem::remove(file);

    // Plain: fetch and unpack.
    QElapsedTimer t;
    t.start();
    char16_t pack[kPathCapacity];
    if (DataMan::get_pack(pack, kPathCapacity) != 0) big_vault::die("fetching the pack");
    {
        PackFile reader;
        if (reader.extract(pack, big_vault::wide(root + "/plain").c_str(), big_vault::kKey, nullptr,
                           nullptr) != 0)
            big_vault::die("plain unpack");
    }
    (void)file_delete(pack);  // best effort: a scratch file of the bench
    const double plain = ms_since(t);
    std::filesystem::remove_all(root + "/plain");

    // The dialog: set-up, the first view (fetch, unpack, viewer), close without a change.
    t.start();
    {
        CFileListDlg dialog;
        dialog.set_quick_exit_ms(0);
        dialog.set_viewer_chooser(
            [](const char16_t*) { return std::u16string(u"/bin/true \"%s\""); });
        dialog.OnInitDialog();
        dialog.ViewFile(0);
        dialog.done(QDialog::Accepted);
    }
    const double viewed = ms_since(t);
    std::printf(
        "one file of %llu MiB: plain fetch and unpack %.0f ms (%.0f MiB/s); details "
        "dialog open, view and close %.0f ms (%.2f x plain)\n",
        static_cast<unsigned long long>(mib), plain, static_cast<double>(mib) / (plain / 1000),
        viewed, viewed / plain);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t files = 10000;
    uint64_t big_mib = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big") == 0) {
            big_mib = 1024;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0)
                big_mib = static_cast<uint64_t>(std::atoi(argv[++i]));
        } else if (std::atoi(argv[i]) > 0) {
            files = static_cast<uint32_t>(std::atoi(argv[i]));
        }
    }
    const big_vault::Made made = big_vault::make(1, 1);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    int code = 0;
    {
        QApplication qt(argc, argv);
        big_vault::sign_in();
        if (DataMan::set_cur_dir_id("") != 0 || DataMan::open_cur_dir() != 0)
            big_vault::die("opening the top folder");
        many_files(made.root, files, 100);
        many_files(made.root, files, files);
        if (big_mib > 0) one_big_file(made.root, big_mib);
        DataMan::logout();
        DataMan::stop_server();
    }
    std::error_code ec;
    std::filesystem::remove_all(made.root, ec);
    return code;
}
