// The ombrix-pack tool driven from outside, as an operator runs it, and a
// package made without any of the loader's code.
#include "storedfiles/signed_package.h"
#include "support/qor_digest.h"
#include "support/qor_unzip.h"
#include "support/qorm.h"
#include "tests/support/zip_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testutil::read_file;
using testutil::scratch_dir;
using testutil::write_file;

namespace
{
// Wraps the string in single quotes for the shell and turns each quote inside it into '\'' (close,
// escaped quote, reopen); for example it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Key files kept in the test fixtures, the same directory the signed package tests read.
std::string fixture_key(const std::string& name)
{
    return testutil::source_dir() + "/tests/fixtures/keys/" + name;
}

struct run_result
{
    // Exit status as returned by run_command; out and err are the captured stdout and stderr text.
    int status;
    std::string out;
    std::string err;
};

class OmbrixPack : public ::testing::Test
{
protected:
    // Runs the built tool through the shell with stdout and stderr redirected to files in the
    // scratch directory and stdin from /dev/null, so the tool never waits on terminal input.
    run_result run(const std::string& args)
    {
        std::string tool = testutil::binary_dir() + "/tools/ombrix-pack/ombrix-pack";
        // Each run writes the same two files, so the captured text always belongs to the latest
        // run only.
        std::string out = dir.file("stdout"), err = dir.file("stderr");
        run_result r;
        r.status =
            testutil::run_command(quote(tool) + " " + args + " >" + quote(out) + " 2>" + quote(err) + " </dev/null");
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    scratch_dir dir;
};

// Reads a package as the loader does: members named after the package.
bool loader_opens(const std::string& package, const std::string& base, qor_buf& content, std::string& err)
{
    // Members are the base name plus .key, .bf and .sig; an unopenable zip or any missing member
    // gives the one message "Archive was corrupt.", the same text verify prints in that case.
    qor_unzip zip;
    qor_buf key, bf, sig;
    if (!zip.open(package) || !zip.read_file(base + ".key", key) || !zip.read_file(base + ".bf", bf) ||
        !zip.read_file(base + ".sig", sig))
    {
        err = "Archive was corrupt.";
        return false;
    }
    // decrypt_buf gets the three members' bytes and sizes and fills content on success or err on
    // failure.
    return decrypt_buf(key.data_const(), key.size(), bf.data_const(), bf.size(), sig.data_const(), sig.size(), content,
                       err);
}
} // namespace

TEST_F(OmbrixPack, HelpDocumentsEveryCommand)
{
    // The help text must mention every command, option, generated file name and build setting in
    // the list.
    run_result r = run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"keygen", "pack", "verify", "digest", "--key", "--test-key", "--out", "rsa_n.bin",
                             "OMBRIX_PUBLIC_KEY_SOURCE"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // No command, an unknown command and an unknown option all exit with 2, kept apart from the 1
    // that failed operations return below.
    EXPECT_EQ(run("").status, 2);
    EXPECT_EQ(run("frobnicate").status, 2);
    EXPECT_EQ(run("pack --nonsense x").status, 2);
}

TEST_F(OmbrixPack, KeygenPackVerify)
{
    std::string keys = dir.file("keys");
    run_result r = run("keygen " + quote(keys));
    ASSERT_EQ(r.status, 0) << r.err;
    // Neither output stream may carry the private key's PEM marker text.
    EXPECT_EQ(r.out.find("PRIVATE KEY"), std::string::npos) << "the private key is never printed";
    EXPECT_EQ(r.err.find("PRIVATE KEY"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((keys + "/private_key.pem").c_str(), &st), 0);
    // Only the owner may read or write the private key: the permission bits masked with 0777 must
    // equal 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The generated source must declare the modulus array rsa_n sized RSA_N_SIZE.
    EXPECT_NE(read_file(keys + "/public_key.cpp").find("rsa_n[RSA_N_SIZE]"), std::string::npos);

    std::string private_pem = read_file(keys + "/private_key.pem");
    // A second keygen into the same directory must fail with status 1 and leave the existing
    // private key byte for byte as it was.
    r = run("keygen " + quote(keys));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("never overwritten"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(keys + "/private_key.pem"), private_pem);

    std::string content = "<?xml version=\"1.0\"?>\n<control/>\n";
    // The content ends with a NUL and high bytes, so the round trip shows that bytes, not just
    // text, pass through unchanged.
    content += std::string("\0\x01\xfe", 3);
    write_file(dir.file("control.xml"), content);
    // Without --out the package is written next to the input with .pk3 appended, the
    // control.xml.pk3 read below.
    r = run("pack --key " + quote(keys + "/private_key.pem") + " " + quote(dir.file("control.xml")));
    ASSERT_EQ(r.status, 0) << r.err;

    std::string package = dir.file("control.xml.pk3");
    // --test-key points verify at the key archive keygen wrote; with no --out the opened content
    // goes to stdout.
    r = run("verify " + quote(package) + " --test-key " + quote(keys + "/rsa_key.zip"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == content);

    // With --out the content goes to the named file and stdout stays empty.
    r = run("verify " + quote(package) + " --test-key " + quote(keys + "/rsa_key.zip") + " --out " +
            quote(dir.file("opened")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_file(dir.file("opened")) == content);

    // The loader's own path to the same package.
    use_test_key(keys + "/rsa_key.zip");
    qor_buf opened;
    std::string err;
    EXPECT_TRUE(loader_opens(package, "control.xml", opened, err)) << err;
    EXPECT_TRUE(opened.str() == content);
    use_test_key("");

    // With no test key, the freshly generated key pair's package cannot be opened, and verify
    // prints the loader's message with status 1.
    r = run("verify " + quote(package));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Key decryption failed.\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(OmbrixPack, VerifyReportsTheLoadersMessages)
{
    std::string key = fixture_key("private_key.pem");
    std::string test_key = " --test-key " + quote(fixture_key("rsa_key.zip"));
    write_file(dir.file("data.xml"), "data");
    // --out names the package named.xml.pk3, and the member names follow that output name rather
    // than the input data.xml, as the reads below show.
    ASSERT_EQ(run("pack --key " + quote(key) + " " + quote(dir.file("data.xml")) + " --out " +
                  quote(dir.file("named.xml.pk3")))
                  .status,
              0);
    qor_unzip zip;
    qor_buf k, bf, sig;
    ASSERT_TRUE(zip.open(dir.file("named.xml.pk3")));
    ASSERT_TRUE(zip.read_file("named.xml.key", k) && zip.read_file("named.xml.bf", bf) &&
                zip.read_file("named.xml.sig", sig));
    zip.close();
    std::string tampered_bf = bf.str();
    // In CFB the first ciphertext byte is XORed with keystream that depends only on the key and
    // vector, so flipping bits here flips the same bits of the version byte and the header check
    // fails.
    tampered_bf[0] ^= 0x03; // the version byte

    // Holds only the key and payload members; the .sig member is left out.
    zip_fixture::make_zip(dir.file("no_sig.xml.pk3"), {{"no_sig.xml.key", k.str()}, {"no_sig.xml.bf", bf.str()}});
    zip_fixture::make_zip(
        dir.file("tampered.xml.pk3"),
        {{"tampered.xml.key", k.str()}, {"tampered.xml.bf", tampered_bf}, {"tampered.xml.sig", sig.str()}});
    // The same bytes under a new name: the members are still named.xml.*, so the lookup by
    // renamed.xml fails.
    write_file(dir.file("renamed.xml.pk3"), read_file(dir.file("named.xml.pk3")));
    // A file that is not a zip and a path that does not exist both give "File could not be
    // downloaded.".
    write_file(dir.file("garbage.pk3"), "not a zip");

    struct
    {
        std::string package;
        std::string message;
    } cases[] = {
        {"no_sig.xml.pk3", "Archive was corrupt."},
        {"renamed.xml.pk3", "Archive was corrupt."}, // members keep the old name
        {"tampered.xml.pk3", "Version header mismatch."},
        {"garbage.pk3", "File could not be downloaded."},
        {"missing.pk3", "File could not be downloaded."},
    };
    for (const auto& c : cases)
    {
        run_result r = run("verify " + quote(dir.file(c.package)) + test_key);
        EXPECT_EQ(r.status, 1) << c.package;
        EXPECT_EQ(r.err, c.message + "\n") << c.package;
        EXPECT_EQ(r.out, "") << c.package;
    }
    // The untouched package still opens under the same test key, so each failure above comes from
    // its alteration alone.
    EXPECT_EQ(run("verify " + quote(dir.file("named.xml.pk3")) + test_key).out, "data");
    // A test key path that cannot be opened fails with a message naming that path.
    EXPECT_EQ(run("verify " + quote(dir.file("named.xml.pk3")) + " --test-key " + quote(dir.file("none.zip"))).err,
              dir.file("none.zip") + " cannot be opened.\n");
}

// A package built with the openssl command-line tool, Python's zlib and
// zipfile, and none of the loader's code, opens through decrypt_buf.
TEST_F(OmbrixPack, IndependentlyMadePackageVerifies)
{
    // The content is longer than a single cipher block and compresses well, so it goes through
    // more than one cipher block and a real zlib stream.
    std::string content = "<controlptr><dev/></controlptr>\n" + std::string(5000, 'z');
    write_file(dir.file("content"), content);
    std::string package = dir.file("controlptr.xml.pk3");
    // The script builds the package from the fixture private key; its stderr is dropped and only
    // exit status 0 is required.
    ASSERT_EQ(testutil::run_command("/usr/bin/python3 " +
                                    quote(testutil::source_dir() + "/tests/storedfiles/make_package_openssl.py") + " " +
                                    quote(fixture_key("private_key.pem")) + " " + quote(dir.file("content")) + " " +
                                    quote(package) + " 2>/dev/null"),
              0);
    // The same package is opened twice: in process through decrypt_buf, and through the tool's
    // verify command.
    use_test_key(fixture_key("rsa_key.zip"));
    qor_buf opened;
    std::string err;
    EXPECT_TRUE(loader_opens(package, "controlptr.xml", opened, err)) << err;
    EXPECT_TRUE(opened.str() == content);
    use_test_key("");

    run_result r = run("verify " + quote(package) + " --test-key " + quote(fixture_key("rsa_key.zip")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == content);
}

TEST_F(OmbrixPack, DigestPrintsUpdatePointerLines)
{
    std::string archive = dir.file("update.zip");
    // The empty "bin/" entry adds a directory member beside the script.
    zip_fixture::make_zip(archive, {{"update.sh", "#!/bin/bash\nexit 0\n"}, {"bin/", ""}});
    std::string bytes = read_file(archive);
    run_result r = run("digest " + quote(archive));
    ASSERT_EQ(r.status, 0) << r.err;
    // Output is exactly two lines: the hex SHA-512 of the whole archive file in SHA512 tags and
    // its byte count in LENGTH tags, the pair an update pointer file's download entries carry.
    EXPECT_EQ(r.out, "<SHA512>" + qorm::bin2hex(qor_digest::of(qor_digest::SHA512, bytes)) + "</SHA512>\n<LENGTH>" +
                         std::to_string(bytes.size()) + "</LENGTH>\n");

    // Cut to half its size, the file no longer reads as a zip; digest returns 1 and prints
    // nothing.
    write_file(dir.file("broken.zip"), bytes.substr(0, bytes.size() / 2));
    r = run("digest " + quote(dir.file("broken.zip")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}
