/*
 * Builds a cfg_main from config.xml text using expat callbacks. Instead of a stack, cfg_reader
 * keeps one flag per open element. start() appends each new record to the back of its list, and
 * nested elements attach to those back entries through the last_* helpers. Text inside ARG is
 * gathered from character data while c_in_arg is set and stored at the matching end tag. Element
 * names are upper-cased before dispatch, and content problems go to the user_report without
 * stopping the parse.
 */
#include "storedfiles/catalogue.h"

#include "storedfiles/expat_feed.h"
#include "storedfiles/user_report.h"
#include "support/numstr.h"
#include "support/qorm.h"

cfg_main g_config_xml;

namespace
{
// Selects the record type that cfg_helper casts its void pointer to; the pointer passed must be of
// that type.
enum cfg_type
{
    CFG_ROMPACK,
    CFG_GAME,
    CFG_GAMEVER,
    CFG_BANK_SET,
    CFG_DISC,
    CFG_DISCVER,
    CFG_GAMECFG,
    CFG_LABEL,
    CFG_LISTBOX,
    CFG_LISTITEM,
    CFG_OR,
    CFG_SERIAL_LDP
};

// Where the parser stands. Only the flags say it: the records are always
// the last entries of the lists they select.
struct cfg_reader
{
    // Points at the catalogue being filled; parse_cfg_file sets it before any callback runs.
    cfg_main* cfg = nullptr;
    user_report* report = nullptr;
    // Set only between CONFIG_VER_2 and its end tag; elements outside that range are ignored.
    bool c_in_cfg = false;
    bool c_in_gamelist = false;
    bool c_in_game = false;
    bool c_in_gamever = false;
    bool c_in_disclist = false;
    bool c_in_disc = false;
    bool c_in_discver = false;
    bool c_in_gc = false;
    bool c_in_gc_cfg = false;
    bool c_in_gc_lb = false;
    bool c_in_gc_lb_item = false;
    bool c_in_serial = false;
    // While this is set, cfg_char_data appends text to c_arg_data. expat may split one text run
    // into several callbacks, and the pieces are joined until the ARG end tag.
    bool c_in_arg = false;
    std::string c_arg_data;

    // Both reporters do nothing when no user_report was given.
    void error(const std::string& text) const
    {
        if (report)
        {
            report->do_error(text);
        }
    }
    void notify(const std::string& text) const
    {
        if (report)
        {
            report->do_notify(text);
        }
    }

    // The last_* helpers return null when any list on the way is empty. Nested tags with no
    // enclosing record are then dropped instead of indexing an empty vector.
    cfg_gamever* last_gamever()
    {
        if (cfg->games.empty() || cfg->games.back().versions.empty())
        {
            return nullptr;
        }
        return &cfg->games.back().versions.back();
    }
    cfg_discver* last_discver()
    {
        if (cfg->discs.empty() || cfg->discs.back().versions.empty())
        {
            return nullptr;
        }
        return &cfg->discs.back().versions.back();
    }
    cfg_listbox* last_listbox()
    {
        if (cfg->gamecfgs.empty() || cfg->gamecfgs.back().listboxes.empty())
        {
            return nullptr;
        }
        return &cfg->gamecfgs.back().listboxes.back();
    }
    cfg_listitem* last_listitem()
    {
        cfg_listbox* lb = last_listbox();
        return lb && !lb->items.empty() ? &lb->items.back() : nullptr;
    }

