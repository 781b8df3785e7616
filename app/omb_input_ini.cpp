/*
 * Turns a game's input mappings into the emulator's keyboard text and writes it out whole. Each
 * input line carries slots 0, 1 and 2. For example, an input with id UP and slots 273, 0, 5 gives
 * "UP = 273 0 5".
 */
#include "app/omb_input_ini.h"

#include "options/the_vars.h"
#include "support/numstr.h"
#include "support/qor_io.h"

const char* const OMB_INPUT_INI = "ombinput.ini";

std::string format_omb_input_ini(const game_vars& gv)
{
    std::string text = "[KEYBOARD]\r\n";
    for (const cfg_input_map& input : gv.inputs)
    {
        text += input.get_id() + " =";
        for (unsigned slot = 0; slot < 3; ++slot)
            text += " " + numstr::ToStr(static_cast<uint32_t>(input.get_input(slot)));
        text += "\r\n";
    }
    text += "END\r\n";
    return text;
}

bool write_omb_input_ini(const std::string& path, const game_vars& gv)
{
    qor_io* io = qor_open(path.c_str(), OPEN_CREATE);
    if (!io)
        return false;
    std::string text = format_omb_input_ini(gv);
    size_t written = 0;
    bool ok = qor_write(text.data(), text.size(), &written, io);
    // The file is closed whether or not the write succeeded.
    qor_close(io);
    return ok;
}
