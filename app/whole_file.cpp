/*
 * Reads a file into a string sized from its reported length, in one read call.
 */
#include "app/whole_file.h"

#include "support/qor_io.h"

bool read_whole_file(const std::string& path, std::string& out)
{
    qor_io* io = qor_open(path.c_str(), OPEN_READ);
    if (!io)
        return false;
    out.assign(static_cast<size_t>(io->size), '\0');
    size_t got = 0;
    qor_read(&out[0], out.size(), &got, io);
    qor_close(io);
    // After a short read, out keeps its full size, zero-filled past the bytes read.
    return got == out.size();
}
