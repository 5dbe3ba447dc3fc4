// The TagLib loop that bench/compare_retag.sh times beside Quick Retag > All: one process that
// opens every MP3 file named on its command line with TagLib and saves its ID3v2 tag as ID3v2.3
// (TagLib writes a tag of the same size in place, else the file anew from the tag on).
// With "--artist NAME" first, each file's artist is set to NAME in both tags, the ID3v1 tag made
// where there is none (as Tag Selection > Artist writes them).
// Exit status 0 when every file was saved.

#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int failed = 0;
    int first = 1;
    const char* artist = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--artist") == 0) {
        artist = argv[2];
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        TagLib::MPEG::File file(argv[i]);
        bool saved = file.isValid();
        if (saved && artist) {
            const TagLib::String name(artist, TagLib::String::UTF8);
            file.ID3v2Tag(true)->setArtist(name);
            file.ID3v1Tag(true)->setArtist(name);
            saved = file.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                              TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate);
        } else if (saved) {
            saved = file.save(TagLib::MPEG::File::ID3v2, false, 3, false);
        }
        if (!saved) {
            std::fprintf(stderr, "%s: not saved\n", argv[i]);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
