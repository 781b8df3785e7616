// The XML tree over arbitrary bytes: parse, walk every element, and escape
// the input both ways.
#include "storedfiles/qor_xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
// Sums the sizes of every name, text, attribute name and value down the whole tree, so each string
// the parser built is read at least once.
size_t walk(const xml_element& e)
{
    size_t n = e.name.size() + e.text.size();
    for (const xml_attribute& a : e.attributes)
        n += a.name.size() + a.value.size();
    for (const xml_element& child : e.children)
        n += walk(child);
    // Looks for a child named like its parent, which exercises find_child on every element.
    if (qor_xml::find_child(e, e.name, false))
        ++n;
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_xml xml;
    std::string err;
    if (xml.parse(reinterpret_cast<const char*>(data), size, err))
    {
        walk(xml.get_parsed_element());
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The attribute form (true) must leave no '<' and the content form no '>', whatever bytes the
    // input holds; either one found traps.
    const std::string attr = qor_xml::escape(text, true);
    const std::string content = qor_xml::escape(text, false);
    if (attr.find('<') != std::string::npos || content.find('>') != std::string::npos)
        __builtin_trap();
    return 0;
}
