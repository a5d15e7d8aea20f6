// Parses arbitrary bytes as a document; whatever parses must serialize, parse back and serialize
// to the same compact text, and its pretty form must parse as well. Also walks the document with
// the first bytes taken as a path, to reach the path code with untrusted input.
//
// Seeds: the documents of an installed store whose vault the client's own commands filled, in
// the pretty form and the compact one, and a request envelope.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"

namespace {

std::string compact(xml& doc) {
    char* out = nullptr;
    if (doc.to_string(0, nullptr, &out, XML_COMPACT) != 0) abort();
    std::string text(out);
    free(out);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    std::vector<std::string> seeds;
    for (const std::string& text : fuzz_store::filled_documents()) {
        xml doc;
        if (doc.parse(nullptr, text.c_str()) != 0) __builtin_trap();
        seeds.push_back(text);
        seeds.push_back(compact(doc));
    }
    xml request;
    if (Message::new_request(&request, "get_log") != 0 ||
        request.set_text(0, "Envelope/Body/get_log/vaulto_id", "stickVaulto") != 0 ||
        request.set_text(0, "Envelope/Body/get_log/from_date", "2026-03-01T00:00:00Z") != 0)
        __builtin_trap();
    seeds.push_back(compact(request));
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    xml doc;
    const char* end = nullptr;
    if (doc.parse_buffer(nullptr, text, size, &end) != 0) return 0;
    if (end < text || end > text + size) abort();

    std::string first = compact(doc);
    xml again;
    if (again.parse(nullptr, first.c_str()) != 0) abort();
    if (compact(again) != first) abort();

    char* pretty = nullptr;
    if (doc.to_string(0, nullptr, &pretty, XML_PRETTY) != 0) abort();
    xml from_pretty;
    if (from_pretty.parse(nullptr, pretty) != 0) abort();
    free(pretty);

    // The input's first line, as a path, through the reading and editing operations.
    size_t line = 0;
    while (line < size && line < 400 && data[line] != '\n' && data[line] != 0) ++line;
    std::string path(text, line);
    char buffer[64];
    // Each may fail on a fuzzed path; only what the document is afterwards is checked.
    (void)doc.get_text(0, path.c_str(), buffer, sizeof(buffer));
    uint32_t count = 0;
    (void)doc.count(0, path.c_str(), &count);
    (void)doc.next(0, path.c_str());
    (void)doc.set_text(0, path.c_str(), "v");
    (void)doc.append(0, path.c_str());
    (void)doc.insert_before(0, path.c_str());
    (void)doc.sort(0, path.c_str(), nullptr, XML_SORT_NUMERIC);
    (void)doc.remove(0, path.c_str());
    std::string after = compact(doc);
    if (again.parse(nullptr, after.c_str()) != 0) abort();
    return 0;
}
