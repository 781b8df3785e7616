/*
 * Turns the loader's settings in the_vars into XML text and reads such text back, naming games,
 * versions, discs and list items by their ids from the config and control data instead of by
 * position. build_text writes globals, torrent state, each game's choices, each disc's player and
 * each config's list selections, and save passes that text to atomic_write_file. parse walks the
 * tree through do_section, which joins upper-cased element names into paths such as
 * "GAMES/GAME/VIDEO" and hands each attribute to apply. The cur_ members carry what an ID,
 * GAME_VER_ID, URL or NAME attribute selected on to the attributes and elements after it, so those
 * attributes must come first.
 */
#include "options/prefs.h"

#include "options/disc_list.h"
#include "storedfiles/atomic_file.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "storedfiles/qor_xml.h"
#include "storedfiles/user_report.h"
#include "support/numstr.h"
#include "support/qorm.h"

const char* const PREFS_PATH = "OmbrixLoaderPrefs.xml";

prefs g_prefs(&g_the_vars, &g_config_xml, &g_control_xml);

namespace
{
// Marks a version id that matched nothing; it is above any version count, so the DISC branch's
// cur_ver bound check skips the disc id that follows.
const unsigned int NO_VERSION = ~0u;

bool read_flag(const std::string& value)
{
    // Only a value that parses to exactly 1 is true; "0" and "2" both give false.
    return numstr::ToUint32(value, 10) == 1;
}

int read_int(const std::string& value)
{
    // Written as unsigned 32-bit, so -1 comes back from 4294967295.
    return static_cast<int>(numstr::ToUint32(value, 10));
}

// Any value other than the three types is written as "unknown".
const char* ldp_type_name(int ldp_type)
{
    switch (ldp_type)
    {
    case LDP_VIRTUAL:
        return "virtual";
    case LDP_SERIAL:
        return "serial";
    case LDP_NONE:
        return "none";
    default:
        return "unknown";
    }
}

// The inverse of ldp_type_name; any other name, "unknown" included, gives 100.
int ldp_type_value(const std::string& name)
{
    if (name == "virtual")
        return LDP_VIRTUAL;
    if (name == "serial")
        return LDP_SERIAL;
    if (name == "none")
        return LDP_NONE;
    return 100;
}

// Returns the first record whose id matches ignoring case, or -1. Version and disc ids under
// VER_TO_DISC are compared exactly instead.
template <typename Record> int index_by_id(const std::vector<Record>& records, const std::string& id)
{
    for (size_t i = 0; i < records.size(); ++i)
    {
        if (qorm::str_case_eq(records[i].id, id))
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The attributes of a game's video, audio and advanced elements.
void apply_game_option(game_vars& gv, const std::string& element, const std::string& key, const std::string& value)
{
    // Both readings are taken up front and each key uses the one it needs; set_index resets an
    // out-of-range n to 0.
    const uint32_t n = numstr::ToUint32(value, 10);
    const bool on = read_flag(value);
    if (element == "VIDEO")
    {
        if (key == "FULLSCREEN")
            gv.fullscreen.set_enabled(on);
        else if (key == "BLANK_SEARCHES")
            gv.blank_searches.set_enabled(on);
        else if (key == "BLANK_SKIPS")
            gv.blank_skips.set_enabled(on);
        else if (key == "BLEND")
            gv.blend.set_enabled(on);
        else if (key == "SCANLINES")
            gv.scanlines.set_enabled(on);
        else if (key == "IGNORE_ASPECT")
            gv.ignore_aspect.set_enabled(on);
        else if (key == "PRECACHE")
            gv.precache.set_enabled(on);
        else if (key == "SCRNSIZE_IDX")
            gv.scrnsize_idx.set_index(n);
        else if (key == "HWACCEL_IDX")
            gv.hwaccel_idx.set_index(n);
        else if (key == "ROTATE_IDX")
            gv.rotate_idx.set_index(n);
    }
    else if (element == "AUDIO")
    {
        if (key == "SOUND_IDX")
            gv.sound_idx.set_index(n);
        else if (key == "SNDBUF_IDX")
            gv.sndbuf_idx.set_index(n);
        else if (key == "VOLUME_VLDP_IDX")
            gv.volume_vldp_idx.set_index(n);
        else if (key == "VOLUME_NONVLDP_IDX")
            gv.volume_nonvldp_idx.set_index(n);
    }
    else if (element == "ADVANCED")
    {
        if (key == "ADV_LATENCY")
            gv.adv_latency.set_index(n);
        else if (key == "ADV_SEEK_DELAY")
            gv.adv_seek_delay.set_index(n);
        else if (key == "ADV_SERVERSEND")
            gv.adv_serversend.set_enabled(on);
        else if (key == "ADV_CRC")
            gv.adv_crc.set_enabled(on);
        else if (key == "ADV_DISPLAY_CMD_LINE")
            gv.adv_display_cmd_line.set_enabled(on);
        else if (key == "ADV_CUSTOM_CMD_LINE")
            gv.adv_custom_cmd_line = value;
    }
}
} // namespace

prefs::prefs(the_vars* vars, const cfg_main* cfg, const ctrl_main* ctrl, user_report* report)
    : vars(vars), cfg(cfg), ctrl(ctrl), m_report(report)
{
}

// ---- attribute texts

std::string prefs::attr(const char* name, const std::string& value)
{
    // Each attribute ends in a space so calls can be concatenated directly: attr("tab", 3u) gives
    // tab="3" and one space.
    return std::string(name) + "=\"" + qor_xml::escape(value, true) + "\" ";
}

std::string prefs::attr(const char* name, bool flag)
{
    return attr(name, std::string(flag ? "1" : "0"));
}

std::string prefs::attr(const char* name, uint32_t number)
{
    return attr(name, numstr::ToStr(number));
}

std::string prefs::attr(const char* name, uint64_t number)
{
    return attr(name, numstr::ToStr(number));
}

std::string prefs::attr(const char* name, const auto_choice& choice)
{
    return attr(name, static_cast<uint32_t>(choice.get_index()));
}

std::string prefs::attr(const char* name, const auto_enabled& option)
{
    // Only the non-default state is written, "0" here and "1" below; on reading, a missing
    // attribute leaves the option as it was.
    return option.get_enabled() ? std::string() : attr(name, std::string("0"));
}

std::string prefs::attr(const char* name, const auto_disabled& option)
{
    return option.get_enabled() ? attr(name, std::string("1")) : std::string();
}

// ---- writing

std::string prefs::build_text() const
{
    const the_vars& v = *vars;
    // Signed values go out as unsigned 32-bit: -1 is written as 4294967295, which read_int turns
    // back into -1.
    auto number = [](int value) { return static_cast<uint32_t>(value); };

    // The root element is named by the version text; parse refuses a file whose root has any other
    // name.
    std::string out = "<" PREFS_VERSION ">\n";
    out += "\t<globals " + attr("tab", number(v.tab)) + attr("use_torrent", v.use_torrent) + ">\n";
    for (const auto& entry : v.http_last_modified)
    {
        // URL is written before LAST_MODIFIED because apply files each date under the URL it read
        // last.
        out += "\t\t<http_last_modified " + attr("url", entry.first) + attr("last_modified", entry.second) + " />\n";
    }
    out += "\t\t<btg " + attr("ul_bytes_per_s", number(v.ul_bytes_per_s)) +
           attr("dl_bytes_per_s", number(v.dl_bytes_per_s)) + attr("leech_resistance", v.leech_resistance) +
           attr("use_bt_verify", v.use_bt_verify) + attr("piece_pri_idx", v.piece_pri_idx) +
           attr("max_peers", number(v.max_peers)) + attr("bt_listen_port", number(v.bt_listen_port)) +
           attr("firewall_test", v.firewall_test) + attr("firewall_test_failed", v.firewall_test_failed) +
           // Written only when not the default, so a loader that predates it
           // reads the same file.
           (v.encryption.get_index() != 0 ? attr("encryption", v.encryption) : std::string()) + ">\n";
    // These are nested inside btg. On reading, do_section adds an empty record for each torrent or
    // completed element before apply fills in its attributes.
    for (const bt_vars& t : v.torrents)
    {
        out += "\t\t\t<torrent " + attr("filename", t.filename) + attr("savedir", t.savedir) +
               attr("infohash", qorm::bin2hex(t.infohash)) + attr("ul_bytes", t.ul_bytes) +
               attr("dl_bytes", t.dl_bytes) + attr("active", t.active) + attr("managed", t.managed) + "/>\n";
    }
    for (const bt_completed& c : v.completed)
    {
        out += "\t\t\t<completed " + attr("filename", c.filename) + attr("timestamp", c.timestamp) +
               attr("md5", c.md5) + attr("length", c.length) + " />\n";
    }
    out += "\t\t</btg>\n";
    out += "\t</globals>\n";

    // Games are matched by position between the config and vars, so only as many as the shorter
    // list holds are written.
    const size_t game_count = std::min(cfg->games.size(), v.games.size());
    out += "\t<games";
    // The selected game goes out as its id, and only when it names one of the games written.
    if (v.selected_game >= 0 && static_cast<size_t>(v.selected_game) < game_count)
    {
        out += " selected=\"" + qor_xml::escape(cfg->games[v.selected_game].id, true) + "\"";
    }
    out += ">\n";
    for (size_t g = 0; g < game_count; ++g)
    {
        const cfg_game& game = cfg->games[g];
        const game_vars& gv = v.games[g];
        out += "\t\t<game " + attr("id", game.id);
        // Version 0 is the default and is not written; on reading, selected_ver stays untouched
        // when the attribute is absent.
        if (gv.selected_ver > 0 && static_cast<size_t>(gv.selected_ver) < game.versions.size())
        {
            out += attr("selected", game.versions[gv.selected_ver].id);
        }
        out += ">\n";
        for (size_t j = 0; j < game.versions.size() && j < gv.ver_to_disc.size(); ++j)
        {
            // A disc position of 0 is the default and is skipped.
            if (gv.ver_to_disc[j] <= 0)
            {
                continue;
            }
            std::vector<dyn_disc_vars> discs;
            // ver_to_disc holds an index into this per-version list, and apply calls
            // build_disc_list again to turn the id back into a position. With discs a, b, c and
            // ver_to_disc 2, the disc id c is written.
            build_disc_list(*cfg, v, game.versions[j], discs, m_report);
            // A position past the list cannot be named; leaving it out
            // restores the default disc.
            if (static_cast<size_t>(gv.ver_to_disc[j]) >= discs.size())
            {
                continue;
            }
            out += "\t\t\t<ver_to_disc " + attr("game_ver_id", game.versions[j].id) + ">\n";
            out += "\t\t\t\t<disc " + attr("id", discs[gv.ver_to_disc[j]].id) + "/>\n";
            out += "\t\t\t</ver_to_disc>\n";
        }
        out += "\t\t\t<video " + attr("fullscreen", gv.fullscreen) + attr("scrnsize_idx", gv.scrnsize_idx) +
               attr("hwaccel_idx", gv.hwaccel_idx) + attr("rotate_idx", gv.rotate_idx) +
               attr("blank_searches", gv.blank_searches) + attr("blank_skips", gv.blank_skips) +
               attr("blend", gv.blend) + attr("scanlines", gv.scanlines) + attr("ignore_aspect", gv.ignore_aspect) +
               attr("precache", gv.precache) + "/>\n";
        out += "\t\t\t<audio " + attr("sound_idx", gv.sound_idx) + attr("sndbuf_idx", gv.sndbuf_idx) +
               attr("volume_vldp_idx", gv.volume_vldp_idx) + attr("volume_nonvldp_idx", gv.volume_nonvldp_idx) + "/>\n";
        out += "\t\t\t<input>\n";
        // Each switch goes out with its id and all three slots; unbound slots are written as 0
        // with an empty name.
        for (const cfg_input_map& input : gv.inputs)
        {
            out += "\t\t\t\t<switch " + attr("id", input.get_id()) + attr("inp0", uint32_t(input.get_input(0))) +
                   attr("name0", input.get_name(0)) + attr("inp1", uint32_t(input.get_input(1))) +
                   attr("name1", input.get_name(1)) + attr("inp2", uint32_t(input.get_input(2))) +
                   attr("name2", input.get_name(2)) + "/>\n";
        }
        out += "\t\t\t</input>\n";
        out += "\t\t\t<advanced " + attr("adv_latency", gv.adv_latency) + attr("adv_seek_delay", gv.adv_seek_delay) +
               attr("adv_serversend", gv.adv_serversend) + attr("adv_crc", gv.adv_crc) +
               attr("adv_display_cmd_line", gv.adv_display_cmd_line) +
               attr("adv_custom_cmd_line", gv.adv_custom_cmd_line) + "/>\n";
        out += "\t\t</game>\n";
    }
    out += "\t</games>\n";

    out += "\t<discs>\n";
    // Discs are matched by position between the config and vars, like games.
    for (size_t d = 0; d < cfg->discs.size() && d < v.discs.size(); ++d)
    {
        const cfg_disc& disc = cfg->discs[d];
        const disc_vars& dv = v.discs[d];
        out += "\t\t<disc " + attr("id", disc.id) + attr("ldp_type", ldp_type_name(dv.ldp_type)) +
               attr("autodownload", dv.autodownload) + attr("framefile", dv.framefile) + attr("altaudio", dv.altaudio);
        const ctrl_disc* known = ctrl ? control_find_disc(*ctrl, disc.type) : nullptr;
        // When the control file knows the disc, only a non-zero position is written, as that
        // version's id; position 0 writes nothing.
        if (dv.download_ver > 0 && known && static_cast<size_t>(dv.download_ver) < known->versions.size())
        {
            out += attr("download_ver", known->versions[dv.download_ver].id);
        }
        else if (!known && !dv.download_ver_id.empty())
        {
            // No control file names this disc in this run: what was read
            // goes back, so the choice survives until one does.
            out += attr("download_ver", dv.download_ver_id);
        }
        out += attr("SLdpTypeIdx", number(dv.SLdpTypeIdx)) + attr("port", number(dv.port)) +
               attr("LdpBaudIdx", number(dv.LdpBaudIdx)) + "/>\n";
    }
    out += "\t</discs>\n";

    for (size_t c = 0; c < cfg->gamecfgs.size(); ++c)
    {
        const cfg_gamecfg& gc = cfg->gamecfgs[c];
        out += "\t<cfg name=\"" + qor_xml::escape(gc.name, true) + "\">\n";
        // The cfg element is written even without matching vars, as an empty element.
        if (c < v.confs.size())
        {
            const conf_vars& cv = v.confs[c];
            for (size_t i = 0; i < gc.listboxes.size() && i < cv.itemselected.size(); ++i)
            {
                const unsigned int item = cv.itemselected[i];
                // Item 0 is the default and is skipped. Every other selection is written as the
                // item's id in element text, not as an attribute.
                if (item != 0 && item < gc.listboxes[i].items.size())
                {
                    out += "\t\t<itemselected>" + qor_xml::escape(gc.listboxes[i].items[item].id, false) +
                           "</itemselected>\n";
                }
            }
        }
        out += "\t</cfg>\n";
    }
    out += "</" PREFS_VERSION ">\n";
    return out;
}

bool prefs::save(const std::string& path) const
{
    std::string err;
    return save(path, err);
}

bool prefs::save(const std::string& path, std::string& err) const
{
    // The whole text is built before anything is written. err receives atomic_write_file's message
    // on failure; the overload above discards it.
    return atomic_write_file(path, build_text(), err);
}

// ---- reading

bool prefs::parse(const char* data, size_t length, std::string& err)
{
    qor_xml xml;
    if (!xml.parse(data, length, err))
    {
        return false;
    }
    const xml_element& root = xml.get_parsed_element();
    // Checked before anything is applied, so a file with the wrong root name changes no settings.
    if (!qorm::str_case_eq(root.name, PREFS_VERSION))
    {
        err = "Preference file version mismatch";
        return false;
    }
    // Cursors from an earlier parse are cleared, but the settings are not: values absent from the
    // file keep what they held, and torrents and completed entries are appended to those already
    // present.
    cur_game = 0;
    cur_disc = 0;
    cur_ver = 0;
    cur_cfg.clear();
    cur_switch = -1;
    cur_url.clear();

    bool result = true;
    // Stops at the first failing section; whatever earlier sections applied stays applied.
    for (size_t i = 0; result && i < root.children.size(); ++i)
    {
        const xml_element& child = root.children[i];
        result = do_section(qorm::str_toupper(child.name), child, err);
    }
    return result;
}

bool prefs::do_section(const std::string& path, const xml_element& element, std::string& err)
{
    bool result = true;
    // Attributes are applied before the text and the children, so an element's ID or NAME sets its
    // cursor before anything nested under it is read. Attribute names are upper-cased, while
    // values pass through unchanged.
    for (size_t i = 0; result && i < element.attributes.size(); ++i)
    {
        const xml_attribute& a = element.attributes[i];
        result = apply(path, qorm::str_toupper(a.name), a.value, err);
    }
    // Only list selections carry text: the item id under the cfg whose name was read earlier.
    if (result && path == "CFG/ITEMSELECTED")
    {
        result = apply_itemselected(element.text, err);
    }
    for (size_t i = 0; result && i < element.children.size(); ++i)
    {
        const xml_element& child = element.children[i];
        const std::string name = qorm::str_toupper(child.name);
        // The empty record is pushed before the child's attributes are read, because apply writes
        // them into back().
        if (name == "TORRENT")
        {
            vars->torrents.push_back(bt_vars());
        }
        else if (name == "COMPLETED")
        {
            vars->completed.push_back(bt_completed());
        }
        // A TORRENT element under GLOBALS/BTG, for example, is read with the path
        // GLOBALS/BTG/TORRENT.
        result = do_section(path + "/" + name, child, err);
    }
    return result;
}

game_vars* prefs::current_game()
{
    // Null when the cursor lies beyond the vars list, for example when vars holds fewer games than
    // the config.
    return cur_game < vars->games.size() ? &vars->games[cur_game] : nullptr;
}

disc_vars* prefs::current_disc()
{
    return cur_disc < vars->discs.size() ? &vars->discs[cur_disc] : nullptr;
}

bool prefs::apply(const std::string& path, const std::string& key, const std::string& value, std::string& err)
{
    the_vars& v = *vars;
    // Unknown paths and keys are ignored and return true. apply fails only on an unknown game or
    // disc ID.
    if (path == "GLOBALS")
    {
        if (key == "TAB")
            v.tab = read_int(value);
        else if (key == "USE_TORRENT")
            v.use_torrent.set_enabled(read_flag(value));
    }
    else if (path == "GLOBALS/HTTP_LAST_MODIFIED")
    {
        if (key == "URL")
            cur_url = value;
        else if (key == "LAST_MODIFIED")
            v.http_last_modified[cur_url] = value;
    }
    else if (path == "GLOBALS/BTG")
    {
        if (key == "BT_LISTEN_PORT")
            v.bt_listen_port = read_int(value);
        else if (key == "DL_BYTES_PER_S")
            v.dl_bytes_per_s = read_int(value);
        else if (key == "MAX_PEERS")
            v.max_peers = read_int(value);
        else if (key == "UL_BYTES_PER_S")
            v.ul_bytes_per_s = read_int(value);
        else if (key == "LEECH_RESISTANCE")
            v.leech_resistance.set_enabled(read_flag(value));
        else if (key == "USE_BT_VERIFY")
            v.use_bt_verify.set_enabled(read_flag(value));
        else if (key == "FIREWALL_TEST")
            v.firewall_test.set_enabled(read_flag(value));
        else if (key == "FIREWALL_TEST_FAILED")
            v.firewall_test_failed = read_flag(value);
        else if (key == "PIECE_PRI_IDX")
            v.piece_pri_idx.set_index(numstr::ToUint32(value, 10));
        else if (key == "ENCRYPTION")
            v.encryption.set_index(numstr::ToUint32(value, 10));
    }
    else if (path == "GLOBALS/BTG/TORRENT")
    {
        bt_vars& t = v.torrents.back();
        if (key == "FILENAME")
            t.filename = value;
        else if (key == "SAVEDIR")
            t.savedir = value;
        else if (key == "INFOHASH")
            qorm::hex2bin(value, t.infohash);
        else if (key == "UL_BYTES")
            t.ul_bytes = numstr::ToUint64(value, 10);
        else if (key == "DL_BYTES")
            t.dl_bytes = numstr::ToUint64(value, 10);
        else if (key == "ACTIVE")
            t.active = read_flag(value);
        else if (key == "MANAGED")
            t.managed = read_flag(value);
    }
    else if (path == "GLOBALS/BTG/COMPLETED")
    {
        // As with torrents, do_section pushed this record just before its attributes.
        bt_completed& c = v.completed.back();
        if (key == "FILENAME")
            c.filename = value;
        else if (key == "MD5")
            c.md5 = value;
        else if (key == "LENGTH")
            c.length = value;
        else if (key == "TIMESTAMP")
            c.timestamp = numstr::ToUint64(value, 10);
    }
    else if (path == "GAMES")
    {
        // An unknown selected game is ignored, unlike an unknown game ID below, which fails the
        // parse.
        const int g = key == "SELECTED" ? index_by_id(cfg->games, value) : -1;
        if (g >= 0)
            v.selected_game = g;
    }
    else if (path == "GAMES/GAME")
    {
        // The cursor moves only on ID, so a game element without one applies its options to the
        // game before it.
        if (key == "ID")
        {
            const int g = index_by_id(cfg->games, value);
            if (g < 0)
            {
                err = "Error in prefs file. Cannot locate game section " + value;
                return false;
            }
            cur_game = static_cast<unsigned int>(g);
        }
        else if (key == "SELECTED" && current_game() && cur_game < cfg->games.size())
        {
            // The version is matched ignoring case; an unknown id leaves selected_ver as it was.
            const int ver = index_by_id(cfg->games[cur_game].versions, value);
            if (ver >= 0)
                current_game()->selected_ver = ver;
        }
    }
    else if (path == "GAMES/GAME/VER_TO_DISC")
    {
        if (key == "GAME_VER_ID" && cur_game < cfg->games.size())
        {
            const std::vector<cfg_gamever>& versions = cfg->games[cur_game].versions;
            // Matched exactly here. An unknown version is reported but does not fail the parse,
            // and NO_VERSION makes the following DISC ids be skipped.
            cur_ver = NO_VERSION;
            for (size_t j = 0; j < versions.size(); ++j)
            {
                if (versions[j].id == value)
                {
                    cur_ver = static_cast<unsigned int>(j);
                    break;
                }
            }
            if (cur_ver == NO_VERSION && m_report)
            {
                m_report->do_error("Unable to find game version: " + value);
            }
        }
    }
    else if (path == "GAMES/GAME/VER_TO_DISC/DISC")
    {
        game_vars* gv = current_game();
        if (key == "ID" && gv && cur_game < cfg->games.size() && cur_ver < cfg->games[cur_game].versions.size() &&
            cur_ver < gv->ver_to_disc.size())
        {
            std::vector<dyn_disc_vars> discs;
            // The id is matched exactly against the list build_text used; an id that matches
            // nothing leaves the position unchanged.
            build_disc_list(*cfg, v, cfg->games[cur_game].versions[cur_ver], discs, m_report);
            for (size_t pos = 0; pos < discs.size(); ++pos)
            {
                if (discs[pos].id == value)
                {
                    gv->ver_to_disc[cur_ver] = static_cast<int>(pos);
                    break;
                }
            }
        }
    }
    else if (path == "GAMES/GAME/VIDEO" || path == "GAMES/GAME/AUDIO" || path == "GAMES/GAME/ADVANCED")
    {
        game_vars* gv = current_game();
        if (gv)
        {
            // substr(11) drops "GAMES/GAME/", which is 11 characters long, leaving "VIDEO",
            // "AUDIO" or "ADVANCED" for apply_game_option.
            apply_game_option(*gv, path.substr(11), key, value);
        }
    }
    else if (path == "GAMES/GAME/INPUT/SWITCH")
    {
        game_vars* gv = current_game();
        // Without a current game, the whole switch element is ignored.
        if (!gv)
            return true;
        if (key == "ID")
        {
            // Reset first, so the slots of an unknown switch are dropped instead of landing on the
            // switch before it.
            cur_switch = -1;
            for (unsigned int i = 0; i < INPUT_COUNT; ++i)
            {
                if (gv->inputs[i].get_id() == value)
                {
                    cur_switch = static_cast<int>(i);
                    break;
                }
            }
        }
        else if (cur_switch != -1 && key.size() == 4 && key.compare(0, 3, "INP") == 0 && key[3] >= '0' && key[3] <= '2')
        {
            gv->inputs[cur_switch].set_input(static_cast<unsigned int>(key[3] - '0'), numstr::ToUint32(value, 10));
        }
        else if (cur_switch != -1 && key.size() == 5 && key.compare(0, 4, "NAME") == 0 && key[4] >= '0' &&
                 key[4] <= '2')
        {
            gv->inputs[cur_switch].set_name(static_cast<unsigned int>(key[4] - '0'), value);
        }
    }
    else if (path == "DISCS/DISC")
    {
        if (key == "ID")
        {
            // The disc cursor moves only on ID, and an unknown disc id fails the parse.
            const int d = index_by_id(cfg->discs, value);
            if (d < 0)
            {
                err = "Error in prefs file. Cannot locate disc section " + value;
                return false;
            }
            cur_disc = static_cast<unsigned int>(d);
            return true;
        }
        disc_vars* dv = current_disc();
        // When the cursor lies beyond vars or the config, the disc's other attributes are ignored.
        if (!dv || cur_disc >= cfg->discs.size())
            return true;
        if (key == "LDP_TYPE")
            dv->ldp_type = ldp_type_value(value);
        else if (key == "AUTODOWNLOAD")
            dv->autodownload = read_flag(value);
        else if (key == "FRAMEFILE")
            dv->framefile = value;
        else if (key == "ALTAUDIO")
            dv->altaudio = value;
        else if (key == "DOWNLOAD_VER")
        {
            // The id text is kept so build_text can write it back while no control file knows the
            // disc. The position is resolved now, and again by apply_download_versions.
            dv->download_ver_id = value;
            apply_download_version(cur_disc);
        }
        else if (key == "SLDPTYPEIDX")
            dv->SLdpTypeIdx = read_int(value);
        else if (key == "PORT")
            dv->port = read_int(value);
        else if (key == "LDPBAUDIDX")
            dv->LdpBaudIdx = read_int(value);
    }
    else if (path == "CFG")
    {
        // Later ITEMSELECTED children are matched against this name.
        if (key == "NAME")
            cur_cfg = value;
    }
    return true;
}

// Resolves every stored version id again, covering only the positions present in both the config
// and vars.
void prefs::apply_download_versions()
{
    for (size_t d = 0; d < cfg->discs.size() && d < vars->discs.size(); ++d)
        apply_download_version(d);
}

void prefs::apply_download_version(size_t disc)
{
    disc_vars& dv = vars->discs[disc];
    // With no stored id, download_ver stays as it is; an id the control file does not list also
    // leaves it unchanged.
    if (dv.download_ver_id.empty())
        return;
    // The control file finds the disc by the config's disc type, not by its id.
    const ctrl_disc* known = ctrl ? control_find_disc(*ctrl, cfg->discs[disc].type) : nullptr;
    const int ver = known ? index_by_id(known->versions, dv.download_ver_id) : -1;
    if (ver >= 0)
        dv.download_ver = ver;
}

bool prefs::apply_itemselected(const std::string& text, std::string& err)
{
    // Only the first config whose name matches cur_cfg, ignoring case, is searched; when none
    // matches, the text is ignored.
    for (size_t c = 0; c < cfg->gamecfgs.size(); ++c)
    {
        const cfg_gamecfg& gc = cfg->gamecfgs[c];
        if (!qorm::str_case_eq(gc.name, cur_cfg))
        {
            continue;
        }
        // Listboxes are searched in order and the first one holding the id takes its position, so
        // an id present in two listboxes always sets the first.
        for (size_t lb = 0; lb < gc.listboxes.size(); ++lb)
        {
            const int item = index_by_id(gc.listboxes[lb].items, text);
            if (item >= 0)
            {
                // A missing vars slot still counts as found and returns true.
                if (c < vars->confs.size() && lb < vars->confs[c].itemselected.size())
                {
                    vars->confs[c].itemselected[lb] = static_cast<unsigned int>(item);
                }
                return true;
            }
        }
        // An id found in no listbox of the named config fails the parse.
        err = "ListItem was not found: " + text;
        return false;
    }
    return true;
}
