// The update pointer file reader over arbitrary bytes.
#include "storedfiles/ctrlptr_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ctrlptr_main out;
    std::string err;
    parse_ctrlptr_file(reinterpret_cast<const char*>(data), size, out, err);
    if (!out.torrentgroups.empty())
        __builtin_trap();
    return 0;
}
