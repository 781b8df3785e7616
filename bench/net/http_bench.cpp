// Download throughput of qor_http from a local nginx, beside curl on the same
// server and file in the same run. The 1024-byte Receive calls are what the
// file downloader makes; larger buffers show what the layer itself can do.
//   http_bench [size-MiB] [runs]
#include "net/net_names.h"
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"
#include "tests/testutil/nginx.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Returns the bytes received, or 0 when the download failed.
uint64_t download(const std::string& url, int buffer, bool downloader_style)
{
    // Parses the URL, connects, sends a GET and reads the body in `buffer`-sized Receive calls. It
    // returns the byte count only when the transfer ended cleanly, so `ours_mbs` can compare it
    // with the expected size.
    std::string host, path;
    unsigned port = 0;
    if (!net_parse_url(url, host, port, path))
        return 0;
    qor_client client;
    qor_http http;
    http.init(&client, "OmbrixLoader");
    // Connection uses 500 ms waits and retries for as long as the result is NET_TIMEOUT. There is
    // no overall limit, which suits a local server that does answer.
    int r = client.connect_to_host(host.c_str(), static_cast<int>(port), 500);
    while (r == NET_TIMEOUT)
        r = client.wait_connect(500);
    if (r != NET_OK)
        return 0;
    http.StartGet(host, path, true, 5000, "");
    // The empty body spins on 1000 ms header waits until the headers arrive or a real error comes
    // back.
    while ((r = http.GetHeaders(1000)) == NET_TIMEOUT)
    {
    }
    if (r != NET_OK || http.GetResultCode() != 200)
        return 0;
    const uint64_t length = http.GetContentLength();
    std::vector<char> buf(static_cast<size_t>(buffer));
    uint64_t received = 0;
    for (;;)
    {
        // In downloader style each request is clamped to what is left of the announced length. For
        // example, a 3000-byte body read 1024 at a time asks for 1024, 1024 and 952, then 0, which
        // ends the loop.
        int want = buffer;
        // The downloader never asks past the announced length.
        if (downloader_style && length - received < static_cast<uint64_t>(buffer))
            want = static_cast<int>(length - received);
        if (downloader_style && want == 0)
            break;
        int got = 0;
        r = http.Receive(buf.data(), want, &got, 1000);
        if (r == NET_OK)
            received += static_cast<uint64_t>(got);
        else if (r != NET_TIMEOUT)
            break;
    }
    // In downloader style the loop ends on the zero-byte request with `r` still NET_OK from the
    // last Receive (or from GetHeaders for an empty body), so that counts as success. Otherwise
    // only HTTP_DONE does.
    return r == HTTP_DONE || (downloader_style && r == NET_OK) ? received : 0;
}

double curl_mbs(const std::string& url, uint64_t size)
{
    // The measured time includes starting the shell and curl, not just the transfer. The URL sits
    // in single quotes for the shell.
    const std::string cmd = "curl -s -o /dev/null '" + url + "'";
    const auto start = clock_type::now();
    if (system(cmd.c_str()) != 0)
        return 0;
    return static_cast<double>(size) / 1e6 / seconds_since(start);
}

double ours_mbs(const std::string& url, uint64_t size, int buffer)
{
    const auto start = clock_type::now();
    // Only the 1024-byte run imitates the downloader; larger buffers read until the layer reports
    // the end.
    const uint64_t got = download(url, buffer, buffer == 1024);
    // Any short or failed download ends the whole benchmark, so no rate is reported for a partial
    // file.
    if (got != size)
    {
        fprintf(stderr, "download with %d-byte buffers got %llu of %llu bytes\n", buffer,
                static_cast<unsigned long long>(got), static_cast<unsigned long long>(size));
        exit(1);
    }
    return static_cast<double>(size) / 1e6 / seconds_since(start);
}
} // namespace

int main(int argc, char** argv)
{
    const uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    // The size is in bytes, e.g. the default 256 MiB gives 268435456.
    const uint64_t size = mib << 20;
    net_init();

    char dir[] = "/tmp/ombrix-http-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string file = std::string(dir) + "/data.bin";
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string block(1 << 20, '\0');
        random.read(&block[0], static_cast<std::streamsize>(block.size()));
        std::ofstream out(file, std::ios::binary);
        for (uint64_t i = 0; i < mib; ++i)
        {
            // One byte of the random block is flipped per MiB written, at index i, so consecutive
            // MiB differ. MiB 0 flips byte 0, MiB 1 flips byte 1.
            block[i % block.size()] ^= 0x5a; // no two MiB alike
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    testutil::nginx_server nginx;
    std::string err;
    if (!nginx.start(std::string(dir), err))
    {
        fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    const std::string url = nginx.url("/data.bin");
    // This warm-up curl result is discarded.
    curl_mbs(url, size); // the file into the page cache, the server warm

    const int buffers[] = {1024, 16384, 65536, 262144};
    // Each entry keeps the highest rate seen across the runs, not an average.
    double curl_best = 0, best[4] = {0, 0, 0, 0};
    for (int run = 0; run < runs; ++run)
    {
        curl_best = std::max(curl_best, curl_mbs(url, size));
        for (int i = 0; i < 4; ++i)
            best[i] = std::max(best[i], ours_mbs(url, size, buffers[i]));
    }
    printf("file: %llu MiB from nginx on 127.0.0.1, best of %d runs\n", static_cast<unsigned long long>(mib), runs);
    printf("%-28s %8.0f MB/s\n", "curl", curl_best);
    for (int i = 0; i < 4; ++i)
    {
        const std::string name = "qor_http Receive " + std::to_string(buffers[i]) + " B";
        printf("%-28s %8.0f MB/s   ratio to curl %.2f\n", name.c_str(), best[i], best[i] / curl_best);
    }
    // The server is stopped before its file and directory are removed. `rmdir` only succeeds once
    // `data.bin` is gone.
    nginx.stop();
    unlink(file.c_str());
    rmdir(dir);
    return 0;
}
