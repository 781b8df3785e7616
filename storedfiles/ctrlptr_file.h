// The update pointer file, the first file fetched at start-up: for release
// and for development builds separately, where the control file can be
// fetched and which loader and emulator versions are current, with the
// URLs, size and SHA-512 digest of each update archive.
#pragma once

#include "storedfiles/control_file.h"
#include "support/qor_buf.h"

#include <cstddef>
#include <string>
#include <vector>

// One downloadable item and its version; values are kept as text.
struct cptr_download
{
    std::string major;
    std::string minor;
    std::string build;
    qor_buf sha512; // 64 bytes when the file carries a digest
    std::string length;
    std::vector<std::string> urls; // mirrors, in document order
};

struct cptr_channel
{
    cptr_download ctrl; // only its urls: where the control file lives
    cptr_download loader;
    cptr_download emulator;
};

struct ctrlptr_main
{
    std::vector<ctrl_torrentgroup> torrentgroups; // never filled
    cptr_channel stable;
    cptr_channel dev;
};

// The update pointer data of this process.
extern ctrlptr_main g_ctrlptr_xml;

// Parses a whole update pointer file into out (URLs are appended to what is
// there).
bool parse_ctrlptr_file(const char* data, size_t length, ctrlptr_main& out, std::string& err);
