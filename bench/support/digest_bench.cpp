// Hashes one file with the streaming digest helpers, reading it through
// qor_io in fixed blocks, and prints the throughput of each digest.
//   digest_bench FILE [block-bytes]
#include "support/qor_digest.h"
#include "support/qor_io.h"
#include "support/qorm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
double hash_file(const char* path, qor_digest::kind kind, size_t block, std::string& hex)
{
    qor_io* io = qor_open(path, OPEN_READ);
    if (!io)
    {
        fprintf(stderr, "cannot open %s\n", path);
        exit(1);
    }
    // One buffer is reused for every read of the file.
    std::vector<unsigned char> buf(block);
    qor_digest d(kind);
    auto start = std::chrono::steady_clock::now();
    uint64_t total = 0;
    for (;;)
    {
        size_t got = 0;
        qor_read(buf.data(), block, &got, io);
        d.update(buf.data(), got);
        total += got;
        // A short read ends the loop. A file whose size is an exact multiple of the block
        // therefore makes one last zero-byte read and update: 32768 bytes in 16384-byte blocks
        // reads 16384, 16384, then 0.
        if (got < block)
            break;
    }
    hex = qorm::bin2hex(d.end());
    // The timing covers the reads, the updates and finishing the digest, but not opening the file.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qor_close(io);
    return static_cast<double>(total) / 1e6 / seconds;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s FILE [block-bytes]\n", argv[0]);
        return 2;
    }
    size_t block = argc > 2 ? strtoul(argv[2], nullptr, 10) : 16384;
    const struct
    {
        const char* name;
        qor_digest::kind kind;
    } kinds[] = {{"md5", qor_digest::MD5}, {"sha1", qor_digest::SHA1}, {"sha512", qor_digest::SHA512}};
    // Each digest opens and reads the whole file anew, with its own timing.
    for (const auto& k : kinds)
    {
        std::string hex;
        double mbs = hash_file(argv[1], k.kind, block, hex);
        printf("%s %.0f MB/s %s\n", k.name, mbs, hex.c_str());
    }
    return 0;
}
