// The program's millisecond clock and its sleep. Every time stamp of the
// program is a value of refresh_timer(); differences are unsigned 32-bit, so
// they stay right across the clock's wrap (every 4194304 seconds).
//
// Tests can swap in a manual clock that only moves when told to, so rules of
// the form "after 150 seconds" run in microseconds.
#pragma once

#include <cstdint>

uint32_t refresh_timer();
uint32_t get_elapsed_ms(uint32_t start);
bool time_elapsed(uint32_t ms, uint32_t start);
// Sleeps the calling thread; under the manual clock it advances the clock
// instead, so wait loops still come to their end.
void make_delay(uint32_t ms);

namespace qor_clock
{
void use_manual(uint32_t now_ms);
void advance(uint32_t ms);
void use_real();
bool is_manual();
}  // namespace qor_clock
