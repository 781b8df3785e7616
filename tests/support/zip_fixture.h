// Test archives written with minizip's own zip writer, so the reader under
// test never checks its own output. Names are taken as given, directory
// entries and hostile names included.
#pragma once

#include <minizip/zip.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip_fixture
{
struct entry
{
    std::string name;
    std::string data;
    bool stored = false; // no compression, so tests can damage the bytes at a known place
};

inline void make_zip(const std::string& path, const std::vector<entry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot create " + path);
    for (const entry& e : entries)
    {
        zip_fileinfo info;
        memset(&info, 0, sizeof info);
        info.tmz_date.tm_mday = 1;
        info.tmz_date.tm_year = 1980;
        if (zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK)
        {
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot add " + e.name + " to " + path);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot finish " + path);
}
} // namespace zip_fixture