    void start(const std::string& name, const char** atts);
    void end(const std::string& name);
    void append_bank_set(std::vector<cfg_bank_set>& sets, const char** atts);
};

// Assigns the attributes that an element of the given kind knows; names are
// compared upper-cased, values are taken as they are.
void cfg_helper(cfg_type kind, const char** atts, void* record)
{
    // atts is expat's null-terminated array of name/value pairs; the loop also stops at a name
    // without a value. Unknown keys are ignored, and a repeated key overwrites the earlier value.
    for (size_t i = 0; atts[i] && atts[i + 1]; i += 2)
    {
        const std::string key = qorm::str_toupper(atts[i]);
        const char* value = atts[i + 1];
        switch (kind)
        {
        case CFG_ROMPACK:
            if (key == "NAME")
                static_cast<cfg_main*>(record)->name = value;
            break;
        case CFG_GAME:
        {
            cfg_game* r = static_cast<cfg_game*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "ID")
                r->id = value;
            else if (key == "IMAGE")
                r->image = value;
            break;
        }
        case CFG_GAMEVER:
        {
            cfg_gamever* r = static_cast<cfg_gamever*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "ID")
                r->id = value;
            else if (key == "DRIVER")
                r->driver = value;
            else if (key == "CFG")
                r->cfg = value;
            else if (key == "DISC")
                r->disc = value;
            break;
        }
        case CFG_BANK_SET:
        {
            cfg_bank_set* r = static_cast<cfg_bank_set*>(record);
            if (key == "BANK")
                r->bank = value;
            else if (key == "VAL")
                r->val = value;
            break;
        }
        case CFG_DISC:
        {
            cfg_disc* r = static_cast<cfg_disc*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "ID")
                r->id = value;
            else if (key == "TYPE")
                r->type = value;
            break;
        }
        case CFG_DISCVER:
            if (key == "ID")
                static_cast<cfg_discver*>(record)->id = value;
            break;
        case CFG_GAMECFG:
            if (key == "NAME")
                static_cast<cfg_gamecfg*>(record)->name = value;
            break;
        // LABEL's TEXT sets the label of the option set itself; no separate record is made.
        case CFG_LABEL:
            if (key == "TEXT")
                static_cast<cfg_gamecfg*>(record)->label = value;
            break;
        case CFG_LISTBOX:
        {
            cfg_listbox* r = static_cast<cfg_listbox*>(record);
            if (key == "TITLE")
                r->title = value;
            else if (key == "ID")
                r->id = value;
            else if (key == "TOOLTIP")
                r->tooltip = value;
            break;
        }
        case CFG_LISTITEM:
        {
            cfg_listitem* r = static_cast<cfg_listitem*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "ID")
                r->id = value;
            break;
        }
        case CFG_OR:
        {
            cfg_or* r = static_cast<cfg_or*>(record);
            if (key == "BANK")
                r->bank = value;
            else if (key == "VAL")
                r->val = value;
            break;
        }
        case CFG_SERIAL_LDP:
        {
            cfg_serial_ldp* r = static_cast<cfg_serial_ldp*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "DRIVER")
                r->driver = value;
            break;
        }
        }
    }
}

void cfg_reader::append_bank_set(std::vector<cfg_bank_set>& sets, const char** atts)
{
    cfg_bank_set set;
    cfg_helper(CFG_BANK_SET, atts, &set);
    // A val that converts to 0 is only noted; the set is still stored.
    if (numstr::ToUint32(set.val, 10) == 0)
    {
        notify("NOTE: <set> detected with val of 0, this is redundant");
    }
    sets.push_back(set);
}

