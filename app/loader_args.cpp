/*
 * Reads the loader's options. arg_reader hands out the argv words and then, once per start, the
 * white-space separated words of the arguments file. parse_loader_args discards the first word,
 * matches each option name against a table of member pointers into loader_options, and stores the
 * word after it as that field's value.
 */
#include "app/loader_args.h"

#include "support/qor_io.h"

#include <algorithm>
#include <cctype>
#include <utility>

const char* const LOADER_ARGS_FILE = "OmbrixLoaderCmds.txt";

arg_reader::arg_reader(std::vector<std::string> argv, std::string args_file)
    : m_argv(std::move(argv)), m_args_file(std::move(args_file))
{
}

bool arg_reader::next(std::string& out)
{
    if (m_uArgIdx < m_argv.size())
    {
        out = m_argv[m_uArgIdx++];
        return true;
    }
    // While the file is open, every further word comes from it.
    if (m_bArgsFromFile)
        return next_from_file(out);
    // The file is read once per start: its end also ends the arguments.
    if (m_file_done || m_args_file.empty() || !qor_file_exists(m_args_file.c_str()))
        return false;
    m_ArgFile.open(m_args_file);
    if (!m_ArgFile.is_open())
        return false;
    m_bArgsFromFile = true;
    return next_from_file(out);
}

bool arg_reader::next_from_file(std::string& out)
{
    // operator>> skips white space and reads one word, so line breaks are not significant.
    if (m_ArgFile >> out)
        return true;
    // At end of file, or on a read failure, the flag set here stops next() from opening the file
    // again.
    m_ArgFile.close();
    m_bArgsFromFile = false;
    m_file_done = true;
    return false;
}

bool parse_loader_args(arg_reader& args, loader_options& opts, std::string& err)
{
    struct option_target
    {
        const char* name;
        std::string loader_options::*field;
    };
    static const option_target options[] = {
        {"-test_control_url", &loader_options::test_ctrl_url},
        {"-test_controlptr_url", &loader_options::test_ctrlptr_url},
        {"-test_key", &loader_options::test_key_file},
        {"-test_web_host", &loader_options::test_web_host},
        {"-homedir", &loader_options::home_dir},
    };

    bool ok = true;
    std::string word;
    args.next(word); // the program name
    while (args.next(word))
    {
        std::string lower = word;
        // Only the name is lowered; the value word is stored exactly as read.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const option_target* match = nullptr;
        for (const auto& opt : options)
        {
            // There is no break, but the table's names are distinct, so at most one entry matches.
            if (lower == opt.name)
                match = &opt;
        }
        if (!match)
        {
            err = "Unknown argument: " + lower;
            ok = false;
            // The unknown word takes no value, so the word after it is read as a name: "-x foo"
            // reports "-x" first, then "foo", and err ends up naming foo.
            continue;
        }
        std::string value;
        // An option at the very end has no value, and its field keeps its incoming value.
        if (args.next(value))
            opts.*(match->field) = value;
    }
    return ok;
}
