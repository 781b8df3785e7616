/*
 * Reads the update pointer document by walking the tree that qor_xml builds, recursively. Each
 * element is named by the upper-cased path of names from the nearest item that restarts paths. A
 * cptr_place passed by value carries the channel and the record that value elements write into, so
 * a choice made inside one item never reaches its siblings. Values land only once a record has
 * been chosen, and a false from any child stops the walk.
 */
#include "storedfiles/ctrlptr_file.h"

#include "storedfiles/qor_xml.h"
#include "support/qorm.h"

ctrlptr_main g_ctrlptr_xml;

namespace
{
// The record that values go to, and the channel it belongs to (a channel's
// LOADER and OMBRIX items are found through it).
struct cptr_place
{
    cptr_channel* channel = nullptr;
    cptr_download* record = nullptr;
};

bool parse_ctrlptr_section(const std::string& raw_path, const xml_element& element, cptr_place place, ctrlptr_main& out,
                           std::string& err)
{
    const std::string path = qorm::str_toupper(raw_path);
    // Several items start their children's paths afresh, so the same value
    // names (URL, MAJOR, ...) work inside each of them.
    bool restart = false;
    // Example: <CTRLPTR><V1><STABLE><CTRL><URL>x</URL> gives the paths V1, then V1/STABLE, then
    // CTRL, then URL. That last step appends x to stable.ctrl.urls, because STABLE chose
    // stable.ctrl and both STABLE and CTRL restart paths.
    if (path == "V1/STABLE" || path == "V1/DEV")
    {
        place.channel = path == "V1/STABLE" ? &out.stable : &out.dev;
        place.record = &place.channel->ctrl;
        restart = true;
    }
    else if (path == "V1/TORRENTGROUP")
    {
        // The whole subtree is skipped, so torrentgroups is never filled by this parser.
        return true;
    }
    else if (path == "CTRL" || path == "VER")
    {
        restart = true;
    }
    else if (path == "LOADER/UPDATER/LINUX_X86" || path == "OMBRIX/UPDATER/LINUX_X86")
    {
        if (place.channel)
        {
            // The first letter tells the two paths apart: LOADER picks the loader record and
            // OMBRIX the emulator record. Outside a channel the record stays as it was.
            place.record = path[0] == 'L' ? &place.channel->loader : &place.channel->emulator;
        }
        restart = true;
    }
    else if (place.record)
    {
        cptr_download& r = *place.record;
        if (path == "MAJOR")
            r.major = element.text;
        else if (path == "MINOR")
            r.minor = element.text;
        else if (path == "BUILD")
            r.build = element.text;
        else if (path == "SHA512")
            qorm::hex2bin(element.text, r.sha512);
        else if (path == "LENGTH")
            r.length = element.text;
        else if (path == "URL")
            r.urls.push_back(element.text);
    }

    bool result = true;
    for (size_t i = 0; result && i < element.children.size(); ++i)
    {
        const xml_element& child = element.children[i];
        const std::string name = qorm::str_toupper(child.name);
        result = parse_ctrlptr_section(restart ? name : path + "/" + name, child, place, out, err);
    }
    return result;
}
} // namespace

bool parse_ctrlptr_file(const char* data, size_t length, ctrlptr_main& out, std::string& err)
{
    qor_xml xml;
    if (!xml.parse(data, length, err))
    {
        return false;
    }
    const xml_element& root = xml.get_parsed_element();
    if (!qorm::str_case_eq(root.name, "CTRLPTR"))
    {
        err = "Control Ptr file corrupt.";
        return false;
    }
    bool result = true;
    for (size_t i = 0; result && i < root.children.size(); ++i)
    {
        const xml_element& child = root.children[i];
        result = parse_ctrlptr_section(qorm::str_toupper(child.name), child, cptr_place(), out, err);
    }
    return result;
}
