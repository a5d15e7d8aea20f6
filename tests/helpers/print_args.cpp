// Started by tests: writes each of its arguments, each followed by a NUL byte, to the file named
// by PRINT_ARGS_OUT, and exits with the code in PRINT_ARGS_EXIT (0 when unset).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* out = std::getenv("PRINT_ARGS_OUT")) {
        FILE* f = std::fopen(out, "wb");
        if (f == nullptr) return 100;
        for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
        if (std::fclose(f) != 0) return 101;
    }
    const char* code = std::getenv("PRINT_ARGS_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
