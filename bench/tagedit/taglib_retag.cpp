// The TagLib loop that bench/compare_retag.sh times beside Quick Retag > All: one process that
// opens every MP3 file named on its command line with TagLib and saves its ID3v2 tag as ID3v2.3
// (TagLib writes a tag of the same size in place, else the file anew from the tag on).
// Exit status 0 when every file was saved.

#include <mpegfile.h>

#include <cstdio>

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        TagLib::MPEG::File file(argv[i]);
        if (!file.isValid() || !file.save(TagLib::MPEG::File::ID3v2, false, 3, false)) {
            std::fprintf(stderr, "%s: not saved\n", argv[i]);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
