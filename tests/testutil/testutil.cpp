#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <dirent.h>
#include <sys/mount.h>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil
{
scratch_dir::scratch_dir()
{
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrix-test-XXXXXX";
    if (!mkdtemp(&templ[0]))
        ADD_FAILURE() << "mkdtemp failed for " << templ;
    m_path = templ;
}

scratch_dir::~scratch_dir()
{
    remove_tree(m_path);
}

std::string scratch_dir::file(const std::string& name) const
{
    return m_path + "/" + name;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

small_tmpfs::small_tmpfs(const std::string& size)
{
    m_mounted = mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
}

small_tmpfs::~small_tmpfs()
{
    if (m_mounted)
        umount2(m_dir.path().c_str(), MNT_DETACH);
}

std::string source_dir()
{
    const char* s = getenv("OMBRIX_SOURCE_DIR");
    return s ? s : OMBRIX_SOURCE_DIR_DEFAULT;
}

std::string binary_dir()
{
    const char* s = getenv("OMBRIX_BINARY_DIR");
    return s ? s : OMBRIX_BINARY_DIR_DEFAULT;
}

int run_command(const std::string& command)
{
    int status = system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string command_output(const std::string& command, int* status)
{
    std::string out;
    if (status)
        *status = -1;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int ended = pclose(p);
    if (status && ended != -1 && WIFEXITED(ended))
        *status = WEXITSTATUS(ended);
    return out;
}
}  // namespace testutil
