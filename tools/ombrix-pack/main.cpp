// ombrix-pack: the update-server operator's tool. Makes signing key pairs,
// signs files into the packages the loader fetches, checks packages the way
// the loader does, and prints the digest lines of update archives.
#include "storedfiles/package_maker.h"
#include "storedfiles/signed_package.h"
#include "support/qor_digest.h"
#include "support/qor_io.h"
#include "support/qor_unzip.h"
#include "support/qorm.h"
#include "update/version.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// main prints this for --help or -h found at any position, before any command is matched, so
// "ombrix-pack pack --help" shows it too and exits 0.
const char USAGE[] = "Usage: ombrix-pack COMMAND [ARGUMENTS]\n"
                     "\n"
                     "Commands:\n"
                     "  keygen DIR\n"
                     "      Makes a signing key pair in DIR (created when missing):\n"
                     "        private_key.pem  the private key (mode 0600; keep it off the server)\n"
                     "        rsa_key.zip      rsa_n.bin and rsa_e.bin, for the loader's -test_key option\n"
                     "        public_key.cpp   the public key as source for the build setting\n"
                     "                         OMBRIX_PUBLIC_KEY_SOURCE\n"
                     "      An existing private_key.pem is never overwritten.\n"
                     "\n"
                     "  pack --key PRIVATE.pem FILE [--out PACKAGE.pk3]\n"
                     "      Signs FILE into a package (default FILE.pk3). Its members are named\n"
                     "      after the package's file name without \".pk3\", which must be the last\n"
                     "      part of the URL the loader fetches the file from.\n"
                     "\n"
                     "  verify PACKAGE.pk3 [--test-key KEYS.zip] [--out FILE]\n"
                     "      Checks a package as the loader does, with the built-in key and, when\n"
                     "      given, a test key. Writes the content to FILE or standard output and\n"
                     "      exits 0; otherwise prints the loader's message and exits 1.\n"
                     "\n"
                     "  digest ARCHIVE.zip\n"
                     "      Tests an update archive and prints its SHA512 and LENGTH elements for\n"
                     "      the update pointer file.\n"
                     "\n"
                     "  --help\n"
                     "      Shows this text.\n"
                     "\n"
                     "  --version\n"
                     "      Shows the version.\n"
                     "\n"
                     "Exit status: 0 on success, 1 when the command failed, 2 for a usage error.\n";

// The statuses the last line of USAGE promises; success returns 0 directly.
const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;
// pack requires the output name to end in this suffix and strips it to name the members; verify
// strips it only when present.
const char PACKAGE_SUFFIX[] = ".pk3";

// Adds the program name and a hint, and returns EXIT_USAGE so a command can return it straight
// through main.
int usage_error(const std::string& message)
{
    fprintf(stderr, "ombrix-pack: %s\nTry 'ombrix-pack --help'.\n", message.c_str());
    return EXIT_USAGE;
}

// Prints the message bare, so verify shows the loader's own wording unchanged.
int failed(const std::string& message)
{
    fprintf(stderr, "%s\n", message.c_str());
    return EXIT_FAILED;
}

// Positional arguments and "--name value" options of one command.
struct arguments
{
    // Arguments not starting with "--", in command-line order.
    std::vector<std::string> positional;
    // A repeated option keeps its last value, since each occurrence assigns over the map entry.
    std::map<std::string, std::string> options;
};

