/*
 * Free-standing helpers for the packaging tests, most of them small wrappers over the shell and
 * POSIX calls. run hands a command line to the shell, so callers quote every path with
 * shell_quoted first; visible_windows builds on both to ask xdotool for window ids. kind_of
 * classifies a path with lstat and, for links, with link_target and real_path, while
 * installed_files walks a tree the same way without following links. wait_until is the polling
 * loop that stop_process reuses to give a signalled child time to exit.
 */
#include "tests/packaging/package_checks.h"

#include "support/qor_process.h"
#include "support/qor_timer.h"
#include "tests/testutil/testutil.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace package_checks
{
std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

command_result run(const std::string& command)
{
    command_result r;
    r.output = testutil::command_output(command, &r.status);
    return r;
}

file_kind kind_of(const std::string& path, const std::string& root)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return MISSING;
    if (S_ISLNK(st.st_mode))
    {
        std::string target = link_target(path);
        std::string resolved = real_path(path);
        // A link counts as relative only when its stored target does not start with '/' and the
        // path it resolves to lies under the resolved root; a dangling link resolves to an empty
        // string, fails the prefix test and is OTHER.
        bool inside = resolved.rfind(real_path(root) + "/", 0) == 0;
        return !target.empty() && target[0] != '/' && inside ? RELATIVE_LINK : OTHER;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return OTHER;
    const mode_t everybody_runs = S_IXUSR | S_IXGRP | S_IXOTH;
    // All three execute bits are required: mode 0750 gives REGULAR, 0755 gives EXECUTABLE.
    return (st.st_mode & everybody_runs) == everybody_runs ? EXECUTABLE : REGULAR;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> installed_files(const std::string& dir)
{
    std::vector<std::string> files;
    for (const std::string& name : testutil::list_dir(dir))
    {
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat, not stat, so a link to a directory is neither descended into nor listed, and an
        // entry that has vanished is skipped.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
        {
            std::vector<std::string> below = installed_files(path);
            files.insert(files.end(), below.begin(), below.end());
        }
        else if (S_ISREG(st.st_mode))
            files.push_back(path);
    }
    return files;
}

bool is_elf(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char magic[4] = {};
    // The literal is split because E is a hex digit and would otherwise be swallowed by the escape
    // before it.
    bool elf = fread(magic, 1, 4, f) == 4 && std::string(magic, 4) == "\x7f"
                                                                      "ELF";
    fclose(f);
    return elf;
}

std::string real_path(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string link_target(const std::string& path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink does not terminate its buffer, so only the n bytes it reports are kept; a missing
    // path or one that is not a link gives an empty string.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

png_info read_png_info(const std::string& bytes)
{
    // Signature, then the IHDR chunk: length, "IHDR", width, height (both
    // big-endian), bit depth, colour type.
    png_info info;
    // 26 bytes are the least that reach the colour type at index 25; the IHDR name must sit at
    // offset 12, after the signature and the chunk length.
    if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return info;
    auto be32 = [&](size_t at)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
    };
    info.ok = true;
    info.width = be32(16);
    info.height = be32(20);
    const unsigned char colour_type = static_cast<unsigned char>(bytes[25]);
    // In the PNG standard, colour types 4 and 6 are grey with alpha and truecolour with alpha.
    info.has_alpha = colour_type == 4 || colour_type == 6;
    return info;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so replacements are never rescanned: replacing
    // "$$" with "$" in "$$$$" gives "$$", not "$".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string key_value(const std::string& entry, const std::string& key)
{
    const std::string start = "\n" + key + "=";
    // Searching with a newline in front lets a key on the first line match; the index found is
    // then one past its place in entry, which the -1 undoes. For entry "Exec=x\n" and key "Exec",
    // at is 0, begin is 5 and the value is "x".
    size_t at = ("\n" + entry).find(start);
    if (at == std::string::npos)
        return "";
    size_t begin = at + start.size() - 1;
    size_t end = entry.find('\n', begin);
    return entry.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::vector<std::string> long_options(const std::string& help)
{
    std::vector<std::string> options;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2))
    {
        size_t end = at + 2;
        // An option runs over lower-case letters and hyphens only, so "--seed," yields "--seed",
        // and a bare "--" fails the size test; setting at to end-2 makes the next search start at
        // end.
        while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        std::string option = help.substr(at, end - at);
        if (option.size() > 2 && std::find(options.begin(), options.end(), option) == options.end())
            options.push_back(option);
        at = end - 2;
    }
    return options;
}

bool wait_until(const std::function<bool()>& cond, uint32_t ms)
{
    uint32_t start = refresh_timer();
    while (!cond())
    {
        if (time_elapsed(ms, start))
            return false;
        make_delay(100);
    }
    return true;
}

std::vector<std::string> visible_windows(const std::string& name_regex)
{
    std::string out = run("xdotool search --onlyvisible --name " + shell_quoted(name_regex) + " 2>/dev/null").output;
    std::vector<std::string> ids;
    for (size_t pos = 0; pos < out.size();)
    {
        size_t end = std::min(out.find('\n', pos), out.size());
        if (end > pos)
            ids.push_back(out.substr(pos, end - pos));
        pos = end + 1;
    }
    return ids;
}

void stop_process(pid_t pid)
{
    // kill with a pid of 0 or below would signal whole process groups, so a spawn that produced no
    // pid stops here.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int code = 0;
    // wait_executable is polled until it returns something other than 2, for at most 5 seconds;
    // otherwise SIGKILL and a blocking waitpid reap the child.
    if (!wait_until([&] { return wait_executable(pid, &code) != 2; }, 5000))
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}
} // namespace package_checks
