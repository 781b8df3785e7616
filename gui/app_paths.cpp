/*
 * Works out the loader's home directory once, when g_strHomeDir is initialised at program start,
 * and builds the paths under it from that variable, so assigning g_strHomeDir moves every later
 * path. get_ombrix_dir asks the system for the working directory instead.
 */
#include "gui/app_paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

std::string default_home_dir()
{
    const char* home = std::getenv("HOME");
    // An unset HOME and an empty HOME are treated alike, so the password database is consulted for
    // both.
    if (!home || !*home)
    {
        const passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : ".";
    }
    return std::string(home) + "/.ombrix";
}

std::string g_strHomeDir = default_home_dir();
std::string g_strTestCtrlFile;
std::string g_strTestCtrlPtrFile;

std::string get_homedir()
{
    return g_strHomeDir;
}

std::string prepend_homedir(const std::string& name)
{
    return g_strHomeDir + "/" + name;
}

std::string make_cachedir_path()
{
    return g_strHomeDir + "/cache";
}

std::string get_ombrix_dir()
{
    // getcwd fails when the path does not fit, so the buffer doubles: 4096, 8192, up to 2 MiB,
    // whose failure gives ".". Any other getcwd failure takes the same path.
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size()))
    {
        if (buf.size() > (1u << 20))
            return ".";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}
