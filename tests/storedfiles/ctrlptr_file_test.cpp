/*
 * Tests parse_ctrlptr_file, which reads a CTRLPTR V1 document into ctrlptr_main's stable and dev
 * channels. Each channel holds a control record plus loader and emulator download records. An
 * element's meaning depends on the path of element names below its channel, and CTRL, the LOADER
 * and OMBRIX updater chains, and VER restart that path. Values with no channel above them, or
 * below an element outside these chains, are dropped. SHA512 hex is stored as binary, other values
 * as text.
 */
#include "storedfiles/ctrlptr_file.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
bool parse(const std::string& text, ctrlptr_main& out, std::string& err)
{
    return parse_ctrlptr_file(text.data(), text.size(), out, err);
}

// 128 hex digits, which become 64 bytes starting with 0xaa and ending with 0x55.
const std::string SHA = std::string(64, 'a') + std::string(64, '5');

// The TORRENTGROUP and its URL must leave torrentgroups empty and no URL recorded. The DEV loader
// puts MAJOR and BUILD straight under LINUX_X86 without VER.
const std::string FULL = R"(<CTRLPTR><V1>
  <TORRENTGROUP SAVEDIR="x"><TORRENT NAME="t"/><URL>not read</URL></TORRENTGROUP>
  <STABLE>
    <CTRL><URL>http://127.0.0.1/c1.pk3</URL><URL>http://127.0.0.1/c2.pk3</URL></CTRL>
    <LOADER><UPDATER><LINUX_X86>
      <VER><MAJOR>2</MAJOR><MINOR>1</MINOR><BUILD>45</BUILD></VER>
      <SHA512>)" + SHA + R"(</SHA512>
      <LENGTH>12345</LENGTH>
      <URL>http://127.0.0.1/loader.zip</URL>
    </LINUX_X86></UPDATER></LOADER>
    <OMBRIX><UPDATER><LINUX_X86>
      <VER><MAJOR>1</MAJOR><MINOR>4</MINOR><BUILD>2</BUILD></VER>
      <URL>http://127.0.0.1/emu-a.zip</URL><URL>http://127.0.0.1/emu-b.zip</URL>
    </LINUX_X86></UPDATER></OMBRIX>
  </STABLE>
  <DEV>
    <CTRL><URL>http://127.0.0.1/dev.pk3</URL></CTRL>
    <LOADER><UPDATER><LINUX_X86><MAJOR>3</MAJOR><BUILD>7</BUILD></LINUX_X86></UPDATER></LOADER>
  </DEV>
</V1></CTRLPTR>)";
} // namespace

TEST(CtrlPtrFile, ChannelsAndItems)
{
    ctrlptr_main out;
    std::string err;
    ASSERT_TRUE(parse(FULL, out, err)) << err;
    EXPECT_TRUE(out.torrentgroups.empty());

    EXPECT_EQ(out.stable.ctrl.urls, (std::vector<std::string>{"http://127.0.0.1/c1.pk3", "http://127.0.0.1/c2.pk3"}));
    const cptr_download& loader = out.stable.loader;
    EXPECT_EQ(loader.major, "2");
    EXPECT_EQ(loader.minor, "1");
    EXPECT_EQ(loader.build, "45");
    EXPECT_EQ(loader.sha512.size(), 64u);
    // Both ends are checked to show the hex was decoded in order, not just to the right length.
    EXPECT_EQ(loader.sha512.data_const()[0], 0xaa);
    EXPECT_EQ(loader.sha512.data_const()[63], 0x55);
    EXPECT_EQ(loader.length, "12345");
    EXPECT_EQ(loader.urls, (std::vector<std::string>{"http://127.0.0.1/loader.zip"}));

    const cptr_download& emu = out.stable.emulator;
    EXPECT_EQ(emu.major, "1");
    EXPECT_EQ(emu.minor, "4");
    EXPECT_EQ(emu.build, "2");
    // A missing SHA512 element leaves the hash empty rather than failing the parse.
    EXPECT_EQ(emu.sha512.size(), 0u);
    EXPECT_EQ(emu.urls.size(), 2u);

    EXPECT_EQ(out.dev.ctrl.urls, (std::vector<std::string>{"http://127.0.0.1/dev.pk3"}));
    EXPECT_EQ(out.dev.loader.major, "3") << "MAJOR directly inside LINUX_X86";
    EXPECT_EQ(out.dev.loader.minor, "");
    EXPECT_EQ(out.dev.loader.build, "7");
    EXPECT_TRUE(out.dev.emulator.urls.empty());
}

TEST(CtrlPtrFile, LowerCaseNames)
{
    ctrlptr_main out;
    std::string err;
    ASSERT_TRUE(parse("<ctrlptr><v1><stable><ctrl><url>u</url></ctrl><ombrix><updater><linux_x86><ver><major>9"
                      "</major></ver></linux_x86></updater></ombrix></stable></v1></ctrlptr>",
                      out, err))
        << err;
    EXPECT_EQ(out.stable.ctrl.urls, (std::vector<std::string>{"u"}));
    EXPECT_EQ(out.stable.emulator.major, "9");
}

