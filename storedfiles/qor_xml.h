// A whole XML document held in memory, turned into a read-only tree over
// expat. Every XML file of the loader except the game catalogue is read this
// way: the reader parses once, takes the root and walks the fields it knows.
// Names keep their case; readers compare them ignoring ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct xml_attribute
{
    std::string name;
    std::string value; // entity and character references decoded, UTF-8
};

struct xml_element
{
    std::string name;
    std::vector<xml_attribute> attributes; // document order
    // For a leaf, its character data exactly. For an element with children,
    // only what followed the start tag of its last descendant (readers use
    // the text of leaves only).
    std::string text;
    std::vector<xml_element> children; // document order
};

class qor_xml
{
public:
    // Deeper documents are refused: the tree and its readers recurse once
    // per level, and no file of the loader comes near this.
    static const int MAX_DEPTH = 256;

    qor_xml();
    qor_xml(const qor_xml&) = delete;
    qor_xml& operator=(const qor_xml&) = delete;

    // Parses a whole document of length bytes (need not be NUL-terminated).
    // On failure err holds "Parse error at line N:\n" and expat's reason.
    bool parse(const char* data, size_t length, std::string& err);
    // The document element; meaningful only after parse returned true.
    const xml_element& get_parsed_element() const { return root; }

    // The first direct child of parent called name, or null.
    static const xml_element* find_child(const xml_element& parent, const std::string& name, bool case_sensitive);
    // The text with &, <, > (and " for attributes) replaced by entities; an
    // "&amp;" already present is left alone.
    static std::string escape(const std::string& text, bool for_attribute);

    // Expat callbacks; user data is the qor_xml.
    static void xml_el_start(void* user, const char* name, const char** atts);
    static void xml_el_end(void* user, const char* name);
    static void xml_char_data(void* user, const char* s, int len);

private:
    void start(const char* name, const char** atts);
    void end(const char* name);
    void text(const char* s, int len);
    xml_element* get_active_child();

    xml_element root;
    bool have_root = false;
    int depth = 0;
    void* parser = nullptr; // the expat parser, only during parse
    std::string char_data;
    // The open elements, root first: each is the last child of the one
    // before it, so appending a child never moves an open element.
    std::vector<xml_element*> open;
    bool too_deep = false;
};
