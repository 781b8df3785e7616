// Shared by the tests of the game-file checks: a report that keeps what it
// is told, and file contents quick to make and different for every seed.
#pragma once

#include "storedfiles/user_report.h"

#include <cstddef>
#include <string>
#include <vector>

namespace checktest
{
struct recorded_report : user_report
{
    void do_error(const std::string& text) override { messages.push_back(text); }
    void do_notify(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

inline std::string pattern(size_t size, char seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + i * 3 + i / 509);
    return s;
}
} // namespace checktest
