// The XML document on catalog-sized texts: a vault catalog of 10,000 and of 100,000 packs (the
// entries big_vault.h writes, every description really encrypted), parsed from its stored
// (pretty) form and from the compact form, serialized back to memory and streamed to a file,
// walked pack by pack reading every field with get_text, and searched for the last pack by id.
// Each step prints its best and median wall time, its processor time and its throughput over the
// text's bytes, beside what memchr (looking for every '<') and memcpy make of the same bytes: the
// ceiling no single pass over the text can pass. The first round is printed apart: it runs on
// memory the process never used, as a login's single parse does, and pays for the system
// supplying those pages.
//
// Usage: bench_xml [packs ...]   (default: 10000 100000)
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "big_vault.h"
#include "foundation/xml.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing {
    double best = 0, median = 0, cpu = 0;  // ms; cpu is the processor time of the best round
    double first = 0;                      // the first round, on memory the process never used
};

// Runs the step rounds times (each round may prepare outside the clock).
template <typename Prepare, typename Step>
Timing measure(int rounds, Prepare prepare, Step step) {
    std::vector<double> wall;
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        prepare();
        const double cpu = cpu_ms();
        const auto start = Clock::now();
        step();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double used = cpu_ms() - cpu;
        if (wall.empty()) t.first = ms;
        if (wall.empty() || ms < t.best) {
            t.best = ms;
            t.cpu = used;
        }
        wall.push_back(ms);
    }
    std::sort(wall.begin(), wall.end());
    t.median = wall[wall.size() / 2];
    return t;
}

void print(const char* what, const Timing& t, size_t bytes) {
    const double mb = static_cast<double>(bytes) / 1e6;
    printf("%-28s %8.2f ms %7.1f MB/s  median %8.2f  processor %8.2f  first %8.2f ms\n", what,
           t.best, t.best > 0 ? mb / (t.best / 1000.0) : 0.0, t.median, t.cpu, t.first);
}

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "bench_xml: %s failed (%u)\n", what, last_error);
    exit(1);
}

