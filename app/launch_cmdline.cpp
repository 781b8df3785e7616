/*
 * Builds the emulator's argument vector from a launch_selection in a fixed order: program word,
 * driver, laserdisc-player word, disc and version arguments, words for the chosen player kind,
 * home directory, game options, general settings, and last the custom command line split into
 * words. Game options are gathered in a byte vector indexed by bank number. Option-set bank
 * settings go in first, the version's settings overwrite them, list-box choices OR bits in, and
 * append_bank_words turns each byte into three words. cmdline_display_text only formats a vector
 * that is already built.
 */
#include "app/launch_cmdline.h"

#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "support/numstr.h"
#include "support/qor_process.h"
#include "support/qorm.h"

namespace
{
// Makes index bank valid and keeps existing bytes; e.g. size 3 and bank 5 resize to 6, with
// indices 3, 4 and 5 set to zero.
void grow_to(std::vector<uint8_t>& bytes, uint32_t bank)
{
    if (bytes.size() <= bank)
        bytes.resize(static_cast<size_t>(bank) + 1, 0);
}

// A bank number from the catalogue indexes the list directly; a number far
// beyond any real board would only make a huge command line.
const uint32_t MAX_BANK = 255;

// A choice may report no words, and then nothing is appended.
void append_choice_words(const auto_choice_cmd& choice, std::vector<std::string>& out)
{
    for (const std::string& word : choice.get_cmd_words())
        out.push_back(word);
}

void append_flag(bool on, const char* word, std::vector<std::string>& out)
{
    if (on)
        out.push_back(word);
}

// DIP switches and game options: list-box words first, then the bank words.
void append_game_options(const launch_selection& sel, std::vector<std::string>& out)
{
    // Starts empty, so a game with no option set and no version settings adds no -bank words at
    // all.
    std::vector<uint8_t> bytes;
    if (sel.gamecfg)
    {
        for (const cfg_bank_set& s : sel.gamecfg->sets)
            set_bank(bytes, s);
    }
    // A version's own setting of a bank replaces the option set's.
    for (const cfg_bank_set& s : sel.version->sets)
        set_bank(bytes, s);
    if (sel.gamecfg)
    {
        for (size_t i = 0; i < sel.gamecfg->listboxes.size(); ++i)
        {
            const cfg_listbox& box = sel.gamecfg->listboxes[i];
            // Uses the stored choice when choices exist and cover this box, otherwise item 0; a
            // stored index past the box's items skips the whole box at the next check.
            size_t item = sel.confvars && i < sel.confvars->itemselected.size() ? sel.confvars->itemselected[i] : 0;
            if (item >= box.items.size())
                continue;
            const cfg_listitem& chosen = box.items[item];
            // A list item's own arguments all come before every bank word, because the bank words
            // are appended only at the end.
            out.insert(out.end(), chosen.args.begin(), chosen.args.end());
            for (const cfg_or& o : chosen.ors)
            {
                // Bits are ORed into what the sets left; e.g. bank 2 holding 0x10 and val 3 gives
                // 0x13. The cast keeps only the low 8 bits of val.
                uint32_t bank = numstr::ToUint32(o.bank);
                // Out-of-range banks are dropped without an error, the same as in set_bank.
                if (bank > MAX_BANK)
                    continue;
                grow_to(bytes, bank);
                bytes[bank] |= static_cast<uint8_t>(numstr::ToUint32(o.val));
            }
        }
    }
    append_bank_words(bytes, out);
}
} // namespace

// Assigns rather than ORs, so a later setting of the same bank replaces an earlier one; val keeps
// its low 8 bits, e.g. 300 becomes 44.
void set_bank(std::vector<uint8_t>& bytes, const cfg_bank_set& set)
{
    uint32_t bank = numstr::ToUint32(set.bank);
    if (bank > MAX_BANK)
        return;
    grow_to(bytes, bank);
    bytes[bank] = static_cast<uint8_t>(numstr::ToUint32(set.val));
}

// e.g. byte 0x05 at index 1 gives "-bank", "1", "00000101"; a gap below the highest bank still
// emits "00000000" words.
void append_bank_words(const std::vector<uint8_t>& bytes, std::vector<std::string>& out)
{
    for (size_t bank = 0; bank < bytes.size(); ++bank)
    {
        std::string bits;
        for (int bit = 7; bit >= 0; --bit)
            bits.push_back((bytes[bank] >> bit) & 1 ? '1' : '0');
        out.push_back("-bank");
        out.push_back(numstr::ToStr(static_cast<uint32_t>(bank)));
        out.push_back(bits);
    }
}

// The last word is also followed by a space; an empty vector gives an empty string.
std::string cmdline_display_text(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += escape_arg(word) + " ";
    return text;
}

