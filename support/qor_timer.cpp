/*
 * Derives a millisecond count from gettimeofday, or returns a test-set value instead; make_delay
 * either sleeps or advances that value. All functions share g_manual and g_manual_now, so a switch
 * by use_manual or use_real shows in the next refresh_timer call of any thread.
 */
#include "support/qor_timer.h"

#include <atomic>
#include <cstdio>
#include <sched.h>
#include <sys/time.h>
#include <time.h>

namespace
{
std::atomic<bool> g_manual{false};
std::atomic<uint32_t> g_manual_now{0};
}  // namespace

uint32_t refresh_timer()
{
    if (g_manual.load(std::memory_order_relaxed))
        return g_manual_now.load(std::memory_order_relaxed);
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
    {
        fprintf(stderr, "gettimeofday failed, timer won't work!\n");
        return 0;
    }
    // Only the low 22 bits of the seconds, so the product fits 32 bits.
    uint32_t seconds = static_cast<uint32_t>(tv.tv_sec) & 0x3fffffu;
    // Largest result: 4194303 * 1000 + 999 = 4194303999, below 2^32.
    return seconds * 1000u + static_cast<uint32_t>(tv.tv_usec) / 1000u;
}

uint32_t get_elapsed_ms(uint32_t start)
{
    return refresh_timer() - start;
}

bool time_elapsed(uint32_t ms, uint32_t start)
{
    return get_elapsed_ms(start) >= ms;
}

void make_delay(uint32_t ms)
{
    if (g_manual.load(std::memory_order_relaxed))
    {
        // The manual clock moves by ms and the thread yields, so other threads can run.
        g_manual_now.fetch_add(ms, std::memory_order_relaxed);
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the remaining time back into ts, so an interrupted sleep resumes for what
    // is left.
    while (nanosleep(&ts, &ts) != 0)
    {
    }
}

namespace qor_clock
{
void use_manual(uint32_t now_ms)
{
    g_manual_now.store(now_ms);
    g_manual.store(true);
}

void advance(uint32_t ms)
{
    g_manual_now.fetch_add(ms);
}

void use_real()
{
    g_manual.store(false);
}

bool is_manual()
{
    return g_manual.load();
}
}  // namespace qor_clock