// Starts at argv[2] because argv[1] is the command. Every argument starting with "--" must be in
// allowed and takes the next argument as its value, even when that value starts with "--": "pack
// --out --key" stores "--key" for --out. A lone "-" or "-x" is positional. Stops with err at the
// first unknown option or missing value.
bool parse(int argc, char** argv, const std::vector<std::string>& allowed, arguments& out, std::string& err)
{
    for (int i = 2; i < argc; ++i)
    {
        std::string arg = argv[i];
        // For "" or "-", compare sees a shorter string, which is unequal, so both count as
        // positional.
        if (arg.compare(0, 2, "--") != 0)
        {
            out.positional.push_back(arg);
            continue;
        }
        bool known = false;
        for (const auto& name : allowed)
            known = known || name == arg;
        if (!known)
        {
            err = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc)
        {
            err = arg + " needs a value";
            return false;
        }
        // ++i consumes the value, so it is not also taken as a positional argument.
        out.options[arg] = argv[++i];
    }
    return true;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    // The size check comes first so that text.size() - tail.size() cannot wrap around.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Flushes the stdio buffer before closing, so an error at the flush (a full disk, say) makes the
// result false; the handle is closed on both outcomes.
bool write_whole(const std::string& path, const void* data, size_t length)
{
    qor_io* io = qor_open(path.c_str(), OPEN_CREATE);
    if (!io)
        return false;
    bool ok = qor_write(data, length, nullptr, io) && fflush(io->file) == 0;
    qor_close(io);
    return ok;
}

int keygen(const arguments& args)
{
    if (args.positional.size() != 1)
        return usage_error("keygen takes one directory");
    const std::string& dir = args.positional[0];
    std::string err, n, e, source;
    if (!qor_mkdir(dir.c_str()))
        return failed("Cannot create directory " + dir);
    // All key material, including the source text, is made before anything is written, so a
    // failure there leaves DIR with nothing new.
    rsa_key key = make_key_pair(err);
    // Short-circuit chain: err holds the message of the first step that failed.
    if (!key || !public_key_parts(key.get(), n, e, err) || !public_key_source(n, e, source, err))
        return failed(err);
    // The private key is saved before the two public files, so a failure to save it leaves them
    // untouched.
    if (!save_private_key(key.get(), dir + "/private_key.pem", err))
        return failed(err);
    // rsa_n.bin and rsa_e.bin hold the n and e parts from public_key_parts, the layout the usage
    // text gives for the loader's -test_key option.
    if (!write_zip(dir + "/rsa_key.zip", {{"rsa_n.bin", n}, {"rsa_e.bin", e}}, err))
        return failed(err);
    if (!write_whole(dir + "/public_key.cpp", source.data(), source.size()))
        return failed("Cannot write " + dir + "/public_key.cpp");
    printf("Wrote %s/private_key.pem, %s/rsa_key.zip and %s/public_key.cpp\n", dir.c_str(), dir.c_str(), dir.c_str());
    return 0;
}

// The member base comes from the output name, not from FILE: "pack --key k.pem data/v2.bin" writes
// data/v2.bin.pk3, and the base "v2.bin" names its members.
int pack(const arguments& args)
{
    auto key_option = args.options.find("--key");
    if (args.positional.size() != 1 || key_option == args.options.end())
        return usage_error("pack needs --key PRIVATE.pem and one file");
    const std::string& file = args.positional[0];
    auto out_option = args.options.find("--out");
    std::string out = out_option != args.options.end() ? out_option->second : file + PACKAGE_SUFFIX;
    // A file part that is just ".pk3" (length 4, not above 4) would leave an empty base and is
    // refused. For example, "out/.pk3" fails, while "out/a.pk3" gives the base "a".
    if (!ends_with(out, PACKAGE_SUFFIX) || qorm::get_file_from_path(out).size() <= strlen(PACKAGE_SUFFIX))
        return usage_error("the package name must be NAME.pk3");
    std::string base = qorm::get_file_from_path(out);
    base.resize(base.size() - strlen(PACKAGE_SUFFIX));

    std::string err, content;
    // The key is loaded before FILE is read, so a bad key is reported even when FILE is missing
    // too.
    rsa_key key = load_private_key(key_option->second, err);
    if (!key)
        return failed(err);
    if (!read_whole_file(file, content))
        return failed("Cannot read " + file);
    package_members members;
    // The members are made from content under the key, then written under base, the same base
    // verify uses to look them up.
    if (!make_package(key.get(), content, members, err) || !write_package(out, base, members, err))
        return failed(err);
    printf("Wrote %s (members %s.key, %s.bf, %s.sig)\n", out.c_str(), base.c_str(), base.c_str(), base.c_str());
    return 0;
}

// Follows the loader's steps. The base is the package's file name less a trailing .pk3, the three
// members base.key, base.bf and base.sig are read from the zip, and decrypt_buf turns them into
// the content.
int verify(const arguments& args)
{
    if (args.positional.size() != 1)
        return usage_error("verify takes one package");
    const std::string& package = args.positional[0];
    auto test_key = args.options.find("--test-key");
    // Called in every case; without --test-key the path given is empty.
    use_test_key(test_key != args.options.end() ? test_key->second : std::string());

    std::string base = qorm::get_file_from_path(package);
    if (ends_with(base, PACKAGE_SUFFIX))
        base.resize(base.size() - strlen(PACKAGE_SUFFIX));
    qor_unzip zip;
    // These failure texts use the loader's wording, as the usage text promises, although nothing
    // is downloaded here.
    if (!zip.open(package))
        return failed("File could not be downloaded.");
    qor_buf key_block, payload, signature, content;
    if (!zip.read_file(base + ".key", key_block) || !zip.read_file(base + ".bf", payload) ||
        !zip.read_file(base + ".sig", signature))
        return failed("Archive was corrupt.");
    std::string err;
    if (!decrypt_buf(key_block.data_const(), key_block.size(), payload.data_const(), payload.size(),
                     signature.data_const(), signature.size(), content, err))
        return failed(err);

    auto out = args.options.find("--out");
    if (out != args.options.end())
    {
        if (!write_whole(out->second, content.data_const(), content.size()))
            return failed("Cannot write " + out->second);
    }
    else if (content.size() && fwrite(content.data_const(), 1, content.size(), stdout) != content.size())
    {
        return failed("Cannot write to standard output");
    }
    // The flush reports an error that fwrite left in the buffer, which its count did not show, for
    // example a closed pipe. With --out nothing is pending on stdout.
    return fflush(stdout) == 0 ? 0 : failed("Cannot write to standard output");
}

// The whole zip is tested first, then closed and read again as raw bytes to hash it. LENGTH is the
// size from the open handle, and the result counts only if the bytes read add up to it.
int digest(const arguments& args)
{
    if (args.positional.size() != 1)
        return usage_error("digest takes one archive");
    const std::string& archive = args.positional[0];
    qor_unzip zip;
    if (!zip.open(archive) || !zip.test_all())
        return failed(archive + " is not a sound zip archive.");
    zip.close();

    qor_io* io = qor_open(archive.c_str(), OPEN_READ);
    if (!io)
        return failed("Cannot read " + archive);
    uint64_t length = io->size;
    qor_digest sha512(qor_digest::SHA512);
    // 1 << 20 = 1048576 bytes per read.
    std::vector<char> chunk(1 << 20);
    uint64_t total = 0;
    for (;;)
    {
        size_t got = 0;
        qor_read(chunk.data(), chunk.size(), &got, io);
        // A zero count means end of file or a read error; both stop the loop, and the total check
        // below tells a short stop from a full read.
        if (got == 0)
            break;
        sha512.update(chunk.data(), got);
        total += got;
    }
    qor_close(io);
    if (total != length)
        return failed("Cannot read " + archive);
    // The loader reads LENGTH as a 32-bit number.
    if (length > UINT32_MAX)
        return failed(archive + " is larger than the loader can take (4 GiB).");
    // A SHA-512 digest is 64 bytes, so bin2hex prints 128 hexadecimal characters.
    printf("<SHA512>%s</SHA512>\n<LENGTH>%llu</LENGTH>\n", qorm::bin2hex(sha512.end()).c_str(),
           static_cast<unsigned long long>(length));
    return 0;
}
} // namespace

// The scan starts at argv[1], so "--help" or "--version" wins over any command, even an unknown
// one, and over any parse error.
int main(int argc, char** argv)
{
    if (argc < 2)
        return usage_error("no command given");
    std::string command = argv[1];
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
        {
            fputs(USAGE, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0)
        {
            printf("ombrix-pack %s\n", get_ver_string().c_str());
            return 0;
        }
    }
    // options lists the only names parse accepts for that command; keygen and digest take none.
    struct command_entry
    {
        const char* name;
        std::vector<std::string> options;
        int (*run)(const arguments&);
    };
    const command_entry commands[] = {
        {"keygen", {}, keygen},
        {"pack", {"--key", "--out"}, pack},
        {"verify", {"--test-key", "--out"}, verify},
        {"digest", {}, digest},
    };
    for (const auto& entry : commands)
    {
        if (command != entry.name)
            continue;
        arguments args;
        std::string err;
        if (!parse(argc, argv, entry.options, args, err))
            return usage_error(err);
        // At most one entry matches, because the names are distinct.
        return entry.run(args);
    }
    // Also reached when argv[1] is an option such as --out, since no command name starts with
    // "--".
    return usage_error("unknown command " + command);
}
