// A peer's requests and cancels in any order: the indexed queue serves and
// cancels exactly as a plain queue walked from end to end would, and the
// gaps it keeps never outgrow the live requests by more than one sweep.
#include "bt/remote_requests.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>

namespace
{
bool same(const remote_block_request& a, const remote_block_request& b)
{
    return a.index == b.index && a.offset == b.offset && a.length == b.length;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    remote_request_queue q;
    std::deque<remote_block_request> plain;
    for (size_t at = 0; at + 2 <= size; at += 2)
    {
        // Few distinct requests, so cancels and duplicates meet often.
        const uint8_t op = data[at] & 3;
        const uint8_t what = data[at + 1];
        const remote_block_request r{what & 7u, ((what >> 3) & 3u) * 16384u, what & 0x20 ? 8192u : 16384u};
        const int repeat = 1 + (data[at] >> 5); // requests come in bursts
        for (int k = 0; k < repeat; ++k)
        {
            if (op == 0 || op == 3)
            {
                q.push_back(r);
                plain.push_back(r);
            }
            else if (op == 1)
            {
                const bool found = std::any_of(plain.begin(), plain.end(), [&](const auto& p) { return same(p, r); });
                plain.erase(std::remove_if(plain.begin(), plain.end(), [&](const auto& p) { return same(p, r); }),
                            plain.end());
                if (q.cancel(r) != found)
                    abort();
            }
            else
            {
                const remote_block_request* f = q.front();
                if ((f == nullptr) != plain.empty() || (f && !same(*f, plain.front())))
                    abort();
                q.pop_front();
                if (!plain.empty())
                    plain.pop_front();
            }
            if (q.size() != plain.size() || q.empty() != plain.empty())
                abort();
            if (q.contains(r) != std::any_of(plain.begin(), plain.end(), [&](const auto& p) { return same(p, r); }))
                abort();
            if (q.line_length() > 2 * q.size() + 1025)
                abort();
        }
    }
    return 0;
}
