// Random numbers for the BitTorrent engine (peer ids, keys, optimistic
// unchokes), from the kernel's generator.
#pragma once

#include <cstdint>

uint32_t get_rand_num32();
uint64_t get_rand_num64();