bool build_launch_cmdline(const launch_selection& sel, std::vector<std::string>& out, std::string& err)
{
    // Cleared first; a false return after this point can leave the words pushed so far in out.
    out.clear();
    // Only these five are required; gamecfg, confvars and disc_version are checked where they are
    // used.
    if (!sel.catalogue || !sel.version || !sel.game || !sel.disc || !sel.disc_settings)
    {
        err = "build_launch_cmdline() was given an incomplete selection, this should never happen!";
        return false;
    }
    const game_vars& gv = *sel.game;
    const disc_vars& dv = *sel.disc_settings;

    out.push_back("./ombrix");
    out.push_back(sel.version->driver);
    switch (dv.ldp_type)
    {
    case LDP_VIRTUAL:
        out.push_back("vldp");
        break;
    case LDP_SERIAL:
        // A negative index, or one past the catalogue's serial players, has no driver to name.
        if (dv.SLdpTypeIdx < 0 || static_cast<size_t>(dv.SLdpTypeIdx) >= sel.catalogue->serial_ldps.size())
        {
            err = "The selected serial laserdisc player is not in the catalogue.";
            return false;
        }
        out.push_back(sel.catalogue->serial_ldps[dv.SLdpTypeIdx].driver);
        break;
    case LDP_NONE:
        out.push_back("noldp");
        break;
    default:
        err = "Unknown laserdisc player type: " + numstr::ToStr(static_cast<int32_t>(dv.ldp_type));
        return false;
    }
    out.insert(out.end(), sel.disc->args.begin(), sel.disc->args.end());
    // The game version's own extra arguments (catalogue ARG children of a
    // VERSION) belong on the line too; they follow the disc's.
    out.insert(out.end(), sel.version->args.begin(), sel.version->args.end());

    if (dv.ldp_type == LDP_VIRTUAL)
    {
        out.push_back("-framefile");
        // Auto-downloaded discs use the control-file version's rootdir/dir/framefile path;
        // hand-installed ones use the path kept in the disc settings.
        if (dv.autodownload)
        {
            if (!sel.disc_version)
            {
                err = "get_active_disc_version() is returning NULL, this should never happen!";
                return false;
            }
            out.push_back(sel.disc_version->rootdir + "/" + sel.disc_version->dir + "/" + sel.disc_version->framefile);
        }
        else
            out.push_back(dv.framefile);
        // These display flags are only passed for the virtual player.
        append_flag(gv.blend.get_enabled(), "-blend", out);
        append_flag(gv.scanlines.get_enabled(), "-scanlines", out);
        append_flag(gv.ignore_aspect.get_enabled(), "-ignore_aspect_ratio", out);
        append_flag(gv.blank_searches.get_enabled(), "-blank_searches", out);
        append_flag(gv.blank_skips.get_enabled(), "-blank_skips", out);
        append_flag(gv.precache.get_enabled(), "-precache", out);
        // The alternate audio suffix only applies to files installed by hand.
        if (!dv.altaudio.empty() && !dv.autodownload)
        {
            out.push_back("-altaudio");
            out.push_back(dv.altaudio);
        }
        append_choice_words(gv.adv_seek_delay, out);
    }
    else if (dv.ldp_type == LDP_SERIAL)
    {
        out.push_back("-baud");
        // Index 1 selects 4800; every other index, including 0, gives 9600.
        out.push_back(dv.LdpBaudIdx == 1 ? "4800" : "9600");
        out.push_back("-port");
        out.push_back(numstr::ToStr(static_cast<int32_t>(dv.port)));
    }

    out.push_back("-homedir");
    out.push_back(sel.home_dir);
    // The bank and list-box words follow the home directory and come before the general settings.
    append_game_options(sel, out);

    append_choice_words(gv.adv_latency, out);
    // Inverted: a disabled setting adds the "-no" word, an enabled one adds nothing.
    append_flag(!gv.adv_crc.get_enabled(), "-nocrc", out);
    append_flag(!gv.adv_serversend.get_enabled(), "-noserversend", out);
    append_choice_words(gv.sound_idx, out);
    append_choice_words(gv.sndbuf_idx, out);
    append_choice_words(gv.volume_vldp_idx, out);
    append_choice_words(gv.volume_nonvldp_idx, out);
    append_flag(gv.fullscreen.get_enabled(), "-fullscreen", out);
    append_choice_words(gv.scrnsize_idx, out);
    append_choice_words(gv.hwaccel_idx, out);
    // Rotation needs the OpenGL renderer.
    if (gv.hwaccel_idx.get_index() == 1)
        append_choice_words(gv.rotate_idx, out);

    // A copy, because the loop consumes it word by word until get_first_word returns an empty
    // word.
    std::string custom = gv.adv_custom_cmd_line;
    for (std::string word = qorm::get_first_word(custom); !word.empty(); word = qorm::get_first_word(custom))
        out.push_back(word);
    return true;
}
