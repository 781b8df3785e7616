// Test stand-in for the emulator: writes its arguments, one per line, to
// "standin_args.txt" in the working directory. When "standin_digests" is
// there too and it is given a frame file, it writes the MD5 of that file and
// of every video segment it names, one "path md5" line each, to
// "standin_files.txt" (what the game was given, as it was at the launch;
// asked for only, since the reading counts towards the loader's own once the
// loader has waited for the stand-in). Then it ends as "standin_exit.txt"
// says: a decimal exit status, or "signal N" to die by signal N. Without that
// file it ends with status 0.
#include "support/qor_digest.h"
#include "support/qorm.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// "" when the file cannot be read.
std::string md5_of_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    qor_digest md5(qor_digest::MD5);
    md5.begin();
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        md5.update(block.data(), static_cast<size_t>(in.gcount()));
    return qorm::bin2hex(md5.end());
}

// The frame file: the directory of the segments (relative to the frame
// file) on the first line, then "first-frame file" per segment.
void record_given_files(const std::string& framefile)
{
    std::vector<std::string> files = {framefile};
    std::ifstream in(framefile);
    std::string dir;
    if (in && std::getline(in, dir))
    {
        const size_t slash = framefile.rfind('/');
        const std::string framefile_dir = slash == std::string::npos ? std::string(".") : framefile.substr(0, slash);
        const std::string base = dir.empty() || dir == "." ? framefile_dir : framefile_dir + "/" + dir;
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string frame, name;
            if (words >> frame >> name)
                files.push_back(base + "/" + name);
        }
    }
    if (FILE* out = std::fopen("standin_files.txt", "w"))
    {
        for (const std::string& file : files)
            std::fprintf(out, "%s %s\n", file.c_str(), md5_of_file(file).c_str());
        std::fclose(out);
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::remove("standin_files.txt");
    if (access("standin_digests", F_OK) == 0)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], "-framefile") == 0)
                record_given_files(argv[i + 1]);
    }
    // Written last: a test that sees it started knows the files are recorded.
    if (FILE* out = std::fopen("standin_args.txt", "w"))
    {
        for (int i = 0; i < argc; ++i)
            std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
    }
    char how[64] = "";
    if (FILE* in = std::fopen("standin_exit.txt", "r"))
    {
        if (!std::fgets(how, sizeof how, in))
            how[0] = 0;
        std::fclose(in);
    }
    if (std::strncmp(how, "signal ", 7) == 0)
    {
        std::signal(std::atoi(how + 7), SIG_DFL);
        raise(std::atoi(how + 7));
        pause();
    }
    return std::atoi(how);
}
