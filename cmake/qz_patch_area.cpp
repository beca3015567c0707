// qz_patch_area: writes a value into a text patch area of a built image, the
// way an install records where it put the kernel and its extensions.
// Usage: qz_patch_area FILE MARKER AREA_SIZE VALUE
// The area is the one place in FILE that begins with MARKER (for instance
// "Install_QZPATH="); everything after the marker, up to AREA_SIZE bytes from
// its start, is replaced by VALUE and zero-filled. An area already written by
// an earlier install is written again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qz_patch_area FILE MARKER AREA_SIZE VALUE\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string marker = argv[2];
    const long areaSize = std::strtol(argv[3], nullptr, 10);
    const std::string value = argv[4];
    if (marker.empty() || areaSize <= static_cast<long>(marker.size())) {
        std::fprintf(stderr, "qz_patch_area: bad marker or area size\n");
        return 2;
    }
    // The value and its terminating NUL must fit behind the marker.
    const size_t room = static_cast<size_t>(areaSize) - marker.size();
    if (value.size() + 1 > room) {
        std::fprintf(stderr, "qz_patch_area: value of %zu bytes does not fit the %zu bytes of the area\n",
                     value.size(), room - 1);
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qz_patch_area: cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    // Exactly one place may carry the marker: two would leave it unclear which one the code reads.
    size_t found = std::string::npos;
    int hits = 0;
    for (size_t i = 0; i + marker.size() <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], marker.data(), marker.size()) == 0) {
            if (hits++ == 0) found = i;
        }
    }
    if (hits != 1) {
        std::fprintf(stderr, "qz_patch_area: %s holds the marker \"%s\" %d times, expected once\n", file.c_str(),
                     marker.c_str(), hits);
        return 1;
    }
    if (found + static_cast<size_t>(areaSize) > bytes.size()) {
        std::fprintf(stderr, "qz_patch_area: the area runs past the end of %s\n", file.c_str());
        return 1;
    }
    char *area = &bytes[found + marker.size()];
    std::memset(area, 0, room);
    std::memcpy(area, value.data(), value.size());

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "qz_patch_area: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}
