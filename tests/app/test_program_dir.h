// A program directory for tests of the loader: the test catalogue,
// pictures, a home directory whose preferences install every disc by hand
// (so a start needs no control file) and, when asked, the stand-in ./ombrix.
#pragma once

#include <string>

// Three games (the second without a picture), three discs, an option set.
extern const char TEST_CATALOGUE[];
void write_test_program_dir(const std::string& root, bool with_emulator);
