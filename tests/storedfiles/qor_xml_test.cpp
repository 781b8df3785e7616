/*
 * Tests qor_xml, which parses a byte buffer through expat into a tree of xml_element values, each
 * holding a name, attributes in document order, children and text. The tests also cover the static
 * helpers find_child and escape. Each test parses into a fresh or reused qor_xml and reads the
 * root through get_parsed_element. A failure leaves err starting with "Parse error at line N:"
 * followed by the parser's reason. A success sets err to a placeholder, and a later parse on the
 * same object replaces the whole tree.
 */
#include "storedfiles/qor_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Passes the length explicitly, so the parser reads exactly size bytes whether or not the text
// ends in a NUL.
bool parse(qor_xml& xml, const std::string& text, std::string& err)
{
    return xml.parse(text.data(), text.size(), err);
}
} // namespace

TEST(QorXml, BuildsTreeWithAttributesInOrderAndTextSinceLastStart)
{
    qor_xml xml;
    std::string err;
    ASSERT_TRUE(parse(xml, "<A x=\"1\" y=\"2\"><B>hi</B><E/></A>", err)) << err;
    // On success err holds a placeholder rather than staying empty, so an empty err cannot be used
    // to detect success.
    EXPECT_EQ(err, "(empty message)");
    const xml_element& a = xml.get_parsed_element();
    EXPECT_EQ(a.name, "A");
    ASSERT_EQ(a.attributes.size(), 2u);
    EXPECT_EQ(a.attributes[0].name, "x");
    EXPECT_EQ(a.attributes[0].value, "1");
    EXPECT_EQ(a.attributes[1].name, "y");
    EXPECT_EQ(a.attributes[1].value, "2");
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0].name, "B");
    EXPECT_EQ(a.children[0].text, "hi");
    EXPECT_EQ(a.children[1].name, "E");
    EXPECT_EQ(a.children[1].text, "");
    // A's own text is empty although B holds "hi": A's last descendant start tag is <E/>, and
    // nothing follows it before </A>.
    EXPECT_EQ(a.text, "");
}

TEST(QorXml, TextRules)
{
    struct Case
    {
        const char* doc;
        const char* root_text;
        const char* first_child_text;
    };
    // Trace: in "<A>before<B>in</B>after</A>" the last start tag under A is B, so "before" is
    // dropped and A gets "in" plus "after" while B keeps "in". Whitespace is never trimmed, and
    // entities and CDATA are decoded in both.
    const Case cases[] = {
        // Only what follows the start of the last descendant counts.
        {"<A>\n  <B/>\n</A>", "\n", ""},
        {"<A>before<B>in</B>after</A>", "inafter", "in"},
        {"<A><B> keep  spaces\n</B></A>", " keep  spaces\n", " keep  spaces\n"},
        {"<A><B>a &amp; b &lt;c&gt; &#65;</B></A>", "a & b <c> A", "a & b <c> A"},
        {"<A><B><![CDATA[<raw>&]]></B></A>", "<raw>&", "<raw>&"},
        {"<A><B><C>deep</C>tail</B></A>", "deeptail", "deeptail"},
    };
    for (const Case& c : cases)
    {
        qor_xml xml;
        std::string err;
        ASSERT_TRUE(parse(xml, c.doc, err)) << c.doc << ": " << err;
        const xml_element& root = xml.get_parsed_element();
        EXPECT_EQ(root.text, c.root_text) << c.doc;
        ASSERT_FALSE(root.children.empty()) << c.doc;
        EXPECT_EQ(root.children[0].text, c.first_child_text) << c.doc;
    }
}

TEST(QorXml, AttributeEntitiesAreDecoded)
{
    qor_xml xml;
    std::string err;
    // Attribute values decode named entities and the hex character reference &#x41; as well.
    ASSERT_TRUE(parse(xml, "<A v=\"a &amp; b &lt; c &quot;q&quot; &#x41;\"/>", err)) << err;
    EXPECT_EQ(xml.get_parsed_element().attributes.at(0).value, "a & b < c \"q\" A");
}

TEST(QorXml, NotNulTerminatedInputStopsAtLength)
{
    const std::string doc = "<A>x</A>GARBAGE";
    qor_xml xml;
    std::string err;
    // Length 8 covers exactly "<A>x</A>"; if the trailing GARBAGE were read it would be content
    // after the root element and fail.
    ASSERT_TRUE(xml.parse(doc.data(), 8, err)) << err;
    EXPECT_EQ(xml.get_parsed_element().text, "x");
}

TEST(QorXml, MalformedInputIsRefusedWithLineNumber)
{
    struct Case
    {
        std::string doc;
        const char* prefix;
    };
    const Case cases[] = {
        {"", "Parse error at line 1:\n"},
        {"<A>", "Parse error at line 1:\n"},
        {"<A>\n<B>\n</A>", "Parse error at line 3:\n"},
        {"<A x=\"1\" x=\"2\"/>", "Parse error at line 1:\n"},
        {"<A/>\n<B/>", "Parse error at line 2:\n"},
        {"<A>&bogus;</A>", "Parse error at line 1:\n"},
        {std::string("<A>\xff\xfe</A>"), "Parse error at line 1:\n"},
        {"<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><A/>", "Parse error at line 1:\n"},
    };
    for (const Case& c : cases)
    {
        qor_xml xml;
        std::string err;
        EXPECT_FALSE(parse(xml, c.doc, err)) << c.doc;
        // rfind with start position 0 tests "starts with", so 0 means err begins with the expected
        // prefix.
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << c.doc << " -> " << err;
        EXPECT_GT(err.size(), std::string(c.prefix).size()) << "expat's reason follows: " << err;
    }
}