void run(uint32_t packs) {
    const uint32_t folders = packs >= 100000 ? 1000 : 200;
    std::vector<std::string> ids;
    uint32_t next_id = 0;
    const std::string compact_source = big_vault::catalog(packs, folders, 51234, ids, &next_id);
    // The stored catalog is the pretty form; the compact one is what requests carry.
    xml doc;
    if (doc.load_buffer(nullptr, compact_source.data(), compact_source.size()) != 0)
        die("parsing the catalog");
    char* text = nullptr;
    if (doc.to_string(0, nullptr, &text, XML_PRETTY) != 0) die("serializing");
    const std::string pretty = text;
    free(text);
    if (doc.to_string(0, nullptr, &text, XML_COMPACT) != 0) die("serializing");
    const std::string compact = text;
    free(text);
    const int rounds = packs >= 100000 ? 5 : 11;
    printf("--- %u packs in %u folders: pretty %.1f MB, compact %.1f MB ---\n", packs, folders,
           static_cast<double>(pretty.size()) / 1e6, static_cast<double>(compact.size()) / 1e6);

    // The ceiling: one pass over the same bytes.
    volatile size_t sink = 0;
    const auto nothing = [] {};
    print("reference memchr '<'",
          measure(rounds, nothing,
                  [&] {
                      size_t n = 0;
                      const char* p = pretty.data();
                      const char* end = p + pretty.size();
                      while ((p = static_cast<const char*>(memchr(p, '<', end - p))) != nullptr) {
                          ++n;
                          ++p;
                      }
                      sink = n;
                  }),
          pretty.size());
    std::vector<char> copy(pretty.size());
    print("reference memcpy",
          measure(rounds, nothing,
                  [&] {
                      memcpy(copy.data(), pretty.data(), pretty.size());
                      sink = static_cast<size_t>(copy[copy.size() / 2]);
                  }),
          pretty.size());

    // Parsing, as login reads the stored catalog (each round into a fresh document).
    xml* parsed = nullptr;
    auto fresh = [&] {
        delete parsed;
        parsed = new xml;
    };
    print("parse pretty (load_buffer)",
          measure(rounds, fresh,
                  [&] {
                      if (parsed->load_buffer(nullptr, pretty.data(), pretty.size()) != 0)
                          die("parse");
                  }),
          pretty.size());
    print("parse compact (load_buffer)",
          measure(rounds, fresh,
                  [&] {
                      if (parsed->load_buffer(nullptr, compact.data(), compact.size()) != 0)
                          die("parse");
                  }),
          compact.size());
    print("parse pretty, reused doc",
          measure(rounds, nothing,
                  [&] {
                      if (parsed->load_buffer(nullptr, pretty.data(), pretty.size()) != 0)
                          die("parse");
                  }),
          pretty.size());

    // Serializing.
    print("to_string pretty",
          measure(rounds, nothing,
                  [&] {
                      char* out = nullptr;
                      if (parsed->to_string(0, nullptr, &out, XML_PRETTY) != 0) die("to_string");
                      free(out);
                  }),
          pretty.size());
    // The text read back gives the same text again.
    if (parsed->to_string(0, nullptr, &text, XML_PRETTY) != 0 || pretty != text)
        die("round trip of the pretty form");
    free(text);
    print("to_string compact",
          measure(rounds, nothing,
                  [&] {
                      char* out = nullptr;
                      if (parsed->to_string(0, nullptr, &out, XML_COMPACT) != 0) die("to_string");
                      sink = strlen(out);
                      free(out);
                  }),
          compact.size());
    const int null_file = open("/dev/null", O_WRONLY);
    if (null_file < 0) die("opening /dev/null");
    print("to_file pretty (/dev/null)",
          measure(rounds, nothing,
                  [&] {
                      if (parsed->to_file(0, null_file, XML_PRETTY) != 0) die("to_file");
                  }),
          pretty.size());
    close(null_file);

    // A walk over every pack reading its fields, as the client lists and indexes the catalog.
    xml::cursor_id walk = xml::kNoCursor;
    if (parsed->duplicate_cursor(&walk, 0) != 0) die("cursor");
    size_t walked = 0;
    const Timing walk_time = measure(rounds, nothing, [&] {
        char buffer[4096];
        size_t total = 0;
        if (parsed->first(walk, "vaulto_catalog/pack") != 0) die("first pack");
        do {
            static const char* const kFields[] = {"vaulto_catalog/pack/pack_id",
                                                  "vaulto_catalog/pack/pack_type",
                                                  "vaulto_catalog/pack/path",
                                                  "vaulto_catalog/pack/size",
                                                  "vaulto_catalog/pack/encrypted_pack_info",
                                                  "vaulto_catalog/pack/created_on"};
            for (const char* field : kFields)
                if (parsed->get_text(walk, field, buffer, sizeof buffer) == 0)
                    total += strlen(buffer);
            ++walked;
        } while (parsed->next(walk, "vaulto_catalog/pack") == 0);
        sink = total;
    });
    print("walk, get_text of 6 fields", walk_time, pretty.size());
    printf("%-28s %9.3f us a pack\n", "", walk_time.best * 1000.0 / (packs + folders));

    const std::string& last = ids.back();
    print("find the last pack by id",
          measure(rounds, nothing,
                  [&] {
                      if (parsed->find(walk, "vaulto_catalog/pack", "pack_id", last.c_str()) != 0)
                          die("find");
                  }),
          pretty.size());
    parsed->close_cursor(walk);
    delete parsed;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(atoi(argv[i])));
    if (sizes.empty()) sizes = {10000, 100000};
    for (uint32_t packs : sizes) {
        if (packs == 0) {
            fprintf(stderr, "usage: bench_xml [packs ...]\n");
            return 2;
        }
        run(packs);
    }
    return 0;
}
