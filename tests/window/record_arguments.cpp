// A stand-in for a browser or the System Information program in the Help menu tests: it
// appends its arguments, one line each after a line "started", to the file that
// TUNARIUM_RECORD_FILE names, and ends.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* file = std::getenv("TUNARIUM_RECORD_FILE");
    if (!file) return 2;
    std::FILE* out = std::fopen(file, "a");
    if (!out) return 3;
    std::fputs("started\n", out);
    for (int i = 1; i < argc; ++i) {
        std::fputs(argv[i], out);
        std::fputc('\n', out);
    }
    std::fclose(out);
    return 0;
}
