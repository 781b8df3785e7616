// The preferences reader over arbitrary bytes, bound to the demo catalogue
// and control file. Whatever it made of the input must write out as a file
// that reads back to the same model (attribute whitespace aside, which XML
// turns into spaces).
#include "options/prefs.h"

#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::string read_demo(const char* name)
{
    std::ifstream in(std::string(OMBRIX_SOURCE_DIR) + "/demo/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct demo_data
{
    cfg_main cfg;
    ctrl_main ctrl;
    the_vars defaults;
    demo_data()
    {
        std::string err;
        const std::string c = read_demo("config.xml");
        const std::string k = read_demo("control.xml");
        if (!parse_cfg_file(c.data(), c.size(), cfg, nullptr, err) ||
            !parse_control_file(k.data(), k.size(), "/home/fuzz/.ombrix", ctrl, err))
            __builtin_trap();
        build_the_vars(defaults, cfg);
    }
};

std::string blank_whitespace(std::string s)
{
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const demo_data demo;
    the_vars vars = demo.defaults;
    prefs p(&vars, &demo.cfg, &demo.ctrl);
    std::string err;
    p.parse(reinterpret_cast<const char*>(data), size, err);

    const std::string text = p.build_text();
    the_vars again = demo.defaults;
    prefs q(&again, &demo.cfg, &demo.ctrl);
    if (!q.parse(text.data(), text.size(), err))
        __builtin_trap();
    if (blank_whitespace(q.build_text()) != blank_whitespace(text))
        __builtin_trap();
    return 0;
}
