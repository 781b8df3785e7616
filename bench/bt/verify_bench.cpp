// Verifies a torrent's data the way the torrent group drives it: update()
// again and again, one piece per step, until the storage is ready. Prints the
// full hash check's throughput, then the time a restart takes when the resume
// file written at close lets it skip hashing.
//   verify_bench FILE.torrent DOWNLOAD_DIR
#include "bt/qor_torrent.h"
#include "support/qor_io.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct run_result
{
    double seconds = 0;
    uint32_t have = 0;
    uint32_t total = 0;
    uint64_t bytes = 0;
    uint64_t steps = 0;
};

bool run(const std::string& torrent, const std::string& dir, bool keep_resume, run_result& out)
{
    qor_torrent t(6881, "-OL0001-", "bench");
    std::string err;
    if (!t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir, err))
    {
        fprintf(stderr, "open: %s\n", err.c_str());
        return false;
    }
    if (!keep_resume)
        remove(t.get_piece_bits_filename().c_str());
    auto start = std::chrono::steady_clock::now();
    while (!t.is_file_verify_complete())
    {
        unsigned up = 0;
        unsigned down = 0;
        bool busy = false;
        if (!t.update(~0u, ~0u, up, down, busy, err))
        {
            fprintf(stderr, "update: %s\n", err.c_str());
            return false;
        }
        ++out.steps;
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.have = t.get_have_count();
    out.total = t.get_total_pieces();
    out.bytes = t.get_total_bytes();
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s FILE.torrent DOWNLOAD_DIR\n", argv[0]);
        return 2;
    }
    qor_io* io = qor_open(argv[1], OPEN_READ);
    if (!io)
    {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::string torrent(io->size, '\0');
    size_t got = 0;
    qor_read(&torrent[0], torrent.size(), &got, io);
    qor_close(io);

    run_result full;
    run_result resumed;
    if (!run(torrent, argv[2], false, full) || !run(torrent, argv[2], true, resumed))
        return 1;
    printf("verify %.0f MB/s %u/%u pieces %.3f s %llu steps\n", static_cast<double>(full.bytes) / 1e6 / full.seconds,
           full.have, full.total, full.seconds, static_cast<unsigned long long>(full.steps));
    printf("resume %.3f s %u/%u pieces\n", resumed.seconds, resumed.have, resumed.total);
    return full.have == full.total && resumed.have == resumed.total ? 0 : 1;
}