TEST(CtrlPtrFile, RestartingPaths)
{
    struct Case
    {
        const char* what;
        std::string body; // inside <CTRLPTR><V1><STABLE>
        const char* ctrl_url;
        const char* loader_url;
    };
    const Case cases[] = {
        // Values directly in the channel go to its control record.
        {"url in the channel", "<URL>a</URL>", "a", nullptr},
        // The item chain restarts inside CTRL too.
        {"loader inside ctrl", "<CTRL><LOADER><UPDATER><LINUX_X86><URL>b</URL></LINUX_X86></UPDATER></LOADER></CTRL>",
         nullptr, "b"},
        // An unknown element keeps the path growing, so nothing below it matches.
        {"url below an unknown element", "<EXTRA><URL>c</URL></EXTRA>", nullptr, nullptr},
        {"updater without loader", "<UPDATER><LINUX_X86><URL>d</URL></LINUX_X86></UPDATER>", nullptr, nullptr},
        {"ver anywhere restarts", "<VER><URL>e</URL></VER>", "e", nullptr},
    };
    for (const Case& c : cases)
    {
        ctrlptr_main out;
        std::string err;
        // The body is wrapped in a STABLE channel, so each URL lands in stable.ctrl or
        // stable.loader or, when the path is broken, in neither.
        ASSERT_TRUE(parse("<CTRLPTR><V1><STABLE>" + c.body + "</STABLE></V1></CTRLPTR>", out, err)) << c.what;
        const std::vector<std::string> ctrl =
            c.ctrl_url ? std::vector<std::string>{c.ctrl_url} : std::vector<std::string>{};
        const std::vector<std::string> loader =
            c.loader_url ? std::vector<std::string>{c.loader_url} : std::vector<std::string>{};
        // Because VER restarts at the channel, a URL below it counts for the control record, as a
        // URL directly in STABLE does.
        EXPECT_EQ(out.stable.ctrl.urls, ctrl) << c.what;
        EXPECT_EQ(out.stable.loader.urls, loader) << c.what;
    }
}

TEST(CtrlPtrFile, ValuesWithoutRecordAreIgnored)
{
    ctrlptr_main out;
    std::string err;
    // URLs directly under CTRLPTR or V1, and CTRL or LOADER chains without STABLE or DEV above
    // them, have no channel, so every list stays empty.
    ASSERT_TRUE(parse("<CTRLPTR><URL>top</URL><V1><URL>v1</URL><CTRL><URL>no channel</URL></CTRL>"
                      "<LOADER><UPDATER><LINUX_X86><URL>no channel</URL></LINUX_X86></UPDATER></LOADER></V1>"
                      "</CTRLPTR>",
                      out, err))
        << err;
    EXPECT_TRUE(out.stable.ctrl.urls.empty());
    EXPECT_TRUE(out.stable.loader.urls.empty());
    EXPECT_TRUE(out.dev.ctrl.urls.empty());
}

TEST(CtrlPtrFile, Sha512Lengths)
{
    struct Case
    {
        std::string hex;
        uint32_t bytes;
    };
    // 128 digits give 64 bytes and 8 give 4. 127 digits (odd) and the empty string give an empty
    // hash, while the parse itself succeeds.
    const Case cases[] = {{SHA, 64}, {SHA.substr(0, 127), 0}, {SHA.substr(0, 8), 4}, {"", 0}};
    for (const Case& c : cases)
    {
        ctrlptr_main out;
        std::string err;
        ASSERT_TRUE(parse("<CTRLPTR><V1><DEV><OMBRIX><UPDATER><LINUX_X86><SHA512>" + c.hex +
                              "</SHA512></LINUX_X86></UPDATER></OMBRIX></DEV></V1></CTRLPTR>",
                          out, err));
        EXPECT_EQ(out.dev.emulator.sha512.size(), c.bytes) << c.hex;
    }
}

TEST(CtrlPtrFile, RefusedInput)
{
    struct Case
    {
        std::string doc;
        const char* err_prefix;
    };
    const Case cases[] = {
        {"<CONTROLPTR><V1/></CONTROLPTR>", "Control Ptr file corrupt."},
        {"<CTRLPTR><V1></CTRLPTR>", "Parse error at line 1:\n"},
        {"", "Parse error at line 1:\n"},
    };
    for (const Case& c : cases)
    {
        ctrlptr_main out;
        std::string err;
        EXPECT_FALSE(parse(c.doc, out, err)) << c.doc;
        EXPECT_EQ(err.rfind(c.err_prefix, 0), 0u) << c.doc << " -> " << err;
    }
}