void cfg_reader::start(const std::string& name, const char** atts)
{
    // Until CONFIG_VER_2 opens, every element is ignored, even one that would otherwise start a
    // list.
    if (!c_in_cfg)
    {
        if (name == "CONFIG_VER_2")
        {
            c_in_cfg = true;
        }
        return;
    }

    // The branches go from the outermost open list inwards, so an element is read only in the
    // innermost context whose flag is set. For example, a GAME inside an open game is ignored.
    if (c_in_gamelist)
    {
        // ARG raises c_in_arg whether or not a version record exists; end() decides where the text
        // goes.
        if (c_in_gamever)
        {
            cfg_gamever* ver = last_gamever();
            if (name == "ARG")
            {
                c_in_arg = true;
            }
            else if (name == "SET" && ver)
            {
                append_bank_set(ver->sets, atts);
            }
        }
        else if (c_in_game)
        {
            // c_in_game is set only after GAME pushes a record, so games is not empty here.
            if (name == "VERSION" && !cfg->games.empty())
            {
                cfg_gamever ver;
                cfg_helper(CFG_GAMEVER, atts, &ver);
                cfg->games.back().versions.push_back(ver);
                c_in_gamever = true;
            }
        }
        else if (name == "GAME")
        {
            cfg_game game;
            cfg_helper(CFG_GAME, atts, &game);
            cfg->games.push_back(game);
            c_in_game = true;
        }
    }
    else if (c_in_disclist)
    {
        if (c_in_discver)
        {
            if (name == "ARG")
            {
                c_in_arg = true;
            }
        }
        else if (c_in_disc)
        {
            if (name == "VERSION" && !cfg->discs.empty())
            {
                cfg_discver ver;
                cfg_helper(CFG_DISCVER, atts, &ver);
                cfg->discs.back().versions.push_back(ver);
                c_in_discver = true;
            }
        }
        else if (name == "DISC")
        {
            cfg_disc disc;
            cfg_helper(CFG_DISC, atts, &disc);
            // A repeated type is reported once for each earlier disc that has it, and the new disc
            // is still appended.
            for (const cfg_disc& other : cfg->discs)
            {
                if (other.type == disc.type)
                {
                    error("Duplicate laserdisc type detected: " + disc.type);
                }
            }
            cfg->discs.push_back(disc);
            c_in_disc = true;
        }
    }
    else if (c_in_gc)
    {
        if (c_in_gc_cfg)
        {
            if (c_in_gc_lb)
            {
                if (c_in_gc_lb_item)
                {
                    cfg_listitem* item = last_listitem();
                    if (name == "ARG")
                    {
                        c_in_arg = true;
                    }
                    else if (name == "OR" && item)
                    {
                        cfg_or value;
                        cfg_helper(CFG_OR, atts, &value);
                        item->ors.push_back(value);
                    }
                }
                else if (name == "ITEM")
                {
                    cfg_listbox* lb = last_listbox();
                    if (lb)
                    {
                        cfg_listitem item;
                        cfg_helper(CFG_LISTITEM, atts, &item);
                        lb->items.push_back(item);
                        c_in_gc_lb_item = true;
                        // An item without an ID is reported but kept in the list.
                        if (item.id.empty())
                        {
                            error("ListItem missing ID: " + item.name);
                        }
                    }
                }
            }
            else if (!cfg->gamecfgs.empty())
            {
                // Direct children of CFG (SET, LISTBOX, LABEL) go to the option set that was just
                // appended.
                cfg_gamecfg& gc = cfg->gamecfgs.back();
                if (name == "SET")
                {
                    append_bank_set(gc.sets, atts);
                }
                else if (name == "LISTBOX")
                {
                    cfg_listbox lb;
                    cfg_helper(CFG_LISTBOX, atts, &lb);
                    gc.listboxes.push_back(lb);
                    c_in_gc_lb = true;
                }
                else if (name == "LABEL")
                {
                    cfg_helper(CFG_LABEL, atts, &gc);
                }
            }
        }
        else if (name == "CFG")
        {
            cfg_gamecfg gc;
            cfg_helper(CFG_GAMECFG, atts, &gc);
            cfg->gamecfgs.push_back(gc);
            c_in_gc_cfg = true;
        }
    }
    else if (c_in_serial)
    {
        if (name == "LDP")
        {
            cfg_serial_ldp ldp;
            cfg_helper(CFG_SERIAL_LDP, atts, &ldp);
            cfg->serial_ldps.push_back(ldp);
        }
    }
    else if (name == "SERIAL_LDP")
    {
        c_in_serial = true;
    }
    else if (name == "GAMELIST")
    {
        c_in_gamelist = true;
    }
    else if (name == "GAMECFG")
    {
        c_in_gc = true;
    }
    else if (name == "DISCLIST")
    {
        c_in_disclist = true;
    }
    else if (name == "ROMPACK")
    {
        // The name is cleared first, so a ROMPACK without NAME leaves it empty instead of keeping
        // an earlier one.
        cfg->name.clear();
        cfg_helper(CFG_ROMPACK, atts, cfg);
    }
}

