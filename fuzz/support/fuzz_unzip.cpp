// Arbitrary bytes as a zip archive: open, read members, test and extract.
// Extraction goes two levels below a private directory and is removed after
// each input; anything left in the levels above means a member escaped.
#include "support/qor_unzip.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string g_dir;

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void remove_work_dir()
{
    nftw(g_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void setup()
{
    // Memory-backed where possible: ext4 flushes a file that was truncated
    // to zero and rewritten when it is closed, which would make each input
    // wait for the disk.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/fuzz_unzip.XXXXXX";
    if (!mkdtemp(&templ[0]) || mkdir((templ + "/1").c_str(), 0700) != 0 || mkdir((templ + "/1/2").c_str(), 0700) != 0)
        abort();
    g_dir = templ;
    atexit(remove_work_dir);
}

size_t entries(const std::string& dir)
{
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d)
        abort();
    while (struct dirent* e = readdir(d))
        n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(d);
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_dir.empty())
        setup();
    std::string archive = g_dir + "/input.zip";
    std::string out = g_dir + "/1/2/out";
    FILE* f = fopen(archive.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    qor_unzip zip;
    if (zip.open(archive))
    {
        qor_buf buf;
        zip.read_file("rsa_n.bin", buf);
        zip.read_file("control.xml.KEY", buf);
        zip.test_all();
        std::string err;
        zip.extract_all(out, err);
        zip.close();
    }
    nftw(out.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (entries(g_dir) != 2 || entries(g_dir + "/1") != 1 || entries(g_dir + "/1/2") != 0)
        abort();
    return 0;
}
