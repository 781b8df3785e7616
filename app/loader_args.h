// The loader's command-line options. Words come first from argv, then from
// the arguments file "OmbrixLoaderCmds.txt" in the working directory, so a
// desktop shortcut that cannot pass arguments can still set a home directory.
#pragma once

#include <fstream>
#include <string>
#include <vector>

// Yields the real arguments, then (once per start) the white-space separated
// words of the arguments file. The file has no quoting and no comments.
class arg_reader
{
public:
    arg_reader(std::vector<std::string> argv, std::string args_file);

    bool next(std::string& out);

    // Whether the arguments file is open and being read right now.
    bool reading_file() const { return m_bArgsFromFile; }

private:
    bool next_from_file(std::string& out);

    std::vector<std::string> m_argv;
    std::string m_args_file;
    size_t m_uArgIdx = 0;
    std::ifstream m_ArgFile;
    bool m_bArgsFromFile = false;
    bool m_file_done = false;
};

// What the options set. Fields keep their incoming values unless the option
// appears with a value.
struct loader_options
{
    std::string home_dir;
    std::string test_ctrl_url;    // -test_control_url
    std::string test_ctrlptr_url; // -test_controlptr_url
    std::string test_key_file;    // -test_key
    std::string test_web_host;    // -test_web_host: the port test's web site, "host[:port]"
};

// Discards the program name, then applies every option. Option names are
// compared in lower case, values keep their case, an option without a value
// is ignored. An unknown word makes the result false with
// "Unknown argument: <word>", but parsing goes on, so the last one is named.
bool parse_loader_args(arg_reader& args, loader_options& opts, std::string& err);

// The name of the arguments file looked for in the working directory.
extern const char* const LOADER_ARGS_FILE;