TEST(QorXml, EmptyInputNamesNoElementFound)
{
    qor_xml xml;
    std::string err;
    EXPECT_FALSE(xml.parse("", 0, err));
    // For an empty buffer the message is the prefix followed by the parser's own reason.
    EXPECT_EQ(err, "Parse error at line 1:\nno element found");
}

TEST(QorXml, DeepNestingIsRefusedNotCrashed)
{
    std::string doc;
    // Nesting 100000 levels deep must end in an ordinary parse error, not a stack overflow.
    const int levels = 100000;
    for (int i = 0; i < levels; ++i)
        doc += "<a>";
    for (int i = 0; i < levels; ++i)
        doc += "</a>";
    qor_xml xml;
    std::string err;
    EXPECT_FALSE(parse(xml, doc, err));
    EXPECT_EQ(err.rfind("Parse error at line 1:\n", 0), 0u) << err;

    std::string ok_doc;
    // Each loop runs MAX_DEPTH + 1 times, so MAX_DEPTH + 1 nested elements must still be accepted,
    // on the same object that just failed.
    for (int i = 0; i <= qor_xml::MAX_DEPTH; ++i)
        ok_doc += "<a>";
    for (int i = 0; i <= qor_xml::MAX_DEPTH; ++i)
        ok_doc += "</a>";
    EXPECT_TRUE(parse(xml, ok_doc, err)) << err;
}

TEST(QorXml, SecondParseReplacesTheTree)
{
    qor_xml xml;
    std::string err;
    // The first tree's attribute and two children must leave no trace after the second parse.
    ASSERT_TRUE(parse(xml, "<first a=\"1\"><x/><y/></first>", err));
    ASSERT_TRUE(parse(xml, "<second><z>t</z></second>", err));
    const xml_element& root = xml.get_parsed_element();
    EXPECT_EQ(root.name, "second");
    EXPECT_TRUE(root.attributes.empty());
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].name, "z");
    EXPECT_EQ(root.children[0].text, "t");
}

TEST(QorXml, FindChildFirstMatchAndCaseRule)
{
    qor_xml xml;
    std::string err;
    // The root's direct children are other, GAME n=1, game n=2 and x; a third game, n=3, sits
    // inside x.
    ASSERT_TRUE(parse(xml, "<r><other/><GAME n=\"1\"/><game n=\"2\"/><x><game n=\"3\"/></x></r>", err));
    const xml_element& root = xml.get_parsed_element();

    // Ignoring case, the first match in order is GAME (n=1); with exact case only game (n=2)
    // matches. Only direct children are searched, names must match whole, and <other/> has no
    // children at all.
    const xml_element* any_case = qor_xml::find_child(root, "game", false);
    ASSERT_NE(any_case, nullptr);
    EXPECT_EQ(any_case->attributes[0].value, "1");

    const xml_element* exact = qor_xml::find_child(root, "game", true);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->attributes[0].value, "2");

    EXPECT_EQ(qor_xml::find_child(root, "GAMES", false), nullptr);
    EXPECT_EQ(qor_xml::find_child(root, "gam", false), nullptr);
    EXPECT_EQ(qor_xml::find_child(root.children[0], "game", false), nullptr);
}

TEST(QorXml, Escape)
{
    struct Case
    {
        const char* text;
        bool for_attribute;
        const char* expected;
    };
    // Rules: & < > are always escaped, " only in attributes, ' never. An "&amp;" already present
    // is kept, but any other entity gets its & escaped, e.g. "&&amp;&" becomes "&amp;" then the
    // kept "&amp;" then "&amp;".
    const Case cases[] = {
        {"&amp; & < \"", true, "&amp; &amp; &lt; &quot;"},
        {"&amp; & < \"", false, "&amp; &amp; &lt; \""},
        {"a>b", true, "a&gt;b"},
        {"a>b", false, "a&gt;b"},
        {"it's", true, "it's"},
        {"&lt; &gt; &quot;", true, "&amp;lt; &amp;gt; &amp;quot;"},
        {"&&amp;&", false, "&amp;&amp;&amp;"},
        {"&am", false, "&amp;am"},
        {"", true, ""},
        {"plain text", false, "plain text"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(qor_xml::escape(c.text, c.for_attribute), c.expected) << c.text << " " << c.for_attribute;
    }
}

TEST(QorXml, EscapedAttributeReadsBackUnchanged)
{
    const std::string texts[] = {"a & b", "say \"hi\"", "<tag>", "x &amp; y"};
    for (const std::string& text : texts)
    {
        // The same text is escaped once for the attribute and once for the element text, and both
        // must read back equal.
        const std::string doc = "<A v=\"" + qor_xml::escape(text, true) + "\">" + qor_xml::escape(text, false) + "</A>";
        qor_xml xml;
        std::string err;
        ASSERT_TRUE(parse(xml, doc, err)) << doc;
        const xml_element& root = xml.get_parsed_element();
        // An "&amp;" already in the text is kept as an entity, so it reads
        // back as "&": that is the escaping rule, not a loss.
        const std::string expected = text == "x &amp; y" ? "x & y" : text;
        EXPECT_EQ(root.attributes[0].value, expected) << doc;
        EXPECT_EQ(root.text, expected) << doc;
    }
}