// End tags clear flags by name alone, without checking that the element was open. A VERSION end
// clears both the game and disc version flags.
void cfg_reader::end(const std::string& name)
{
    if (name == "GAMELIST")
    {
        c_in_gamelist = false;
    }
    else if (name == "DISCLIST")
    {
        c_in_disclist = false;
    }
    else if (name == "CONFIG_VER_2")
    {
        c_in_cfg = false;
    }
    else if (name == "ARG")
    {
        // An argument containing a space is reported but still stored.
        if (c_arg_data.find(' ') != std::string::npos)
        {
            error("Error in configuration .xml file.  Argument was found to contain a space: " + c_arg_data);
        }
        cfg_gamever* gamever = last_gamever();
        cfg_listitem* item = last_listitem();
        cfg_discver* discver = last_discver();
        // The text goes to the innermost open owner, tried in the order game version, list item,
        // disc version; with none open it is dropped. c_arg_data is cleared afterwards, so the
        // next ARG starts empty.
        if (c_in_gamever)
        {
            if (gamever)
                gamever->args.push_back(c_arg_data);
        }
        else if (c_in_gc_lb_item)
        {
            if (item)
                item->args.push_back(c_arg_data);
        }
        else if (c_in_discver)
        {
            if (discver)
                discver->args.push_back(c_arg_data);
        }
        c_in_arg = false;
        c_arg_data.clear();
    }
    else if (name == "VERSION")
    {
        c_in_gamever = false;
        c_in_discver = false;
    }
    else if (name == "GAME")
    {
        c_in_game = false;
    }
    else if (name == "DISC")
    {
        c_in_disc = false;
    }
    else if (name == "ITEM")
    {
        c_in_gc_lb_item = false;
    }
    else if (name == "LISTBOX")
    {
        c_in_gc_lb = false;
    }
    else if (name == "CFG")
    {
        c_in_gc_cfg = false;
    }
    else if (name == "GAMECFG")
    {
        c_in_gc = false;
    }
    else if (name == "SERIAL_LDP")
    {
        c_in_serial = false;
    }
}

void cfg_el_start(void* user, const char* name, const char** atts)
{
    // The expat callbacks recover the cfg_reader from the user data pointer. They pass upper-cased
    // names, which the comparisons in start() and end() rely on.
    static_cast<cfg_reader*>(user)->start(qorm::str_toupper(name), atts);
}

void cfg_el_end(void* user, const char* name)
{
    static_cast<cfg_reader*>(user)->end(qorm::str_toupper(name));
}

void cfg_char_data(void* user, const char* s, int len)
{
    cfg_reader* reader = static_cast<cfg_reader*>(user);
    if (reader->c_in_arg)
    {
        reader->c_arg_data.append(s, static_cast<size_t>(len));
    }
}
} // namespace

void init_cfg(cfg_main& cfg)
{
    cfg = cfg_main();
}

bool parse_cfg_file(const char* data, size_t length, cfg_main& out, user_report* report, std::string& err)
{
    // err is overwritten at the start, so it never carries text from an earlier call.
    err = "(empty message)";
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
    {
        err = "Could not create parser!";
        return false;
    }
    cfg_reader reader;
    reader.cfg = &out;
    reader.report = report;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, cfg_el_start, cfg_el_end);
    XML_SetCharacterDataHandler(parser, cfg_char_data);
    // out is emptied before feeding, so the callbacks build into a fresh catalogue.
    init_cfg(out);

    // On an XML error out is emptied again, dropping whatever the callbacks built before the
    // error. The parser is freed on both paths.
    const bool ok = expat_feed_all(parser, data, length);
    if (!ok)
    {
        err = expat_error_text(parser);
        init_cfg(out);
    }
    XML_ParserFree(parser);
    return ok;
}

const cfg_gamecfg* find_gamecfg(const cfg_main& cfg, const std::string& name)
{
    for (const cfg_gamecfg& gc : cfg.gamecfgs)
    {
        if (gc.name == name)
        {
            return &gc;
        }
    }
    return nullptr;
}
