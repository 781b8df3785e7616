// Helpers of the installation and package tests: shell commands, what a
// path is, PNG headers, desktop-entry keys, help texts, and processes and
// windows seen from outside.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace package_checks
{
// text in single quotes for /bin/sh
std::string shell_quoted(const std::string& text);

struct command_result
{
    int status = -1; // exit status; -1 when it could not run or a signal ended it
    std::string output;
};
// Runs a shell command; its standard output (and whatever it redirects there).
command_result run(const std::string& command);

enum file_kind
{
    MISSING,
    REGULAR,       // a non-empty regular file
    EXECUTABLE,    // ... that everybody may run
    RELATIVE_LINK, // a relative symbolic link to something inside the root
    OTHER,
};
file_kind kind_of(const std::string& path, const std::string& root);

std::vector<std::string> sorted(std::vector<std::string> names);
// Every regular file below dir, links not followed.
std::vector<std::string> installed_files(const std::string& dir);
bool is_elf(const std::string& path);
std::string real_path(const std::string& path);
std::string link_target(const std::string& path);

struct png_info
{
    bool ok = false;
    unsigned width = 0, height = 0;
    bool has_alpha = false;
};
png_info read_png_info(const std::string& bytes);

std::string replace_all(std::string text, const std::string& from, const std::string& to);
// The value of "key=" in a desktop entry, "" when absent.
std::string key_value(const std::string& entry, const std::string& key);
// Every "--word" a help text names, once each, in order.
std::vector<std::string> long_options(const std::string& help);

// Polls every 100 ms until cond holds; false after ms milliseconds.
bool wait_until(const std::function<bool()>& cond, uint32_t ms);
// Ids of the visible windows whose name matches the regular expression.
std::vector<std::string> visible_windows(const std::string& name_regex);
// SIGTERM, and SIGKILL when that does not end it within 5 seconds.
void stop_process(pid_t pid);
} // namespace package_checks
