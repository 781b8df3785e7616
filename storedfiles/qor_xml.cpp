/*
 * Builds an in-memory element tree from a whole XML document through expat's callbacks. parse
 * resets the builder state and feeds the document. The three static trampolines forward each event
 * to start, end and text on the object stored as expat's user data. The open stack holds pointers
 * to the root and to each element still open; start appends to the innermost one and end pops it.
 * Nesting deeper than MAX_DEPTH below the root stops expat and becomes a parse error.
 */
#include "storedfiles/qor_xml.h"

#include "storedfiles/expat_feed.h"
#include "support/numstr.h"

#include <strings.h>

qor_xml::qor_xml() = default;

bool qor_xml::parse(const char* data, size_t length, std::string& err)
{
    err = "(empty message)";
    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p)
    {
        err = "Could not create parser!";
        return false;
    }
    // Kept so start can stop this parser; cleared again below because the parser is freed before
    // returning.
    parser = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, xml_el_start, xml_el_end);
    XML_SetCharacterDataHandler(p, xml_char_data);

    // All builder state is reset on each call, so one qor_xml can parse several documents in turn.
    root.attributes.clear();
    root.children.clear();
    have_root = false;
    depth = 0;
    char_data.clear();
    open.clear();
    too_deep = false;

    const bool ok = expat_feed_all(p, data, length);
    if (!ok)
    {
        err = expat_error_text(p, too_deep ? "elements nested more than " +
                                                 numstr::ToStr(static_cast<uint32_t>(MAX_DEPTH)) + " deep"
                                           : std::string());
    }
    XML_ParserFree(p);
    parser = nullptr;
    open.clear();
    return ok;
}

const xml_element* qor_xml::find_child(const xml_element& parent, const std::string& name, bool case_sensitive)
{
    for (const xml_element& child : parent.children)
    {
        if (case_sensitive ? child.name == name : strcasecmp(child.name.c_str(), name.c_str()) == 0)
        {
            return &child;
        }
    }
    return nullptr;
}

std::string qor_xml::escape(const std::string& text, bool for_attribute)
{
    static const std::string amp = "&amp;";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '&')
        {
            // An entity the text already carries would otherwise be doubled.
            out += text.compare(i, amp.size(), amp) == 0 ? "&" : "&amp;";
        }
        else if (c == '<')
        {
            out += "&lt;";
        }
        else if (c == '>')
        {
            out += "&gt;";
        }
        else if (c == '"' && for_attribute)
        {
            out += "&quot;";
        }
        else
        {
            out += c;
        }
    }
    return out;
}

void qor_xml::xml_el_start(void* user, const char* name, const char** atts)
{
    static_cast<qor_xml*>(user)->start(name, atts);
}

void qor_xml::xml_el_end(void* user, const char* name)
{
    static_cast<qor_xml*>(user)->end(name);
}

void qor_xml::xml_char_data(void* user, const char* s, int len)
{
    static_cast<qor_xml*>(user)->text(s, len);
}

xml_element* qor_xml::get_active_child()
{
    return open.empty() ? nullptr : open.back();
}

void qor_xml::start(const char* name, const char** atts)
{
    if (too_deep)
    {
        return;
    }
    xml_element element;
    element.name = name;
    // expat passes attributes as a null-terminated list of name and value pairs.
    for (size_t i = 0; atts[i] && atts[i + 1]; i += 2)
    {
        element.attributes.push_back(xml_attribute{atts[i], atts[i + 1]});
    }
    if (have_root)
    {
        if (depth >= MAX_DEPTH)
        {
            too_deep = true;
            XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
            return;
        }
        xml_element* parent = get_active_child();
        // Only the innermost open element's child list ever grows. The pointers in open to its
        // ancestors therefore stay valid when this push_back reallocates.
        parent->children.push_back(std::move(element));
        open.push_back(&parent->children.back());
        ++depth;
    }
    else
    {
        root = std::move(element);
        have_root = true;
        depth = 0;
        // The root sits at depth 0 and each nested element adds one, so depth counts levels below
        // the root.
        open.assign(1, &root);
    }
    char_data.clear();
}

void qor_xml::end(const char*)
{
    xml_element* active = get_active_child();
    // After a stop for depth the tree is left as it stands. An end with no open element is
    // ignored.
    if (!active || too_deep)
    {
        return;
    }
    // The element's text is all character data received since the most recent start event, in
    // whatever pieces expat delivered it.
    active->text = char_data;
    open.pop_back();
    if (depth == 0)
    {
        have_root = false;
    }
    else
    {
        --depth;
    }
}

void qor_xml::text(const char* s, int len)
{
    // expat may split one run of text over several calls, so the pieces are appended rather than
    // assigned.
    char_data.append(s, static_cast<size_t>(len));
}
