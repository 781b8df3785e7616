// Test stand-in for the emulator: writes its arguments, one per line, to
// "standin_args.txt" in the working directory, then ends as
// "standin_exit.txt" says: a decimal exit status, or "signal N" to die by
// signal N. Without that file it ends with status 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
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
