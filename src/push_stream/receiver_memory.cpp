#include "push_stream/receiver_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zanvo::push {

void release_idle_memory() {
    struct Range {
        std::uintptr_t from, to;
    };
    std::vector<Range> ranges;
    std::FILE* f = std::fopen("/proc/self/smaps", "re");
    if (!f) return;
    char line[1024];
    Range current{};
    bool candidate = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        int path_at = 0;
        // A mapping's first line: "from-to perms offset dev inode [path]".
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &from, &to, perms, &path_at) == 3) {
            current = {from, to};
            // Only files, and only where nothing can have been written: no write permission.
            candidate = path_at > 0 && line[path_at] == '/' && perms[1] == '-';
            continue;
        }
        unsigned long anonymous = 0;
        // A page copied from the file (a relocated one) would be lost: such a mapping stays.
        if (candidate && std::sscanf(line, "Anonymous: %lu kB", &anonymous) == 1) {
            if (anonymous == 0) ranges.push_back(current);
            candidate = false;
        }
    }
    std::fclose(f);
    for (const auto& r : ranges)
        ::madvise(reinterpret_cast<void*>(r.from), r.to - r.from, MADV_DONTNEED);
    ::malloc_trim(0);
}

}  // namespace zanvo::push
